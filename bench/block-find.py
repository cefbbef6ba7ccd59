# find of long runs in a block that repeats most of them.
# 200,000 values: runs of 0s broken by a 1 every 1,000 values; the needles
# are 500 0s then a 1, and 300 0s then a 2 (never found).
b = "".join("1" if i % 1000 == 0 else "0" for i in range(1, 200001))
needle = "0" * 500 + "1"
missing = "0" * 300 + "2"
found = 0
total = 0
for _ in range(200):
    pos = b.find(needle)
    while pos >= 0:
        found += 1
        total = (total + pos + 1) % 1000000007
        pos = b.find(needle, pos + 1)
    if b.find(missing) >= 0:
        found += 1000000
    pos = b.rfind(needle)
    if pos >= 0:
        total = (total + pos + 1) % 1000000007
print(found, total)
