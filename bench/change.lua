-- change in place: eight million same-size changes in a 1 MB text, which widens twice.
local text = {}
for i = 1, 1000000, 4 do
  text[i], text[i + 1], text[i + 2], text[i + 3] = "a", "b", "c", "d"
end
for _ = 1, 8 do
  for _, new in ipairs({{"X", "Y"}, {"x", "y"}, {"é", "ü"}, {"😀", "!"}}) do
    local a, b = new[1], new[2]
    for pos = 1, #text, 4 do
      text[pos], text[pos + 1] = a, b
    end
  end
end
print(#text .. " " .. table.concat(text, "", 1, 8) .. " " .. table.concat(text, "", #text - 3, #text))
