# replace/all on a block: each match grows into two values.
total = 0
length = 0
for _ in range(15):
    b = ["x" if i % 2 == 0 else i for i in range(1, 100001)]
    out = []
    for v in b:
        if v == "x":
            out.extend(["y", "z"])
        else:
            out.append(v)
    b[:] = out
    length += len(b)
    last_y = len(b) - 1 - b[::-1].index("y")
    total = (total + b.index("z") + 1 + last_y + 1) % 1000000007
print(length, total)
