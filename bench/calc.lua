-- Calc: generated arithmetic expressions with variables, tokenized byte by
-- byte and evaluated by recursive descent.
local seed = 7
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local MODULUS = 10007
local NAMES = {"a", "b", "c", "d", "e", "x", "y", "z"}
local OPS = {" + ", " - ", " * ", " * "}

local function gen_expr(depth)
  local r = rand(10)
  if depth == 0 or r < 2 then
    if r < 1 then return NAMES[1 + rand(8)] end
    return tostring(1 + rand(999))
  end
  if r < 4 then return "(" .. gen_expr(depth - 1) .. ")" end
  local left = gen_expr(depth - 1)
  local op = OPS[1 + rand(4)]
  local right = gen_expr(depth - 1)
  return left .. op .. right
end

local function tokenize(text)
  local out = {}
  local i, n = 1, #text
  while i <= n do
    local c = text:sub(i, i)
    if c:match("%d") then
      local j = i
      while j < n and text:sub(j + 1, j + 1):match("%d") do j = j + 1 end
      out[#out + 1] = tonumber(text:sub(i, j))
      i = j + 1
    elseif c:match("%l") then
      local j = i
      while j < n and text:sub(j + 1, j + 1):match("%l") do j = j + 1 end
      out[#out + 1] = text:sub(i, j)
      i = j + 1
    else
      if c ~= " " then out[#out + 1] = c end
      i = i + 1
    end
  end
  return out
end

local tokens, pos = nil, 1
local vars = {}
local parse_sum

local function parse_factor()
  local t = tokens[pos]
  pos = pos + 1
  if type(t) == "number" then return t end
  if t == "(" then
    local v = parse_sum()
    pos = pos + 1
    return v
  end
  return vars[t]
end

local function parse_product()
  local v = parse_factor()
  while tokens[pos] == "*" do
    pos = pos + 1
    v = v * parse_factor() % MODULUS
  end
  return v
end

parse_sum = function()
  local v = parse_product()
  while tokens[pos] == "+" or tokens[pos] == "-" do
    local op = tokens[pos]
    pos = pos + 1
    local r = parse_product()
    if op == "+" then
      v = (v + r) % MODULUS
    else
      v = v - r
      if v < 0 then v = v + MODULUS end
    end
  end
  return v
end

local function evaluate(toks)
  tokens, pos = toks, 1
  return parse_sum()
end

local expressions = {}
for i = 1, 8000 do expressions[i] = gen_expr(7) end

local total, count_tokens, longest = 0, 0, 0
for _, text in ipairs(expressions) do
  local toks = tokenize(text)
  count_tokens = count_tokens + #toks
  if #text > longest then longest = #text end
  for _ = 1, 12 do
    for _, name in ipairs(NAMES) do vars[name] = rand(1000) end
    total = total + evaluate(toks)
  end
end
print(#expressions .. " " .. count_tokens .. " " .. longest .. " " .. total)
