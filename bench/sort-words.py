# sort of words of mixed case, no two alike but for case (the number of
# words the argument, default 200,000): strings sorted with a case-folding key.
import sys
import time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 200000
letters = "ghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ"
words = []
x = 1
for i in range(1, n + 1):
    x = (x * 75 + 74) % 65537
    spelling = []
    k = i
    while True:
        spelling.append(letters[k % 20 + 20 * (x % 2)])
        x = (x * 75 + 74) % 65537
        k //= 20
        if k == 0:
            break
    words.append("".join(spelling))
t = time.perf_counter()
words.sort(key=str.casefold)
print("op-time", time.perf_counter() - t)
print(len(words), words[0], words[n // 2 - 1], words[-1])
