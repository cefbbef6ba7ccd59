# Live objects: objects of a three-field class made and kept, then a field
# of each set and read (their number the argument, default 1,000,000).
import sys
n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000


class Proto:
    def __init__(self):
        self.a = 0
        self.b = 0
        self.c = 0


objects = [Proto() for _ in range(n)]
i = 0
for o in objects:
    i += 1
    o.b = i
i = total = 0
for o in objects:
    i += 1
    if o.b == i:
        total += 1
print(len(objects), total)
