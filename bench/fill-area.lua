-- Fill the area: keep copies of a 100-value table until memory is refused
-- (here past a limit in MB that the program checks itself: the argument,
-- default 256), catch the error, drop them and go on.
local limit = (tonumber(arg[1]) or 256) * 1024
local source = {}
for i = 1, 100 do source[i] = i end
local kept = {}
local ok = pcall(function()
    while true do
        kept[#kept + 1] = table.move(source, 1, 100, 1, {})
        if #kept % 1000 == 0 and collectgarbage("count") > limit then
            error("not enough memory")
        end
    end
end)
kept = nil
collectgarbage()
kept = {}
for i = 1, 100000 do kept[i] = table.move(source, 1, 100, 1, {}) end
print(tostring(not ok) .. " " .. #kept)
