# Pretty: generated documents of nested lists and dicts written out as
# indented text by a recursive printer.
seed = 23
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

FIELD_NAMES = ["id", "name", "tags", "size", "owner", "items", "price", "parts", "note", "kind", "links", "score"]
WORDS = ["alpha", "beta", "gamma", "delta", "red", "green", "blue", "north", "south", "spring"]

def make_value(depth):
    r = rand(10)
    if depth == 0 or r < 4:
        k = rand(6)
        if k < 2:
            return rand(2000) - 1000
        if k < 4:
            return WORDS[rand(10)]
        if k == 4:
            return rand(2) == 0
        return None
    if r < 7:
        return [make_value(depth - 1) for _ in range(1 + rand(6))]
    value = {}
    start = rand(12)
    for i in range(1, 2 + rand(5)):
        value[FIELD_NAMES[(start + i) % 12]] = make_value(depth - 1)
    return value

def scalar_text(value):
    if isinstance(value, str):
        return f'"{value}"'
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    return str(value)

def is_scalar(value):
    return not isinstance(value, (list, dict))

def emit(value, depth, out):
    if isinstance(value, list):
        if len(value) <= 5 and all(is_scalar(item) for item in value):
            out.append("[" + ", ".join(scalar_text(item) for item in value) + "]")
            return
        inner = "\n" + "  " * (depth + 1)
        out.append("[")
        for n, item in enumerate(value):
            if n:
                out.append(",")
            out.append(inner)
            emit(item, depth + 1, out)
        out.append("\n" + "  " * depth + "]")
    elif isinstance(value, dict):
        inner = "\n" + "  " * (depth + 1)
        out.append("{")
        for n, (key, item) in enumerate(value.items()):
            if n:
                out.append(",")
            out.append(inner + key + ": ")
            emit(item, depth + 1, out)
        out.append("\n" + "  " * depth + "}")
    else:
        out.append(scalar_text(value))

total_chars = total_lines = checksum = 0
for doc in range(1, 6001):
    out = []
    emit(make_value(6), 0, out)
    text = "".join(out)
    lines = text.count("\n") + 1
    if doc == 1:
        print(text)
    total_chars += len(text)
    total_lines += lines
    checksum = (checksum * 31 + len(text) + lines) % 1000003
print(total_chars, total_lines, checksum)
