-- Dijkstra: shortest paths over a generated graph of 40,000 nodes, through a
-- binary heap of pairs (two-value tables) with a comparison function.
local function less(a, b)
  return a[1] < b[1]
end

local function heap_push(heap, item)
  local i = #heap + 1
  heap[i] = item
  while i > 1 do
    local j = i // 2
    if not less(heap[i], heap[j]) then break end
    heap[i], heap[j] = heap[j], heap[i]
    i = j
  end
end

local function heap_pop(heap)
  local top = heap[1]
  local n = #heap
  local t = heap[n]
  heap[n] = nil
  n = n - 1
  if n > 0 then
    heap[1] = t
    local i = 1
    while true do
      local c = 2 * i
      if c > n then break end
      if c < n and less(heap[c + 1], heap[c]) then c = c + 1 end
      if less(heap[c], heap[i]) then
        heap[i], heap[c] = heap[c], heap[i]
        i = c
      else
        break
      end
    end
  end
  return top
end

local seed = 1
local function random_below(n)
  seed = (seed * 25173 + 13849) % 65536
  return seed % n
end

local n = 40000
local adjacent = {}
for u = 1, n do adjacent[u] = {} end
for u = 1, n do
  local edges = adjacent[u]
  edges[1] = 1 + u % n
  edges[2] = 1 + random_below(100)
  for _ = 1, 4 do
    edges[#edges + 1] = 1 + random_below(400) * 100 + random_below(100)
    edges[#edges + 1] = 1 + random_below(100)
  end
end
local distances = {}
for u = 1, n do distances[u] = 400000000 end
distances[1] = 0
local heap = {}
heap_push(heap, {0, 1})
local popped = 0
while #heap > 0 do
  local item = heap_pop(heap)
  popped = popped + 1
  local d, u = item[1], item[2]
  if d <= distances[u] then
    local edges = adjacent[u]
    for k = 1, #edges, 2 do
      local v = edges[k]
      local nd = d + edges[k + 1]
      if nd < distances[v] then
        distances[v] = nd
        heap_push(heap, {nd, v})
      end
    end
  end
end
local reached, total, longest = 0, 0, 0
for u = 1, n do
  local d = distances[u]
  if d < 400000000 then
    reached = reached + 1
    total = total + d
    if d > longest then longest = d end
  end
end
print(popped .. " " .. reached .. " " .. total .. " " .. longest)
