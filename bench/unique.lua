-- unique of a table of integers, each value twice (the size the argument,
-- default 10,000,000).
local n = tonumber(arg[1]) or 10000000
local m = n // 2
local b = {}
for i = 1, n do b[i] = i * 37 % m end
local t = os.clock()
local seen, u = {}, {}
for _, v in ipairs(b) do
  if not seen[v] then seen[v] = true; u[#u + 1] = v end
end
print("op-time " .. (os.clock() - t))
print(#u .. " " .. u[1] .. " " .. u[#u] .. " " .. u[m // 3])
