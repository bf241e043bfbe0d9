// Drives the widget renderers of the web viewer page in headless Chromium against the server of
// the calling test (environment as for web_viewer_page.js).
"use strict";

const path = require("path");
const { ask, check, launchChromium } = require(path.join(__dirname, "..", "..", "support", "headless_chromium.js"));

const url = process.env.VIEWER_URL;

// Runs each case's call in the page and compares the result with what the case expects.
async function table(page, what, fn, cases) {
  const results = await page.evaluate(([body, args]) => {
    const f = new Function("args", body);
    return args.map((a) => JSON.stringify(f(a)));
  }, [fn, cases.map((c) => c[0])]);
  cases.forEach((c, i) => check(results[i] === JSON.stringify(c[1]),
    what + " " + JSON.stringify(c[0]) + " gives " + JSON.stringify(c[1]) + " (got " + results[i] + ")"));
}

const set = (page, tag, value) => page.evaluate(([t, v]) => applyTagValue(t, v), [tag, value]);
const css = (page, selector, property) => page.$eval(selector, (e, p) => getComputedStyle(e)[p], property);
const text = (page, selector) => page.$eval(selector, (e) => e.textContent);
const formatted = (n) => n.toFixed(2);

async function main() {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
    page.setDefaultTimeout(10000);
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("dialog", (d) => { errors.push("dialog " + d.message()); d.dismiss(); });
    await page.goto(url);
    await page.waitForFunction(() => document.querySelector('[data-widget-id="gauge"]') !== null &&
      latestValues.Level === 0);

    await table(page, "formatNumeric", "return formatNumeric(args[0], args[1], args[2]);", [
      [[4567.8, 2, "scientific"], "4.57E+3"], [[3.14159, 2, "fixed"], "3.14"], [[0, 2, undefined], "0.00"],
      [[-0.000123, 1, "scientific"], "-1.2E-4"], [[1e21, 2, "scientific"], "1.00E+21"], [[2.5, 0, ""], "3"],
      [[5, "many", ""], "5.00"], [[5, 1000, ""].slice(0, 3), (5).toFixed(100)]]);
    await table(page, "isTruthy", "return isTruthy(args);", [
      ["ON", true], ["True", true], ["1", true], [1, true], [-2.5, true], [[1], true], [{ a: 1 }, true],
      ["off", false], ["0", false], [0, false], [false, false], ["yes", false], [null, false], [[], false],
      [{}, false], ["nan", false]]);
    await table(page, "rangeMatch", "var e = rangeMatch(args[0], args[1]); return e ? e.color : null;", [
      [[[{ min: 0, max: 50, color: "a" }, { min: 50, max: 100, color: "b" }], 50], "a"],
      [[[{ min: 0, max: 50, color: "a" }, { min: 50, max: 100, color: "b" }], 50.5], "b"],
      [[[{ max: 10, color: "low" }, { min: "", max: null, color: "any" }], -1e9], "low"],
      [[[{ min: "", color: "any" }], "12.5 bar"], "any"],
      [[[{ min: 0, max: 100, color: "a" }], "nan"], null], [[[{ min: 0, max: 100, color: "a" }], true], null],
      [[[{ min: 0, max: 10, color: "a" }], 11], null], [["not a list", 5], null]]);
    await table(page, "valueMatches", "return valueMatches(args[0], args[1]);", [
      [[2, 2], true], [[2.0, "2 "], true], [["2 ", 2], true], [[" 5", "5.0"], true], [[true, 1], true],
      [[3, 2], false], [["Run", "Run"], true], [["run", "Run"], false], [["", ""], false], [[null, null], false],
      [[1, ""], false], [[0, false], true], [["1,5", 1.5], false]]);
    await table(page, "exactMatch", "var m = exactMatch(args[0], args[1], 'message', 'none'); return m === undefined ? 'nothing' : m;", [
      [[[{ value: 1, message: "one" }, { value: 1, message: "again" }], "1"], "one"],
      [[[{ value: 1 }], 1], "nothing"], [[[{ message: "no value" }], 1], "none"], [["none", 1], "none"]]);
    const zones = [{ value: 50, color: "#00e676" }, { value: 80, color: "#f59e0b" }, { value: 100, color: "#c53030" }];
    await table(page, "arcColor", "return arcColor(args[0], args[1]);", [
      [[zones, 25], "#00e676"], [[zones, 60], "#f59e0b"], [[zones, 90], "#c53030"],
      [[zones.slice(0, 2), 90], "#f59e0b"], [[[], 10], "#00e676"], [[[{ value: "x", color: "#123" }], 10], "#00e676"],
      [[[{ value: 80, color: "#111" }, { value: 20 }, { value: 80, color: "#222" }], 50], "#111"],
      [[[{ value: 80, color: "#111" }, { value: 20 }], 10], "#00e676"]]);
    await table(page, "geometry", "return eval(args);", [
      ["pointsToPathD([[1, 2], [3.456, 4]], true)", "M1.00,2.00 L3.46,4.00 Z"],
      ["pointsToPathD([[1, 2], [3, -4]], false)", "M1.00,2.00 L3.00,-4.00"],
      ["polarPoint(10, 10, 5, 90).map(Math.round)", [10, 5]],
      ["ellipsePoints(0, 0, 10, 5, 180, 360, 2).map((p) => p.map(Math.round))", [[-10, 0], [0, -5], [10, 0]]],
      ["arcPath(0, 0, 10, 210, -30).split(' L').length", 49],
      ["arcPath(0, 0, 10, 210, -30).slice(0, 13)", "M-8.66,5.00 L"]]);
    await table(page, "formatDateTime", "return formatDateTime(args[0], args[1], args[2], args[3]);", [
      [[86400000, "Date", "DD-MMM-YYYY", "HH:MM:SS"], "02-Jan-1970"],
      [[0, "Time", "DD/MM/YYYY", "hh:MM AP"], "12:00 AM"],
      [[Date.UTC(2024, 1, 29, 13, 5, 9), "Both", "YYYY-MM-DD", "hh:MM:SS AP"], "2024-02-29 01:05:09 PM"],
      [[Date.UTC(2024, 11, 3, 12, 0, 0), "", "MM/DD/YYYY", "HH:MM"], "12/03/2024 12:00"],
      [[Date.UTC(2024, 11, 3, 23, 59, 0), "", "DD.MM.YYYY", "no such"], "03.12.2024 23:59:00"],
      [[String(86400000), "Date", "other", ""], "02/01/1970"],
      [[null, "Date", "DD/MM/YYYY", ""], ""], [["soon", "", "", ""], ""], [[true, "", "", ""], ""]]);

    // Indicator: a 2 by 10 px lamp ratio gives a 20 px high, 32 px wide rectangle.
    const lamp = '[data-widget-id="lamp"] .hmi-lamp';
    check(await text(page, '[data-widget-id="lamp"]') === "Pump", "the indicator shows its label");
    check(await css(page, lamp, "width") === "32px" && await css(page, lamp, "height") === "20px",
      "a rectangle lamp is 1.6 diameters wide");
    check(await css(page, lamp, "backgroundColor") === "rgb(204, 204, 204)", "the lamp is off for false");
    for (const [value, lit] of [["ON", true], ["yes", false], ["1", true], [0, false], ["True", true], ["off", false]]) {
      await set(page, "Run", value);
      check(await css(page, lamp, "backgroundColor") === (lit ? "rgb(0, 230, 118)" : "rgb(204, 204, 204)"),
        "the lamp at " + JSON.stringify(value) + (lit ? " lights" : " stays off"));
    }

    // Numeric display, its colour map and the blinking entry.
    const num = '[data-widget-id="num"]';
    check(await text(page, num + " .hmi-number") === "0.00" && await text(page, num + " .hmi-units") === "bar",
      "the numeric display shows its tag's first value, 0, with its units");
    await set(page, "Level", 3.14159);
    check(await text(page, num + " .hmi-number") === "3.14", "3.14159 with 2 decimals shows 3.14");
    check(await css(page, num, "backgroundColor") === "rgb(0, 255, 0)", "3.14 takes the first range's colour");
    // A value that is no number shows the no-value look, never the last number kept.
    for (const none of [null, [1.5, 2.5], "abc", "", "12abc", { a: 1 }]) {
      await set(page, "Level", 3.14159);
      await set(page, "Level", none);
      check(await text(page, num + " .hmi-number") === "--", JSON.stringify(none) + " shows the no-value look");
    }
    await set(page, "Level", " 2.5 ");
    check(await text(page, num + " .hmi-number") === "2.50", "a text holding a number shows it");
    await set(page, "Level", 3.14159);
    await set(page, "Level", 50);
    check(await css(page, num, "backgroundColor") === "rgb(0, 255, 0)", "50 takes the first of two ranges ending there");
    await set(page, "Level", 75);
    check(await css(page, num, "backgroundColor") === "rgb(255, 0, 0)", "a blinking entry shows its colour first");
    await page.waitForFunction((s) => getComputedStyle(document.querySelector(s)).backgroundColor ===
      "rgb(248, 250, 255)", num);
    await page.waitForFunction((s) => getComputedStyle(document.querySelector(s)).backgroundColor ===
      "rgb(255, 0, 0)", num);
    check(true, "the blinking entry alternates with the default colour");
    await set(page, "Level", 25);
    await page.waitForTimeout(700);
    check(await css(page, num, "backgroundColor") === "rgb(0, 255, 0)", "a value of another entry stops the blinking");
    check(await text(page, '[data-widget-id="odd"] .hmi-number') === "--" &&
      await text(page, '[data-widget-id="odd"] .hmi-units') === "7", "wrong-kind keys take the defaults and draw");
    check(await page.$eval('[data-widget-id="odd"]', (e) => e.style.color === "" &&
      getComputedStyle(e).backgroundImage === "none"), "a colour that is not one is dropped and injects nothing");

    // Date display.
    const date = '[data-widget-id="date"]';
    check(await text(page, date) === "--", "the date display starts with --");
    await set(page, "Stamp", 86400000);
    check(await text(page, date) === "02-Jan-1970", "one day in mode Date with DD-MMM-YYYY");
    for (const none of [null, "garbage", [86400000]]) {
      await set(page, "Stamp", 86400000);
      await set(page, "Stamp", none);
      check(await text(page, date) === "--", JSON.stringify(none) + " shows the no-value look, not the last date");
    }

    // Static labels: the live value as text, the frame off, the message map.
    const label = '[data-widget-id="label"]';
    check(await text(page, label) === "idle", "the label shows its label before a value");
    await set(page, "Color", 1);
    check(await css(page, label, "backgroundColor") === "rgba(0, 0, 0, 0)", "without a frame no background shows");
    const message = '[data-widget-id="message"]';
    check(await text(page, message) === "unknown", "the message default before a value");
    for (const [value, shown] of [[2, "Running"], [2.0, "Running"], ["2 ", "Running"], [3, "unknown"],
      ["Run", "Text run"], ["run", "unknown"], [1, "Stopped"]]) {
      await set(page, "State", value);
      check(await text(page, message) === shown, "the message of " + JSON.stringify(value) + " is " + shown);
    }
    await set(page, "State", 2);
    check(await css(page, message, "backgroundColor") === "rgb(0, 255, 0)", "a framed label takes its colour map");
    await set(page, "State", 9);
    check(await css(page, message, "backgroundColor") === "rgb(255, 255, 255)", "and its default when nothing matches");

    // Values from the server: markup stays text, a list with NaN arrives, the gauge follows.
    await ask("publish");
    await page.waitForFunction(() => latestValues.Speed === 25);
    check(await text(page, label) === "<img src=x onerror=alert(1)>", "a tag value holding markup shows as text");
    check(await page.$$eval(label + " img", (n) => n.length) === 0, "and builds no element");
    check(await page.evaluate(() => JSON.stringify(latestValues.List)) === '[1,"nan"]',
      "a list with NaN arrives as valid JSON");

    // Gauge: 25 of 0..100 ends the arc and the needle at 150 degrees, in the first zone's colour.
    const gauge = await page.$eval('[data-widget-id="gauge"]', (g) => {
      const b = g.getBoundingClientRect();
      return { W: g.offsetWidth, H: g.offsetHeight, text: g.querySelector(".hmi-gauge-value").textContent,
        arc: g.querySelector(".hmi-gauge-arc").getAttribute("d"),
        stroke: g.querySelector(".hmi-gauge-arc").getAttribute("stroke"),
        needle: ["x1", "y1", "x2", "y2"].map((a) => Number(g.querySelector(".hmi-gauge-needle").getAttribute(a))),
        transform: g.style.transform, wide: b.width > b.height };
    });
    const F = 9, band = F + 6, r = Math.min((gauge.W - 24) / 2, Math.max(10, gauge.H - 2 * band));
    const cx = gauge.W / 2, cy = gauge.H - band;
    const end = [cx + r * Math.cos(150 * Math.PI / 180), cy - r * Math.sin(150 * Math.PI / 180)];
    check(gauge.text === "25.0", "the gauge shows 25.0: " + gauge.text);
    check(gauge.arc.endsWith("L" + end[0].toFixed(2) + "," + end[1].toFixed(2)), "the value arc ends at 150 degrees");
    check(gauge.stroke === "#00e676", "25 is drawn in the zone up to 50");
    const tip = [cx + 0.75 * r * Math.cos(150 * Math.PI / 180), cy - 0.75 * r * Math.sin(150 * Math.PI / 180)];
    check(Math.abs(gauge.needle[2] - tip[0]) < 0.01 && Math.abs(gauge.needle[3] - tip[1]) < 0.01 &&
      gauge.needle[0] === cx && gauge.needle[1] === cy, "the needle points at 150 degrees");
    check(gauge.transform === "" && gauge.wide, "a gauge is drawn upright whatever its rotation");
    for (const [value, shown, stroke] of [[60, "60.0", "#f59e0b"], [90, "90.0", "#c53030"], [150, "100.0", "#c53030"],
      ["x", "--", "#00e676"], [null, "--", "#00e676"], [[1, 2], "--", "#00e676"], [-3, "0.0", "#00e676"]]) {
      await set(page, "Speed", value);
      const got = await page.$eval('[data-widget-id="gauge"]', (g) => [g.querySelector(".hmi-gauge-value").textContent,
        g.querySelector(".hmi-gauge-arc").getAttribute("stroke")]);
      check(got[0] === shown && got[1] === stroke, "the gauge at " + JSON.stringify(value) + ": " + got);
    }
    await table(page, "a reversed range", "var m = renderGauge({tag_min: 100, tag_max: 0, tag_name: 'Rev'});" +
      "applyTagValue('Rev', 25); var d = m.querySelector('.hmi-gauge-arc').getAttribute('d').split(' L');" +
      "var r = Math.min((160 - 24) / 2, 110 - 30), e = 210 - 240 * 0.75 * 1;" +
      "var p = polarPoint(80, 95, r, e); return d[d.length - 1] === p[0].toFixed(2) + ',' + p[1].toFixed(2);",
    [[null, true]]);
    check(await page.$eval('[data-widget-id="bare"]', (g) => g.querySelector(".hmi-gauge-value").textContent +
      g.querySelectorAll("path").length) === "--2", "a gauge without keys draws at its defaults, with no value yet");

    // Tank: 100 of 0..200 fills half the body; the liquid glides there.
    const tank = () => page.$eval('[data-widget-id="tank"]', (t) => {
      const fill = t.querySelector(".hmi-tank-fill");
      return { y: Number(fill.getAttribute("y")), h: Number(fill.getAttribute("height")), H: t.offsetHeight,
        shown: Number(getComputedStyle(fill).height.replace("px", "")),
        text: t.querySelector(".hmi-tank-value").textContent, color: getComputedStyle(t.querySelector(".hmi-tank-value")).color,
        transform: t.style.transform, clip: fill.getAttribute("clip-path"), clipOk: !!t.querySelector("#tank-clip-tank") };
    });
    let t = await tank();
    const tankBand = 20, bh = t.H - tankBand - 8;
    check(t.h === 0 && t.text === "--" && t.transform === "rotate(90deg)",
      "the tank starts empty with no value shown, turned by 90 degrees");
    check(t.clip === "url(#tank-clip-tank)" && t.clipOk, "the liquid is clipped to the outline named after the widget");
    await set(page, "Tank", 100);
    t = await tank();
    check(Math.abs(t.h - bh / 2) < 1e-6 && Math.abs(t.y - (tankBand + bh / 2)) < 1e-6, "100 of 200 fills half the body");
    check(t.shown < bh / 2, "the new height is eased, not jumped to: " + t.shown);
    check(t.text === "100.0%" && t.color === "rgb(255, 255, 255)", "the value text is white above 0.45: " + t.color);
    await set(page, "Tank", 80);
    t = await tank();
    check(t.text === "80.0%" && t.color === "rgb(30, 45, 74)", "and dark below it");
    await set(page, "Tank", "empty");
    check((await tank()).text === "--", "a value without a number shows the no-value look");

    // Valves: the state colour, pulsing while moving.
    for (const [value, color, pulse] of [[1, "#22a855", false], [0, "#c53030", false], [2, "#f59e0b", true],
      [true, "#22a855", false], [false, "#c53030", false], ["open", "#22a855", false], ["0", "#c53030", false],
      [0.5, "#f59e0b", true]]) {
      await set(page, "Valve", value);
      const got = await page.$$eval('[data-widget-id="valve"] .hmi-valve-state, [data-widget-id="actuator"] .hmi-valve-state',
        (gs) => gs.map((g) => [g.firstChild.getAttribute("fill"), g.classList.contains("hmi-pulse")]));
      check(JSON.stringify(got) === JSON.stringify([[color, pulse], [color, pulse]]),
        "a valve at " + JSON.stringify(value) + ": " + JSON.stringify(got));
    }

    // Motors: 1.7 runs with a turning fan.
    for (const [value, shown, color, spins] of [[1.7, "Running", "#22a855", true], [2, "Fault", "#c53030", false],
      [5, "Stopped", "#94a3b8", false], ["on", "Running", "#22a855", true], [0, "Stopped", "#94a3b8", false]]) {
      await set(page, "Motor", value);
      const got = await page.evaluate(() => {
        const m = document.querySelector('[data-widget-id="motor"]');
        const s = document.querySelector('[data-widget-id="skid"]');
        return [m.querySelector(".hmi-motor-state").textContent, m.querySelector(".hmi-motor-body").getAttribute("fill"),
          m.querySelector(".hmi-motor-fan").classList.contains("hmi-spin"),
          s.querySelector(".hmi-motor-fan").classList.contains("hmi-spin"), s.querySelectorAll(".hmi-motor-state").length];
      });
      check(JSON.stringify(got) === JSON.stringify([shown, color, spins, spins, 0]),
        "a motor at " + JSON.stringify(value) + ": " + JSON.stringify(got));
    }

    // Pipe: at least 2 px wide, dashes only while flowing.
    const pipe = () => page.$eval('[data-widget-id="pipe"]', (p) => [p.querySelector(".hmi-pipe").getAttribute("stroke-width"),
      p.querySelector(".hmi-pipe").getAttribute("stroke"), p.querySelectorAll(".hmi-pipe-dash").length]);
    check(JSON.stringify(await pipe()) === JSON.stringify(["2", "#94a3b8", 0]), "a 1 px pipe is drawn 2 px wide, idle");
    await set(page, "Flow", "true");
    check(JSON.stringify(await pipe()) === JSON.stringify(["2", "#2ea8e8", 1]), "a flowing pipe shows its dashes");

    // Piston: forward extends in the running colour, back to rest 350 ms later; repeats change nothing.
    const piston = () => page.$eval('[data-widget-id="piston"]', (p) => {
      const rod = p.querySelector(".hmi-piston-rod");
      return { rod, width: Number(rod.getAttribute("width")), fill: rod.getAttribute("fill"), node: rod };
    }).then((r) => ({ width: r.width, fill: r.fill }));
    const rest = await piston();
    await page.evaluate(() => { window.pistonRod = document.querySelector('[data-widget-id="piston"] .hmi-piston-rod'); });
    await set(page, "Fwd", true);
    const out = await piston();
    check(out.fill === "#e0a72e" && out.width > rest.width * 5, "forward extends the rod in the running colour");
    check(await page.evaluate(() => window.pistonRod === document.querySelector('[data-widget-id="piston"] .hmi-piston-rod')),
      "the rod stays the same element, so its move is eased");
    await page.waitForTimeout(450);
    check((await piston()).fill === "#c9ced6", "the rod is back in its rest colour after 350 ms");
    await set(page, "Fwd", true);
    await set(page, "Fwd", false);
    check(JSON.stringify(await piston()) === JSON.stringify({ width: out.width, fill: "#c9ced6" }),
      "a second forward and a false forward change nothing");
    await set(page, "Rev", true);
    check((await piston()).width === rest.width, "reverse retracts it");

    // Grid view: the merged area, the fractions that do not fit, the cell kinds.
    const grid = await page.$eval('[data-widget-id="grid"]', (g) => {
      const cells = [...g.querySelectorAll(".hmi-grid-cell")];
      const at = (r, c) => cells.find((e) => e.dataset.row === String(r) && e.dataset.col === String(c));
      return { places: cells.map((e) => e.dataset.row + "," + e.dataset.col),
        columns: getComputedStyle(g.querySelector(".hmi-grid")).gridTemplateColumns.split(" ").map((w) => Math.round(parseFloat(w))),
        merged: [at(0, 0).getBoundingClientRect().width, at(0, 2).getBoundingClientRect().width,
          at(0, 0).getBoundingClientRect().height, at(0, 2).getBoundingClientRect().height],
        header: g.querySelector(".hmi-grid-header").textContent, button: at(0, 0).querySelector(".hmi-grid-button").textContent };
    });
    check(JSON.stringify(grid.places) === JSON.stringify(["0,0", "0,2", "1,2"]), "a 2 by 2 merge draws one cell for four: " + grid.places);
    check(grid.columns[0] === grid.columns[1] && grid.columns[1] === grid.columns[2], "two fractions for three columns give equal ones");
    check(Math.abs(grid.merged[0] - 2 * grid.merged[1]) < 2 && Math.abs(grid.merged[2] - 2 * grid.merged[3]) < 2,
      "the merged cell spans two rows and two columns: " + grid.merged);
    check(grid.header === "Line 1" && grid.button === "Start", "the header and the button caption show");
    const dot = '[data-widget-id="grid"] .hmi-grid-dot';
    for (const [value, lit] of [[4.9, false], [5, true], ["7 bar", true], ["x", false]]) {
      await set(page, "Ind", value);
      check(await css(page, dot, "backgroundColor") === (lit ? "rgb(37, 99, 171)" : "rgb(170, 176, 192)"),
        "an indicator cell of 0..10 at " + JSON.stringify(value) + (lit ? " lights" : " is dark"));
    }
    const button = '[data-widget-id="grid"] .hmi-grid-button';
    await set(page, "Btn", "on");
    check(await css(page, button, "backgroundColor") === "rgb(22, 163, 74)", "a button follows its colour tag");
    await set(page, "Bar", 40);
    const barCell = '[data-widget-id="grid"] [data-row="1"][data-col="2"]';
    check(await text(page, barCell + " .hmi-grid-bar-text") === "40.0 mm" &&
      await page.$eval(barCell + " .hmi-grid-bar", (b) => b.style.width) === "40%", "a bar cell shows 40 of 100");
    check(await css(page, barCell, "backgroundColor") === "rgb(255, 0, 0)", "the background tag picks its colour");
    await set(page, "Bar", 41);
    check(await css(page, barCell, "backgroundColor") === "rgb(244, 247, 252)", "and goes back to the chequer");
    const cells = '[data-widget-id="cells"]';
    check(await page.$$eval(cells + " .hmi-grid-header", (h) => h.length) === 0, "a grid without its header band");
    check(await text(page, cells + " .hmi-grid-value") === formatted(await page.evaluate(() => latestValues.Level)),
      "a value cell shows its tag with its decimals");
    check(await text(page, cells + " .hmi-grid-text") === "<img src=x onerror=alert(1)>", "a text cell shows markup as text");

    // Trend: 5 samples asked, 10 kept; a curve draws from its second sample.
    const curve = () => page.$$eval('[data-widget-id="trend"] .hmi-trend-curve[stroke="#ff0000"]', (c) => c.map((p) =>
      p.getAttribute("points").split(" ").length));
    check(JSON.stringify(await curve()) === JSON.stringify([]), "no value, no line");
    check(await page.$$eval('[data-widget-id="trend"] .hmi-trend-curve', (c) => c.length) === 1,
      "every curve is plotted, a hidden one too");
    for (let i = 0; i < 12; i++) await set(page, "Trend", i * 10);
    check(JSON.stringify(await curve()) === JSON.stringify([10]), "x_samples 5 keeps 10 samples: " + await curve());
    const last = await page.$eval('[data-widget-id="trend"] .hmi-trend-curve[stroke="#ff0000"]', (p) => p.getAttribute("points").split(" ").pop());
    check(last === "292.0,4.0", "the newest sample is at the right edge, 110 cut to the top: " + last);
    check(await page.$$eval('[data-widget-id="trend"] .hmi-trend-key', (k) => k.length) === 1, "a hidden curve has no legend");
    // A tag name that holds a character that would draw it as another shows escaped, and is
    // still followed under its own name.
    const legend = await page.$$eval('[data-widget-id="hidden_names"] text', (t) => t.map((e) => e.textContent));
    check(legend.includes("Qa1\\u202eQb1"), "a curve's legend shows its tag's name escaped: " + JSON.stringify(legend));
    check(await text(page, '[data-widget-id="hidden_button"] .hmi-grid-button') === "Go\\u200bNow",
      "a button without a caption shows its tag's name escaped");
    for (const v of [1, 2]) await set(page, "Qa1\u202eQb1", v);
    check(await page.$$eval('[data-widget-id="hidden_names"] .hmi-trend-curve', (c) => c.map((p) =>
      (p.getAttribute("points") || "").split(" ").filter((x) => x).length).join()) === "2",
      "its curve follows the tag's own name");
    await page.evaluate(() => { selectScreen("2"); selectScreen("1"); });
    check(JSON.stringify(await curve()) === JSON.stringify([]), "a screen drawn again starts from the stored value only");
    await set(page, "Trend", 5);
    check(JSON.stringify(await curve()) === JSON.stringify([2]), "and draws once a second value comes");

    const drawMs = await page.evaluate(() => {
      const t0 = performance.now();
      selectScreen("2");
      fitCanvas();
      void document.body.offsetHeight;
      return performance.now() - t0;
    });
    check(await page.$$eval("#canvas > .hmi-widget", (n) => n.length) === 200, "the 200 widgets are drawn");
    console.log("drawing a screen of 200 widgets took " + drawMs.toFixed(1) + " ms (target under 100 ms)");

    check(errors.length === 0, "no script errors: " + errors.join("; "));
    console.log("web viewer widgets: all checks passed");
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
