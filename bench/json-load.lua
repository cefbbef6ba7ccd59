-- JSON: a hand-written reader (json-lib.lua) on a 5.7 MB document of 24,000 records (json-doc.json, made by json-doc.py).
local json = dofile((arg[0]:match("^(.*)/") or ".") .. "/json-lib.lua")
local data = json.read_doc()
local records = data.values.records
local tags, chars, parents = 0, 0, 0
for _, r in ipairs(records) do
  tags = tags + #r.values.tags
  chars = chars + utf8.len(r.values.name)
  if r.values.parent ~= json.null then parents = parents + 1 end
end
print(string.format("%d %d %d %d", #records, tags, chars, parents))
