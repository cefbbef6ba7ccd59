-- Set operations on blocks of blocks: unique, union, intersect, exclude, difference.
local perms = {}
local function permute(done, rest)
  if #rest == 0 then
    local copy = {}
    for i, v in ipairs(done) do copy[i] = v end
    perms[#perms + 1] = copy
    return
  end
  for i, v in ipairs(rest) do
    local d, r = {}, {}
    for _, x in ipairs(done) do d[#d + 1] = x end
    d[#d + 1] = v
    for j, x in ipairs(rest) do if j ~= i then r[#r + 1] = x end end
    permute(d, r)
  end
end
permute({}, {1, 2, 3, 4, 5, 6, 7})
local all_perms, evens, odds = {}, {}, {}
for _ = 1, 4 do
  for _, p in ipairs(perms) do
    local c = {}
    for i, v in ipairs(p) do c[i] = v end
    all_perms[#all_perms + 1] = c
  end
end
for i, p in ipairs(perms) do
  if i % 2 == 0 then evens[#evens + 1] = p else odds[#odds + 1] = p end
end
local function key(p) return table.concat(p, " ") end
local function unique(a)
  local seen, out = {}, {}
  for _, x in ipairs(a) do
    local k = key(x)
    if not seen[k] then seen[k] = true; out[#out + 1] = x end
  end
  return out
end
local function keys(b)
  local s = {}
  for _, x in ipairs(b) do s[key(x)] = true end
  return s
end
local function union(a, b)
  local c = {}
  for _, x in ipairs(a) do c[#c + 1] = x end
  for _, x in ipairs(b) do c[#c + 1] = x end
  return unique(c)
end
local function filter(a, b, keep)
  local other, out = keys(b), {}
  for _, x in ipairs(unique(a)) do
    if (other[key(x)] ~= nil) == keep then out[#out + 1] = x end
  end
  return out
end
local function difference(a, b)
  local out = filter(a, b, false)
  for _, x in ipairs(filter(b, a, false)) do out[#out + 1] = x end
  return out
end
local n = 0
for _ = 1, 16 do
  n = n + #unique(all_perms)
  n = n + #union(evens, odds)
  n = n + #filter(all_perms, evens, true)
  n = n + #filter(all_perms, evens, false)
  n = n + #difference(evens, all_perms)
end
print(#perms .. " " .. #all_perms .. " " .. n)
