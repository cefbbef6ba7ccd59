# Particles: 10,000 objects made from a class with a step method, each
# stepped 100 times, then summed.
class Particle:
    def __init__(self, x, y, vx, vy):
        self.x = x
        self.y = y
        self.vx = vx
        self.vy = vy

    def step(self, dt):
        self.vy = self.vy - dt
        self.x = self.x + self.vx * dt
        self.y = self.y + self.vy * dt
        if self.y < 0.0:
            self.y = -self.y
            self.vy = -self.vy

particles = [Particle(float(i), float(i % 100), float(i % 7), float(i % 13))
             for i in range(1, 10001)]
for _ in range(100):
    for p in particles:
        p.step(0.5)
total = 0.0
for p in particles:
    total = total + p.x + p.y
print(total)
