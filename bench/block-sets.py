# Set operations on blocks of blocks: unique, union, intersect, exclude, difference.
from itertools import permutations

perms = [list(p) for p in permutations([1, 2, 3, 4, 5, 6, 7])]
all_perms = [list(p) for _ in range(4) for p in perms]
evens = [p for i, p in enumerate(perms, 1) if i % 2 == 0]
odds = [p for i, p in enumerate(perms, 1) if i % 2 == 1]


def unique(a):
    return list(dict.fromkeys(tuple(x) for x in a))


def union(a, b):
    return unique(a + b)


def intersect(a, b):
    other = set(tuple(x) for x in b)
    return [x for x in unique(a) if x in other]


def exclude(a, b):
    other = set(tuple(x) for x in b)
    return [x for x in unique(a) if x not in other]


def difference(a, b):
    return exclude(a, b) + exclude(b, a)


n = 0
for _ in range(16):
    n += len(unique(all_perms))
    n += len(union(evens, odds))
    n += len(intersect(all_perms, evens))
    n += len(exclude(all_perms, evens))
    n += len(difference(evens, all_perms))
print(len(perms), len(all_perms), n)
