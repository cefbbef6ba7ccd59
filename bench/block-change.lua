-- Block change: walk a block changing each value into two.
local b = {}
for i = 1, 80000 do b[#b + 1] = i end
local pos = 1
while pos <= #b do
  local v = b[pos]
  table.move(b, pos + 1, #b, pos + 2)
  b[pos + 1] = -v
  pos = pos + 2
end
local total = 0
for _, v in ipairs(b) do total = total + v end
print(#b .. " " .. total .. " " .. b[1] .. " " .. b[2] .. " " .. b[#b])
