-- replace/all of foo by quux! in a text of words, a third of them foo (the
-- number of words the argument, default 1,000,000).
local n = tonumber(arg[1]) or 1000000
local words = {"foo ", "bar ", "bazz "}
local parts = {}
for i = 1, n do parts[i] = words[i % 3 + 1] end
local text = table.concat(parts)
local t = os.clock()
text = string.gsub(text, "foo", "quux!")
print("op-time " .. (os.clock() - t))
print(#text .. " " .. string.sub(text, 1, 16))
