// What the browser page tests share: checks that print as they pass, and the Chromium of the
// environment (CHROMIUM, through the playwright-core package at PLAYWRIGHT_CORE) started headless.
"use strict";

const { chromium } = require(process.env.PLAYWRIGHT_CORE);

function check(cond, what) {
  if (!cond) throw new Error("check failed: " + what);
  console.log("ok - " + what);
}

async function launchChromium() {
  const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--disable-quic", "--disable-dev-shm-usage"];
  // Chromium's sandbox does not run as root.
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  // A browser starts slowly on a machine that runs many beside it.
  return chromium.launch({ executablePath: process.env.CHROMIUM, headless: true, args, timeout: 90000 });
}

// Asks the calling test for an action: creates SIGNAL_DIR/<request> and waits until the test has
// run it and created "<request>.done".
async function ask(request) {
  const fs = require("fs");
  const path = require("path");
  const signals = process.env.SIGNAL_DIR;
  fs.writeFileSync(path.join(signals, request), "");
  const done = path.join(signals, request + ".done");
  const deadline = Date.now() + 60000;
  while (!fs.existsSync(done)) {
    if (Date.now() > deadline) throw new Error("the test did not answer " + request);
    await new Promise((r) => setTimeout(r, 20));
  }
}

module.exports = { ask, check, launchChromium };
