# collect: 200,000 hands of five cards, each read by three list
# comprehensions (ranks, suits kept as pairs, a nested list of high cards).
hand = [0, 0, 0, 0, 0]
x = 1
total = 0
for i in range(200000):
    for j in range(5):
        x = (x * 75 + 74) % 65537
        hand[j] = x % 52
    ranks = [c % 13 for c in hand]
    pairs = [[c % 13, c % 4] for c in hand]
    high = []
    for r in ranks:
        if r > 8:
            high.append(r)
            high.extend([r - 9])
    total += len(ranks) + len(pairs) + len(high) + ranks[-1] + pairs[0][0]
print(total, x)
