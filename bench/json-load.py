# JSON: json.loads of a 5.7 MB document of 24,000 records (json-doc.json, made by json-doc.py).
import json
import os

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "json-doc.json"), encoding="utf-8") as f:
    data = json.loads(f.read())
records = data["records"]
tags = chars = parents = 0
for r in records:
    tags += len(r["tags"])
    chars += len(r["name"])
    if r["parent"] is not None:
        parents += 1
print(len(records), tags, chars, parents)
