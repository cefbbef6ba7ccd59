-- Text search: long needles that nearly match everywhere in a 1 MB text.
local M, N = 2000, 998000
local needle = string.rep("A", M - 1) .. "B"
local back = string.rep("a", N) .. string.lower(needle)
local front = string.lower(needle) .. string.rep("a", N)

-- Case-insensitive as Kiv's find: both sides in upper case.
local function find(text, pat, plain_case)
  if not plain_case then text, pat = string.upper(text), string.upper(pat) end
  return string.find(text, pat, 1, true)
end

local function find_skip(text, pat, step)
  text, pat = string.upper(text), string.upper(pat)
  local at = string.find(text, pat, 1, true)
  while at and (at - 1) % step ~= 0 do at = string.find(text, pat, at + 1, true) end
  return at
end

-- The last match is the first one in the reversed text.
local function find_last(text, pat)
  local at = string.find(string.reverse(string.upper(text)), string.reverse(string.upper(pat)), 1, true)
  return #text - (at + #pat - 1) + 1
end

local sum = 0
for _ = 1, 60 do
  sum = sum + find(back, needle)
  sum = sum + find(back, string.lower(needle), true)
  sum = sum + find_skip(back, needle, 4)
  sum = sum + find_last(front, needle)
  sum = sum + find_last(front, needle)
end
print(sum)
