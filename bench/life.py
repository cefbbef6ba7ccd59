# Life: the game of life on a 80 by 80 torus, a list of rows, each cell's
# neighbours counted through a list of offsets.
seed = 42
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

SIZE = 80
GENERATIONS = 200
OFFSETS = [(-1, -1), (-1, 0), (-1, 1), (0, -1), (0, 1), (1, -1), (1, 0), (1, 1)]

def make_grid():
    return [[0] * SIZE for _ in range(SIZE)]

def neighbours(grid, r, c):
    n = 0
    for dr, dc in OFFSETS:
        n += grid[(r + dr) % SIZE][(c + dc) % SIZE]
    return n

births = 0
deaths = 0

def step(grid, next_grid):
    global births, deaths
    for r in range(SIZE):
        row = grid[r]
        next_row = next_grid[r]
        for c in range(SIZE):
            n = neighbours(grid, r, c)
            alive = row[c]
            cell = 1 if n == 3 or (alive == 1 and n == 2) else 0
            if cell != alive:
                if cell == 1:
                    births += 1
                else:
                    deaths += 1
            next_row[c] = cell

def population(grid):
    return sum(sum(row) for row in grid)

def signature(grid):
    total = 0
    for r, row in enumerate(grid, 1):
        for c, cell in enumerate(row, 1):
            if cell == 1:
                total = (total + r * 100 + c) % 1000003
    return total

grid = make_grid()
spare = make_grid()
for row in grid:
    for c in range(SIZE):
        if rand(3) == 0:
            row[c] = 1
history = []
start = population(grid)
for _ in range(GENERATIONS):
    step(grid, spare)
    grid, spare = spare, grid
    history.append(population(grid))
print(start, history[-1], max(history), births, deaths, signature(grid))
