/*
 * Holds the whole web view, markup, style and script, as one string. In the browser the script
 * runs two independent loops, one for the status and one for the events, and each sets its next
 * timer only after its current request has ended or failed, so its requests never pile up. The
 * buttons send POST requests and show the answer's text when it is not a success. All addresses
 * are relative, so the server must offer stream.mjpg, api/, clip/ and files/ beside the page.
 */
#include "web/webpage.h"

// Gives the same string at each call, built at the first one and kept until the program ends, so a
// caller may hold the reference.
const std::string& webPageHtml()
{
    // The raw string ends only at its PAGE delimiter, so quotes and brackets in the script need no
    // escaping. The script expects events oldest first: it keeps the last one's time as since and
    // puts each row on top, cutting the table to 50. The clock is cut from characters 11 to 18 of
    // the time, as in 2001-02-03T04:05:06, which shows 04:05:06. Paths are reduced to their last
    // part before they go into a file or clip address. Values enter the table through textContent,
    // so they are never read as markup.
    static const std::string page = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>plindocam</title>
<style>
body { font-family: sans-serif; margin: 0; background: #202020; color: #e0e0e0; }
header { display: flex; gap: 1.5em; align-items: center; padding: 0.5em 1em; background: #303030; }
#lamp { width: 1.4em; height: 1.4em; border-radius: 50%; background: #808080; border: 2px solid #000; }
main { display: flex; flex-wrap: wrap; gap: 1em; padding: 1em; }
#live { display: block; width: 640px; height: 480px; background: #000; }
#side { flex: 1; min-width: 320px; }
table { border-collapse: collapse; width: 100%; font-size: 0.9em; }
td, th { border-bottom: 1px solid #404040; padding: 0.2em 0.4em; text-align: left; vertical-align: middle; }
td img { width: 80px; }
video { width: 100%; max-width: 640px; background: #000; }
button { margin-right: 0.5em; }
</style>
</head>
<body>
<header>
<div id="lamp" title="the lamp"></div>
<div>Count <b id="count">-</b> of limit <b id="limit">-</b></div>
<div>Run <b id="run">-</b></div>
<div id="source"></div>
<div><button id="grab">Grab</button><button id="runstart">Start run</button><button id="runend">End run</button></div>
</header>
<main>
<div><img id="live" src="stream.mjpg" alt="the live picture"></div>
<div id="side">
<video id="player" controls playsinline muted></video>
<p id="playing"></p>
<table><thead><tr><th>time</th><th>event</th><th>count</th><th>zone</th><th>snapshot</th><th>clip</th></tr></thead>
<tbody id="events"></tbody></table>
</div>
</main>
<script>
"use strict";
const lampColours = { lime: "#00ff00", red: "#ff0000", grey: "#808080" };
const $ = (id) => document.getElementById(id);
const plainName = (path) => path.split(/[\\/]/).pop();

async function showStatus() {
  try {
    const s = await (await fetch("api/status", { cache: "no-store" })).json();
    $("lamp").style.background = lampColours[s.lamp] || "#808080";
    $("lamp").dataset.lamp = s.lamp;
    $("count").textContent = s.count;
    $("limit").textContent = s.limit;
    $("run").textContent = s.run ? s.run : "none";
    $("source").textContent = s.source + (s.fps ? " at " + s.fps + " fps" : "");
  } catch (e) {}
  setTimeout(showStatus, 200);
}

function play(clip) {
  $("player").src = "clip/" + encodeURIComponent(plainName(clip));
  $("playing").textContent = "Playing " + plainName(clip);
  $("player").play().catch(() => {});
}

let since = "";
async function showEvents() {
  try {
    const url = "api/events" + (since ? "?since=" + encodeURIComponent(since) : "");
    const events = await (await fetch(url, { cache: "no-store" })).json();
    const body = $("events");
    for (const e of events) {
      since = e.time;
      const row = document.createElement("tr");
      for (const key of ["time", "event", "count", "zone"]) {
        const cell = document.createElement("td");
        cell.textContent = key === "time" ? e.time.substring(11, 19) : e[key];
        row.appendChild(cell);
      }
      const shot = document.createElement("td");
      if (e.snapshot) {
        const img = document.createElement("img");
        img.src = "files/" + encodeURIComponent(plainName(e.snapshot));
        img.alt = plainName(e.snapshot);
        shot.appendChild(img);
      }
      row.appendChild(shot);
      const clip = document.createElement("td");
      if (e.clip) {
        const button = document.createElement("button");
        button.textContent = "Play";
        button.className = "play";
        button.onclick = () => play(e.clip);
        clip.appendChild(button);
        const link = document.createElement("a");
        link.href = "files/" + encodeURIComponent(plainName(e.clip));
        link.textContent = "mkv";
        clip.appendChild(link);
      }
      row.appendChild(clip);
      body.insertBefore(row, body.firstChild);
    }
    while (body.rows.length > 50) body.deleteRow(body.rows.length - 1);
  } catch (e) {}
  setTimeout(showEvents, 1000);
}

async function post(path, body) {
  const r = await fetch(path, { method: "POST", body: body || "" });
  if (!r.ok) alert(await r.text());
}
$("grab").onclick = () => post("api/grab");
$("runstart").onclick = () => post("api/run", "start");
$("runend").onclick = () => post("api/run", "end");
// A stream cut off (the program restarted, a stall) comes back by itself.
$("live").onerror = () => setTimeout(() => { $("live").src = "stream.mjpg?" + Date.now(); }, 1000);
showStatus();
showEvents();
</script>
</body>
</html>
)PAGE";
    // Nothing is filled in here: the page is the same for every request, and live values reach it
    // only through the script.
    return page;
}
