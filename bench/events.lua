-- Events: a discrete-event simulation of jobs on sixteen servers, driven by
-- a binary heap of event tables and a comparison function.
local seed = 11
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local function before(a, b)
  return a[1] < b[1] or (a[1] == b[1] and a[2] < b[2])
end
local heap = {}
local sequence = 0

local function push_event(time, kind, job)
  sequence = sequence + 1
  heap[#heap + 1] = {time, sequence, kind, job}
  local i = #heap
  while i > 1 do
    local j = i // 2
    if not before(heap[i], heap[j]) then break end
    heap[i], heap[j] = heap[j], heap[i]
    i = j
  end
end

local function pop_event()
  local top = heap[1]
  local bottom = table.remove(heap)
  local n = #heap
  if n > 0 then
    heap[1] = bottom
    local i = 1
    while true do
      local c = 2 * i
      if c > n then break end
      if c < n and before(heap[c + 1], heap[c]) then c = c + 1 end
      if not before(heap[c], heap[i]) then break end
      heap[i], heap[c] = heap[c], heap[i]
      i = c
    end
  end
  return top
end

local Server = {}
Server.__index = Server

function Server.new(id)
  return setmetatable({id = id, job = nil, served = 0, busy_time = 0}, Server)
end

function Server:start(job, now)
  self.job = job
  push_event(now + job[3], "finish", self.id)
end

function Server:finish(now)
  self.served = self.served + 1
  self.busy_time = self.busy_time + self.job[3]
  local job = self.job
  self.job = nil
  return job
end

local servers = {}
for i = 1, 16 do servers[i] = Server.new(i) end
local waiting = {}
local next_id, completed, total_wait, longest_queue, follow_ups, samples = 0, 0, 0, 0, 0, 0

local function free_server()
  for _, s in ipairs(servers) do
    if s.job == nil then return s end
  end
  return nil
end

local function begin(job, now)
  local s = free_server()
  if s then
    total_wait = total_wait + now - job[2]
    s:start(job, now)
  else
    waiting[#waiting + 1] = job
    if #waiting > longest_queue then longest_queue = #waiting end
  end
end

push_event(0, "arrive", nil)
push_event(1000, "tick", nil)
local now
while completed < 400000 do
  local event = pop_event()
  now = event[1]
  local kind = event[3]
  if kind == "arrive" then
    next_id = next_id + 1
    begin({next_id, now, 1 + rand(12)}, now)
    push_event(now + rand(2), "arrive", nil)
  elseif kind == "finish" then
    local job = servers[event[4]]:finish(now)
    completed = completed + 1
    if rand(8) == 0 then
      follow_ups = follow_ups + 1
      push_event(now + 20, "again", {job[1], now + 20, 1 + job[3] % 4})
    end
    if #waiting > 0 then begin(table.remove(waiting, 1), now) end
  elseif kind == "again" then
    begin(event[4], now)
  elseif kind == "tick" then
    samples = samples + #waiting
    push_event(now + 1000, "tick", nil)
  end
end
local busy = {}
for i, s in ipairs(servers) do busy[i] = s.served end
print(now .. " " .. completed .. " " .. total_wait .. " " .. longest_queue .. " " .. follow_ups .. " "
      .. samples .. " " .. table.concat(busy, " "))
