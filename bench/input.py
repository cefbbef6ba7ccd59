# input: lines piped into a child that reads them with `for line in
# sys.stdin` to the end (the number of lines the argument, default
# 500,000: 18 MB).
import os
import subprocess
import sys
import time
if len(sys.argv) > 1 and sys.argv[1] == "read":
    t = time.perf_counter()
    lines = chars = 0
    for line in sys.stdin:
        lines += 1
        chars += len(line) - line.endswith("\n")
    print("op-time", time.perf_counter() - t)
    print(lines, chars)
else:
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 500000
    pad = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN"
    text = "".join(f"line {i} {pad[:i % 50]}\n" for i in range(1, n + 1))
    child = subprocess.run([sys.executable, os.path.abspath(__file__), "read"],
                           input=text.encode(), capture_output=True)
    sys.stdout.write(child.stdout.decode())
