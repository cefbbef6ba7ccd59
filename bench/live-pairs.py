# Live pairs: keep two-value lists while making five garbage lists a round
# (the number kept the argument, default 1,000,000).
import sys
n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
kept = []
for i in range(1, n + 1):
    kept.append([i, i + 1])
    for _ in range(5):
        junk = [i, i]
total = 0
for p in kept:
    total += p[1] - p[0]
print(len(kept), total)
