# hash!: take and remove 50,000 values of 100,000, finding values meanwhile.
from collections import Counter
b = list(range(1, 100001))
index = Counter(b)


def drop(k):
    v = b.pop(k)
    index[v] -= 1
    if index[v] == 0:
        del index[v]


x = 1
found = 0
for i in range(1, 50001):
    x = (x * 75 + 74) % 65537
    if i % 2 == 1:
        drop(0)
    else:
        drop(x % len(b))
    if x in index:
        found += 1
total = 0
for v in b:
    total = (total + v) % 1000000007
missing = sum(1 for v in b if v not in index)
print(len(b), found, total, missing)
