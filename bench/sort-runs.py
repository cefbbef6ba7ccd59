# Sorting: a million integers in seven long ascending runs, sorted and walked.
b = []
for i in range(1, 1000001):
    b.append(i * 7 % 1000003)
b.sort()
total = 0
bad = 0
prev = 0
for v in b:
    if v < prev:
        bad += 1
    prev = v
    total = (total + v) % 1000000007
print(len(b), b[0], b[-1], bad, total)
