-- split a text of lines at newlines, then each line at commas (the number
-- of lines the argument, default 1,000,000).
local n = tonumber(arg[1]) or 1000000
local parts = {}
for i = 1, n do parts[i] = i .. "," .. i * 3 .. ",kiv," .. i % 10 .. "\n" end
local text = table.concat(parts)
local function split(s, sep)
  local pieces, from = {}, 1
  while true do
    local at = string.find(s, sep, from, true)
    if not at then break end
    pieces[#pieces + 1] = string.sub(s, from, at - 1)
    from = at + 1
  end
  pieces[#pieces + 1] = string.sub(s, from)
  return pieces
end
local t = os.clock()
local lines = split(text, "\n")
local fields = 0
for _, line in ipairs(lines) do fields = fields + #split(line, ",") end
print("op-time " .. (os.clock() - t))
print(#lines .. " " .. fields)
