# Bank: 300 accounts as objects with methods, 800,000 generated transactions
# dispatched by a chain of comparisons, owners found through a dict.
seed = 2024
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

class Account:
    __slots__ = ("id", "owner", "balance", "limit", "frozen", "deposits", "withdrawals", "refused")

    def __init__(self, id, owner, limit):
        self.id = id
        self.owner = owner
        self.balance = 0
        self.limit = limit
        self.frozen = False
        self.deposits = 0
        self.withdrawals = 0
        self.refused = 0

    def deposit(self, amount):
        self.balance += amount
        self.deposits += 1

    def can_pay(self, amount):
        return not self.frozen and self.balance + self.limit >= amount

    def withdraw(self, amount):
        if not self.can_pay(amount):
            self.refused += 1
            return False
        self.balance -= amount
        self.withdrawals += 1
        return True

    def add_interest(self, per_mille):
        if self.balance > 0:
            self.balance += self.balance * per_mille // 1000

KINDS = ["deposit", "deposit", "deposit", "withdraw", "withdraw", "withdraw",
         "transfer", "transfer", "interest", "audit"]
accounts = []
by_owner = {}
for i in range(1, 301):
    name = f"client-{i}"
    acct = Account(i, name, 100 * rand(5))
    accounts.append(acct)
    by_owner[name] = acct

transactions = [(KINDS[rand(10)], f"client-{1 + rand(300)}", 1 + rand(300), 1 + rand(1000))
                for _ in range(800000)]

moved = 0
freezes = 0
for kind, owner, other_id, amount in transactions:
    acct = by_owner[owner]
    if kind == "deposit":
        acct.deposit(amount)
    elif kind == "withdraw":
        acct.withdraw(amount)
    elif kind == "transfer":
        other = accounts[other_id - 1]
        if other.id != acct.id and acct.withdraw(amount):
            other.deposit(amount)
            moved += amount
    elif kind == "interest":
        acct.add_interest(1 + amount % 5)
    elif kind == "audit":
        if acct.frozen:
            if acct.balance >= 0:
                acct.frozen = False
        elif acct.balance < -(acct.limit // 2):
            acct.frozen = True
            freezes += 1

total = sum(a.balance for a in accounts)
refused = sum(a.refused for a in accounts)
frozen = sum(1 for a in accounts if a.frozen)
ranked = sorted(accounts, key=lambda a: (-a.balance, a.id))
top = [a.owner for a in ranked[:3]]
print(total, moved, refused, freezes, frozen, " ".join(top))
