-- Bank: 300 accounts as objects with methods, 800,000 generated transactions
-- dispatched by a chain of comparisons, owners found through a table.
local seed = 2024
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local Account = {}
Account.__index = Account

function Account.new(id, owner, limit)
  return setmetatable({id = id, owner = owner, balance = 0, limit = limit, frozen = false,
                       deposits = 0, withdrawals = 0, refused = 0}, Account)
end

function Account:deposit(amount)
  self.balance = self.balance + amount
  self.deposits = self.deposits + 1
end

function Account:can_pay(amount)
  return not self.frozen and self.balance + self.limit >= amount
end

function Account:withdraw(amount)
  if not self:can_pay(amount) then
    self.refused = self.refused + 1
    return false
  end
  self.balance = self.balance - amount
  self.withdrawals = self.withdrawals + 1
  return true
end

function Account:add_interest(per_mille)
  if self.balance > 0 then
    self.balance = self.balance + self.balance * per_mille // 1000
  end
end

local KINDS = {"deposit", "deposit", "deposit", "withdraw", "withdraw", "withdraw",
               "transfer", "transfer", "interest", "audit"}
local accounts, by_owner = {}, {}
for i = 1, 300 do
  local name = "client-" .. i
  local acct = Account.new(i, name, 100 * rand(5))
  accounts[i] = acct
  by_owner[name] = acct
end

local transactions = {}
for i = 1, 800000 do
  transactions[i] = {KINDS[1 + rand(10)], "client-" .. (1 + rand(300)), 1 + rand(300), 1 + rand(1000)}
end

local moved, freezes = 0, 0
for _, tx in ipairs(transactions) do
  local kind, acct, amount = tx[1], by_owner[tx[2]], tx[4]
  if kind == "deposit" then
    acct:deposit(amount)
  elseif kind == "withdraw" then
    acct:withdraw(amount)
  elseif kind == "transfer" then
    local other = accounts[tx[3]]
    if other.id ~= acct.id and acct:withdraw(amount) then
      other:deposit(amount)
      moved = moved + amount
    end
  elseif kind == "interest" then
    acct:add_interest(1 + amount % 5)
  elseif kind == "audit" then
    if acct.frozen then
      if acct.balance >= 0 then acct.frozen = false end
    elseif acct.balance < -(acct.limit // 2) then
      acct.frozen = true
      freezes = freezes + 1
    end
  end
end

local total, refused, frozen = 0, 0, 0
for _, acct in ipairs(accounts) do
  total = total + acct.balance
  refused = refused + acct.refused
  if acct.frozen then frozen = frozen + 1 end
end
local ranked = {}
for i, acct in ipairs(accounts) do ranked[i] = acct end
table.sort(ranked, function(a, b)
  return a.balance > b.balance or (a.balance == b.balance and a.id < b.id)
end)
print(total .. " " .. moved .. " " .. refused .. " " .. freezes .. " " .. frozen .. " "
      .. ranked[1].owner .. " " .. ranked[2].owner .. " " .. ranked[3].owner)
