# Queens: every placement of n queens for n from 4 to 11 by backtracking
# over a list of columns, and the boards' symmetry classes.
def safe(cols, col):
    row = len(cols)
    for r, c in enumerate(cols):
        if c == col or abs(c - col) == row - r:
            return False
    return True

solutions = []

def solve(cols, n):
    if len(cols) == n:
        solutions.append(cols[:])
        return 1
    count = 0
    for col in range(1, n + 1):
        if safe(cols, col):
            cols.append(col)
            count += solve(cols, n)
            cols.pop()
    return count

def mirror(board):
    n = len(board)
    return [n + 1 - c for c in board]

def rotate(board):
    n = len(board)
    out = [0] * n
    for r, c in enumerate(board, 1):
        out[c - 1] = n + 1 - r
    return out

def board_key(board):
    return "".join(map(str, board))

def canonical(board):
    best = board_key(board)
    b = board
    for _ in range(4):
        b = rotate(b)
        best = min(best, board_key(b), board_key(mirror(b)))
    return best

counts = []
classes = []
first_boards = []
for n in range(4, 12):
    solutions.clear()
    counts.append(solve([], n))
    classes.append(len({canonical(board) for board in solutions}))
    first_boards.append(board_key(solutions[0]))
print(" ".join(map(str, counts + classes + first_boards)))
