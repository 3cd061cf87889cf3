/*
 * Holds the game server page as one constant text and hands it out. In its script, loadLogs and
 * loadPlayers each fetch a JSON route and rebuild their table, and set a timer for the next load
 * while their list is on page 1: 2000 ms for logs, 10000 ms for players. Typing in a filter goes
 * back to page 1 and waits 250 ms for the next key before loading. Each loadLogs call takes a new
 * logs.seq; a reply whose number is no longer the latest is not drawn and starts no timer, which
 * keeps one chain of log timers running.
 */
#include "status/server_page.hpp"

namespace zeve::status {
namespace {

// The server id comes from the page's own query (?id=...). The first page of logs is fetched again
// every two seconds, so new lines appear at the top without a reload (and are marked for a
// moment); later pages stay still. Every text from the store goes in with textContent. Script
// errors are shown on the page, never only in the console.
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>Zeve node · game server</title>
<style>
  body { font: 14px/1.4 system-ui, sans-serif; margin: 0; background: #f4f5f7; color: #1d2330; }
  header { background: #1d2330; color: #fff; padding: 12px 20px; display: flex; gap: 24px; align-items: baseline; flex-wrap: wrap; }
  header h1 { font-size: 18px; margin: 0; }
  header a { color: #9ec1ff; }
  main { padding: 16px 20px; display: grid; gap: 16px; }
  section { background: #fff; border-radius: 6px; padding: 12px 16px; box-shadow: 0 1px 2px rgba(0,0,0,.08); }
  h2 { font-size: 15px; margin: 0 0 8px; }
  table { border-collapse: collapse; width: 100%; }
  th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid #e6e8ec; vertical-align: top; }
  th { font-weight: 600; color: #586074; }
  td.message { white-space: pre-wrap; word-break: break-word; }
  tr.fresh { background: #fff7d6; }
  .muted { color: #7a8294; }
  .bar { display: flex; gap: 8px; align-items: center; flex-wrap: wrap; margin-bottom: 8px; }
  .bar input { font: inherit; padding: 3px 6px; }
  #page-errors:empty { display: none; }
  #page-errors { color: #c62828; padding: 8px 20px; }
</style>
</head>
<body>
<header><h1>Game server <span id="server-id"></span></h1><a href="./">← node status</a><span id="updated" class="muted"></span></header>
<div id="page-errors"></div>
<main>
  <section><h2>Logs <span class="muted">(newest first)</span></h2>
    <div class="bar">
      <input id="f-category" placeholder="category (exact)" aria-label="category">
      <input id="f-module" placeholder="module (exact)" aria-label="module">
      <input id="f-q" placeholder="text in the message" aria-label="text">
      <button id="logs-prev" type="button">← newer</button>
      <span id="logs-page" class="muted"></span>
      <button id="logs-next" type="button">older →</button>
    </div>
    <table><thead><tr><th>Logged at</th><th>Level</th><th>Category</th><th>Module</th><th>Actor</th><th>Message</th></tr></thead>
    <tbody id="logs"></tbody></table></section>
  <section><h2>Players <span class="muted">(newest join first)</span></h2>
    <div class="bar">
      <button id="players-prev" type="button">← newer</button>
      <span id="players-page" class="muted"></span>
      <button id="players-next" type="button">older →</button>
    </div>
    <table><thead><tr><th>Name</th><th>External id</th><th>Joins</th><th>Last join</th><th>Last left</th><th>Play time</th><th>Country</th></tr></thead>
    <tbody id="players"></tbody></table></section>
</main>
<script>
"use strict";
const liveMs = 2000, playersMs = 10000, take = 50;
const pageErrors = document.getElementById("page-errors");
function showError(text) { pageErrors.textContent = text; }
window.addEventListener("error", e => showError("script error: " + e.message));

const serverId = new URLSearchParams(location.search).get("id") || "";
document.getElementById("server-id").textContent = serverId || "(none given)";
document.title = "Zeve node · " + serverId;

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}
function emptyRow(tbody, columns, text) {
  const tr = el("tr"); const td = el("td", text, "muted"); td.colSpan = columns; tr.append(td);
  tbody.replaceChildren(tr);
}
function duration(seconds) {
  const h = Math.floor(seconds / 3600), m = Math.floor(seconds % 3600 / 60);
  return h ? h + " h " + m + " min" : m + " min";
}
async function getJSON(path, params) {
  const query = new URLSearchParams(Object.assign({id: serverId}, params));
  const r = await fetch(path + "?" + query.toString(), {cache: "no-store"});
  if (!r.ok) throw new Error(path + ": HTTP " + r.status);
  return r.json();
}

const logs = {page: 1, filters: {category: "", module: "", q: ""}, seen: new Set(), first: true, timer: 0, seq: 0};
async function loadLogs() {
  clearTimeout(logs.timer);
  const seq = ++logs.seq;  // a reply to an older load (other filters, other page) is dropped
  const params = {page: logs.page, take: take};
  for (const [k, v] of Object.entries(logs.filters)) if (v) params[k] = v;
  try {
    const reply = await getJSON("server/logs.json", params);
    if (seq !== logs.seq) return;
    renderLogs(reply);
    document.getElementById("updated").textContent = "updated " + new Date().toLocaleTimeString();
    if (pageErrors.textContent.startsWith("server/")) showError("");
  } catch (e) {
    showError(String(e.message || e));
  } finally {
    if (seq === logs.seq && logs.page === 1) logs.timer = setTimeout(loadLogs, liveMs);
  }
}
function renderLogs(reply) {
  const tbody = document.getElementById("logs");
  document.getElementById("logs-page").textContent = "page " + reply.page;
  document.getElementById("logs-prev").disabled = reply.page <= 1;
  document.getElementById("logs-next").disabled = !reply.hasMore;
  if (reply.items.length === 0) {
    emptyRow(tbody, 6, logs.page === 1 ? "no logs" : "no logs on this page");
    return;
  }
  tbody.replaceChildren(...reply.items.map(item => {
    const tr = el("tr");
    tr.dataset.id = item.id;
    if (!logs.first && logs.page === 1 && !logs.seen.has(item.id)) tr.className = "fresh";
    logs.seen.add(item.id);
    tr.append(el("td", item.loggedAt, "muted"), el("td", item.level), el("td", item.category),
              el("td", item.module), el("td", item.actorExternalId), el("td", item.message, "message"));
    return tr;
  }));
  logs.first = false;
}

const players = {page: 1, timer: 0};
async function loadPlayers() {
  clearTimeout(players.timer);
  try {
    const reply = await getJSON("server/players.json", {page: players.page, take: take});
    const tbody = document.getElementById("players");
    document.getElementById("players-page").textContent = "page " + reply.page;
    document.getElementById("players-prev").disabled = reply.page <= 1;
    document.getElementById("players-next").disabled = !reply.hasMore;
    if (reply.items.length === 0) {
      emptyRow(tbody, 7, "no players");
    } else {
      tbody.replaceChildren(...reply.items.map(p => {
        const tr = el("tr");
        tr.dataset.player = p.playerId;
        tr.append(el("td", p.name), el("td", p.externalId), el("td", p.joinCount),
                  el("td", p.lastJoinedAt, "muted"), el("td", p.lastLeftAt || "online", "muted"),
                  el("td", duration(p.totalPlaySeconds)), el("td", p.country));
        return tr;
      }));
    }
  } catch (e) {
    showError(String(e.message || e));
  } finally {
    if (players.page === 1) players.timer = setTimeout(loadPlayers, playersMs);
  }
}

let typing = 0;
for (const name of ["category", "module", "q"]) {
  document.getElementById("f-" + name).addEventListener("input", e => {
    logs.filters[name] = e.target.value.trim();
    logs.page = 1;
    clearTimeout(typing);
    typing = setTimeout(loadLogs, 250);
  });
}
document.getElementById("logs-prev").addEventListener("click", () => { logs.page = Math.max(1, logs.page - 1); loadLogs(); });
document.getElementById("logs-next").addEventListener("click", () => { logs.page++; loadLogs(); });
document.getElementById("players-prev").addEventListener("click", () => { players.page = Math.max(1, players.page - 1); loadPlayers(); });
document.getElementById("players-next").addEventListener("click", () => { players.page++; loadPlayers(); });

if (serverId) {
  loadLogs();
  loadPlayers();
} else {
  showError("no server id given: open this page from a game server on the status page");
}
</script>
</body>
</html>
)html";

}  // namespace

// The view points at constant storage and stays valid for the whole run. InlinePagePolicy finds
// the script and style by their opening tags without attributes, so keep those tags bare and add
// no second inline block, style attribute or onclick handler: the browser would block it. The
// script's relative paths resolve from /server to /server/logs.json and /server/players.json, so
// they must follow the route constants. Rows are marked fresh only after a first load that had
// items, and a good log load clears only messages starting with "server/", so a script error stays
// visible. A play time of 5400 seconds shows as "1 h 30 min".
std::string_view ServerPageHTML() { return kPage; }

}  // namespace zeve::status
