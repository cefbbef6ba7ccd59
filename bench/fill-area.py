# Fill the area: keep copies of a 100-value list until memory is refused,
# catch the error, drop them and go on. The limit on the address space is
# the argument in MB (default 256; kiv's heap holds about 2,000).
import resource
import sys
limit = (int(sys.argv[1]) if len(sys.argv) > 1 else 256) << 20
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
source = list(range(1, 101))
kept = []
refused = False
try:
    while True:
        kept.append(source[:])
except MemoryError:
    refused = True
kept = None
kept = [source[:] for _ in range(100000)]
print("true" if refused else "false", len(kept))
