-- Word-freq: a generated text of 600,000 words, split, cleaned and counted
-- in a table, then ranked.
local seed = 99
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local SYLLABLES = {"ka", "lo", "mi", "ne", "ra", "to", "su", "vi", "de", "po",
                   "an", "el", "or", "is", "um", "ba", "ge", "fu", "ja", "ze"}

local function make_word()
  local word = SYLLABLES[1 + rand(20)]
  for _ = 1, rand(4) do word = word .. SYLLABLES[1 + rand(20)] end
  return word
end

local parts = {}
local sentence_left = 0
for _ = 1, 600000 do
  local word = make_word()
  if sentence_left == 0 then
    word = word:sub(1, 1):upper() .. word:sub(2)
    sentence_left = 5 + rand(10)
  end
  parts[#parts + 1] = word
  sentence_left = sentence_left - 1
  if sentence_left == 0 then
    parts[#parts + 1] = ". "
  elseif rand(12) == 0 then
    parts[#parts + 1] = ", "
  else
    parts[#parts + 1] = " "
  end
end
local text = table.concat(parts)

local counts, distinct = {}, 0
local lengths = {}
for i = 1, 16 do lengths[i] = 0 end
local longest, total, sentences = "", 0, 0
for token in text:gmatch("[^ ]+") do
  if token:sub(-1) == "." then sentences = sentences + 1 end
  local word = token:gsub("[.,]", ""):lower()
  total = total + 1
  local c = counts[word]
  if c then counts[word] = c + 1 else counts[word] = 1; distinct = distinct + 1 end
  local n = #word
  lengths[n] = lengths[n] + 1
  if n > #longest or (n == #longest and word < longest) then longest = word end
end

local entries = {}
for word, n in pairs(counts) do entries[#entries + 1] = {word, n} end
table.sort(entries, function(a, b) return a[2] > b[2] or (a[2] == b[2] and a[1] < b[1]) end)
local top, common = {}, 0
for i = 1, 5 do top[i] = entries[i][1] .. ":" .. entries[i][2] end
for _, e in ipairs(entries) do if e[2] >= 10 then common = common + 1 end end
print(total .. " " .. sentences .. " " .. distinct .. " " .. common .. " " .. longest .. " " .. table.concat(top, " "))
print(table.concat(lengths, " "))
