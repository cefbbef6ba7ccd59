# Text search: long needles that nearly match everywhere in a 1 MB text.
M, N = 2000, 998000
needle = "A" * (M - 1) + "B"
back = "a" * N + needle.lower()
front = needle.lower() + "a" * N


# Case-insensitive as Kiv's find: both sides in upper case.
def find(text, pat):
    return text.upper().find(pat.upper()) + 1


def find_skip(text, pat, step):
    text, pat = text.upper(), pat.upper()
    at = text.find(pat)
    while at >= 0 and at % step:
        at = text.find(pat, at + 1)
    return at + 1


def find_last(text, pat):
    return text.upper().rfind(pat.upper()) + 1


total = 0
for _ in range(60):
    total += find(back, needle)
    total += back.find(needle.lower()) + 1
    total += find_skip(back, needle, 4)
    total += find_last(front, needle)
    total += find_last(front, needle)
print(total)
