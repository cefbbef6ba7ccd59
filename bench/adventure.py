# Adventure: a text adventure played by generated commands, rooms as objects
# in a dict, states and commands dispatched by chains of comparisons.
seed = 3
def rand(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n

DIRECTIONS = ["north", "south", "east", "west", "up", "down"]
VERBS = ["go", "go", "go", "go", "take", "take", "drop", "look", "rest", "use"]
ITEM_NAMES = ["lamp", "key", "sword", "coin", "bread", "rope"]
ROOM_NAMES = ["hall", "kitchen", "cellar", "garden", "library", "tower", "crypt",
              "armory", "gallery", "vault", "study", "attic"]

class Room:
    __slots__ = ("name", "exits", "items", "dark", "visits")

    def __init__(self, name, exits, items, dark):
        self.name = name
        self.exits = exits
        self.items = items
        self.dark = dark
        self.visits = 0

    def describe(self):
        return f"{self.name}, {len(self.items)} things, exits {len(self.exits)}"

rooms = {}
for room_name in ROOM_NAMES:
    exits = {}
    for _ in range(2 + rand(3)):
        direction = DIRECTIONS[rand(6)]
        target = ROOM_NAMES[rand(12)]
        exits.setdefault(direction, target)
    things = [ITEM_NAMES[rand(6)] for _ in range(rand(3))]
    rooms[room_name] = Room(room_name, exits, things, rand(3) == 0)

state = "exploring"
here = rooms["hall"]
inventory = []
health = 20
score = moves = bumps = fights = deaths = message_chars = 0

def say(text):
    global message_chars
    message_chars += len(text)

def move_to(target):
    global here, moves
    here = rooms[target]
    here.visits += 1
    moves += 1
    say(f"You enter the {target}.")

def play(verb, direction, item):
    global state, health, score, bumps, fights, deaths
    if state == "exploring":
        if verb == "go":
            target = here.exits.get(direction)
            if target:
                move_to(target)
            else:
                bumps += 1
                say("You cannot go that way.")
        elif verb == "take":
            if here.items and len(inventory) < 6:
                item = here.items.pop(0)
                inventory.append(item)
                if item == "coin":
                    score += 10
                say(f"Taken: {item}")
        elif verb == "drop":
            if inventory:
                here.items.append(inventory.pop())
                say("Dropped.")
        elif verb == "look":
            say(here.describe())
        elif verb == "rest":
            state = "resting"
        elif verb == "use":
            if item in inventory:
                score += 1
        if here.dark and "lamp" not in inventory and rand(4) == 0:
            state = "fighting"
            fights += 1
            say("Something attacks you in the dark!")
    elif state == "fighting":
        if verb == "use" and "sword" in inventory:
            score += 25
            state = "exploring"
            say("You defeat the creature.")
        elif verb == "go":
            if rand(2) == 0:
                state = "exploring"
                move_to(ROOM_NAMES[rand(12)])
            else:
                say("You cannot escape!")
        else:
            health -= 2
        health -= 1
        if health <= 0:
            state = "dead"
            say("You have died.")
    elif state == "resting":
        health = min(20, health + 3)
        if health == 20 or verb == "go":
            state = "exploring"
    elif state == "dead":
        deaths += 1
        here.items.extend(inventory)
        inventory.clear()
        health = 20
        state = "exploring"
        move_to("hall")

for _ in range(1400000):
    play(VERBS[rand(10)], DIRECTIONS[rand(6)], ITEM_NAMES[rand(6)])
print(score, moves, bumps, fights, deaths, health, message_chars, len(inventory))
print(" ".join(str(rooms[name].visits) for name in ROOM_NAMES))
