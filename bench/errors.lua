-- Errors raised and caught: conversions under pcall, then raises two calls deep under pcall.
-- 100,000 conversions of tokens, a third of them not numbers
local tokens = {"17", "x9", "42"}
local function to_integer(s)
  local n = math.tointeger(tonumber(s))
  if n == nil then error("cannot convert " .. s) end
  return n
end
local total, failed = 0, 0
for i = 1, 100000 do
  local ok, n = pcall(to_integer, tokens[i % 3 + 1])
  if ok then total = total + n else failed = failed + 1 end
end
-- 100,000 calls, every fifth raising an error two calls deep
local function inner(i)
  if i % 5 == 0 then error("bad value") end
  return i % 100
end
local function outer(i) return inner(i) end
local sum, caught = 0, 0
for i = 1, 100000 do
  local ok, r = pcall(outer, i)
  if ok then sum = sum + r else caught = caught + 1 end
end
print(total .. " " .. failed .. " " .. sum .. " " .. caught)
