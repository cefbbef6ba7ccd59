-- A hand-written serializer's images of a table nested n levels deep (n the
-- argument, default 9,000): written 50 times, then read back. Each table
-- is its length, then its items.
local n = tonumber(arg[1]) or 9000
local b = {}
for _ = 1, n - 1 do b = {b} end
local function write(t, out)
  out[#out + 1] = string.pack("<I4", #t)
  for _, item in ipairs(t) do write(item, out) end
end
local function read(image, at)
  local count
  count, at = string.unpack("<I4", image, at)
  local t = {}
  for i = 1, count do t[i], at = read(image, at) end
  return t, at
end
local t = os.clock()
local image
for _ = 1, 50 do
  local out = {}
  write(b, out)
  image = table.concat(out)
end
local back = read(image, 1)
print("op-time " .. (os.clock() - t))
local depth = 1
while #back > 0 do
  back = back[1]
  depth = depth + 1
end
print("depth " .. depth)
