# LRU cache: three caches of different sizes as objects over an OrderedDict,
# fed by a skewed trace of 500,000 requests.
from collections import OrderedDict

seed = 57
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

def slow_square(key):
    return key * key % 9973

class LRU:
    __slots__ = ("capacity", "store", "hits", "misses", "evictions")

    def __init__(self, capacity):
        self.capacity = capacity
        self.store = OrderedDict()
        self.hits = self.misses = self.evictions = 0

    def lookup(self, key):
        store = self.store
        value = store.get(key)
        if value is not None:
            self.hits += 1
            store.move_to_end(key)
        else:
            self.misses += 1
            value = slow_square(key)
            if len(store) >= self.capacity:
                store.popitem(last=False)
                self.evictions += 1
            store[key] = value
        return value

caches = [LRU(16), LRU(64), LRU(256)]

def next_key():
    r = rand(100)
    if r < 50:
        return 1 + rand(40)
    if r < 80:
        return 1 + rand(400)
    return 1 + rand(4000)

requests = repeats = checksum = previous = 0
while True:
    if requests == 500000:
        break
    requests += 1
    key = next_key()
    if key == previous:
        repeats += 1
        continue
    previous = key
    for cache in caches:
        checksum = (checksum + cache.lookup(key)) % 1000003
stats = []
for cache in caches:
    stats += [cache.hits, cache.misses, cache.evictions]
print(requests, repeats, checksum, " ".join(map(str, stats)))
