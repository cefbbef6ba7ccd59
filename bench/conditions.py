# Conditions: and / or of two comparisons tested in a loop of 2 million rounds.
n = 0
hits = 0
seed = 1
i = 0
while i < 2000000:
    seed = (seed * 75 + 74) % 65537
    a = seed % 1000
    b = seed % 7919
    if a > 500 and b > 3000:
        hits += 1
    if a < 50 or b < 100:
        n += 1
    i += 1
print(hits, n)
