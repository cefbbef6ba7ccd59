-- remove-each: drop every other value of a large block, many times.
local total, left = 0, 0
for _ = 1, 40 do
  local b = {}
  for i = 1, 200000 do b[#b + 1] = i end
  local w = 0
  local n = #b
  for r = 1, n do
    local v = b[r]
    if v % 2 ~= 0 then
      w = w + 1
      b[w] = v
    end
  end
  for r = n, w + 1, -1 do b[r] = nil end
  left = left + #b
  total = (total + b[1] + b[#b]) % 1000000007
end
print(left .. " " .. total)
