# rejoin of a list of formed integers (the number of integers
# the argument, default 1,000,000).
import sys
import time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
b = [str(i * 7) for i in range(1, n + 1)]
t = time.perf_counter()
text = "".join(b)
print("op-time", time.perf_counter() - t)
print(len(text), text[:16], text[-8:])
