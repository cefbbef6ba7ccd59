-- Matrix: powers, traces and determinants of 30 by 30 integer matrices
-- modulo a prime, as tables of rows.
local seed = 5
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end
local P, N = 10007, 30

local function random_matrix()
  local m = {}
  for i = 1, N do
    local row = {}
    for j = 1, N do row[j] = rand(10) end
    m[i] = row
  end
  return m
end

local function identity()
  local m = {}
  for i = 1, N do
    local row = {}
    for j = 1, N do row[j] = 0 end
    row[i] = 1
    m[i] = row
  end
  return m
end

local function multiply_matrices(a, b)
  local c = {}
  for i = 1, N do
    local row, ai = {}, a[i]
    for j = 1, N do
      local s = 0
      for k = 1, N do s = (s + ai[k] * b[k][j]) % P end
      row[j] = s
    end
    c[i] = row
  end
  return c
end

local function matrix_power(m, e)
  local result = identity()
  while e > 0 do
    if e % 2 == 1 then result = multiply_matrices(result, m) end
    m = multiply_matrices(m, m)
    e = e >> 1
  end
  return result
end

local function trace(m)
  local t = 0
  for i = 1, N do t = t + m[i][i] end
  return t % P
end

local function inverse_mod(a)
  local t, new_t, r, new_r = 0, 1, P, a
  while new_r ~= 0 do
    local q = r // new_r
    t, new_t = new_t, t - q * new_t
    r, new_r = new_r, r - q * new_r
  end
  if t < 0 then t = t + P end
  return t
end

local function determinant(m)
  local a = {}
  for i = 1, N do a[i] = {table.unpack(m[i])} end
  local det = 1
  for c = 1, N do
    local pivot = c
    while pivot <= N and a[pivot][c] == 0 do pivot = pivot + 1 end
    if pivot > N then return 0 end
    if pivot ~= c then
      a[c], a[pivot] = a[pivot], a[c]
      det = (P - det) % P
    end
    det = det * a[c][c] % P
    local inv = inverse_mod(a[c][c])
    local rc = a[c]
    for r = c + 1, N do
      local rr = a[r]
      local f = rr[c] * inv % P
      if f ~= 0 then
        for k = c, N do rr[k] = (rr[k] - f * rc[k] % P + P) % P end
      end
    end
  end
  return det
end

local traces, dets, checksum = {}, 0, 0
for _ = 1, 40 do
  local m = random_matrix()
  local e = 100 + rand(900)
  local pm = matrix_power(m, e)
  traces[#traces + 1] = trace(pm)
  dets = (dets + determinant(m) + determinant(pm)) % P
  for _, row in ipairs(pm) do
    for _, x in ipairs(row) do checksum = (checksum * 31 + x) % 1000003 end
  end
end
print(table.concat(traces, " ") .. " " .. dets .. " " .. checksum)
