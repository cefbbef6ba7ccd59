-- replace/all on a block: each match grows into two values.
local total, length = 0, 0
for _ = 1, 15 do
  local b = {}
  for i = 1, 100000 do b[#b + 1] = (i % 2 == 0) and "x" or i end
  local out = {}
  for _, v in ipairs(b) do
    if v == "x" then
      out[#out + 1] = "y"
      out[#out + 1] = "z"
    else
      out[#out + 1] = v
    end
  end
  b = out
  length = length + #b
  local first_z, last_y
  for i = 1, #b do if b[i] == "z" then first_z = i break end end
  for i = #b, 1, -1 do if b[i] == "y" then last_y = i break end end
  total = (total + first_z + last_y) % 1000000007
end
print(length .. " " .. total)
