-- wrk script: alternates creating a score record and counting the records above a score, the
-- two requests a results screen makes. Key and app id come from the environment.
local key = os.getenv("QUILLOW_API_KEY")
local app = os.getenv("QUILLOW_APP_ID") or "quillow"
local chars = "0123456789abcdefghijklmnopqrstuvwxyz"
local counter = 0

-- Every run and thread draws other names, so repeated runs create new records.
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("seed", os.time() * 1000 + threads)
end

function init(args)
  math.randomseed(seed)
  wrk.headers["X-Halvern-APP-ID"] = app
  wrk.headers["X-Halvern-API-KEY"] = key
  wrk.headers["Content-Type"] = "application/json"
end

local function name()
  local t = {}
  for i = 1, 8 do
    local k = math.random(1, #chars)
    t[i] = chars:sub(k, k)
  end
  return table.concat(t)
end

local cities = { "Lyon", "Paris", "Nantes", "Lille", "Brest" }

function request()
  counter = counter + 1
  local city = cities[math.random(1, #cities)]
  if counter % 2 == 1 then
    local body = string.format('{"username":"%s","score":%d,"platform":"Android","city":"%s"}',
      name(), math.random(0, 10000), city)
    return wrk.format("POST", "/1/objects/Score", nil, body)
  end
  local body = string.format(
    '{"action":"getObjectCount","scoreDB":"Score","query":{"score":{"$gt":%d},"city":"%s"}}',
    math.random(0, 10000), city)
  return wrk.format("POST", "/1/code/leaderboard", nil, body)
end

function done(summary, latency, requests)
  io.write(string.format("requests/s: %.0f  p50: %.2f ms  p99: %.2f ms  errors: %d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, summary.errors.status + summary.errors.connect +
    summary.errors.read + summary.errors.write + summary.errors.timeout))
end
