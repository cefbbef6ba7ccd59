# Errors raised and caught: conversions under try, then raises two calls deep under try.
# 100,000 conversions of tokens, a third of them not numbers
tokens = ["17", "x9", "42"]
total = 0
failed = 0
for i in range(1, 100001):
    try:
        total = total + int(tokens[i % 3])
    except ValueError:
        failed = failed + 1


# 100,000 calls, every fifth raising an error two calls deep
def inner(i):
    if i % 5 == 0:
        raise ValueError("bad value")
    return i % 100


def outer(i):
    return inner(i)


sum_ = 0
caught = 0
for i in range(1, 100001):
    try:
        sum_ = sum_ + outer(i)
    except ValueError:
        caught = caught + 1
print(total, failed, sum_, caught)
