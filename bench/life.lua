-- Life: the game of life on a 80 by 80 torus, a table of rows, each cell's
-- neighbours counted through a table of offsets.
local seed = 42
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local SIZE = 80
local GENERATIONS = 200
local OFFSETS = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}}

local function wrap(i)
  if i < 1 then return i + SIZE end
  if i > SIZE then return i - SIZE end
  return i
end

local function make_grid()
  local grid = {}
  for r = 1, SIZE do
    local row = {}
    for c = 1, SIZE do row[c] = 0 end
    grid[r] = row
  end
  return grid
end

local function neighbours(grid, r, c)
  local n = 0
  for _, o in ipairs(OFFSETS) do
    n = n + grid[wrap(r + o[1])][wrap(c + o[2])]
  end
  return n
end

local births, deaths = 0, 0

local function step(grid, next_grid)
  for r = 1, SIZE do
    for c = 1, SIZE do
      local n = neighbours(grid, r, c)
      local alive = grid[r][c]
      local cell = (n == 3 or (alive == 1 and n == 2)) and 1 or 0
      if cell ~= alive then
        if cell == 1 then births = births + 1 else deaths = deaths + 1 end
      end
      next_grid[r][c] = cell
    end
  end
end

local function population(grid)
  local total = 0
  for _, row in ipairs(grid) do
    for _, cell in ipairs(row) do total = total + cell end
  end
  return total
end

local function signature(grid)
  local sum = 0
  for r = 1, SIZE do
    for c = 1, SIZE do
      if grid[r][c] == 1 then sum = (sum + r * 100 + c) % 1000003 end
    end
  end
  return sum
end

local grid, spare = make_grid(), make_grid()
for _, row in ipairs(grid) do
  for c = 1, SIZE do
    if rand(3) == 0 then row[c] = 1 end
  end
end
local history = {}
local start = population(grid)
for _ = 1, GENERATIONS do
  step(grid, spare)
  grid, spare = spare, grid
  history[#history + 1] = population(grid)
end
local peak = 0
for _, p in ipairs(history) do if p > peak then peak = p end end
print(start .. " " .. history[#history] .. " " .. peak .. " " .. births .. " " .. deaths .. " " .. signature(grid))
