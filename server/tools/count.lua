-- wrk script: rank counts only (records above a score in a city), the request a results screen
-- repeats most. Key and app id come from the environment.
local key = os.getenv("QUILLOW_API_KEY")
local app = os.getenv("QUILLOW_APP_ID") or "quillow"
local cities = { "Lyon", "Paris", "Nantes", "Lille", "Brest" }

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

function request()
  local body = string.format(
    '{"action":"getObjectCount","scoreDB":"Score","query":{"score":{"$gt":%d},"city":"%s"}}',
    math.random(0, 10000), cities[math.random(1, #cities)])
  return wrk.format("POST", "/1/code/leaderboard", nil, body)
end

function done(summary, latency, requests)
  io.write(string.format("requests/s: %.0f  p50: %.2f ms  p99: %.2f ms  errors: %d\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
    latency:percentile(99) / 1000, summary.errors.status + summary.errors.connect +
    summary.errors.read + summary.errors.write + summary.errors.timeout))
end
