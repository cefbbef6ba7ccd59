# JSON object of many keys: json.loads of one object of n distinct keys (n
# the argument, default 100,000).
import json
import sys
import time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
text = "{" + ",".join('"key%d":%d' % (i, i) for i in range(1, n + 1)) + "}"
t = time.perf_counter()
m = json.loads(text)
print("op-time", time.perf_counter() - t)
print(len(m), sum(m.values()) % 1000000007)
