-- JSON object of many keys: a hand-written reader (json-lib.lua) on one
-- object of n distinct keys (n the argument, default 100,000).
local json = dofile((arg[0]:match("^(.*)/") or ".") .. "/json-lib.lua")
local n = tonumber(arg[1]) or 100000
local parts = {}
for i = 1, n do parts[i] = '"key' .. i .. '":' .. i end
local text = "{" .. table.concat(parts, ",") .. "}"
local t = os.clock()
local m = json.decode(text)
print("op-time " .. (os.clock() - t))
local total = 0
for _, k in ipairs(m.keys) do total = (total + m.values[k]) % 1000000007 end
print(#m.keys .. " " .. total)
