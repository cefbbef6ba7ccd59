# Pickles of a list nested n levels deep (n the argument, default 9,000):
# written 50 times, then read back.
import pickle
import sys
import time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 9000
sys.setrecursionlimit(3 * n + 1000)
b = []
for _ in range(n - 1):
    b = [b]
t = time.perf_counter()
for _ in range(50):
    image = pickle.dumps(b)
back = pickle.loads(image)
print("op-time", time.perf_counter() - t)
depth = 1
while back:
    back = back[0]
    depth += 1
print("depth", depth)
