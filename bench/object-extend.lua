-- Object extend: a table copied with one more key, over and over (the
-- keys' number the argument, default 40,000).
local n = tonumber(arg[1]) or 40000
local o, count = {}, 0
for i = 1, n do
  local c = {}
  for k, v in pairs(o) do c[k] = v end
  c["w" .. i] = i
  o = c
end
for _ in pairs(o) do count = count + 1 end
print(count .. " " .. o.w1 .. " " .. o["w" .. n])
