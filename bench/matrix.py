# Matrix: powers, traces and determinants of 30 by 30 integer matrices
# modulo a prime, as lists of rows.
seed = 5
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

P = 10007
N = 30

def random_matrix():
    return [[rand(10) for _ in range(N)] for _ in range(N)]

def identity():
    return [[1 if i == j else 0 for j in range(N)] for i in range(N)]

def multiply_matrices(a, b):
    columns = list(zip(*b))
    return [[sum(x * y for x, y in zip(row, col)) % P for col in columns] for row in a]

def matrix_power(m, e):
    result = identity()
    while e > 0:
        if e & 1:
            result = multiply_matrices(result, m)
        m = multiply_matrices(m, m)
        e >>= 1
    return result

def trace(m):
    return sum(m[i][i] for i in range(N)) % P

def determinant(m):
    a = [row[:] for row in m]
    det = 1
    for c in range(N):
        pivot = c
        while pivot < N and a[pivot][c] == 0:
            pivot += 1
        if pivot == N:
            return 0
        if pivot != c:
            a[c], a[pivot] = a[pivot], a[c]
            det = (P - det) % P
        det = det * a[c][c] % P
        inv = pow(a[c][c], -1, P)
        rc = a[c]
        for r in range(c + 1, N):
            rr = a[r]
            f = rr[c] * inv % P
            if f:
                for k in range(c, N):
                    rr[k] = (rr[k] - f * rc[k]) % P
    return det

traces = []
dets = 0
checksum = 0
for _ in range(40):
    m = random_matrix()
    e = 100 + rand(900)
    pm = matrix_power(m, e)
    traces.append(trace(pm))
    dets = (dets + determinant(m) + determinant(pm)) % P
    for row in pm:
        for x in row:
            checksum = (checksum * 31 + x) % 1000003
print(" ".join(map(str, traces)), dets, checksum)
