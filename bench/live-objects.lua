-- Live objects: tables of three fields made and kept, then a field of each
-- set and read (their number the argument, default 1,000,000).
local n = tonumber(arg[1]) or 1000000
local objects = {}
for k = 1, n do objects[k] = {a = 0, b = 0, c = 0} end
local i = 0
for _, o in ipairs(objects) do
    i = i + 1
    o.b = i
end
local total = 0
for k, o in ipairs(objects) do
    if o.b == k then total = total + 1 end
end
print(#objects .. " " .. total)
