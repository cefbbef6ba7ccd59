-- rejoin of a table of formed integers (the number of integers
-- the argument, default 1,000,000).
local n = tonumber(arg[1]) or 1000000
local b = {}
for i = 1, n do b[i] = tostring(i * 7) end
local t = os.clock()
local text = table.concat(b)
print("op-time " .. (os.clock() - t))
print(#text .. " " .. string.sub(text, 1, 16) .. " " .. string.sub(text, -8))
