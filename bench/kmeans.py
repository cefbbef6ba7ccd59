# K-means: 12,000 generated points in 8 clusters, points and centroids as
# tuples, a distance helper called millions of times.
seed = 13
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

K = 8

def dist2(a, b):
    dx = a[0] - b[0]
    dy = a[1] - b[1]
    return dx * dx + dy * dy

def nearest(p, centroids):
    best = 0
    best_d = dist2(p, centroids[0])
    for j, c in enumerate(centroids):
        d = dist2(p, c)
        if d < best_d:
            best = j
            best_d = d
    return best

centers = [(rand(1000) / 10.0, rand(1000) / 10.0) for _ in range(K)]
points = []
for _ in range(12000):
    c = centers[rand(K)]
    x = c[0] + (rand(2001) - 1000) / 100.0
    y = c[1] + (rand(2001) - 1000) / 100.0
    points.append((x, y))

centroids = [points[j] for j in range(K)]
assignment = [0] * len(points)

iterations = 0
while True:
    iterations += 1
    changed = 0
    for i, p in enumerate(points):
        j = nearest(p, centroids)
        if j != assignment[i]:
            assignment[i] = j
            changed += 1
    sums = [[0.0, 0.0, 0] for _ in range(K)]
    for (x, y), j in zip(points, assignment):
        s = sums[j]
        s[0] += x
        s[1] += y
        s[2] += 1
    for j, (sx, sy, n) in enumerate(sums):
        if n > 0:
            centroids[j] = (sx / n, sy / n)
    if changed == 0 or iterations == 40:
        break

spread = 0.0
for p, j in zip(points, assignment):
    spread += dist2(p, centroids[j])
sizes = [0] * K
for j in assignment:
    sizes[j] += 1
coords = []
for cx, cy in centroids:
    coords += [int(cx * 1000), int(cy * 1000)]
print(iterations, int(spread), " ".join(map(str, sizes)))
print(" ".join(map(str, coords)))
