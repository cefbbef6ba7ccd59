# remove-each: drop every other value of a large block, many times.
total = 0
left = 0
for _ in range(40):
    b = []
    for i in range(1, 200001):
        b.append(i)
    b[:] = [v for v in b if v % 2 != 0]
    left += len(b)
    total = (total + b[0] + b[-1]) % 1000000007
print(left, total)
