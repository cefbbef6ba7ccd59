# dict filled key by key, then each key read (the number of keys the
# argument, default 1,000,000).
import sys
import time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
keys = ["key" + str(i) for i in range(1, n + 1)]
t = time.perf_counter()
h = {}
h.update(zip(keys, range(1, n + 1)))
total = sum(map(h.__getitem__, keys)) % 1000000007
print("op-time", time.perf_counter() - t)
print(2 * len(h), total)
