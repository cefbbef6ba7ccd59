# reduce: make a million three-value blocks, keep a tenth.
kept = []
for i in range(1, 1000001):
    b = [i, i + 1, i + 2]
    if i % 10 == 0:
        kept.append(b)
print(len(kept), kept[-1][0])
