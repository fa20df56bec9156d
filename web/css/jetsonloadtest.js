// Load test page: starts the run, stops it after asking, shows the live values
// once a second and draws the three zones over the run (a page opened during a
// run first fetches the run's samples); refreshes the menu when a run starts
// and when it ends.
"use strict";

const ZONES = [
  { key: "tempAO", cell: "temp-ao", css: "zone-ao", name: "AO" },
  { key: "tempCPU", cell: "temp-cpu", css: "zone-cpu", name: "CPU" },
  { key: "tempGPU", cell: "temp-gpu", css: "zone-gpu", name: "GPU" },
];
const LIVE_WINDOW = 120;  // samples shown while no run is going
const SVG = "http://www.w3.org/2000/svg";

function seconds(hms) {
  const parts = String(hms).split(":").map(Number);
  return parts.length === 3 && parts.every(Number.isFinite) ? parts[0] * 3600 + parts[1] * 60 + parts[2] : 0;
}

function degrees(t) { return Number(t).toFixed(1) + "\u00a0\u00b0C"; }

// The zones of the reply whose sensor could not be read.
function unreadableZones(reply) {
  const keys = reply.unreadable || [];
  return ZONES.filter(function (z) { return keys.includes(z.key); });
}

function svgElement(name, attributes, text) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

// Draws the samples (one per second) of the three zones and the limit line.
function drawChart(svg, samples, limit, span) {
  const W = 640, H = 260, left = 42, right = 10, top = 10, bottom = 24;
  let lo = 0, hi = Math.max(limit + 10, 50);
  for (const s of samples) for (const z of ZONES) hi = Math.max(hi, s[z.key] + 5);
  hi = Math.ceil(hi / 10) * 10;
  const n = Math.max(span, samples.length, 2);
  const x = function (i) { return left + (W - left - right) * i / (n - 1); };
  const y = function (t) { return top + (H - top - bottom) * (1 - (t - lo) / (hi - lo)); };

  svg.replaceChildren();
  const step = hi - lo > 100 ? 20 : 10;
  for (let t = lo; t <= hi; t += step) {
    svg.append(svgElement("line", { class: "grid", x1: left, x2: W - right, y1: y(t), y2: y(t) }));
    svg.append(svgElement("text", { class: "axis-label", x: left - 6, y: y(t) + 4, "text-anchor": "end" }, String(t)));
  }
  svg.append(svgElement("text", { class: "axis-label", x: left, y: H - 6 }, "0 s"));
  svg.append(svgElement("text", { class: "axis-label", x: W - right, y: H - 6, "text-anchor": "end" }, (n - 1) + " s"));
  svg.append(svgElement("line", { class: "limit", x1: left, x2: W - right, y1: y(limit), y2: y(limit) }));
  for (const z of ZONES) {
    const points = samples.map(function (s, i) { return x(i).toFixed(1) + "," + y(s[z.key]).toFixed(1); });
    svg.append(svgElement("polyline", { class: z.css, points: points.join(" ") }));
  }
}

