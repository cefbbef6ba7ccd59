-- collect: 200,000 hands of five cards, each read by three loops that fill
-- tables (ranks, suits kept as pairs, a nested table of high cards).
local hand = {0, 0, 0, 0, 0}
local x = 1
local total = 0
for i = 1, 200000 do
  for j = 1, 5 do
    x = (x * 75 + 74) % 65537
    hand[j] = x % 52
  end
  local ranks, pairs, high = {}, {}, {}
  for _, c in ipairs(hand) do ranks[#ranks + 1] = c % 13 end
  for _, c in ipairs(hand) do pairs[#pairs + 1] = {c % 13, c % 4} end
  for _, r in ipairs(ranks) do
    if r > 8 then
      high[#high + 1] = r
      local inner = {r - 9}
      for _, v in ipairs(inner) do high[#high + 1] = v end
    end
  end
  total = total + #ranks + #pairs + #high + ranks[#ranks] + pairs[1][1]
end
print(total .. " " .. x)
