-- hash!: take and remove 50,000 values of 100,000, finding values meanwhile.
local b, index = {}, {}
for i = 1, 100000 do
  b[#b + 1] = i
  index[i] = (index[i] or 0) + 1
end
local function drop(k)
  local v = table.remove(b, k)
  index[v] = index[v] - 1
  if index[v] == 0 then index[v] = nil end
end
local x, found = 1, 0
for i = 1, 50000 do
  x = (x * 75 + 74) % 65537
  if i % 2 == 1 then drop(1) else drop(1 + x % #b) end
  if index[x] then found = found + 1 end
end
local total, missing = 0, 0
for _, v in ipairs(b) do total = (total + v) % 1000000007 end
for _, v in ipairs(b) do if not index[v] then missing = missing + 1 end end
print(#b .. " " .. found .. " " .. total .. " " .. missing)
