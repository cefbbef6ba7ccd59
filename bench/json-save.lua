-- JSON: a hand-written reader, then writer (json-lib.lua) on a 5.7 MB document of 24,000 records (json-doc.json, made by json-doc.py).
local json = dofile((arg[0]:match("^(.*)/") or ".") .. "/json-lib.lua")
local text = json.encode(json.read_doc())
print(utf8.len(text))
