-- wrk script: POST /v1/bridge/players/delta, each call one join, spread over BRIDGE_SERVERS game
-- servers (default 4, ids bench-1..N), X-API-Key from BRIDGE_KEY. The players come from a pool of
-- BRIDGE_PLAYERS per wrk thread (default 0: every join is a new player), so they join again as on
-- a real server. Counts the replies by status and prints them at the end ("status 200: N").
local threads = {}
local servers = tonumber(os.getenv("BRIDGE_SERVERS") or "4")
local key = os.getenv("BRIDGE_KEY") or "bench-key"
local players = tonumber(os.getenv("BRIDGE_PLAYERS") or "0")

function setup(thread)
  thread:set("thread_index", #threads + 1)
  table.insert(threads, thread)
end

local sent = 0
statuses = {}

function init(args)
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
  wrk.headers["X-API-Key"] = key
end

function request()
  sent = sent + 1
  local player = sent
  if players > 0 then player = sent % players end
  return wrk.format(nil, nil, nil, string.format(
    '{"serverId":"bench-%d","joined":[{"externalId":"STEAM_0:%d:%d","name":"Player %d",' ..
    '"isVpn":false,"country":"Germany","countryCode":"DE","isp":"Example ISP"}]}',
    1 + (sent % servers), thread_index, player, player))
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
