-- table built from text keys and their values, then each key read (the
-- number of keys the argument, default 1,000,000).
local n = tonumber(arg[1]) or 1000000
local keys = {}
for i = 1, n do keys[i] = "key" .. i end
local t = os.clock()
local h, count = {}, 0
for i, k in ipairs(keys) do h[k] = i; count = count + 1 end
local total = 0
for _, k in ipairs(keys) do total = (total + h[k]) % 1000000007 end
print("op-time " .. (os.clock() - t))
print(2 * count .. " " .. total)
