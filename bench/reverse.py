# reverse of a list of integers in place, 11 times (the size the argument,
# default 1,000,000).
import sys
import time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
b = list(range(1, n + 1))
t = time.perf_counter()
for _ in range(11):
    b.reverse()
print("op-time", time.perf_counter() - t)
print(len(b), b[0], b[-1], b[n // 3 - 1])
