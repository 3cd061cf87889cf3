/*
 * Holds the status page as one constant text and derives its content policy from that text. The
 * script's refresh() fetches status.json and passes the object to render(), which rebuilds each
 * table from scratch. The next fetch is timed 5000 ms after the last one ended, in a finally
 * block, so loads do not overlap and a failed one does not stop the updates. Ages are counted from
 * the reply's own "now", not from the browser's clock. Values go in through textContent, so markup
 * inside a server id or an error message is shown as plain text.
 */
#include "status/status_page.hpp"

#include <string>

#include "status/listener_guard.hpp"

namespace zeve::status {
namespace {

// Every few seconds the script fetches status.json and redraws: identity, backend link, the game
// servers of the last hour with their rates (a small canvas chart each), the log queue, the store
// and the last errors. Script errors are shown on the page, never only in the console.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>Zeve node status</title>
<style>
  body { font: 14px/1.4 system-ui, sans-serif; margin: 0; background: #f4f5f7; color: #1d2330; }
  header { background: #1d2330; color: #fff; padding: 12px 20px; display: flex; gap: 24px; align-items: baseline; flex-wrap: wrap; }
  header h1 { font-size: 18px; margin: 0; }
  main { padding: 16px 20px; display: grid; gap: 16px; grid-template-columns: repeat(auto-fit, minmax(300px, 1fr)); }
  section { background: #fff; border-radius: 6px; padding: 12px 16px; box-shadow: 0 1px 2px rgba(0,0,0,.08); }
  section.wide { grid-column: 1 / -1; }
  h2 { font-size: 15px; margin: 0 0 8px; }
  table { border-collapse: collapse; width: 100%; }
  th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid #e6e8ec; vertical-align: middle; }
  th { font-weight: 600; color: #586074; }
  .ok { color: #1a7f37; } .bad { color: #c62828; } .muted { color: #7a8294; }
  canvas { display: block; }
  #page-errors:empty { display: none; }
  #page-errors { color: #c62828; padding: 8px 20px; }
  #servers-not-listed:empty { display: none; }
</style>
</head>
<body>
<header><h1>Zeve node</h1><span id="identity" class="muted">loading…</span><span id="updated" class="muted"></span></header>
<div id="page-errors"></div>
<main>
  <section><h2>Backend link</h2><table id="backend"></table></section>
  <section><h2>Log queue</h2><table id="queue"></table></section>
  <section><h2>Store</h2><table id="store"></table></section>
  <section class="wide"><h2>Game servers (last hour)</h2>
    <table><thead><tr><th>Server</th><th>Last seen</th><th>Players</th><th>Logs/min</th><th>Deltas/min</th><th>Last hour (logs, deltas per minute)</th></tr></thead>
    <tbody id="servers"><tr><td colspan="6" class="muted">none yet</td></tr></tbody></table>
    <p id="servers-not-listed" class="muted"></p></section>
  <section class="wide"><h2>Last errors</h2><table id="errors"></table></section>
</main>
<script>
"use strict";
const refreshMs = 5000;
const pageErrors = document.getElementById("page-errors");
function showError(text) { pageErrors.textContent = text; }
window.addEventListener("error", e => showError("script error: " + e.message));

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}
function rows(table, pairs) {
  table.replaceChildren(...pairs.map(([k, v, cls]) => {
    const tr = el("tr"); tr.append(el("th", k), el("td", v, cls)); return tr;
  }));
}
function ago(unix, now) {
  if (!unix) return "never";
  const s = Math.max(0, now - unix);
  if (s < 60) return s + " s ago";
  if (s < 3600) return Math.floor(s / 60) + " min ago";
  return Math.floor(s / 3600) + " h ago";
}
function bytes(n) {
  const units = ["B", "KiB", "MiB", "GiB", "TiB"];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) { n /= 1024; i++; }
  return (i ? n.toFixed(1) : n) + " " + units[i];
}
// Average per minute over the last five minutes, the current one included.
function rate(perMinute) {
  const last = perMinute.slice(-5);
  return (last.reduce((a, b) => a + b, 0) / last.length).toFixed(1);
}
// Two series as lines on one small canvas: logs (blue) and deltas (orange).
function chart(logs, deltas) {
  const w = 240, h = 40, c = el("canvas");
  const ratio = window.devicePixelRatio || 1;
  c.width = w * ratio; c.height = h * ratio; c.style.width = w + "px"; c.style.height = h + "px";
  const g = c.getContext("2d");
  g.scale(ratio, ratio);
  const top = Math.max(1, ...logs, ...deltas);
  g.strokeStyle = "#e6e8ec"; g.strokeRect(0.5, 0.5, w - 1, h - 1);
  for (const [series, color] of [[logs, "#2f6fde"], [deltas, "#e8871e"]]) {
    g.beginPath(); g.strokeStyle = color; g.lineWidth = 1.5;
    series.forEach((v, i) => {
      const x = 2 + i * (w - 4) / Math.max(1, series.length - 1);
      const y = h - 3 - v / top * (h - 6);
      if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
    });
    g.stroke();
  }
  return c;
}
function render(s) {
  const n = s.node || {};
  document.getElementById("identity").textContent =
    (n.name || "(no name)") + " · instance " + (n.instanceId || "not registered yet") +
    " · v" + n.version + " · edge API " + (n.edgeListen || "");
  document.getElementById("updated").textContent = "updated " + new Date(s.now * 1000).toLocaleTimeString();
  const b = s.backend || {};
  const healthy = b.lastHeartbeatStatus === 200;
  rows(document.getElementById("backend"), [
    ["Backend", b.url || ""],
    ["Last heartbeat", ago(b.lastHeartbeatAt, s.now)],
    ["Outcome", b.lastHeartbeatAt ? (healthy ? "accepted" : (b.lastHeartbeatStatus ? "HTTP " + b.lastHeartbeatStatus : "no answer")) : "none yet",
      b.lastHeartbeatAt ? (healthy ? "ok" : "bad") : "muted"],
    ["Last accepted", ago(b.lastSuccessAt, s.now)],
    ["Failures", b.failures],
  ]);
  const q = s.logQueue || {};
  rows(document.getElementById("queue"), [
    ["Waiting", (q.records || 0) + " entries, " + bytes(q.bytes || 0)],
    ["Accepted", q.accepted], ["Write batches", q.commits],
  ]);
  const st = s.store || {};
  rows(document.getElementById("store"), [
    ["Path", st.path || ""], ["Size on disk", bytes(st.sizeBytes || 0)], ["Write stalls", st.writeStalls],
  ]);
  const servers = s.servers || [];
  const tbody = document.getElementById("servers");
  document.getElementById("servers-not-listed").textContent = s.serversNotListed
    ? s.serversNotListed + " more heard from in the last hour, not listed (servers that keep reporting come first)" : "";
  if (servers.length === 0) {
    const tr = el("tr"); const td = el("td", "none yet", "muted"); td.colSpan = 6; tr.append(td);
    tbody.replaceChildren(tr);
  } else {
    tbody.replaceChildren(...servers.map(v => {
      const tr = el("tr");
      tr.dataset.server = v.id;
      const graph = el("td"); graph.append(chart(v.logsPerMinute, v.deltasPerMinute));
      // Each server opens its own page: its latest logs and its players.
      const link = el("a", v.id); link.href = "server?id=" + encodeURIComponent(v.id);
      const name = el("td"); name.append(link);
      tr.append(name, el("td", ago(v.lastSeenAt, s.now)),
                el("td", v.players + (v.playersReported ? "" : " (joins − leaves)")),
                el("td", rate(v.logsPerMinute)), el("td", rate(v.deltasPerMinute)), graph);
      return tr;
    }));
  }
  const errors = s.errors || [];
  const et = document.getElementById("errors");
  if (errors.length === 0) {
    rows(et, [["", "none", "muted"]]);
  } else {
    et.replaceChildren(...errors.slice().reverse().map(e => {
      const tr = el("tr");
      tr.append(el("td", e.time, "muted"), el("td", e.component),
                el("td", e.message + (e.error ? ": " + e.error : ""), "bad"));
      return tr;
    }));
  }
}
async function refresh() {
  try {
    const r = await fetch("status.json", {cache: "no-store"});
    if (!r.ok) throw new Error("status.json: HTTP " + r.status);
    render(await r.json());
    if (pageErrors.textContent.startsWith("status.json")) showError("");
  } catch (e) {
    showError(String(e.message || e));
  } finally {
    setTimeout(refresh, refreshMs);
  }
}
refresh();
</script>
</body>
</html>
)html";

}  // namespace

// The view points at constant storage and stays valid for the whole run. Some numbers for changing
// the script: bytes(1536) gives "1.5 KiB", ago() turns 90 seconds into "1 min ago", and rate()
// makes 4.0 of 0, 2, 4, 6, 8. rate() divides by the number of entries, so a series needs at least
// one. In chart(), 40 pixels high, a zero is drawn at y 37 and the highest value of both series at
// y 3; top is at least 1, so an hour without traffic gives a flat line and no division by zero.
std::string_view StatusPageHTML() { return kPage; }

// Gives the Content-Security-Policy to send with the page. It lets the page run its one inline
// script and style, fetch status.json from its own origin and use the empty data: icon; other
// sources fall under default-src 'none'. The script may still set the canvas size through c.style,
// since the policy blocks style attributes in the HTML but not properties set by a script that is
// allowed to run. Sent with any other page, this policy would block that page's inline script,
// because the hash would not match.
std::string_view StatusPagePolicy() {
  // Computed on the first call and kept; C++ makes this initialization happen once even when
  // threads call together. The hashes come from kPage itself, so an edit to the script or style
  // needs no hash updated by hand, as long as the opening tags stay without attributes.
  static const std::string policy = InlinePagePolicy(kPage);
  // The view refers to the static string, so it remains valid after the return; a local string
  // would leave it dangling.
  return policy;
}

}  // namespace zeve::status
