// Drives the label designer page in headless Chromium as a user would: it loads and beats, a label
// is built on the canvas, its ZPL previewed, printed once and as a batch, saved, and reopened.
// Environment: VORNEL_URL (the page's address with its token), CHROMIUM (the browser),
// PLAYWRIGHT_CORE (the playwright-core package folder), PRINTER_PORT (a printer on 127.0.0.1),
// LABEL_PNG (where a picture of the label filled from a batch row goes), SCREENSHOT_DIR (optional:
// pictures of the steps).
"use strict";

const path = require("path");
const { check, launchChromium } = require(path.join(__dirname, "..", "support", "headless_chromium.js"));

const url = process.env.VORNEL_URL;
const printerPort = process.env.PRINTER_PORT;
const shots = process.env.SCREENSHOT_DIR || "";

async function main() {
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1500, height: 900 } });
    // Generous: the suite runs many browsers and peers side by side.
    page.setDefaultTimeout(60000);
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
    const beats = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/api/heartbeat")) beats.push(r.headers()["x-vornel-token"] || "");
    });
    const state = () => page.evaluate(() => JSON.parse(JSON.stringify({
      name: window.vornel.state.name, dirty: window.vornel.state.dirty, spec: window.vornel.state.spec,
      selection: window.vornel.state.selection, connection: window.vornel.state.connection,
    })));
    const shot = async (name) => { if (shots) await page.screenshot({ path: path.join(shots, name + ".png") }); };

    // Loads and beats.
    await page.goto(url);
    await page.waitForSelector("#link-state.ok");
    check(beats.length >= 1 && beats.every((t) => t.length === 32), "the page posts heartbeats with its token");
    check(await page.isHidden("#no-token"), "the page found its access token");
    await page.waitForFunction(() => document.querySelector("#preview").textContent.includes("^XA"));
    check(true, "the initial label previews as ZPL");

    // A label of its own: clear the canvas, then text, barcode and a box.
    await page.click("#stage");
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Delete");
    check((await state()).spec.elements.length === 0, "select all and delete empties the label");
    await page.fill("#label-width", "60");
    await page.fill("#label-height", "40");
    await page.click("#add-text");
    await page.fill("#prop-text", "Pallet {{lot}}");
    await page.fill("#prop-x", "4");
    await page.fill("#prop-y", "3");
    await page.click("#add-barcode");
    await page.fill("#prop-data", "{{serial}}");
    await page.fill("#prop-x", "4");
    await page.fill("#prop-y", "14");
    await page.click("#add-box");
    let st = await state();
    check(st.spec.elements.map((e) => e.type).join() === "text,barcode,box", "text, barcode and box are on the label");
    check(st.spec.width_mm === 60 && st.spec.height_mm === 40, "the label is 60 x 40 mm");

    // Drag the text element 10 mm to the right on the canvas.
    const textId = st.spec.elements[0].id;
    const box = await page.locator(`.el[data-id="${textId}"] .hit`).boundingBox();
    const zoom = await page.evaluate(() => window.vornel.state.zoom);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 5 * zoom, box.y + box.height / 2, { steps: 4 });
    await page.mouse.move(box.x + box.width / 2 + 10 * zoom, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    st = await state();
    const moved = st.spec.elements.find((e) => e.id === textId);
    check(Math.abs(moved.x_mm - 14) < 0.51 && Math.abs(moved.y_mm - 3) < 0.51, `dragging moves the text to x=${moved.x_mm} y=${moved.y_mm}`);
    check(st.selection.length === 1 && st.selection[0] === textId, "the dragged element is selected");

    // Live preview of the ZPL.
    await page.waitForFunction(() => {
      const t = document.querySelector("#preview").textContent;
      return t.includes("^FDPallet {{lot}}^FS") && t.includes("^PW480");
    });
    check(true, "the preview shows the label's ZPL with its placeholder");
    await shot("1-designed");

    // Print one label to the printer on 127.0.0.1. The list of print queues arrives while the
    // address field has the focus: what is typed next still goes into it.
    let releasePrinters;
    const printersHeld = new Promise((resolve) => { releasePrinters = resolve; });
    await page.route("**/api/printers", async (route) => { await printersHeld; await route.continue(); });
    await page.click("#tab-printer");
    await page.focus("#conn-host");
    releasePrinters();
    await page.waitForFunction(() => window.vornel.state.printers);
    await page.keyboard.insertText("127.0.0.1");
    const typedHost = await page.evaluate(() => window.vornel.state.connection.host);
    check(typedHost === "127.0.0.1", `typing goes on into the address field when the print queues arrive (${typedHost})`);
    await page.unroute("**/api/printers");
    await page.fill("#conn-port", String(printerPort));
    await page.click("#btn-print");
    // The page's answer, either way: a failure shows what it said.
    const printed = await page.waitForSelector(".toast.ok, .toast.err");
    const printedText = await printed.textContent();
    check(await printed.evaluate((t) => t.classList.contains("ok")), `Print reports the label sent (${printedText})`);

    // A batch of two rows.
    await page.click("#dock-batch");
    await page.click("#btn-add-row");
    await page.click("#btn-add-row");
    await page.fill('input[data-row="0"][data-col="lot"]', "A1");
    await page.fill('input[data-row="0"][data-col="serial"]', "S-0001");
    await page.fill('input[data-row="1"][data-col="lot"]', "B2");
    await page.fill('input[data-row="1"][data-col="serial"]', "S-0002");
    await page.selectOption("#preview-row", "1");
    await page.click("#dock-commands");
    await page.waitForFunction(() => document.querySelector("#preview").textContent.includes("^FDPallet B2^FS"));
    check(true, "the preview fills in a batch row");
    // The canvas shows the row too: a picture of the label for the barcode reader.
    await page.evaluate(() => { document.querySelector("#show-grid").checked = false; window.vornel.state.selection = []; });
    await page.click("#zoom-fit");
    if (process.env.LABEL_PNG) await page.locator("#label-page").screenshot({ path: process.env.LABEL_PNG });
    await page.evaluate(() => { document.querySelector("#show-grid").checked = true; });
    await page.click("#dock-batch");
    await page.click("#btn-print-batch");
    await page.waitForFunction(() => [...document.querySelectorAll("#log li")].some((li) => li.textContent.includes("Printed a batch of 2 labels")));
    check(true, "the batch of two labels is printed");
    await shot("2-batch");

    // Save under a name, start a new label, and open the saved one again.
    await page.click("#btn-save");
    await page.fill("#save-name", "Pallet Line 3");
    await page.click("#save-ok");
    await page.waitForFunction(() => document.querySelector("#project-title").textContent === "Pallet Line 3");
    st = await state();
    check(!st.dirty && st.name === "Pallet Line 3", "the project is saved as Pallet Line 3");
    const saved = st.spec;

    await page.click("#btn-new");
    st = await state();
    check(st.name === null && st.spec.elements.length !== saved.elements.length, "New starts a different label");
    await page.click("#btn-open");
    await page.click('tr[data-name="Pallet Line 3"]');
    await shot("3-open");
    await page.click("#open-ok");
    await page.waitForFunction(() => document.querySelector("#project-title").textContent === "Pallet Line 3");
    st = await state();
    check(JSON.stringify(st.spec) === JSON.stringify(saved), "the reopened project has the saved label");
    check(st.connection.host === "127.0.0.1" && String(st.connection.port) === String(printerPort), "and its printer connection");
    await page.waitForFunction(() => document.querySelector("#preview").textContent.includes("^FDPallet {{lot}}^FS"));
    await shot("4-reopened");

    // The label the page holds unsaved is with the program a moment after each change: the page
    // loaded again, as the next start loads it, offers it, and Open brings it back unsaved.
    const draftSent = page.waitForResponse((r) => r.url().endsWith("/api/draft") && r.request().method() === "POST");
    await page.click("#add-text");
    await draftSent;
    await page.reload();
    await page.waitForSelector("#draft-open");
    check((await page.textContent(".modal")).includes("Vornel was ended with unsaved changes to Pallet Line 3."), "the next start offers the kept label");
    await page.click("#draft-open");
    st = await state();
    check(st.dirty && st.name === "Pallet Line 3" && st.spec.elements.length === saved.elements.length + 1,
      "Open brings the kept label back, unsaved");
    // Typing not yet left goes with the draft the window hands over as it is ended.
    await page.click("#tab-printer");
    await page.focus("#conn-host");
    await page.keyboard.press("End");
    await page.keyboard.insertText("9");
    check(await page.evaluate(() => window.vornel.flushDraft()), "the draft is handed over at once");
    let kept = await page.evaluate(() => window.vornel.api("GET", "/api/draft"));
    check(kept.draft && kept.draft.project.connection.host === "127.0.0.19", "the kept draft has the address as typed");
    // The window's close asks the page's own question: Cancel keeps everything, Discard lets the
    // window go and the kept draft with it.
    const closeAllowed = page.waitForEvent("console", (m) => m.text() === "vornel: the window may close");
    page.evaluate(() => { window.vornel.requestClose(); });
    await page.waitForSelector("#confirm-ok");
    check((await page.textContent(".modal")).includes("The label has changes that are not saved. Discard them?"), "the close asks about the unsaved label");
    await page.click(".modal footer button:not(#confirm-ok)");
    st = await state();
    kept = await page.evaluate(() => window.vornel.api("GET", "/api/draft"));
    check(st.dirty && kept.draft, "Cancel keeps the label and its draft");
    page.evaluate(() => { window.vornel.requestClose(); });
    await page.waitForSelector("#confirm-ok");
    await page.click("#confirm-ok");
    await closeAllowed;
    kept = await page.evaluate(() => window.vornel.api("GET", "/api/draft"));
    check(kept.draft === null, "Discard at the close drops the kept draft");

    check(errors.length === 0, "no script errors on the page" + (errors.length ? ": " + errors.join(" | ") : ""));
    await page.close({ runBeforeUnload: false });
  } finally {
    await browser.close();
  }
}

const limit = setTimeout(() => { console.error("the page test took longer than 240 s"); process.exit(3); }, 240000);
main().then(() => { clearTimeout(limit); console.log("designer page: all checks passed"); }, (e) => {
  clearTimeout(limit);
  console.error(String(e && e.stack || e));
  process.exit(1);
});
