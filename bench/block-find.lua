-- find of long runs in a block that repeats most of them.
-- 200,000 values: runs of 0s broken by a 1 every 1,000 values; the needles
-- are 500 0s then a 1, and 300 0s then a 2 (never found).
local parts = {}
for i = 1, 200000 do parts[i] = (i % 1000 == 0) and "1" or "0" end
local b = table.concat(parts)
local needle = string.rep("0", 500) .. "1"
local missing = string.rep("0", 300) .. "2"
local found, total = 0, 0
for _ = 1, 200 do
  local pos = string.find(b, needle, 1, true)
  while pos do
    found = found + 1
    total = (total + pos) % 1000000007
    pos = string.find(b, needle, pos + 1, true)
  end
  if string.find(b, missing, 1, true) then found = found + 1000000 end
  local last
  local p = string.find(b, needle, 1, true)
  while p do last = p; p = string.find(b, needle, p + 1, true) end
  if last then total = (total + last) % 1000000007 end
end
print(found .. " " .. total)
