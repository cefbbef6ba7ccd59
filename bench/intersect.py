# intersect of two lists of integers: the values of the first, each twice,
# found among the multiples of 3 (the size the argument, default 10,000,000).
import sys
import time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 10000000
m = n // 2
a = [i * 37 % m for i in range(1, n + 1)]
b = [i * 3 for i in range(1, m + 1)]
t = time.perf_counter()
other = set(b)
x = [v for v in dict.fromkeys(a) if v in other]
print("op-time", time.perf_counter() - t)
print(len(x), x[0], x[-1])
