-- reduce: make a million three-value blocks, keep a tenth.
local kept = {}
for i = 1, 1000000 do
  local b = {i, i + 1, i + 2}
  if i % 10 == 0 then kept[#kept + 1] = b end
end
print(#kept .. " " .. kept[#kept][1])
