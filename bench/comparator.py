# Comparator: a two-argument comparison function of pairs called a million times.
def before(a, b):
    return a[0] < b[0] or (a[0] == b[0] and a[1] < b[1])

pairs = []
seed = 1
for _ in range(1000):
    seed = (seed * 75 + 74) % 65537
    pairs.append([seed % 64, seed % 1000])
count = 0
for p in pairs:
    for q in pairs:
        if before(p, q):
            count += 1
print(count)
