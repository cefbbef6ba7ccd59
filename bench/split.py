# split a text of lines at newlines, then each line at commas (the number
# of lines the argument, default 1,000,000).
import sys
import time
n = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
text = "".join(f"{i},{i * 3},kiv,{i % 10}\n" for i in range(1, n + 1))
t = time.perf_counter()
lines = text.split("\n")
fields = 0
for line in lines:
    fields += len(line.split(","))
print("op-time", time.perf_counter() - t)
print(len(lines), fields)
