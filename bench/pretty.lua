-- Pretty: generated documents of nested lists and records (ordered lists of
-- key-value pairs) written out as indented text by a recursive printer.
local seed = 23
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local FIELD_NAMES = {"id", "name", "tags", "size", "owner", "items", "price", "parts", "note", "kind", "links", "score"}
local WORDS = {"alpha", "beta", "gamma", "delta", "red", "green", "blue", "north", "south", "spring"}
local NULL = {}

local function make_value(depth)
  local r = rand(10)
  if depth == 0 or r < 4 then
    local k = rand(6)
    if k < 2 then return rand(2000) - 1000 end
    if k < 4 then return WORDS[1 + rand(10)] end
    if k == 4 then return rand(2) == 0 end
    return NULL
  end
  if r < 7 then
    local list = {kind = "list"}
    for i = 1, 1 + rand(6) do list[i] = make_value(depth - 1) end
    return list
  end
  local record = {kind = "record"}
  local start = rand(12)
  for i = 1, 1 + rand(5) do
    record[i] = {FIELD_NAMES[1 + (start + i) % 12], make_value(depth - 1)}
  end
  return record
end

local function is_scalar(value)
  return type(value) ~= "table" or value == NULL
end

local function scalar_text(value)
  if type(value) == "string" then return '"' .. value .. '"' end
  if value == NULL then return "null" end
  return tostring(value)
end

local out, lines

local function newline_at(depth)
  out[#out + 1] = "\n" .. string.rep("  ", depth)
  lines = lines + 1
end

local function emit(value, depth)
  if is_scalar(value) then
    out[#out + 1] = scalar_text(value)
  elseif value.kind == "list" then
    local short = #value <= 5
    if short then
      for _, item in ipairs(value) do
        if not is_scalar(item) then short = false break end
      end
    end
    if short then
      local parts = {}
      for i, item in ipairs(value) do parts[i] = scalar_text(item) end
      out[#out + 1] = "[" .. table.concat(parts, ", ") .. "]"
    else
      out[#out + 1] = "["
      for i, item in ipairs(value) do
        if i > 1 then out[#out + 1] = "," end
        newline_at(depth + 1)
        emit(item, depth + 1)
      end
      newline_at(depth)
      out[#out + 1] = "]"
    end
  else
    out[#out + 1] = "{"
    for i, pair in ipairs(value) do
      if i > 1 then out[#out + 1] = "," end
      newline_at(depth + 1)
      out[#out + 1] = pair[1] .. ": "
      emit(pair[2], depth + 1)
    end
    newline_at(depth)
    out[#out + 1] = "}"
  end
end

local total_chars, total_lines, checksum = 0, 0, 0
for doc = 1, 6000 do
  out, lines = {}, 1
  emit(make_value(6), 0)
  local text = table.concat(out)
  if doc == 1 then print(text) end
  total_chars = total_chars + #text
  total_lines = total_lines + lines
  checksum = (checksum * 31 + #text + lines) % 1000003
end
print(total_chars .. " " .. total_lines .. " " .. checksum)
