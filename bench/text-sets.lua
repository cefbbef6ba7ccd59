-- Text sets and the head of a series: unique, union, intersect, exclude and
-- difference of texts of n distinct characters, n removals at the head of a
-- text and n objects made from one prototype with a new word each (n the
-- argument, default 100,000). A text is a table of code points.
local n = tonumber(arg[1]) or 100000

-- Characters past the planes that have cases, so that every language folds
-- none of them.
local function text(count, start, step)
    local s = {}
    for k = 0, count - 1 do s[k + 1] = 131072 + (k + start) % step end
    return s
end

local function unique(a)
    local seen, out = {}, {}
    for _, c in ipairs(a) do
        if not seen[c] then
            seen[c] = true
            out[#out + 1] = c
        end
    end
    return out
end

local function concat(a, b)
    local out = {}
    for _, c in ipairs(a) do out[#out + 1] = c end
    for _, c in ipairs(b) do out[#out + 1] = c end
    return out
end

local function keep(a, b, present)
    local other = {}
    for _, c in ipairs(b) do other[c] = true end
    local out = {}
    for _, c in ipairs(unique(a)) do
        if (other[c] == true) == present then out[#out + 1] = c end
    end
    return out
end

local s = text(n, 0, n)
local t = text(n, n // 2, n * 2)
local d = text(n * 10, 0, n // 10)
local results = {
    #unique(s), #unique(concat(s, t)), #keep(s, t, true), #keep(s, t, false),
    #concat(keep(s, t, false), keep(t, s, false)), #unique(d),
}
-- The head moves on as a text's first character goes.
local q = text(n, 0, n)
local head, removed = 1, 0
while head <= #q do
    q[head] = nil
    head = head + 1
    removed = removed + 1
end
local proto = {a = 1}
local made = 0
for k = 1, n do
    local o = {}
    for key, v in pairs(proto) do o[key] = v end
    o["w" .. k] = k
    made = made + 1
end
print(table.concat(results, " ") .. " " .. removed .. " " .. made)
