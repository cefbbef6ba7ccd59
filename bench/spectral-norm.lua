-- Spectral norm of a 100 x 100 matrix.
local function eval_A(i, j)
  return 1.0 / ((i + j - 1) * (i + j - 2) * 0.5 + i)
end

local function multiply_Av(n, v, av)
  for i = 1, n do
    local sum = 0.0
    for j = 1, n do sum = sum + eval_A(i, j) * v[j] end
    av[i] = sum
  end
end

local function multiply_Atv(n, v, atv)
  for i = 1, n do
    local sum = 0.0
    for j = 1, n do sum = sum + eval_A(j, i) * v[j] end
    atv[i] = sum
  end
end

local function multiply_AtAv(n, v, atav)
  local u = {}
  for i = 1, n do u[i] = 0.0 end
  multiply_Av(n, v, u)
  multiply_Atv(n, u, atav)
end

local n = 100
local u, v = {}, {}
for i = 1, n do u[i] = 1.0; v[i] = 0.0 end
for _ = 1, 10 do
  multiply_AtAv(n, u, v)
  multiply_AtAv(n, v, u)
end
local vBv, vv = 0.0, 0.0
for i = 1, n do
  vBv = vBv + u[i] * v[i]
  vv = vv + v[i] * v[i]
end
print(string.format("%.9f", math.sqrt(vBv / vv)))
