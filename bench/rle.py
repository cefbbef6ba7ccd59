# RLE: run-length encoding and decoding of generated texts and lists,
# checked by round trips.
import re
from itertools import groupby

seed = 17
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

ALPHABET = "abcdefgh"

def make_text(runs):
    parts = []
    for _ in range(runs):
        c = ALPHABET[rand(8)]
        parts.append(c * (1 + rand(20) if rand(4) == 0 else 1 + rand(3)))
    return "".join(parts)

def encode(text):
    return "".join(f"{sum(1 for _ in group)}{c}" for c, group in groupby(text))

RUN = re.compile(r"(\d+)(\D)")
def decode(code):
    return "".join(c * int(n) for n, c in RUN.findall(code))

def encode_list(values):
    runs = []
    for v in values:
        if runs and runs[-1][1] == v:
            runs[-1][0] += 1
        else:
            runs.append([1, v])
    return runs

def decode_list(runs):
    out = []
    for n, v in runs:
        out.extend([v] * n)
    return out

plain_chars = coded_chars = failures = longest_run = checksum = 0
for _ in range(3000):
    text = make_text(150)
    code = encode(text)
    plain_chars += len(text)
    coded_chars += len(code)
    if decode(code) != text:
        failures += 1
    values = []
    for _ in range(60):
        v = rand(5)
        values.extend([v] * (1 + rand(4)))
    runs = encode_list(values)
    for n, v in runs:
        longest_run = max(longest_run, n)
        checksum = (checksum * 7 + n * 5 + v) % 1000003
    if decode_list(runs) != values:
        failures += 1
print(plain_chars, coded_chars, longest_run, checksum, failures)
