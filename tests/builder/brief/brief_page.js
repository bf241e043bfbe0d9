// The brief editor page in headless Chromium, opened from its file URL. Headless Chromium shows no
// folder picker, so showDirectoryPicker hands the page a directory handle on a real folder of the
// test: the same methods as the browser's own handles (getDirectoryHandle, getFileHandle, getFile,
// createWritable with write, close and abort), carried out on disk by this script.
//   PAGE           the page's file
//   WORK           the folder the picker "chooses" (made by the test)
//   PHASE          "new": fill a small brief and save it; "revise": open WORK's brief folder,
//                  change a step and save the next revision; "download": the fallback of a
//                  browser without folder access; "verdicts": the page's check of the briefs in
//                  the file BRIEFS, written to the file OUT; "names": the names the page gives the
//                  briefs of BRIEFS, its verdicts and marks, and its reading of the words of WORDS
"use strict";

const fs = require("fs");
const path = require("path");
const { check, launchChromium } = require(path.join(__dirname, "..", "..", "support", "headless_chromium.js"));

const PAGE = process.env.PAGE;
const WORK = process.env.WORK;
const PHASE = process.env.PHASE;

// Disk operations the page's handles call, each confined to WORK.
function inside(rel) {
  const full = path.resolve(WORK, rel);
  if (full !== WORK && !full.startsWith(WORK + path.sep)) throw new Error("outside the picked folder: " + rel);
  return full;
}
async function diskOp(_source, op, rel, name, create, base64) {
  const dir = inside(rel);
  const full = name === null ? dir : inside(path.join(rel, name));
  switch (op) {
    case "dir":
      if (fs.existsSync(full)) { if (!fs.statSync(full).isDirectory()) return "TypeMismatchError"; return "ok"; }
      if (!create) return "NotFoundError";
      fs.mkdirSync(full);
      return "ok";
    case "file":
      if (fs.existsSync(full)) { if (!fs.statSync(full).isFile()) return "TypeMismatchError"; return "ok"; }
      if (!create) return "NotFoundError";
      fs.writeFileSync(full, "");
      return "ok";
    case "read":
      return fs.readFileSync(full).toString("base64");
    case "commit": {
      // The browser writes into a swap file and moves it over the file on close.
      const swap = full + ".crswap";
      fs.writeFileSync(swap, Buffer.from(base64, "base64"));
      fs.renameSync(swap, full);
      return "ok";
    }
  }
  throw new Error("unknown operation " + op);
}

function pickerScript() {
  const b64 = (buf) => { let s = ""; const u = new Uint8Array(buf); for (let i = 0; i < u.length; i += 0x8000) s += String.fromCharCode(...u.subarray(i, i + 0x8000)); return btoa(s); };
  const fail = (r) => { if (r !== "ok") throw new DOMException(r, r); };
  class FileHandle {
    constructor(rel, name) { this.kind = "file"; this.name = name; this._rel = rel; }
    async getFile() {
      const data = await window.__diskOp("read", this._rel, this.name, false, null);
      return new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], this.name);
    }
    async createWritable() {
      const parts = [];
      let open = true;
      const self = this;
      return {
        async write(d) { if (!open) throw new TypeError("closed"); parts.push(d); },
        async close() { open = false; const buf = await new Blob(parts).arrayBuffer(); fail(await window.__diskOp("commit", self._rel, self.name, false, b64(buf))); },
        async abort() { open = false; },
      };
    }
  }
  class DirHandle {
    constructor(rel, name) { this.kind = "directory"; this.name = name; this._rel = rel; }
    async getDirectoryHandle(name, opts = {}) { fail(await window.__diskOp("dir", this._rel, name, !!opts.create, null)); return new DirHandle(this._rel + "/" + name, name); }
    async getFileHandle(name, opts = {}) { fail(await window.__diskOp("file", this._rel, name, !!opts.create, null)); return new FileHandle(this._rel, name); }
    async requestPermission() { return "granted"; }
    isSameEntry(o) { return Promise.resolve(o && o._rel === this._rel); }
  }
  window.__hasOwnPicker = typeof window.showDirectoryPicker === "function";
  window.__pickerCalls = 0;
  window.showDirectoryPicker = async () => { window.__pickerCalls++; return new DirHandle(window.__pickRel || ".", window.__pickName || "picked"); };
}

