# Text sets and the head of a series: unique, union, intersect, exclude and
# difference of texts of n distinct characters, n removals at the head of a
# text and n objects made from one prototype with a new word each (n the
# argument, default 100,000).
import sys
from collections import deque

n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000


# Characters past the planes that have cases, so that every language folds
# none of them.
def text(count, start, step):
    return "".join(chr(131072 + (k + start) % step) for k in range(count))


def unique(a):
    return "".join(dict.fromkeys(a))


def exclude(a, b):
    other = set(b)
    return "".join(c for c in unique(a) if c not in other)


s = text(n, 0, n)
t = text(n, n // 2, n * 2)
d = text(n * 10, 0, n // 10)
other = set(t)
results = [
    len(unique(s)), len(unique(s + t)), len("".join(c for c in unique(s) if c in other)),
    len(exclude(s, t)), len(exclude(s, t) + exclude(t, s)), len(unique(d)),
]
q = deque(s)
removed = 0
while q:
    q.popleft()
    removed += 1
proto = {"a": 1}
made = 0
for k in range(1, n + 1):
    o = dict(proto)
    o["w%d" % k] = k
    made += 1
print(*results, removed, made)
