-- Tables made from n pairs over 1,000 keys, each key repeated: filled from
-- the pairs twice and read from the same as one JSON object twice by a
-- hand-written reader (json-lib.lua), standing for the map literal and the
-- JSON text (n the argument, default 1,000,000).
local json = dofile((arg[0]:match("^(.*)/") or ".") .. "/json-lib.lua")
local n = tonumber(arg[1]) or 1000000
local keys, values, parts = {}, {}, {}
for i = 1, n do
  keys[i] = "k" .. (1 + i % 1000)
  values[i] = i
  parts[i] = '"' .. keys[i] .. '":' .. i
end
local text = "{" .. table.concat(parts, ",") .. "}"
local function fill()
  local m, count = {}, 0
  for i = 1, n do
    if m[keys[i]] == nil then count = count + 1 end
    m[keys[i]] = values[i]
  end
  return {count = count, values = m}
end
local function read()
  local m = json.decode(text)
  return {count = #m.keys, values = m.values}
end
local t = os.clock()
local maps = {fill(), fill(), read(), read()}
print("op-time " .. (os.clock() - t))
local out = {}
for _, m in ipairs(maps) do
  local total = 0
  for _, v in pairs(m.values) do total = (total + v) % 1000000007 end
  out[#out + 1] = m.count .. " " .. total
end
print(table.concat(out, " "))