document.addEventListener("DOMContentLoaded", function () {
  const page = document.getElementById("loadtest");
  const limit = Number(page.dataset.maxTemp);
  const duration = seconds(page.dataset.timeLength);
  const button = document.getElementById("load-toggle");
  const box = document.getElementById("load-status");
  const chart = document.getElementById("temp-chart");
  const caption = document.getElementById("chart-caption");
  let samples = [];
  let last = null;       // the previous poll's status
  let runSeen = false;   // a run was started while this page was open
  let busy = false;
  let notice = null;     // why the last start did not happen

  function describe(reply) {
    if (notice && reply.status !== "started") return ["error", notice];
    switch (reply.status) {
      case "started":
        return ["running", "Load test running: " + reply.remainingTime + " left."];
      case "passed":
        return ["ok", "Passed: no zone went above " + limit + "\u00a0\u00b0C."];
      case "failed": {
        const zone = ZONES.find(function (z) { return z.key === reply.failedZone; });
        const unreadable = unreadableZones(reply);
        if (unreadable.length || (zone && !reply.failedTemp)) {
          const names = unreadable.length ? unreadable.map(function (z) { return z.name; }).join(", ") : zone.name;
          return ["error", "Failed: the " + names + " zone could not be read. Check the sensor (see the service log), then run the test again."];
        }
        if (zone) {
          return ["error", "Failed: the " + zone.name + " zone reached " + degrees(reply.failedTemp) +
            ", above the maximum of " + limit + "\u00a0\u00b0C."];
        }
        return ["error", "Failed: a zone went above " + limit + "\u00a0\u00b0C."];
      }
      default:
        return runSeen ? ["error", "Stopped before the end: no result."] : ["", "Ready. Press Start test to begin."];
    }
  }

  function show(reply) {
    const running = reply.status === "started";
    if (running && last !== "started") {
      // A run seen from its start, or one that was going when the page opened.
      samples = (reply.samples || []).map(function (s) { return { tempAO: s[0], tempCPU: s[1], tempGPU: s[2] }; });
      runSeen = true;
      refreshMenu().catch(function () {});
    }
    // The run's chart stays in place once it has ended.
    // (A reply carrying the run's samples already holds this one.)
    if ((running || last === "started" || !runSeen) && !(running && reply.samples)) {
      samples.push(reply);
      if (!runSeen && samples.length > LIVE_WINDOW) samples.shift();
    }
    const unreadable = unreadableZones(reply);
    for (const z of ZONES) {
      document.getElementById(z.cell).textContent = unreadable.includes(z) ? "unreadable" : degrees(reply[z.key]);
    }
    // The time left of a run that has ended is no longer news.
    document.getElementById("remaining").textContent = (running && reply.remainingTime) || "\u2013";
    const [state, text] = describe(reply);
    // A verdict the history could not keep is not claimed as recorded.
    if (reply.saveError && !running) {
      showStatus(box, "error", text + " Not saved: the device's drive did not take the result (" + reply.saveError + ").");
    } else if (reply.historyError && !running) {
      showStatus(box, "error", text + " Not recorded in the history (" + reply.historyError + ").");
    } else {
      showStatus(box, state, text);
    }
    button.textContent = running ? "Stop test" : "Start test";
    button.classList.toggle("fail", running);
    drawChart(chart, samples, limit, runSeen ? duration + 1 : LIVE_WINDOW);
    caption.textContent = runSeen ? "Temperatures over the run, one sample a second" : "Live temperatures of the last two minutes";
    if (last === "started" && !running) {
      refreshMenu().catch(function () {});
      refreshUploadState();
      loadRecentRuns();
    }
    last = reply.status;
  }

  async function poll() {
    if (busy) return;
    busy = true;
    try {
      // The first poll of the page asks for the run's samples too.
      show(JSON.parse(await fetchText("/jetson-load-test/poll-status" + (last === null ? "?samples=1" : ""))));
    } catch (e) {
      showStatus(box, "error", e.message);
    } finally {
      busy = false;
    }
  }

  const confirmBox = document.getElementById("stop-confirm");
  const stopYes = document.getElementById("stop-yes");
  const stopNo = document.getElementById("stop-no");

  async function toggle() {
    const starting = last !== "started";
    notice = null;
    button.disabled = true;
    try {
      await fetchText("/jetson-load-test/load-test", { method: "POST" });
      while (busy) await new Promise(function (r) { setTimeout(r, 50); });
      await poll();
      if (starting && last !== "started") {
        notice = "The load test could not start: a stress program is missing or failed to run. See the service log.";
        showStatus(box, "error", notice);
      }
    } catch (e) {
      // A refused start (the device is not activated) stays shown until the next try.
      if (starting) notice = "The load test could not start: " + e.message + ".";
      showStatus(box, "error", notice || e.message);
    } finally {
      button.disabled = false;
    }
  }

  // Stopping ends the run without a result: it is asked for first.
  button.addEventListener("click", function () {
    if (last !== "started") {
      toggle();
      return;
    }
    confirmBox.hidden = false;
    stopNo.focus();
  });
  stopNo.addEventListener("click", function () {
    confirmBox.hidden = true;
    button.focus();
  });
  stopYes.addEventListener("click", function () {
    confirmBox.hidden = true;
    if (last === "started") toggle();
  });

  poll();
  window.setInterval(poll, 1000);
});
