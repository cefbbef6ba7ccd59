# replace/all: a million matches in a 2 MB text, growing it, then shrinking it back.
text = "a;" * 1000000
text = text.replace(";", "--")
grown = len(text)
text = text.replace("--", ";")
print(grown, len(text), text[:6])
