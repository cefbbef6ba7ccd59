# Keys that differ only in case: n case variants of one key (n the
# argument, default 100,000) read as one JSON object by json.loads and as a
# dict literal by ast.literal_eval, and stored into a dict, each then read.
import ast
import json
import sys
import time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
base = "keyabcdefghijklmnopq"


def variant(bits):
    s = list(base)
    j = 0
    while bits:
        if bits & 1:
            s[j] = s[j].upper()
        bits >>= 1
        j += 1
    return "".join(s)


keys = [variant(i) for i in range(n)]
text = "{" + ",".join('"%s":%d' % (k, i) for i, k in enumerate(keys, 1)) + "}"
literal = "{" + ", ".join('"%s": %d' % (k, i) for i, k in enumerate(keys, 1)) + "}"
t = time.perf_counter()
from_json = json.loads(text)
from_literal = ast.literal_eval(literal)
m = {}
for i, k in enumerate(keys, 1):
    m[k] = i
total = 0
for k in keys:
    total = (total + m[k]) % 1000000007
print("op-time", time.perf_counter() - t)
print(len(from_json), len(from_literal), len(m), total)
