-- Live pairs: keep two-value tables while making five garbage tables a
-- round (the number kept the argument, default 1,000,000).
local n = tonumber(arg[1]) or 1000000
local kept = {}
for i = 1, n do
    kept[i] = {i, i + 1}
    for _ = 1, 5 do local junk = {i, i} end
end
local total = 0
for _, p in ipairs(kept) do total = total + p[2] - p[1] end
print(#kept .. " " .. total)
