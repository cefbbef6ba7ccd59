-- replace/all: a million matches in a 2 MB text, growing it, then shrinking it back.
local text = string.rep("a;", 1000000)
text = string.gsub(text, ";", "--")
local grown = #text
text = string.gsub(text, "%-%-", ";")
print(grown .. " " .. #text .. " " .. string.sub(text, 1, 6))
