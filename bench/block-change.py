# Block change: walk a block changing each value into two.
b = list(range(1, 80001))
pos = 0
while pos < len(b):
    v = b[pos]
    b[pos:pos + 1] = [v, -v]
    pos += 2
total = sum(b)
print(len(b), total, b[0], b[1], b[-1])
