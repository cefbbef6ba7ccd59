# Object extend: a dict copied with one more key, over and over (the keys'
# number the argument, default 40,000).
import sys
n = int(sys.argv[1]) if len(sys.argv) > 1 else 40000
o = {}
for i in range(1, n + 1):
    o = {**o, "w" + str(i): i}
print(len(o), o["w1"], o["w" + str(n)])
