-- Orders: 300,000 generated orders against a catalogue of product records in
-- a table, with stock, restocking, discounts by tier and rankings.
local seed = 31
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end
local TIERS = {"bronze", "bronze", "bronze", "silver", "silver", "gold"}

-- a product: {sku, price, stock, reorder_at, sold, restocks}
local products, catalog = {}, {}
for i = 1, 250 do
  local sku = "P" .. (1000 + i)
  local product = {sku, 1 + rand(99), 20 + rand(80), 5 + rand(20), 0, 0}
  catalog[i] = product
  products[sku] = product
end

local function restock(product)
  product[3] = product[3] + product[4] * 3
  product[6] = product[6] + 1
end

local function per_mille_off(tier, total)
  if tier == "bronze" then
    if total > 500 then return 50 end
    return 0
  elseif tier == "silver" then
    return 100
  end
  if total > 300 then return 150 end
  return 100
end

local spent = {}
local revenue, discounts, backorders, orders_done, largest = 0, 0, 0, 0, 0

local function process_order(customer, tier, items)
  local total = 0
  for i = 1, #items, 2 do
    local product, qty = products[items[i]], items[i + 1]
    if product[3] < qty then
      backorders = backorders + 1
      restock(product)
    else
      product[3] = product[3] - qty
      product[5] = product[5] + qty
      total = total + qty * product[2]
      if product[3] < product[4] then restock(product) end
    end
  end
  if total == 0 then return end
  local cut = total * per_mille_off(tier, total) // 1000
  total = total - cut
  discounts = discounts + cut
  revenue = revenue + total
  orders_done = orders_done + 1
  if total > largest then largest = total end
  spent[customer] = (spent[customer] or 0) + total
end

for _ = 1, 300000 do
  local customer = 1 + rand(2000)
  local items = {}
  for _ = 1, 1 + rand(4) do
    items[#items + 1] = catalog[1 + rand(250)][1]
    items[#items + 1] = 1 + rand(8)
  end
  process_order(customer, TIERS[1 + rand(6)], items)
end

local ranked = {}
for i, p in ipairs(catalog) do ranked[i] = p end
table.sort(ranked, function(a, b) return a[5] > b[5] or (a[5] == b[5] and a[1] < b[1]) end)
local best = {}
for i = 1, 3 do best[i] = ranked[i][1] .. "=" .. ranked[i][5] end
local restocks = 0
for _, p in ipairs(catalog) do restocks = restocks + p[6] end
local top_customer, top_spent = 0, 0
for customer, amount in pairs(spent) do
  if amount > top_spent or (amount == top_spent and customer < top_customer) then
    top_customer, top_spent = customer, amount
  end
end
print(orders_done .. " " .. revenue .. " " .. discounts .. " " .. backorders .. " " .. restocks .. " "
      .. largest .. " " .. top_customer .. " " .. top_spent .. " " .. table.concat(best, " "))
