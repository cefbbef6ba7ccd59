-- LRU cache: three caches of different sizes over a table and a doubly linked
-- list in recency order, fed by a skewed trace of 500,000 requests.
local seed = 57
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local function slow_square(key) return key * key % 9973 end

local LRU = {}
LRU.__index = LRU

function LRU.new(capacity)
  local head = {}
  head.prev, head.next = head, head
  return setmetatable({capacity = capacity, nodes = {}, size = 0, head = head,
                       hits = 0, misses = 0, evictions = 0}, LRU)
end

local function unlink(node)
  node.prev.next = node.next
  node.next.prev = node.prev
end

function LRU:push_back(node)
  local head = self.head
  node.prev, node.next = head.prev, head
  head.prev.next = node
  head.prev = node
end

function LRU:lookup(key)
  local node = self.nodes[key]
  if node then
    self.hits = self.hits + 1
    unlink(node)
    self:push_back(node)
    return node.value
  end
  self.misses = self.misses + 1
  local value = slow_square(key)
  if self.size >= self.capacity then
    local oldest = self.head.next
    unlink(oldest)
    self.nodes[oldest.key] = nil
    self.size = self.size - 1
    self.evictions = self.evictions + 1
  end
  node = {key = key, value = value}
  self.nodes[key] = node
  self.size = self.size + 1
  self:push_back(node)
  return value
end

local caches = {LRU.new(16), LRU.new(64), LRU.new(256)}

local function next_key()
  local r = rand(100)
  if r < 50 then return 1 + rand(40) end
  if r < 80 then return 1 + rand(400) end
  return 1 + rand(4000)
end

local requests, repeats, checksum, previous = 0, 0, 0, 0
while true do
  if requests == 500000 then break end
  requests = requests + 1
  local key = next_key()
  if key == previous then
    repeats = repeats + 1
  else
    previous = key
    for _, cache in ipairs(caches) do
      checksum = (checksum + cache:lookup(key)) % 1000003
    end
  end
end
local stats = {}
for _, cache in ipairs(caches) do
  stats[#stats + 1] = cache.hits
  stats[#stats + 1] = cache.misses
  stats[#stats + 1] = cache.evictions
end
print(requests .. " " .. repeats .. " " .. checksum .. " " .. table.concat(stats, " "))
