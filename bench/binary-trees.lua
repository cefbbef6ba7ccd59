-- Binary trees: build and check trees of two-cell tables, max depth 14.
local function make_tree(depth)
  if depth > 0 then
    return {make_tree(depth - 1), make_tree(depth - 1)}
  end
  return {false, false}
end

local function check(tree)
  if not tree[1] then return 1 end
  return 1 + check(tree[1]) + check(tree[2])
end

local min_depth, max_depth = 4, 14
local stretch_depth = max_depth + 1
print(string.format("stretch tree of depth %d\t check: %d", stretch_depth, check(make_tree(stretch_depth))))
local long_lived = make_tree(max_depth)
for depth = min_depth, max_depth, 2 do
  local iterations = 2 ^ (max_depth - depth + min_depth) // 1
  local total = 0
  for i = 1, iterations do total = total + check(make_tree(depth)) end
  print(string.format("%d\t trees of depth %d\t check: %d", iterations, depth, total))
end
print(string.format("long lived tree of depth %d\t check: %d", max_depth, check(long_lived)))
