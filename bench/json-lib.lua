-- A small JSON reader and writer for the json-load and json-save twins.
-- Objects keep their keys in order: {keys = {...}, values = {...}}; null
-- is json.null. Floats are written in their shortest round-trip form.
local json = {null = setmetatable({}, {__name = "null"})}

local escapes = {['"'] = '"', ["\\"] = "\\", ["/"] = "/", b = "\b", f = "\f", n = "\n", r = "\r", t = "\t"}

local function fail(text, at) error("invalid JSON at " .. at .. ": " .. text:sub(at, at + 20)) end

local function skip_ws(text, at) return text:find("[^ \t\r\n]", at) or #text + 1 end

local function read_string(text, at)
  local parts, i = {}, at + 1
  while true do
    local run_end = text:find('["\\%c]', i)
    if not run_end then fail(text, at) end
    parts[#parts + 1] = text:sub(i, run_end - 1)
    local c = text:sub(run_end, run_end)
    if c == '"' then return table.concat(parts), run_end + 1 end
    if c ~= "\\" then fail(text, run_end) end
    local e = text:sub(run_end + 1, run_end + 1)
    if e == "u" then
      local code = tonumber(text:sub(run_end + 2, run_end + 5), 16)
      i = run_end + 6
      if code >= 0xD800 and code <= 0xDBFF and text:sub(i, i + 1) == "\\u" then
        local low = tonumber(text:sub(i + 2, i + 5), 16)
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00)
        i = i + 6
      end
      parts[#parts + 1] = utf8.char(code)
    else
      parts[#parts + 1] = escapes[e] or fail(text, run_end)
      i = run_end + 2
    end
  end
end

local read_value

local function read_array(text, at)
  local list, n = {}, 0
  at = skip_ws(text, at + 1)
  if text:sub(at, at) == "]" then return list, at + 1 end
  while true do
    n = n + 1
    list[n], at = read_value(text, at)
    at = skip_ws(text, at)
    local c = text:sub(at, at)
    if c == "]" then return list, at + 1 end
    if c ~= "," then fail(text, at) end
    at = at + 1
  end
end

local function read_object(text, at)
  local keys, values = {}, {}
  at = skip_ws(text, at + 1)
  if text:sub(at, at) == "}" then return {keys = keys, values = values}, at + 1 end
  while true do
    local key
    key, at = read_string(text, skip_ws(text, at))
    at = skip_ws(text, at)
    if text:sub(at, at) ~= ":" then fail(text, at) end
    if values[key] == nil then keys[#keys + 1] = key end
    values[key], at = read_value(text, at + 1)
    at = skip_ws(text, at)
    local c = text:sub(at, at)
    if c == "}" then return {keys = keys, values = values}, at + 1 end
    if c ~= "," then fail(text, at) end
    at = at + 1
  end
end

read_value = function(text, at)
  at = skip_ws(text, at)
  local c = text:sub(at, at)
  if c == '"' then return read_string(text, at) end
  if c == "{" then return read_object(text, at) end
  if c == "[" then return read_array(text, at) end
  if text:sub(at, at + 3) == "true" then return true, at + 4 end
  if text:sub(at, at + 4) == "false" then return false, at + 5 end
  if text:sub(at, at + 3) == "null" then return json.null, at + 4 end
  local number = text:match("^-?%d+%.?%d*[eE]?[-+]?%d*", at)
  if not number then fail(text, at) end
  local value = number:find("[.eE]") and tonumber(number) + 0.0 or math.tointeger(tonumber(number))
  return value, at + #number
end

function json.decode(text)
  local value, at = read_value(text, 1)
  if skip_ws(text, at) <= #text then fail(text, at) end
  return value
end

local writes = {['"'] = '\\"', ["\\"] = "\\\\", ["\b"] = "\\b", ["\f"] = "\\f", ["\n"] = "\\n",
                ["\r"] = "\\r", ["\t"] = "\\t"}

local function write_string(out, s)
  out[#out + 1] = '"' .. s:gsub('[%c"\\]', function(c) return writes[c] or string.format("\\u%04x", c:byte()) end) .. '"'
end

local function write_number(out, x)
  if math.type(x) == "integer" then out[#out + 1] = tostring(x) return end
  local text, digits
  for d = 1, 17 do
    digits, text = d, string.format("%." .. d .. "g", x)
    if tonumber(text) == x then break end
  end
  -- Plain digits, not an exponent, from 1e-4 up to 1e16 (as Python writes).
  local magnitude = math.abs(x)
  if text:find("e") and magnitude >= 1e-4 and magnitude < 1e16 then
    local decimals = math.max(0, digits - 1 - math.floor(math.log(magnitude, 10)))
    text = string.format("%." .. decimals .. "f", x)
  end
  if not text:find("[.e]") then text = text .. ".0" end
  out[#out + 1] = text
end

local function write_value(out, v)
  local t = type(v)
  if v == json.null then out[#out + 1] = "null"
  elseif t == "boolean" then out[#out + 1] = tostring(v)
  elseif t == "number" then write_number(out, v)
  elseif t == "string" then write_string(out, v)
  elseif v.keys then
    out[#out + 1] = "{"
    for i, key in ipairs(v.keys) do
      if i > 1 then out[#out + 1] = "," end
      write_string(out, key)
      out[#out + 1] = ":"
      write_value(out, v.values[key])
    end
    out[#out + 1] = "}"
  else
    out[#out + 1] = "["
    for i, item in ipairs(v) do
      if i > 1 then out[#out + 1] = "," end
      write_value(out, item)
    end
    out[#out + 1] = "]"
  end
end

function json.encode(v)
  local out = {}
  write_value(out, v)
  return table.concat(out)
end

function json.read_doc()
  local dir = arg[0]:match("^(.*)/") or "."
  local f = assert(io.open(dir .. "/json-doc.json", "rb"))
  local text = f:read("a")
  f:close()
  return json.decode(text)
end

return json
