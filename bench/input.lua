-- input: lines piped into a child that reads them with io.lines() to the
-- end (the number of lines the argument, default 500,000: 18 MB).
if arg[1] == "read" then
  local t = os.clock()
  local lines, chars = 0, 0
  for line in io.lines() do
    lines = lines + 1
    chars = chars + #line
  end
  print("op-time " .. (os.clock() - t))
  print(lines .. " " .. chars)
else
  local n = tonumber(arg[1]) or 500000
  local pad = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN"
  local parts = {}
  for i = 1, n do parts[i] = "line " .. i .. " " .. pad:sub(1, i % 50) .. "\n" end
  local child = io.popen(string.format("%q %q read", arg[-1], arg[0]), "w")
  child:write(table.concat(parts))
  child:close()
end