async function fill(page, selector, value) {
  await page.locator(selector).fill(value);
}
const field = (p) => '[data-path="' + p + '"]';

// Clicks a button that adds a row (or a sequence) and makes sure one was added. The marks beside
// the fields settle 120 ms after an edit and can move the form under a click in flight on a busy
// machine; the handler runs within the click, so a click that added nothing missed and is repeated.
async function addTo(page, button, added) {
  const count = () => page.evaluate((sel) => document.querySelectorAll(sel).length, added);
  const before = await count();
  for (let attempt = 0; attempt < 5; attempt++) {
    await page.click(button);
    if ((await count()) > before) return;
    await page.waitForTimeout(200);
    if ((await count()) > before) return;
  }
  throw new Error(button + " added nothing");
}
const addRow = (page, path) => addTo(page, '[data-add="' + path + '"]', '[data-table="' + path + '"] tr');
const msg = (p) => '[data-msg="' + p + '"]';

async function newBrief(page) {
  await fill(page, field("project/project_name"), "Filler Line 2");
  await fill(page, field("project/customer"), "Acme Drinks");
  await fill(page, field("revision_note"), "first release");
  await addRow(page, "io/devices");
  await fill(page, field("io/devices/0/name"), "RIO1");
  await page.selectOption(field("io/devices/0/protocol"), "Modbus TCP");
  await fill(page, field("io/devices/0/address"), "127.0.0.1");
  const io = [["DI", "Start PB"], ["DI", "Clamp Closed"], ["DO", "Clamp Valve"], ["DO", "Pump Run"]];
  for (let i = 0; i < io.length; i++) {
    await addRow(page, "io/io_list");
    await page.selectOption(field("io/io_list/" + i + "/kind"), io[i][0]);
    await fill(page, field("io/io_list/" + i + "/tag"), io[i][1]);
    await fill(page, field("io/io_list/" + i + "/device"), "RIO1");
  }
  await addRow(page, "actuators/items");
  await fill(page, field("actuators/items/0/name"), "Clamp");
  await fill(page, field("actuators/items/0/type"), "cylinder");
  await fill(page, field("actuators/items/0/out_a"), "Clamp_Valve");
  await fill(page, field("actuators/items/0/fb_a"), "Start_PB_wrong");
  await page.waitForTimeout(250);
  check((await page.textContent(msg("actuators/items/0/fb_a"))).includes("Start_PB_wrong is not in the I/O list"), "an unknown feedback is shown beside its cell");
  await fill(page, field("actuators/items/0/fb_a"), "Clamp_Valve");
  await page.waitForTimeout(250);
  check((await page.textContent(msg("actuators/items/0/fb_a"))).includes("OUTPUTS.Clamp_Valve is an output; expected an input"), "a feedback naming an output is refused beside its cell");
  await fill(page, field("actuators/items/0/fb_a"), "Clamp_Closed");

  await addTo(page, "#add-sequence", ".seq");
  await fill(page, field("sequences/items/0/name"), "Main cycle");
  await fill(page, field("sequences/items/0/start_condition"), "Start_PB AND STATUS.Auto_Mode");
  const steps = [["Clamp part", "Clamp.Extend", "Clamp.A"], ["Pump", "Pump_Run", ""]];
  for (let j = 0; j < steps.length; j++) {
    await addRow(page, "sequences/items/0/steps");
    await fill(page, field("sequences/items/0/steps/" + j + "/name"), steps[j][0]);
    await fill(page, field("sequences/items/0/steps/" + j + "/actions"), steps[j][1]);
    await fill(page, field("sequences/items/0/steps/" + j + "/transition"), steps[j][2]);
  }
  await fill(page, field("sequences/items/0/steps/1/time_s"), "2");
  await fill(page, field("sequences/items/0/steps/1/actions"), "Start_PB");
  await page.waitForTimeout(250);
  check((await page.textContent(msg("sequences/items/0/steps/1/actions"))).includes("INPUTS.Start_PB is an input; a step can't switch it"), "a step that writes an input is refused beside the field");
  await fill(page, field("sequences/items/0/steps/1/actions"), "Pump_Run");
  await fill(page, field("sequences/items/0/steps/1/transition"), "Pump_Run AND (");
  await page.waitForTimeout(250);
  check((await page.textContent(msg("sequences/items/0/steps/1/transition"))).includes("the condition ends too early"), "a broken condition is reported by the grammar's words");
  await fill(page, field("sequences/items/0/steps/1/transition"), "");
  await page.waitForTimeout(250);
  check((await page.textContent(msg("sequences/items/0/steps/0/actions"))).includes("OUTPUTS.Clamp_Valve"), "a step action resolves through the actuator's output");
  check((await page.textContent(msg("sequences/items/0/start_condition"))).includes("INPUTS.Start_PB AND STATUS.Auto_Mode"), "a condition resolves to full tag names");

  await addRow(page, "alarms/items");
  await fill(page, field("alarms/items/0/message"), "Clamp not closed");
  await fill(page, field("alarms/items/0/trigger"), "NOT Clamp_Closed AND Clamp.A");
  await addRow(page, "security/groups");
  await fill(page, field("security/groups/0/group"), "Operator");
  await addRow(page, "screens/items");
  await fill(page, field("screens/items/0/name"), "AUTO");
  await page.locator("#attach-input").setInputFiles({ name: "logo.png", mimeType: "image/png", buffer: Buffer.from("\x89PNG\r\n\x1a\nlogo") });
}

