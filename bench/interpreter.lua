-- Interpreter: a line-numbered language run by a chain of comparisons over
-- statement words, counting the primes below 12,000.
local source = [[
    10 let n 2
    20 let count 0
    30 let d 2
    40 mul square d d
    50 jump-gt square n 100
    60 mod r n d
    70 jump-eq r 0 200
    80 add d d 1
    90 goto 40
    100 add count count 1
    200 add n n 1
    210 jump-lt n 12000 30
    220 print count
    230 end
]]
local arities = {let = 2, add = 3, sub = 3, mul = 3, mod = 3, ["jump-lt"] = 3, ["jump-eq"] = 3,
                 ["jump-gt"] = 3, ["goto"] = 1, print = 1, ["end"] = 0}

local tokens = {}
for t in source:gmatch("%S+") do tokens[#tokens + 1] = tonumber(t) or t end
local program, lines = {}, {}
local k = 1
while k <= #tokens do
  lines[tokens[k]] = #program + 1
  local op = tokens[k + 1]
  local statement = {}
  for m = 0, arities[op] do statement[#statement + 1] = tokens[k + 1 + m] end
  program[#program + 1] = statement
  k = k + 1 + #statement
end

local variables, output = {}, {}

local function value_of(x)
  if type(x) == "number" then return x end
  return variables[x]
end

local function set_var(name, value)
  variables[name] = value
end

local function jump_to(line)
  return lines[line]
end

local function run(program)
  local pc = 1
  while true do
    local s = program[pc]
    pc = pc + 1
    local op = s[1]
    if op == "let" then
      set_var(s[2], value_of(s[3]))
    elseif op == "add" then
      set_var(s[2], value_of(s[3]) + value_of(s[4]))
    elseif op == "sub" then
      set_var(s[2], value_of(s[3]) - value_of(s[4]))
    elseif op == "mul" then
      set_var(s[2], value_of(s[3]) * value_of(s[4]))
    elseif op == "mod" then
      set_var(s[2], value_of(s[3]) % value_of(s[4]))
    elseif op == "jump-lt" then
      if value_of(s[2]) < value_of(s[3]) then pc = jump_to(s[4]) end
    elseif op == "jump-eq" then
      if value_of(s[2]) == value_of(s[3]) then pc = jump_to(s[4]) end
    elseif op == "jump-gt" then
      if value_of(s[2]) > value_of(s[3]) then pc = jump_to(s[4]) end
    elseif op == "goto" then
      pc = jump_to(s[2])
    elseif op == "print" then
      output[#output + 1] = value_of(s[2])
    elseif op == "end" then
      break
    end
  end
end

run(program)
print(table.concat(output, " "))
