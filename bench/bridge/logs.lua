-- wrk script: POST /v1/bridge/logs with varied log entries of about 0.5 to 1 KB, spread over
-- BRIDGE_SERVERS game servers (default 4, ids bench-1..N), X-API-Key from BRIDGE_KEY. Counts the
-- replies by status and prints them at the end ("status 200: N"). Every entry carries the "ts" of
-- the moment the script started, unless BRIDGE_LIVE_TS=1: then each is stamped with the second it
-- is sent in, as a game server's entries are.
local threads = {}
local servers = tonumber(os.getenv("BRIDGE_SERVERS") or "4")
local key = os.getenv("BRIDGE_KEY") or "bench-key"
local liveTs = os.getenv("BRIDGE_LIVE_TS") == "1"

function setup(thread)
  thread:set("thread_index", #threads + 1)
  table.insert(threads, thread)
end

local words = {"the", "player", "spawned", "a", "prop", "near", "spawn", "and", "said", "hello",
               "to", "everyone", "while", "holding", "crowbar", "round", "started", "vote"}
local categories = {"Chat", "Admin", "Combat", "Economy", "Connections"}
local modules = {"general", "ulx", "damage", "darkrp", "session"}
local levels = {"info", "info", "info", "warn", "error"}
local bodies = {}
local templates = {}  -- with "@TS@" where the time goes, for BRIDGE_LIVE_TS
local stampedAt = -1
local sent = 0
statuses = {}

local function makeBody(i)
  local parts = {}
  for w = 1, 28 + math.random(0, 80) do parts[#parts + 1] = words[math.random(#words)] end
  local c = math.random(#categories)
  local actor = math.random(100000, 999999)
  return string.format(
    '{"serverId":"bench-%d","addon":"bench-bridge/1.0","module":"","ts":%s,' ..
    '"extra":{"message":"[%d] %s","level":"%s","category":"%s","module":"%s",' ..
    '"steamId":"STEAM_0:1:%d","name":"Player%d","weapon":"weapon_smg1",' ..
    '"pos":[%.2f,%.2f,%.2f],"health":%d},' ..
    '"meta":{"source":"wrk","map":"gm_construct","tick":%d}}',
    1 + (i % servers), liveTs and "@TS@" or tostring(os.time()), i, table.concat(parts, " "),
    levels[math.random(#levels)], categories[c], modules[c], actor, actor % 1000, math.random() * 4000 - 2000,
    math.random() * 4000 - 2000, math.random() * 400, math.random(0, 100), i * 66)
end

function init(args)
  math.randomseed(thread_index * 7919)
  for i = 1, 512 do bodies[i] = makeBody(i + thread_index * 1000) end
  if liveTs then templates, bodies = bodies, {} end
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
  wrk.headers["X-API-Key"] = key
end

function request()
  sent = sent + 1
  if liveTs then
    local now = os.time()
    if now ~= stampedAt then  -- a new second: restamp every body once
      stampedAt = now
      for i, template in ipairs(templates) do bodies[i] = template:gsub("@TS@", tostring(now)) end
    end
  end
  return wrk.format(nil, nil, nil, bodies[(sent % #bodies) + 1])
end

function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
end

function done(summary, latency, requests)
  local total = {}
  for _, thread in ipairs(threads) do
    for status, count in pairs(thread:get("statuses")) do
      total[status] = (total[status] or 0) + count
    end
  end
  for status, count in pairs(total) do io.write(string.format("status %d: %d\n", status, count)) end
end
