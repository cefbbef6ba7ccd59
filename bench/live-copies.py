# Live copies: a million copies of a 100-value block beside a large live
# list (its size the argument, default 10,000,000).
import sys
n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000000
live = [0] * n
source = list(range(1, 101))
total = 0
for _ in range(1000000):
    c = source[:]
    total += len(c)
print(len(live), total)
