-- Sorting: a million integers in seven long ascending runs, sorted and walked.
local b = {}
for i = 1, 1000000 do
  b[#b + 1] = i * 7 % 1000003
end
table.sort(b)
local total, bad, prev = 0, 0, 0
for _, v in ipairs(b) do
  if v < prev then bad = bad + 1 end
  prev = v
  total = (total + v) % 1000000007
end
print(#b .. " " .. b[1] .. " " .. b[#b] .. " " .. bad .. " " .. total)
