-- sort of words of mixed case, no two alike but for case (the number of
-- words the argument, default 200,000): strings sorted by their lower case.
local n = tonumber(arg[1]) or 200000
local letters = "ghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ"
local words = {}
local x = 1
for i = 1, n do
  x = (x * 75 + 74) % 65537
  local spelling, k = {}, i
  repeat
    local at = k % 20 + 20 * (x % 2) + 1
    spelling[#spelling + 1] = string.sub(letters, at, at)
    x = (x * 75 + 74) % 65537
    k = k // 20
  until k == 0
  words[i] = table.concat(spelling)
end
local t = os.clock()
local folded = {}
for _, w in ipairs(words) do folded[w] = string.lower(w) end
table.sort(words, function(a, b) return folded[a] < folded[b] end)
print("op-time " .. (os.clock() - t))
print(n .. " " .. words[1] .. " " .. words[n // 2] .. " " .. words[n])
