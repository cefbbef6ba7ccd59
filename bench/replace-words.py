# replace/all of foo by quux! in a text of words, a third of them foo (the
# number of words the argument, default 1,000,000).
import sys
import time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
words = ["foo ", "bar ", "bazz "]
text = "".join(words[i % 3] for i in range(1, n + 1))
t = time.perf_counter()
text = text.replace("foo", "quux!")
print("op-time", time.perf_counter() - t)
print(len(text), text[:16])
