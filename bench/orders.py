# Orders: 300,000 generated orders against a catalogue of product records in
# a dict, with stock, restocking, discounts by tier and rankings.
seed = 31
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

TIERS = ["bronze", "bronze", "bronze", "silver", "silver", "gold"]
SKU, PRICE, STOCK, REORDER_AT, SOLD, RESTOCKS = range(6)

products = {}
catalog = []
for i in range(1, 251):
    sku = f"P{1000 + i}"
    product = [sku, 1 + rand(99), 20 + rand(80), 5 + rand(20), 0, 0]
    catalog.append(product)
    products[sku] = product

def restock(product):
    product[STOCK] += product[REORDER_AT] * 3
    product[RESTOCKS] += 1

def per_mille_off(tier, total):
    if tier == "bronze":
        return 50 if total > 500 else 0
    if tier == "silver":
        return 100
    return 150 if total > 300 else 100

spent = {}
revenue = discounts = backorders = orders_done = largest = 0

def process_order(customer, tier, items):
    global revenue, discounts, backorders, orders_done, largest
    total = 0
    for sku, qty in items:
        product = products[sku]
        if product[STOCK] < qty:
            backorders += 1
            restock(product)
            continue
        product[STOCK] -= qty
        product[SOLD] += qty
        total += qty * product[PRICE]
        if product[STOCK] < product[REORDER_AT]:
            restock(product)
    if total == 0:
        return
    cut = total * per_mille_off(tier, total) // 1000
    total -= cut
    discounts += cut
    revenue += total
    orders_done += 1
    largest = max(largest, total)
    spent[customer] = spent.get(customer, 0) + total

for _ in range(300000):
    customer = 1 + rand(2000)
    items = [(catalog[rand(250)][SKU], 1 + rand(8)) for _ in range(1 + rand(4))]
    process_order(customer, TIERS[rand(6)], items)

ranked = sorted(catalog, key=lambda p: (-p[SOLD], p[SKU]))
best = [f"{p[SKU]}={p[SOLD]}" for p in ranked[:3]]
restocks = sum(p[RESTOCKS] for p in catalog)
top_customer, top_spent = min(spent.items(), key=lambda e: (-e[1], e[0]))
print(orders_done, revenue, discounts, backorders, restocks, largest, top_customer, top_spent, " ".join(best))
