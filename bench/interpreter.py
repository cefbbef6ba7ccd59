# Interpreter: a line-numbered language run by a chain of comparisons over
# statement words, counting the primes below 12,000.
SOURCE = """
    10 let n 2
    20 let count 0
    30 let d 2
    40 mul square d d
    50 jump-gt square n 100
    60 mod r n d
    70 jump-eq r 0 200
    80 add d d 1
    90 goto 40
    100 add count count 1
    200 add n n 1
    210 jump-lt n 12000 30
    220 print count
    230 end
"""
ARITIES = {"let": 2, "add": 3, "sub": 3, "mul": 3, "mod": 3, "jump-lt": 3, "jump-eq": 3,
           "jump-gt": 3, "goto": 1, "print": 1, "end": 0}

def token(text):
    return int(text) if text.lstrip("-").isdigit() else text

tokens = [token(t) for t in SOURCE.split()]
program = []
lines = {}
k = 0
while k < len(tokens):
    lines[tokens[k]] = len(program)
    op = tokens[k + 1]
    statement = tuple(tokens[k + 1:k + 2 + ARITIES[op]])
    program.append(statement)
    k += 1 + len(statement)

variables = {}
output = []

def value_of(x):
    return x if isinstance(x, int) else variables[x]

def set_var(name, value):
    variables[name] = value

def jump_to(line):
    return lines[line]

def run(program):
    pc = 0
    while True:
        s = program[pc]
        pc += 1
        op = s[0]
        if op == "let":
            set_var(s[1], value_of(s[2]))
        elif op == "add":
            set_var(s[1], value_of(s[2]) + value_of(s[3]))
        elif op == "sub":
            set_var(s[1], value_of(s[2]) - value_of(s[3]))
        elif op == "mul":
            set_var(s[1], value_of(s[2]) * value_of(s[3]))
        elif op == "mod":
            set_var(s[1], value_of(s[2]) % value_of(s[3]))
        elif op == "jump-lt":
            if value_of(s[1]) < value_of(s[2]):
                pc = jump_to(s[3])
        elif op == "jump-eq":
            if value_of(s[1]) == value_of(s[2]):
                pc = jump_to(s[3])
        elif op == "jump-gt":
            if value_of(s[1]) > value_of(s[2]):
                pc = jump_to(s[3])
        elif op == "goto":
            pc = jump_to(s[1])
        elif op == "print":
            output.append(value_of(s[1]))
        elif op == "end":
            break

run(program)
print(" ".join(str(v) for v in output))
