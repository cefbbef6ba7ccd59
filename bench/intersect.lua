-- intersect of two tables of integers: the values of the first, each twice,
-- found among the multiples of 3 (the size the argument, default 10,000,000).
local n = tonumber(arg[1]) or 10000000
local m = n // 2
local a, b = {}, {}
for i = 1, n do a[i] = i * 37 % m end
for i = 1, m do b[i] = i * 3 end
local t = os.clock()
local other, seen, x = {}, {}, {}
for _, v in ipairs(b) do other[v] = true end
for _, v in ipairs(a) do
  if not seen[v] then
    seen[v] = true
    if other[v] then x[#x + 1] = v end
  end
end
print("op-time " .. (os.clock() - t))
print(#x .. " " .. x[1] .. " " .. x[#x])
