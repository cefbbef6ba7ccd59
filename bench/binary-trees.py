# Binary trees: build and check trees of two-cell tuples, max depth 14,
# written as Python's users write it fastest (tuples, one-line conditionals).
def make_tree(depth):
    return (make_tree(depth - 1), make_tree(depth - 1)) if depth > 0 else (None, None)

def check(tree):
    return 1 if tree[0] is None else 1 + check(tree[0]) + check(tree[1])

min_depth = 4
max_depth = 14
stretch_depth = max_depth + 1
print("stretch tree of depth %d\t check: %d" % (stretch_depth, check(make_tree(stretch_depth))))
long_lived = make_tree(max_depth)
for depth in range(min_depth, max_depth + 1, 2):
    iterations = 2 ** (max_depth - depth + min_depth)
    total = 0
    for i in range(iterations):
        total += check(make_tree(depth))
    print("%d\t trees of depth %d\t check: %d" % (iterations, depth, total))
print("long lived tree of depth %d\t check: %d" % (max_depth, check(long_lived)))
