-- RLE: run-length encoding and decoding of generated texts and tables,
-- checked by round trips.
local seed = 17
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end
local ALPHABET = "abcdefgh"

local function make_text(runs)
  local parts = {}
  for i = 1, runs do
    local k = 1 + rand(8)
    local c = ALPHABET:sub(k, k)
    local n
    if rand(4) == 0 then n = 1 + rand(20) else n = 1 + rand(3) end
    parts[i] = c:rep(n)
  end
  return table.concat(parts)
end

local function encode(text)
  local out = {}
  local prev, count = nil, 0
  for i = 1, #text do
    local c = text:sub(i, i)
    if c == prev then
      count = count + 1
    else
      if prev then out[#out + 1] = count .. prev end
      prev, count = c, 1
    end
  end
  if prev then out[#out + 1] = count .. prev end
  return table.concat(out)
end

local function decode(code)
  local out = {}
  for n, c in code:gmatch("(%d+)(%D)") do out[#out + 1] = c:rep(tonumber(n)) end
  return table.concat(out)
end

local function encode_list(values)
  local runs = {}
  for _, v in ipairs(values) do
    local n = #runs
    if n > 0 and runs[n] == v then
      runs[n - 1] = runs[n - 1] + 1
    else
      runs[n + 1] = 1
      runs[n + 2] = v
    end
  end
  return runs
end

local function decode_list(runs)
  local out = {}
  for i = 1, #runs, 2 do
    for _ = 1, runs[i] do out[#out + 1] = runs[i + 1] end
  end
  return out
end

local function same(a, b)
  if #a ~= #b then return false end
  for i = 1, #a do
    if a[i] ~= b[i] then return false end
  end
  return true
end

local plain_chars, coded_chars, failures, longest_run, checksum = 0, 0, 0, 0, 0
for _ = 1, 3000 do
  local text = make_text(150)
  local code = encode(text)
  plain_chars = plain_chars + #text
  coded_chars = coded_chars + #code
  if decode(code) ~= text then failures = failures + 1 end
  local values = {}
  for _ = 1, 60 do
    local v = rand(5)
    for _ = 1, 1 + rand(4) do values[#values + 1] = v end
  end
  local runs = encode_list(values)
  for i = 1, #runs, 2 do
    local n, v = runs[i], runs[i + 1]
    if n > longest_run then longest_run = n end
    checksum = (checksum * 7 + n * 5 + v) % 1000003
  end
  if not same(decode_list(runs), values) then failures = failures + 1 end
end
print(plain_chars .. " " .. coded_chars .. " " .. longest_run .. " " .. checksum .. " " .. failures)
