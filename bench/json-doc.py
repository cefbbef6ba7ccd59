# Writes the JSON document that json-load and json-save read: 24,000
# records (nested objects, arrays, floats, unicode and escaped text), about
# 5.7 MB, always the same bytes. Its own small generator, not the random
# module, so that every Python version makes the same text.
# Usage: json-doc.py PATH (written to PATH.tmp, then renamed); bench/prepare.sh
# makes bench/json-doc.json with it.
import json
import os
import sys

RECORDS = 24000

FIRST = ["Zoë", "Jürgen", "Ana", "Łukasz", "Chloé", "Søren", "Mei", "Ángel", "Ольга", "Kenji"]
LAST = ["Müller", "García", "Núñez", "Smith", "Öztürk", "Dvořák", "Kowalski", "李", "Hernández", "O'Neil"]
CITIES = ["Zürich", "São Paulo", "Kraków", "Москва", "東京", "Reykjavík", "Montréal", "Malmö"]
TAGS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
NOTES = [
    "first line\nsecond line",
    "said \"hello\" and left",
    "path C:\\temp\\file",
    "tab\tseparated\tvalues",
    "emoji 😀 and 日本語",
    "plain note",
]


class Xorshift:
    def __init__(self, seed):
        self.state = seed

    def next(self, n):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return (x >> 7) % n


# n / scale with a random sign. No float here is below 0.001 or at 1e16 and
# above, where languages part ways on writing exponents.
def signed(rnd, n, scale):
    return (n if rnd.next(2) else -n) / scale


def record(i, rnd):
    first = FIRST[rnd.next(len(FIRST))]
    last = LAST[rnd.next(len(LAST))]
    return {
        "id": i,
        "name": f"{first} {last}",
        "active": rnd.next(2) == 1,
        "score": rnd.next(1000000) / 100,
        "ratio": signed(rnd, 100000 + rnd.next(900000), 1000000),
        "tags": [TAGS[rnd.next(len(TAGS))] for _ in range(rnd.next(4))],
        "address": {
            "city": CITIES[rnd.next(len(CITIES))],
            "geo": {"lat": signed(rnd, 1000000 + rnd.next(89000000), 1000000),
                    "lon": signed(rnd, 1000000 + rnd.next(179000000), 1000000)},
        },
        "visits": [rnd.next(100000) for _ in range(rnd.next(3))],
        "note": NOTES[rnd.next(len(NOTES))],
        "parent": None if rnd.next(3) else i - 1,
    }


def main():
    path = sys.argv[1]
    rnd = Xorshift(20240607)
    data = {"title": "bench document", "version": 1,
            "records": [record(i, rnd) for i in range(RECORDS)]}
    # One record a line, no other white space.
    text = json.dumps(data, ensure_ascii=False, separators=(",", ":")).replace("},{\"id\"", "},\n{\"id\"")
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
