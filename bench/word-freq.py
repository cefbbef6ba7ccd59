# Word-freq: a generated text of 600,000 words, split, cleaned and counted
# with a Counter, then ranked.
from collections import Counter

seed = 99
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

SYLLABLES = ["ka", "lo", "mi", "ne", "ra", "to", "su", "vi", "de", "po",
             "an", "el", "or", "is", "um", "ba", "ge", "fu", "ja", "ze"]

def make_word():
    word = SYLLABLES[rand(20)]
    for _ in range(rand(4)):
        word += SYLLABLES[rand(20)]
    return word

parts = []
sentence_left = 0
for _ in range(600000):
    word = make_word()
    if sentence_left == 0:
        word = word[0].upper() + word[1:]
        sentence_left = 5 + rand(10)
    parts.append(word)
    sentence_left -= 1
    if sentence_left == 0:
        parts.append(". ")
    elif rand(12) == 0:
        parts.append(", ")
    else:
        parts.append(" ")
text = "".join(parts)

counts = Counter()
lengths = [0] * 16
longest = ""
total = 0
sentences = 0
for token in text.split(" "):
    if not token:
        continue
    if token[-1] == ".":
        sentences += 1
    word = token.strip(".,").lower()
    total += 1
    counts[word] += 1
    n = len(word)
    lengths[n - 1] += 1
    if n > len(longest) or (n == len(longest) and word < longest):
        longest = word

entries = sorted(counts.items(), key=lambda e: (-e[1], e[0]))
top = [f"{word}:{n}" for word, n in entries[:5]]
common = sum(1 for _, n in entries if n >= 10)
print(total, sentences, len(counts), common, longest, " ".join(top))
print(" ".join(map(str, lengths)))
