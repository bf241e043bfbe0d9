// The web viewer of a running runtime in headless Chromium: each widget that shows one number
// shows what the calling test expects of it (EXPECT: a JSON map from widget id to the text of its
// number), sampled until every one does or 30 s pass, and then held for another second.
"use strict";

const path = require("path");
const { check, launchChromium } = require(path.join(__dirname, "..", "..", "support", "headless_chromium.js"));

const url = process.env.VIEWER_URL;
const expected = JSON.parse(process.env.EXPECT);

// The number's text of each widget, by id: the numeric display's number, the gauge's reading
// and the tank's value line.
function shown(page) {
  return page.evaluate((ids) => {
    const out = {};
    for (const id of ids) {
      const root = document.querySelector('[data-widget-id="' + id + '"]');
      const number = root && root.querySelector(".hmi-number, .hmi-gauge-value, .hmi-tank-value");
      out[id] = number ? number.textContent : null;
    }
    return out;
  }, Object.keys(expected));
}

function differences(seen) {
  return Object.keys(expected).filter((id) => seen[id] !== expected[id])
    .map((id) => id + " shows " + JSON.stringify(seen[id]) + ", not " + JSON.stringify(expected[id]));
}

async function main() {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
    await page.goto(url);
    let seen = {};
    const deadline = Date.now() + 30000;
    while (Date.now() < deadline) {
      seen = await shown(page);
      if (differences(seen).length === 0) break;
      await page.waitForTimeout(100);
    }
    check(differences(seen).length === 0, "every widget shows its expected text: " + differences(seen).join("; "));
    // Held over the polls that follow: a later poll never brings a number back.
    for (let i = 0; i < 10; ++i) {
      await page.waitForTimeout(100);
      const later = differences(await shown(page));
      check(later.length === 0, "still so after " + (i + 1) * 100 + " ms: " + later.join("; "));
    }
    console.log("web viewer no value: all checks passed");
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
