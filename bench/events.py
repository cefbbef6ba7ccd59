# Events: a discrete-event simulation of jobs on sixteen servers, driven by
# heapq over event tuples.
import heapq
from collections import deque

seed = 11
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

heap = []
sequence = 0

def push_event(time, kind, job):
    global sequence
    sequence += 1
    heapq.heappush(heap, (time, sequence, kind, job))

class Server:
    __slots__ = ("id", "job", "served", "busy_time")

    def __init__(self, id):
        self.id = id
        self.job = None
        self.served = 0
        self.busy_time = 0

    def start(self, job, now):
        self.job = job
        push_event(now + job[2], "finish", self.id)

    def finish(self, now):
        self.served += 1
        self.busy_time += self.job[2]
        job, self.job = self.job, None
        return job

servers = [Server(i) for i in range(1, 17)]
waiting = deque()
next_id = 0
completed = 0
total_wait = 0
longest_queue = 0
follow_ups = 0
samples = 0

def free_server():
    for s in servers:
        if s.job is None:
            return s
    return None

def begin(job, now):
    global total_wait, longest_queue
    s = free_server()
    if s:
        total_wait += now - job[1]
        s.start(job, now)
    else:
        waiting.append(job)
        longest_queue = max(longest_queue, len(waiting))

push_event(0, "arrive", None)
push_event(1000, "tick", None)
while completed < 400000:
    now, _, kind, data = heapq.heappop(heap)
    if kind == "arrive":
        next_id += 1
        begin((next_id, now, 1 + rand(12)), now)
        push_event(now + rand(2), "arrive", None)
    elif kind == "finish":
        job = servers[data - 1].finish(now)
        completed += 1
        if rand(8) == 0:
            follow_ups += 1
            push_event(now + 20, "again", (job[0], now + 20, 1 + job[2] % 4))
        if waiting:
            begin(waiting.popleft(), now)
    elif kind == "again":
        begin(data, now)
    elif kind == "tick":
        samples += len(waiting)
        push_event(now + 1000, "tick", None)
print(now, completed, total_wait, longest_queue, follow_ups, samples, " ".join(str(s.served) for s in servers))
