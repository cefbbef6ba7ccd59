-- Particles: 10,000 objects made from a prototype table with a step method,
-- each stepped 100 times, then summed.
local Particle = {x = 0.0, y = 0.0, vx = 0.0, vy = 0.0}
Particle.__index = Particle

function Particle.new(x, y, vx, vy)
  return setmetatable({x = x, y = y, vx = vx, vy = vy}, Particle)
end

function Particle:step(dt)
  self.vy = self.vy - dt
  self.x = self.x + self.vx * dt
  self.y = self.y + self.vy * dt
  if self.y < 0.0 then
    self.y = -self.y
    self.vy = -self.vy
  end
end

local particles = {}
for i = 1, 10000 do
  particles[i] = Particle.new(i + 0.0, i % 100 + 0.0, i % 7 + 0.0, i % 13 + 0.0)
end
for _ = 1, 100 do
  for _, p in ipairs(particles) do p:step(0.5) end
end
local total = 0.0
for _, p in ipairs(particles) do total = total + p.x + p.y end
print(string.format("%.1f", total))
