# Dicts made from n pairs over 1,000 keys, each key repeated: dict() of the
# pairs twice and json.loads of the same as one object twice (standing for
# the map literal and the JSON text; n the argument, default 1,000,000).
import json
import sys
import time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
pairs = [("k%d" % (1 + i % 1000), i) for i in range(1, n + 1)]
text = "{" + ",".join('"%s":%d' % p for p in pairs) + "}"
t = time.perf_counter()
maps = [dict(pairs), dict(pairs), json.loads(text), json.loads(text)]
print("op-time", time.perf_counter() - t)
print(" ".join("%d %d" % (len(m), sum(m.values()) % 1000000007) for m in maps))
