-- Comparator: a two-argument comparison function of pairs called a million times.
local function before(a, b)
  return a[1] < b[1] or (a[1] == b[1] and a[2] < b[2])
end
local pairs_ = {}
local seed = 1
for _ = 1, 1000 do
  seed = (seed * 75 + 74) % 65537
  pairs_[#pairs_ + 1] = {seed % 64, seed % 1000}
end
local count = 0
for _, p in ipairs(pairs_) do
  for _, q in ipairs(pairs_) do
    if before(p, q) then count = count + 1 end
  end
end
print(count)
