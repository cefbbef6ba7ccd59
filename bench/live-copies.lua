-- Live copies: a million copies of a 100-value table beside a large live
-- table (its size the argument, default 10,000,000).
local n = tonumber(arg[1]) or 10000000
local live = {}
for i = 1, n do live[i] = 0 end
local source = {}
for i = 1, 100 do source[i] = i end
local total = 0
for _ = 1, 1000000 do
    local c = table.move(source, 1, 100, 1, {})
    total = total + #c
end
print(#live .. " " .. total)
