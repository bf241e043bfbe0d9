// Drives the web viewer page in headless Chromium against the server of the calling test.
// Environment: VIEWER_URL (the page on 127.0.0.1), CHROMIUM (the browser), PLAYWRIGHT_CORE (the
// playwright-core package folder), SIGNAL_DIR (a folder for the hand-shake with the test: the
// script creates a file named after a request and waits for the test to create "<request>.done").
"use strict";

const path = require("path");
const { ask, check, launchChromium } = require(path.join(__dirname, "..", "..", "support", "headless_chromium.js"));

const url = process.env.VIEWER_URL;

async function main() {
  const browser = await launchChromium();
  try {
    // 474 px of viewport below the 44 px bar.
    const page = await browser.newPage({ viewport: { width: 824, height: 518 } });
    page.setDefaultTimeout(10000);
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    const sent = [];
    const received = [];
    page.on("websocket", (ws) => {
      ws.on("framesent", (f) => sent.push(f.payload));
      ws.on("framereceived", (f) => received.push(String(f.payload)));
    });

    await page.goto(url);
    check(await page.title() === "Velquor Web Viewer", "the page has its title");
    await page.waitForFunction(() => document.getElementById("statusLabel").textContent === "live");
    check(await page.getAttribute("#status", "class") === "connected", "connected: the dot is green");
    await page.waitForFunction(() => document.getElementById("screenPicker").options.length === 3);
    const options = await page.$$eval("#screenPicker option", (os) => os.map((o) => [o.value, o.textContent]));
    check(JSON.stringify(options) === JSON.stringify([["1", "One"], ["2", "Screen 2"], ["10", "Ten\\u202elmth.exe"]]),
      "the picker lists the screens by ascending id, a nameless one as Screen <id>, a hidden character escaped: " + JSON.stringify(options));
    check(await page.$eval("#screenPicker", (p) => p.value) === "1", "the first screen is chosen");
    await page.waitForFunction(() => latestValues.A === 1 && latestValues.B === "x");
    check(true, "the snapshot fills the value store");

    // A test renderer: shows its tag's value and counts the ticks of a timer of its screen.
    await page.evaluate(() => {
      window.ticks = 0;
      RENDERERS.probe = (w) => {
        const el = document.createElement("div");
        el.className = "hmi-widget probe";
        subscribe(w.tag, (v) => { el.textContent = String(v); });
        if (w.blink) registerTimer(setInterval(() => { window.ticks += 1; }, 10));
        return el;
      };
      selectScreen("1");
    });
    await page.waitForFunction(() => document.getElementById("canvas").style.transform === "scale(0.5)");
    const one = await page.evaluate(() => {
      const c = document.getElementById("canvas");
      const w = document.getElementById("canvasWrap");
      return { children: c.children.length, text: c.textContent, ids: [...c.children].map((e) => e.dataset.widgetId),
        width: c.style.width, height: c.style.height, bg: getComputedStyle(c).backgroundColor,
        wrap: [w.style.width, w.style.height] };
    });
    check(one.width === "1600px" && one.height === "900px", "the canvas takes the screen's size");
    check(one.bg === "rgb(18, 52, 86)", "the canvas takes the screen's background: " + one.bg);
    check(JSON.stringify(one.wrap) === JSON.stringify(["800px", "450px"]), "1600 by 900 in 824 by 474 is shown at 0.5");
    check(one.children === 2 && one.text === "1x", "a widget type without a renderer leaves no trace: " + one.text);
    check(JSON.stringify(one.ids) === JSON.stringify(["p1", "w2"]), "widget ids, or w<i> when missing: " + one.ids);

    await ask("publish");  // the test publishes A = 2
    await page.waitForFunction(() => document.querySelector("#canvas .probe").textContent === "2");
    check(true, "an update redraws the value");

    // The test publishes B and C (C is on no screen) 1,000 times each in a burst, ending with
    // B = "b999" and C = 999: they arrive merged, and the screen ends at the latest values.
    await ask("burst");
    await page.waitForFunction(() => document.getElementById("canvas").textContent === "2b999" &&
      latestValues.C === 999);
    const batches = received.map((p) => JSON.parse(p)).filter((m) => m.type === "updates");
    check(batches.length > 0 && batches.every((m) => m.tags.B !== undefined || m.tags.C !== undefined),
      "the burst came in merged messages: " + batches.length);
    check(received.length < 200, "far fewer messages than changes: " + received.length);

    await page.selectOption("#screenPicker", "2");
    const two = await page.evaluate(() => {
      const c = document.getElementById("canvas");
      return { width: c.style.width, height: c.style.height, bg: getComputedStyle(c).backgroundColor, text: c.textContent };
    });
    check(two.width === "800px" && two.height === "600px" && two.bg === "rgb(255, 255, 255)",
      "a screen without size or colour is 800 by 600 on white");
    check(two.text === "2", "the new screen shows the current value at once");
    const before = await page.evaluate(() => window.ticks);
    check(before > 0, "the first screen's timer ran");
    await page.waitForTimeout(100);
    check(await page.evaluate(() => window.ticks) === before, "the timers of the screen left are cancelled");

    // Messages that are not JSON, or of another type, are dropped; the channel stays open.
    const kept = await page.evaluate(() => {
      ws.onmessage({ data: "not json" });
      ws.onmessage({ data: JSON.stringify({ type: "write", tag: "A", value: 5 }) });
      ws.onmessage({ data: "null" });
      return [latestValues.A, ws.readyState === WebSocket.OPEN, document.getElementById("statusLabel").textContent];
    });
    check(JSON.stringify(kept) === JSON.stringify([2, true, "live"]), "bad or foreign messages are dropped: " + kept);

    await ask("stop");
    await page.waitForFunction(() => document.getElementById("statusLabel").textContent === "reconnecting...");
    check(await page.getAttribute("#status", "class") === "", "disconnected: the dot is red");
    check(await page.$eval("#canvas", (c) => c.textContent) === "2", "the drawn screen keeps its last values");

    await ask("restart");  // the test starts again on the same port with A = 99
    await page.waitForFunction(() => document.getElementById("statusLabel").textContent === "live", null,
      { timeout: 15000 });
    await page.waitForFunction(() => document.querySelector("#canvas .probe").textContent === "99");
    check(await page.$$eval("#screenPicker option", (os) => os.length) === 3, "a reconnect keeps the loaded layouts");
    check(true, "after the restart the new snapshot refreshes the values");

    check(sent.length === 0, "the page never sends anything: " + JSON.stringify(sent));
    check(errors.length === 0, "no script errors: " + errors.join("; "));
    console.log("web viewer page: all checks passed");
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