(async () => {
  const browser = await launchChromium();
  const page = await browser.newPage({ acceptDownloads: true });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("request", (r) => { if (!r.url().startsWith("file:") && !r.url().startsWith("blob:") && !r.url().startsWith("data:")) errors.push("network request " + r.url()); });
  if (PHASE !== "download") {
    await page.exposeBinding("__diskOp", diskOp);
    await page.addInitScript(pickerScript);
  } else {
    await page.addInitScript(() => { delete window.showDirectoryPicker; });
  }
  await page.goto("file://" + PAGE);
  let answer = true;  // what the next question of the page is answered
  page.on("dialog", (d) => (answer ? d.accept() : d.dismiss()));

  if (PHASE === "verdicts") {
    // The page's own check of each brief of BRIEFS, written to OUT.
    const briefs = JSON.parse(fs.readFileSync(process.env.BRIEFS, "utf8"));
    const verdicts = await page.evaluate((list) => list.map((b) => checkBrief(b).verdicts), briefs);
    fs.writeFileSync(process.env.OUT, JSON.stringify(verdicts));
    check(verdicts.length === briefs.length, "every brief was checked");
  } else if (PHASE === "names") {
    // What the page names the points, sequences and extra tags of each brief of BRIEFS, its
    // verdicts and its marks, written to OUT; and its ST words, read against each of WORDS.
    const briefs = JSON.parse(fs.readFileSync(process.env.BRIEFS, "utf8"));
    const words = JSON.parse(fs.readFileSync(process.env.WORDS, "utf8"));
    const out = await page.evaluate(([list, ws]) => ({
      briefs: list.map((b) => {
        const n = briefNames(b);
        const { found, verdicts } = checkBrief(b);
        return { points: ioPoints(b).filter((p) => p).map((p) => p.tag), sequences: n.sequences,
          tags: ((b.tags && b.tags.tags) || []).map((t) => n.tag(t.name || "")), verdicts, found,
          devices: deviceNames(b).map((d) => d.name), alarms: alarmMembers(b).filter((a) => a).map((a) => "ALARMS." + a.member),
          recipes: recipeMembers(b).filter((r) => r).map((r) => "RECIPE." + r.member) };
      }),
      identifiers: ws.map((w) => [isStIdentifier(w), stIdentifier(w)]),
    }), [briefs, words]);
    fs.writeFileSync(process.env.OUT, JSON.stringify(out));
    check(out.briefs.length === briefs.length, "every brief was named");
  } else if (PHASE === "new") {
    check(await page.evaluate(() => window.__hasOwnPicker), "Chromium offers folder access to the page from its file URL");
    // Nothing is written while a required field is empty.
    await page.click("#btn-save");
    check((await page.textContent("#status")).includes("Not saved: the project name is required"), "a save without a project name is refused");
    check(fs.readdirSync(WORK).length === 0, "a refused save writes nothing");
    const required = await page.textContent(msg("project/project_name"));
    check(required.includes("Required") && required.includes("no project folder is made"),
      "the required project name is marked beside its field, saying what it names: " + required);
    await newBrief(page);
    // What the name names, as the page says it: the project file, not a folder of its own.
    const named = await page.textContent(msg("project/project_name"));
    check(!/project folder:/i.test(named), "the page promises no project folder: " + named);
    console.log("project name note: " + named);
    // Each field says its format: an example in the empty field, the rule in its tooltip.
    const formats = await page.evaluate(() => ["io/devices/0/port_unit", "io/io_list/0/address", "target/scan_ms"].map((p) => {
      const c = document.querySelector('[data-path="' + p + '"]');
      return c ? [c.placeholder, c.title] : null;
    }));
    check(formats[0] && formats[0][0] === "502/1" && formats[0][1].includes("a lone number serves as both"),
      "Port / unit shows its format: " + JSON.stringify(formats[0]));
    check(formats[1] && formats[1][1].includes("a note only"), "the I/O address says it is a note: " + JSON.stringify(formats[1]));
    check(formats[2] && formats[2][0] === "50", "a number field shows its example: " + JSON.stringify(formats[2]));
    check((await page.textContent("#folderbox")).includes("Allow this site to edit files?"), "the page's help names the folder-access prompt");
    // What the page says of the required sections, conditions, interlocks and reactions.
    const said = await page.evaluate(() => ({
      tags: document.querySelector("#s-tags .hint").textContent, io: document.querySelector("#s-io .hint").textContent,
      actuators: document.querySelector("#s-actuators .hint").textContent,
      condition: document.querySelector('[data-path="alarms/items/0/trigger"]').title,
      reaction: document.querySelector('[data-path="alarms/items/0/reaction"]').title,
      start: document.querySelector('[data-path="control/start_conditions"]').title,
      seqStart: document.querySelector('[data-path="sequences/items/0/start_condition"]').title }));
    check(said.tags.includes("Required") && said.io.includes("Required") && said.tags.includes("empty tables are enough"),
      "the tags and io sections say they are required: " + JSON.stringify(said));
    check(said.condition.includes("without spaces") && said.condition.includes("Start_PB"), "a condition's tip says which form its names take: " + said.condition);
    check(said.actuators.includes("stays off until the operator presses START again") && said.actuators.includes(".Extend"),
      "the actuators say what an interlock that dropped an output waits for, and the action words: " + said.actuators);
    check(said.start.includes("a second RESET does") && said.seqStart.includes("without spaces"),
      "the start conditions say what arms them and which form they take: " + JSON.stringify([said.start, said.seqStart]));
    check(said.reaction.includes("only listed as a to-do"), "the reaction says what the importer builds of Stop at end of cycle: " + said.reaction);
    await page.selectOption(field("alarms/items/0/reaction"), "Stop at end of cycle");
    await page.waitForTimeout(250);
    check((await page.textContent(msg("alarms/items/0/reaction"))).includes("only listed as a to-do by the importer"), "Stop at end of cycle is marked beside the alarm");
    await page.selectOption(field("alarms/items/0/reaction"), "Stop the cycle");
    await page.click("#btn-save");
    await page.waitForFunction(() => document.getElementById("status").textContent.includes("Saved revision"), null,
      { timeout: 10000 });
    check((await page.textContent("#status")).includes("Saved revision 1"), "the first save is revision 1: " + (await page.textContent("#status")));
    check(fs.existsSync(path.join(WORK, "Filler_Line_2_Brief", "brief.json")), "a new brief gets a folder named after the project with _Brief");
    // A second new brief of the same name does not write over the first one's folder unasked.
    const first = fs.readFileSync(path.join(WORK, "Filler_Line_2_Brief", "brief.json"), "utf8");
    await page.click("#btn-new");
    await fill(page, field("project/project_name"), "Filler Line 2");
    answer = false;
    await page.click("#btn-save");
    await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Nothing was saved"), null, { timeout: 10000 });
    answer = true;
    check(fs.readFileSync(path.join(WORK, "Filler_Line_2_Brief", "brief.json"), "utf8") === first, "another brief's folder keeps its brief when the user says no");
  } else if (PHASE === "revise") {
    // A folder without a brief, and a brief.json of something else, are refused with a reason.
    await page.click("#btn-open");
    await page.waitForFunction(() => document.getElementById("status").className === "error", null, { timeout: 10000 });
    check((await page.textContent("#status")).includes("holds no brief.json"), "a folder without brief.json is refused");
    fs.mkdirSync(path.join(WORK, "Other"));
    fs.writeFileSync(path.join(WORK, "Other", "brief.json"), JSON.stringify({ schema: "something.else", project: { project_name: "X" } }));
    await page.evaluate(() => { window.__pickRel = "./Other"; window.__pickName = "Other"; });
    await page.click("#btn-open");
    await page.waitForFunction(() => document.getElementById("status").textContent.includes("Other:"), null, { timeout: 10000 });
    check((await page.textContent("#status")).includes("not a Velquor project brief"), "a brief.json of another schema is refused");
    check((await page.inputValue(field("project/project_name"))) === "", "a refused brief leaves the page as it was");
    // A brief whose rows are not in the brief's form opens with those rows emptied, and says so.
    fs.writeFileSync(path.join(WORK, "Other", "brief.json"), JSON.stringify({ schema: "velquor.project_brief", revision: "4",
      project: { project_name: "Odd" }, io: { io_list: ["DI Start", { kind: "DO", tag: "Lamp" }] }, alarms: "none", sequences: { items: [{ steps: 3 }] } }));
    await page.click("#btn-open");
    await page.waitForFunction(() => document.getElementById("status").textContent.includes("Opened revision 4"), null, { timeout: 10000 });
    check((await page.textContent("#status")).startsWith("3 row(s) or list(s)"), "rows not in the brief's form are counted when opened");
    check((await page.inputValue(field("io/io_list/1/tag"))) === "Lamp", "the rows in form keep their places");
    await fill(page, field("io/io_list/0/tag"), "Start");
    await page.waitForTimeout(250);
    check((await page.textContent(msg("io/io_list/0/kind"))).includes("Choose DI, DO, AI or AO"), "an emptied row can be mended in the form");
    check((await page.textContent(msg("io/io_list/1/tag"))).includes("OUTPUTS.Lamp"), "the row after it keeps its point");
    fs.rmSync(path.join(WORK, "Other"), { recursive: true });
    await page.evaluate(() => { window.__pickRel = "./Filler_Line_2_Brief"; window.__pickName = "Filler_Line_2_Brief"; });
    await page.click("#btn-open");
    // The status of the brief opened before may still stand: wait for this opening's own words.
    await page.waitForFunction(() => document.getElementById("status").textContent.includes("Opened revision 1"), null,
      { timeout: 10000 });
    check((await page.getAttribute("#status", "class")) === "ok", "the brief folder opens at its revision");
    check((await page.inputValue(field("sequences/items/0/steps/0/name"))) === "Clamp part", "the opened brief fills the form");
    check((await page.inputValue(field("revision_note"))) === "" &&
          (await page.getAttribute(field("revision_note"), "placeholder")) === "Revision 1: first release",
          "the next revision starts with an empty note, the last one's shown as a hint");
    // A second step gets a new name and action; a new alarm comes with the revision.
    await fill(page, field("sequences/items/0/steps/1/name"), "Pump on");
    await fill(page, field("sequences/items/0/steps/1/actions"), "Pump_Run; Clamp.A");
    await addRow(page, "alarms/items");
    await fill(page, field("alarms/items/1/message"), "Door open");
    await fill(page, field("alarms/items/1/trigger"), "door open too long");
    await page.waitForTimeout(250);
    check((await page.textContent(msg("alarms/items/1/trigger"))).includes("Not recognised: door, open, too, long"), "free text in a condition is marked as plain text");
    await fill(page, field("revision_note"), "pump step keeps the clamp");
    await fill(page, field("changes_text"), "Pump step renamed\nClamp held while pumping");
    await page.click("#btn-save");
    await page.waitForFunction(() => document.getElementById("status").className === "ok" && document.getElementById("status").textContent.includes("Saved"), null, { timeout: 10000 });
    check((await page.textContent("#status")).includes("Saved revision 2"), "the next save is revision 2");
    check(await page.evaluate(() => window.__pickerCalls === 4), "the revision is saved into the folder it was opened from, without asking again");
  } else if (PHASE === "download") {
    await fill(page, field("project/project_name"), "Bench Press");
    const [dl] = await Promise.all([page.waitForEvent("download"), page.click("#btn-download")]);
    check(dl.suggestedFilename() === "brief.json", "the download is named brief.json");
    fs.mkdirSync(path.join(WORK, "Bench_Press_Brief"));
    await dl.saveAs(path.join(WORK, "Bench_Press_Brief", "brief.json"));
    check((await page.textContent("#status")).includes("was downloaded"), "the page says how to use the download");
    // Without folder access the folder is read through the browser's folder upload, and the
    // next revision is downloaded.
    await page.click("#btn-new");
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#btn-open")]);
    await chooser.setFiles(path.join(WORK, "Bench_Press_Brief"));
    await page.waitForFunction(() => document.getElementById("status").textContent.startsWith("Opened"), null, { timeout: 10000 });
    check((await page.inputValue(field("project/project_name"))) === "Bench Press", "a brief folder opens without folder access");
    await fill(page, field("project/customer"), "Press Works");
    const [again] = await Promise.all([page.waitForEvent("download"), page.click("#btn-download")]);
    await again.saveAs(path.join(WORK, "Bench_Press_Brief", "brief.json"));
    check(JSON.parse(fs.readFileSync(path.join(WORK, "Bench_Press_Brief", "brief.json"), "utf8")).revision === 2, "the next download is the next revision");
    // The page keeps a draft in the browser: a page opened again offers it back.
    await fill(page, field("target/hardware"), "Panel PC 15");
    // The page stores the draft at once, but Chromium may hand the write on to its browser process
    // only after a page loaded again has read the storage: on a busy machine the page is opened
    // again until the draft is offered, for ten seconds at the most.
    const offeredBy = Date.now() + 10000;
    let offered = false;
    do {
      await page.waitForTimeout(200);
      await page.reload();
      offered = await page.isVisible("#btn-restore");
    } while (!offered && Date.now() < offeredBy);
    check(offered, "a reopened page offers the draft");
    check((await page.inputValue(field("project/project_name"))) === "", "the draft is not taken unasked");
    await page.click("#btn-restore");
    check((await page.inputValue(field("target/hardware"))) === "Panel PC 15" &&
          (await page.inputValue(field("project/customer"))) === "Press Works", "the restored draft holds the last edits");
  }
  check(errors.length === 0, "no page errors or network requests: " + errors.join("; "));
  await browser.close();
  console.log("brief page: all checks passed");
})().catch((e) => { console.error(e && e.stack ? e.stack : e); process.exit(1); });
