-- Queens: every placement of n queens for n from 4 to 11 by backtracking
-- over a table of columns, and the boards' symmetry classes.
local function safe(cols, col)
  local row = #cols + 1
  for r = 1, row - 1 do
    local c = cols[r]
    if c == col or math.abs(c - col) == row - r then return false end
  end
  return true
end

local solutions = {}

local function solve(cols, n)
  if #cols == n then
    solutions[#solutions + 1] = {table.unpack(cols)}
    return 1
  end
  local count = 0
  for col = 1, n do
    if safe(cols, col) then
      cols[#cols + 1] = col
      count = count + solve(cols, n)
      cols[#cols] = nil
    end
  end
  return count
end

local function mirror(board)
  local n, out = #board, {}
  for i, c in ipairs(board) do out[i] = n + 1 - c end
  return out
end

local function rotate(board)
  local n, out = #board, {}
  for r, c in ipairs(board) do out[c] = n + 1 - r end
  return out
end

local function board_key(board)
  return table.concat(board)
end

local function canonical(board)
  local best = board_key(board)
  local b = board
  for _ = 1, 4 do
    b = rotate(b)
    local key = board_key(b)
    if key < best then best = key end
    key = board_key(mirror(b))
    if key < best then best = key end
  end
  return best
end

local counts, classes, first_boards = {}, {}, {}
for n = 4, 11 do
  solutions = {}
  counts[#counts + 1] = solve({}, n)
  local seen, distinct = {}, 0
  for _, board in ipairs(solutions) do
    local key = canonical(board)
    if not seen[key] then seen[key] = true; distinct = distinct + 1 end
  end
  classes[#classes + 1] = distinct
  first_boards[#first_boards + 1] = board_key(solutions[1])
end
print(table.concat(counts, " ") .. " " .. table.concat(classes, " ") .. " " .. table.concat(first_boards, " "))
