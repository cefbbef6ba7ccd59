# Calc: generated arithmetic expressions with variables, tokenized with a
# regular expression and evaluated by recursive descent.
import re

seed = 7
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

MODULUS = 10007
NAMES = ["a", "b", "c", "d", "e", "x", "y", "z"]
OPS = [" + ", " - ", " * ", " * "]

def gen_expr(depth):
    r = rand(10)
    if depth == 0 or r < 2:
        return NAMES[rand(8)] if r < 1 else str(1 + rand(999))
    if r < 4:
        return "(" + gen_expr(depth - 1) + ")"
    left = gen_expr(depth - 1)
    op = OPS[rand(4)]
    right = gen_expr(depth - 1)
    return left + op + right

TOKEN = re.compile(r"\d+|[a-z]+|\S")
def tokenize(text):
    return [int(t) if t.isdigit() else t for t in TOKEN.findall(text)]

tokens = []
pos = 0
variables = {}

def parse_factor():
    global pos
    t = tokens[pos]
    pos += 1
    if type(t) is int:
        return t
    if t == "(":
        v = parse_sum()
        pos += 1
        return v
    return variables[t]

def parse_product():
    global pos
    v = parse_factor()
    while pos < len(tokens) and tokens[pos] == "*":
        pos += 1
        v = v * parse_factor() % MODULUS
    return v

def parse_sum():
    global pos
    v = parse_product()
    while pos < len(tokens) and tokens[pos] in ("+", "-"):
        op = tokens[pos]
        pos += 1
        r = parse_product()
        if op == "+":
            v = (v + r) % MODULUS
        else:
            v -= r
            if v < 0:
                v += MODULUS
    return v

def evaluate(toks):
    global tokens, pos
    tokens = toks
    pos = 0
    return parse_sum()

expressions = [gen_expr(7) for _ in range(8000)]

total = 0
count_tokens = 0
longest = 0
for text in expressions:
    toks = tokenize(text)
    count_tokens += len(toks)
    longest = max(longest, len(text))
    for _ in range(12):
        for name in NAMES:
            variables[name] = rand(1000)
        total += evaluate(toks)
print(len(expressions), count_tokens, longest, total)
