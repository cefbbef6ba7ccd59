# change in place: eight million same-size changes in a 1 MB text, which widens twice.
text = list("abcd" * 250000)
for _ in range(8):
    for new in ["XY", "xy", "éü", "😀!"]:
        chars = list(new)
        for pos in range(0, len(text), 4):
            text[pos:pos + 2] = chars
print(len(text), "".join(text[:8]), "".join(text[-4:]))
