-- reverse of a table of integers in place, 11 times (the size the argument,
-- default 1,000,000).
local n = tonumber(arg[1]) or 1000000
local b = {}
for i = 1, n do b[i] = i end
local t = os.clock()
for _ = 1, 11 do
  local i, j = 1, n
  while i < j do
    b[i], b[j] = b[j], b[i]
    i, j = i + 1, j - 1
  end
end
print("op-time " .. (os.clock() - t))
print(n .. " " .. b[1] .. " " .. b[n] .. " " .. b[n // 3])
