# dict of string keys: put each key and its value, then get every key (the
# number of keys the argument, default 1,000,000).
import sys
import time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
keys = ["key" + str(i) for i in range(1, n + 1)]
t = time.perf_counter()
h = {}
i = 0
for k in keys:
    i += 1
    h[k] = i
total = 0
for k in keys:
    total = (total + h[k]) % 1000000007
print("op-time", time.perf_counter() - t)
print(2 * len(h), total)
