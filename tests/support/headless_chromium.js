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
  return chromium.launch({ executablePath: process.env.CHROMIUM, headless: true, args, timeout: 30000 });
}

module.exports = { check, launchChromium };
