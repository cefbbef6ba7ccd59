-- K-means: 12,000 generated points in 8 clusters, points and centroids as
-- two-value tables, a distance helper called millions of times.
local seed = 13
local function rand(n)
  seed = (seed * 75 + 74) % 65537
  return seed % n
end
local K = 8

local function dist2(a, b)
  local dx = a[1] - b[1]
  local dy = a[2] - b[2]
  return dx * dx + dy * dy
end

local function nearest(p, centroids)
  local best, best_d = 1, dist2(p, centroids[1])
  for j = 1, K do
    local d = dist2(p, centroids[j])
    if d < best_d then best, best_d = j, d end
  end
  return best
end

local centers = {}
for j = 1, K do centers[j] = {rand(1000) / 10.0, rand(1000) / 10.0} end
local points = {}
for i = 1, 12000 do
  local c = centers[1 + rand(K)]
  local x = c[1] + (rand(2001) - 1000) / 100.0
  local y = c[2] + (rand(2001) - 1000) / 100.0
  points[i] = {x, y}
end

local centroids, assignment = {}, {}
for j = 1, K do centroids[j] = {points[j][1], points[j][2]} end
for i = 1, #points do assignment[i] = 0 end

local iterations = 0
while true do
  iterations = iterations + 1
  local changed = 0
  for i, p in ipairs(points) do
    local j = nearest(p, centroids)
    if j ~= assignment[i] then
      assignment[i] = j
      changed = changed + 1
    end
  end
  local sums = {}
  for j = 1, K do sums[j] = {0.0, 0.0, 0} end
  for i, p in ipairs(points) do
    local s = sums[assignment[i]]
    s[1] = s[1] + p[1]
    s[2] = s[2] + p[2]
    s[3] = s[3] + 1
  end
  for j, s in ipairs(sums) do
    if s[3] > 0 then centroids[j] = {s[1] / s[3], s[2] / s[3]} end
  end
  if changed == 0 or iterations == 40 then break end
end

local spread = 0.0
for i, p in ipairs(points) do spread = spread + dist2(p, centroids[assignment[i]]) end
local sizes = {}
for j = 1, K do sizes[j] = 0 end
for _, j in ipairs(assignment) do sizes[j] = sizes[j] + 1 end
local function truncate(x)
  if x < 0 then return math.tointeger(math.ceil(x)) end
  return math.tointeger(math.floor(x))
end
local coords = {}
for _, c in ipairs(centroids) do
  coords[#coords + 1] = truncate(c[1] * 1000)
  coords[#coords + 1] = truncate(c[2] * 1000)
end
print(iterations .. " " .. truncate(spread) .. " " .. table.concat(sizes, " "))
print(table.concat(coords, " "))
