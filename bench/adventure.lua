-- Adventure: a text adventure played by generated commands, rooms as objects
-- in a table, states and commands dispatched by chains of comparisons.
local seed = 3
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end

local DIRECTIONS = {"north", "south", "east", "west", "up", "down"}
local VERBS = {"go", "go", "go", "go", "take", "take", "drop", "look", "rest", "use"}
local ITEM_NAMES = {"lamp", "key", "sword", "coin", "bread", "rope"}
local ROOM_NAMES = {"hall", "kitchen", "cellar", "garden", "library", "tower", "crypt",
                    "armory", "gallery", "vault", "study", "attic"}

local Room = {}
Room.__index = Room

function Room.new(name, exits, exit_count, items, dark)
  return setmetatable({name = name, exits = exits, exit_count = exit_count, items = items,
                       dark = dark, visits = 0}, Room)
end

function Room:describe()
  return self.name .. ", " .. #self.items .. " things, exits " .. self.exit_count
end

local function contains(list, value)
  for _, v in ipairs(list) do
    if v == value then return true end
  end
  return false
end

local rooms = {}
for _, room_name in ipairs(ROOM_NAMES) do
  local exits, count = {}, 0
  for _ = 1, 2 + rand(3) do
    local way = DIRECTIONS[1 + rand(6)]
    local target = ROOM_NAMES[1 + rand(12)]
    if not exits[way] then exits[way] = target; count = count + 1 end
  end
  local things = {}
  for i = 1, rand(3) do things[i] = ITEM_NAMES[1 + rand(6)] end
  rooms[room_name] = Room.new(room_name, exits, count, things, rand(3) == 0)
end

local state = "exploring"
local here = rooms["hall"]
local inventory = {}
local health = 20
local score, moves, bumps, fights, deaths, message_chars = 0, 0, 0, 0, 0, 0

local function say(text)
  message_chars = message_chars + #text
end

local function move_to(target)
  here = rooms[target]
  here.visits = here.visits + 1
  moves = moves + 1
  say("You enter the " .. target .. ".")
end

local function play(verb, direction, item)
  if state == "exploring" then
    if verb == "go" then
      local target = here.exits[direction]
      if target then
        move_to(target)
      else
        bumps = bumps + 1
        say("You cannot go that way.")
      end
    elseif verb == "take" then
      if #here.items > 0 and #inventory < 6 then
        item = table.remove(here.items, 1)
        inventory[#inventory + 1] = item
        if item == "coin" then score = score + 10 end
        say("Taken: " .. item)
      end
    elseif verb == "drop" then
      if #inventory > 0 then
        here.items[#here.items + 1] = table.remove(inventory)
        say("Dropped.")
      end
    elseif verb == "look" then
      say(here:describe())
    elseif verb == "rest" then
      state = "resting"
    elseif verb == "use" then
      if contains(inventory, item) then score = score + 1 end
    end
    if here.dark and not contains(inventory, "lamp") and rand(4) == 0 then
      state = "fighting"
      fights = fights + 1
      say("Something attacks you in the dark!")
    end
  elseif state == "fighting" then
    if verb == "use" and contains(inventory, "sword") then
      score = score + 25
      state = "exploring"
      say("You defeat the creature.")
    elseif verb == "go" then
      if rand(2) == 0 then
        state = "exploring"
        move_to(ROOM_NAMES[1 + rand(12)])
      else
        say("You cannot escape!")
      end
    else
      health = health - 2
    end
    health = health - 1
    if health <= 0 then
      state = "dead"
      say("You have died.")
    end
  elseif state == "resting" then
    health = math.min(20, health + 3)
    if health == 20 or verb == "go" then state = "exploring" end
  elseif state == "dead" then
    deaths = deaths + 1
    for _, thing in ipairs(inventory) do here.items[#here.items + 1] = thing end
    inventory = {}
    health = 20
    state = "exploring"
    move_to("hall")
  end
end

for _ = 1, 1400000 do
  play(VERBS[1 + rand(10)], DIRECTIONS[1 + rand(6)], ITEM_NAMES[1 + rand(6)])
end
local visits = {}
for i, name in ipairs(ROOM_NAMES) do visits[i] = rooms[name].visits end
print(score .. " " .. moves .. " " .. bumps .. " " .. fights .. " " .. deaths .. " " .. health .. " "
      .. message_chars .. " " .. #inventory)
print(table.concat(visits, " "))
