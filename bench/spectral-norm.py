# Spectral norm of a 100 x 100 matrix.
from math import sqrt

def eval_A(i, j):
    return 1.0 / ((i + j) * (i + j + 1) / 2 + i + 1)

def multiply_Av(n, v, av):
    for i in range(n):
        s = 0.0
        for j in range(n):
            s += eval_A(i, j) * v[j]
        av[i] = s

def multiply_Atv(n, v, atv):
    for i in range(n):
        s = 0.0
        for j in range(n):
            s += eval_A(j, i) * v[j]
        atv[i] = s

def multiply_AtAv(n, v, atav):
    u = [0.0] * n
    multiply_Av(n, v, u)
    multiply_Atv(n, u, atav)

n = 100
u = [1.0] * n
v = [0.0] * n
for _ in range(10):
    multiply_AtAv(n, u, v)
    multiply_AtAv(n, v, u)
vBv = vv = 0.0
for i in range(n):
    vBv += u[i] * v[i]
    vv += v[i] * v[i]
print("%.9f" % sqrt(vBv / vv))
