# Dijkstra: shortest paths over a generated graph of 40,000 nodes, through a
# binary heap of pairs (tuples) with a comparison function.
def less(a, b):
    return a[0] < b[0]

def heap_push(heap, item):
    heap.append(item)
    i = len(heap) - 1
    while i > 0:
        j = (i - 1) >> 1
        if not less(heap[i], heap[j]):
            break
        heap[i], heap[j] = heap[j], heap[i]
        i = j

def heap_pop(heap):
    top = heap[0]
    t = heap.pop()
    n = len(heap)
    if n > 0:
        heap[0] = t
        i = 0
        while True:
            c = 2 * i + 1
            if c >= n:
                break
            if c + 1 < n and less(heap[c + 1], heap[c]):
                c += 1
            if less(heap[c], heap[i]):
                heap[i], heap[c] = heap[c], heap[i]
                i = c
            else:
                break
    return top

seed = 1
def random_below(n):
    global seed
    seed = (seed * 25173 + 13849) % 65536
    return seed % n

n = 40000
adjacent = [[] for _ in range(n)]
for u in range(n):
    edges = adjacent[u]
    edges.append((u + 1) % n)
    edges.append(1 + random_below(100))
    for _ in range(4):
        edges.append(random_below(400) * 100 + random_below(100))
        edges.append(1 + random_below(100))
distances = [400000000] * n
distances[0] = 0
heap = []
heap_push(heap, (0, 0))
popped = 0
while heap:
    d, u = heap_pop(heap)
    popped += 1
    if d <= distances[u]:
        edges = adjacent[u]
        for k in range(0, len(edges), 2):
            v = edges[k]
            nd = d + edges[k + 1]
            if nd < distances[v]:
                distances[v] = nd
                heap_push(heap, (nd, v))
reached = 0
total = 0
longest = 0
for d in distances:
    if d < 400000000:
        reached += 1
        total += d
        if d > longest:
            longest = d
print(popped, reached, total, longest)
