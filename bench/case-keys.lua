-- Keys that differ only in case: n case variants of one key (n the
-- argument, default 100,000) read as one JSON object by a hand-written
-- reader (json-lib.lua) and as a table constructor by load, and stored into
-- a table, each then read.
local json = dofile((arg[0]:match("^(.*)/") or ".") .. "/json-lib.lua")
local n = tonumber(arg[1]) or 100000
local base = "keyabcdefghijklmnopq"
local keys, parts, fields = {}, {}, {}
for i = 1, n do
  local s, bits, j = {}, i - 1, 1
  for c in base:gmatch(".") do s[#s + 1] = c end
  while bits > 0 do
    if bits % 2 == 1 then s[j] = s[j]:upper() end
    bits = bits // 2
    j = j + 1
  end
  keys[i] = table.concat(s)
  parts[i] = '"' .. keys[i] .. '":' .. i
  fields[i] = '["' .. keys[i] .. '"]=' .. i
end
local text = "{" .. table.concat(parts, ",") .. "}"
local constructor = "return {" .. table.concat(fields, ",") .. "}"
local t = os.clock()
local from_json = json.decode(text)
local from_literal = load(constructor)()
local m = {}
for i = 1, n do m[keys[i]] = i end
local total = 0
for i = 1, n do total = (total + m[keys[i]]) % 1000000007 end
print("op-time " .. (os.clock() - t))
local function count(t)
  local c = 0
  for _ in pairs(t) do c = c + 1 end
  return c
end
print(#from_json.keys .. " " .. count(from_literal) .. " " .. count(m) .. " " .. total)
