# JSON: json.loads, then json.dumps of a 5.7 MB document of 24,000 records (json-doc.json, made by json-doc.py).
import json
import os

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "json-doc.json"), encoding="utf-8") as f:
    data = json.loads(f.read())
text = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
print(len(text))
