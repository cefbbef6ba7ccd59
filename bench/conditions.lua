-- Conditions: and / or of two comparisons tested in a loop of 2 million rounds.
local n, hits, seed = 0, 0, 1
local i = 0
while i < 2000000 do
  seed = (seed * 75 + 74) % 65537
  local a, b = seed % 1000, seed % 7919
  if a > 500 and b > 3000 then hits = hits + 1 end
  if a < 50 or b < 100 then n = n + 1 end
  i = i + 1
end
print(hits .. " " .. n)
