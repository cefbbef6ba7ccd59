# unique of a list of integers, each value twice (the size the argument,
# default 10,000,000).
import sys
import time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000000
m = n // 2
b = [i * 37 % m for i in range(1, n + 1)]
t = time.perf_counter()
u = list(dict.fromkeys(b))
print("op-time", time.perf_counter() - t)
print(len(u), u[0], u[-1], u[m // 3 - 1])
