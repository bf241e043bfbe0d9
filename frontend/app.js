// Vornel label designer: a label canvas in millimetres, the printer and PLC set-up of a label
// project, and the calls to the Vornel program that previews, prints and stores it.
"use strict";

(function () {

// ---- small helpers -------------------------------------------------------------------------

const $ = (sel, root = document) => root.querySelector(sel);
const $$ = (sel, root = document) => Array.from(root.querySelectorAll(sel));
const SVGNS = "http://www.w3.org/2000/svg";

function h(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k === "class") e.className = v;
    else if (k === "text") e.textContent = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else if (k === "value") e.value = v;
    else if (k === "checked") e.checked = !!v;
    else e.setAttribute(k, v === true ? "" : v);
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined || c === false) continue;
    e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return e;
}

function s(tag, attrs = {}, ...children) {
  const e = document.createElementNS(SVGNS, tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined) continue;
    if (k === "text") e.textContent = v;
    else e.setAttribute(k, v);
  }
  for (const c of children.flat()) if (c) e.append(c);
  return e;
}

const clone = (v) => JSON.parse(JSON.stringify(v));
const num = (v, d = 0) => { const n = Number(v); return Number.isFinite(n) ? n : d; };
const round3 = (v) => Math.round(v * 1000) / 1000;
function roundHalfEven(x) {
  const r = Math.round(x);
  return Math.abs(x % 1) === 0.5 && r % 2 !== 0 ? r - 1 : r;
}
const mmToDots = (mm, dpi) => roundHalfEven((num(mm) * dpi) / 25.4);
const dotsToMm = (dots, dpi) => (dots * 25.4) / dpi;
const newId = () => "e" + Math.random().toString(36).slice(2, 10);
const time = () => new Date().toLocaleTimeString([], { hour12: false });

function debounce(fn, ms) {
  let t = null;
  return (...a) => { clearTimeout(t); t = setTimeout(() => fn(...a), ms); };
}

// The name the project is stored under, as the program derives it: letters, digits, blanks,
// "_" and "-" kept, blanks at both ends dropped.
function storedName(name) {
  return String(name).trim().replace(/[^\p{L}\p{N} _-]/gu, "").trim();
}

const PLACEHOLDER = /\{\{\s*([\p{L}\p{N}_ .\-]+?)\s*\}\}/gu;
function placeholders(text) {
  const out = [];
  if (typeof text !== "string") return out;
  for (const m of text.matchAll(PLACEHOLDER)) out.push(m[1]);
  return out;
}
function fillText(text, row) {
  if (typeof text !== "string") return text;
  return text.replace(PLACEHOLDER, (all, name) => (name in row ? String(row[name]) : all));
}

// ---- the program's API ------------------------------------------------------------------------

const TOKEN_HEADER = "X-Vornel-Token";
const token = (() => {
  const m = /(?:^#|&)token=([A-Za-z0-9_-]+)/.exec(location.hash);
  if (m) { try { sessionStorage.setItem("vornel-token", m[1]); } catch (e) { /* storage off */ } return m[1]; }
  try { return sessionStorage.getItem("vornel-token") || ""; } catch (e) { return ""; }
})();

class ApiError extends Error {
  constructor(status, message) { super(message); this.status = status; }
}

function detailText(detail) {
  if (typeof detail === "string") return detail;
  if (Array.isArray(detail)) {
    return detail.map((p) => `${(p.loc || []).filter((x) => x !== "body").join(".") || "body"}: ${p.msg}`).join("; ");
  }
  return JSON.stringify(detail);
}

async function api(method, path, body) {
  const opts = { method, headers: { [TOKEN_HEADER]: token } };
  if (body !== undefined) {
    opts.headers["Content-Type"] = "application/json";
    opts.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, opts);
  } catch (e) {
    setLink(false);
    throw new ApiError(0, "Vornel is not responding (" + e.message + ")");
  }
  let data = null;
  try { data = await res.json(); } catch (e) { data = null; }
  if (!res.ok) {
    const msg = data && data.detail !== undefined ? detailText(data.detail) : `HTTP ${res.status}`;
    throw new ApiError(res.status, msg);
  }
  return data;
}

const enc = encodeURIComponent;

// ---- symbol encoders for the canvas ------------------------------------------------------------

const C128 = ("212222 222122 222221 121223 121322 131222 122213 122312 132212 221213 221312 231212 112232 " +
  "122132 122231 113222 123122 123221 223211 221132 221231 213212 223112 312131 311222 321122 321221 312212 " +
  "322112 322211 212123 212321 232121 111323 131123 131321 112313 132113 132311 211313 231113 231311 112133 " +
  "112331 132131 113123 113321 133121 313121 211331 231131 213113 213311 213131 311123 311321 331121 312113 " +
  "312311 332111 314111 221411 431111 111224 111422 121124 121421 141122 141221 112214 112412 122114 122411 " +
  "142112 142211 241211 221114 413111 241112 134111 111242 121142 121241 114212 124112 124211 411212 421112 " +
  "421211 212141 214121 412121 111143 111341 131141 114113 114311 411113 411311 113141 114131 311141 411131 " +
  "211412 211214 211232 2331112").split(" ");

// Module widths, bar first, of a Code 128 symbol (set B, set C for even runs of digits).
function code128(data) {
  const codes = [];
  const digits = /^\d+$/.test(data) && data.length >= 4 && data.length % 2 === 0;
  if (digits) {
    codes.push(105);
    for (let i = 0; i < data.length; i += 2) codes.push(Number(data.substr(i, 2)));
  } else {
    codes.push(104);
    for (const ch of data) {
      const c = ch.charCodeAt(0);
      codes.push(c >= 32 && c <= 127 ? c - 32 : 31);
    }
  }
  let sum = codes[0];
  for (let i = 1; i < codes.length; i++) sum += codes[i] * i;
  codes.push(sum % 103, 106);
  return codes.map((c) => C128[c]).join("").split("").map(Number);
}

const EAN_L = ["0001101", "0011001", "0010011", "0111101", "0100011", "0110001", "0101111", "0111011", "0110111", "0001011"];
const EAN_PARITY = ["LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG", "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"];
// The 95 modules of an EAN-13 symbol ("1" dark), or null for data that is not 12 or 13 digits.
function ean13(data) {
  if (!/^\d{12,13}$/.test(data)) return null;
  const d = data.slice(0, 12).split("").map(Number);
  const check = (10 - (d.reduce((a, v, i) => a + v * (i % 2 ? 3 : 1), 0) % 10)) % 10;
  d.push(check);
  const inv = (p) => p.replace(/./g, (c) => (c === "0" ? "1" : "0"));
  let bits = "101";
  for (let i = 1; i <= 6; i++) {
    const l = EAN_L[d[i]];
    bits += EAN_PARITY[d[0]][i - 1] === "L" ? l : inv(l).split("").reverse().join("");
  }
  bits += "01010";
  for (let i = 7; i <= 12; i++) bits += inv(EAN_L[d[i]]);
  return { bits: bits + "101", text: d.join("") };
}

// A QR code (byte mode, model 2) as a matrix of booleans, for the canvas. The printer makes its
// own symbol; this one has the same version and size.
const QR = (() => {
  const ECC = {
    L: [-1, 7, 10, 15, 20, 26, 18, 20, 24, 30, 18, 20, 24, 26, 30, 22, 24, 28, 30, 28, 28, 28, 28, 30, 30, 26, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30],
    M: [-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26, 26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28],
    Q: [-1, 13, 22, 18, 26, 18, 24, 18, 22, 20, 24, 28, 26, 24, 20, 30, 24, 28, 28, 26, 30, 28, 30, 30, 30, 30, 28, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30],
    H: [-1, 17, 28, 22, 16, 22, 28, 26, 26, 24, 28, 24, 28, 22, 24, 24, 30, 28, 28, 26, 28, 30, 24, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30],
  };
  const BLOCKS = {
    L: [-1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 4, 4, 6, 6, 6, 6, 7, 8, 8, 9, 9, 10, 12, 12, 12, 13, 14, 15, 16, 17, 18, 19, 19, 20, 21, 22, 24, 25],
    M: [-1, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49],
    Q: [-1, 1, 1, 2, 2, 4, 4, 6, 6, 8, 8, 8, 10, 12, 16, 12, 17, 16, 18, 21, 20, 23, 23, 25, 27, 29, 34, 34, 35, 38, 40, 43, 45, 48, 51, 53, 56, 59, 62, 65, 68],
    H: [-1, 1, 1, 2, 4, 4, 4, 5, 6, 8, 8, 11, 11, 16, 16, 18, 16, 19, 21, 25, 25, 25, 34, 30, 32, 35, 37, 40, 42, 45, 48, 51, 54, 57, 60, 63, 66, 70, 74, 77, 81],
  };
  const FORMAT = { L: 1, M: 0, Q: 3, H: 2 };
  const rawModules = (v) => {
    let r = (16 * v + 128) * v + 64;
    if (v >= 2) { const n = Math.floor(v / 7) + 2; r -= (25 * n - 10) * n - 55; if (v >= 7) r -= 36; }
    return r;
  };
  const dataCodewords = (v, e) => Math.floor(rawModules(v) / 8) - ECC[e][v] * BLOCKS[e][v];
  const mul = (x, y) => { let z = 0; for (let i = 7; i >= 0; i--) { z = (z << 1) ^ ((z >>> 7) * 0x11d); z ^= ((y >>> i) & 1) * x; } return z; };
  function divisor(deg) {
    const r = new Array(deg - 1).fill(0); r.push(1);
    let root = 1;
    for (let i = 0; i < deg; i++) {
      for (let j = 0; j < r.length; j++) { r[j] = mul(r[j], root); if (j + 1 < r.length) r[j] ^= r[j + 1]; }
      root = mul(root, 2);
    }
    return r;
  }
  function remainder(data, div) {
    const r = div.map(() => 0);
    for (const b of data) { const f = b ^ r.shift(); r.push(0); div.forEach((c, i) => { r[i] ^= mul(c, f); }); }
    return r;
  }
  return function encode(text, ecl) {
    const e = "LMQH".includes(ecl) ? ecl : "M";
    const bytes = Array.from(new TextEncoder().encode(text));
    let ver = 1;
    for (; ver <= 40; ver++) {
      const cc = ver < 10 ? 8 : 16;
      if (4 + cc + bytes.length * 8 <= dataCodewords(ver, e) * 8) break;
    }
    if (ver > 40) return null;
    const bits = [];
    const push = (v, n) => { for (let i = n - 1; i >= 0; i--) bits.push((v >>> i) & 1); };
    push(4, 4); push(bytes.length, ver < 10 ? 8 : 16);
    bytes.forEach((b) => push(b, 8));
    const cap = dataCodewords(ver, e) * 8;
    push(0, Math.min(4, cap - bits.length));
    push(0, (8 - (bits.length % 8)) % 8);
    for (let pad = 0xec; bits.length < cap; pad ^= 0xec ^ 0x11) push(pad, 8);
    const data = [];
    for (let i = 0; i < bits.length; i += 8) data.push(parseInt(bits.slice(i, i + 8).join(""), 2));
    // error correction and interleaving
    const nb = BLOCKS[e][ver], el = ECC[e][ver], raw = Math.floor(rawModules(ver) / 8);
    const nShort = nb - (raw % nb), shortLen = Math.floor(raw / nb), div = divisor(el);
    const blocks = [];
    for (let i = 0, k = 0; i < nb; i++) {
      const dat = data.slice(k, k + shortLen - el + (i < nShort ? 0 : 1));
      k += dat.length;
      const ecc = remainder(dat, div);
      if (i < nShort) dat.push(0);
      blocks.push(dat.concat(ecc));
    }
    const words = [];
    for (let i = 0; i < blocks[0].length; i++)
      blocks.forEach((b, j) => { if (i !== shortLen - el || j >= nShort) words.push(b[i]); });
    // the matrix
    const size = ver * 4 + 17;
    const m = Array.from({ length: size }, () => new Array(size).fill(false));
    const fn = Array.from({ length: size }, () => new Array(size).fill(false));
    const set = (x, y, d) => { m[y][x] = d; fn[y][x] = true; };
    for (let i = 0; i < size; i++) { set(6, i, i % 2 === 0); set(i, 6, i % 2 === 0); }
    const finder = (x, y) => {
      for (let dy = -4; dy <= 4; dy++) for (let dx = -4; dx <= 4; dx++) {
        const d = Math.max(Math.abs(dx), Math.abs(dy)), xx = x + dx, yy = y + dy;
        if (xx >= 0 && xx < size && yy >= 0 && yy < size) set(xx, yy, d !== 2 && d !== 4);
      }
    };
    finder(3, 3); finder(size - 4, 3); finder(3, size - 4);
    if (ver > 1) {
      const n = Math.floor(ver / 7) + 2;
      const step = ver === 32 ? 26 : Math.ceil((ver * 4 + 4) / (n * 2 - 2)) * 2;
      const pos = [6];
      for (let p = size - 7; pos.length < n; p -= step) pos.splice(1, 0, p);
      for (let i = 0; i < n; i++) for (let j = 0; j < n; j++) {
        if ((i === 0 && j === 0) || (i === 0 && j === n - 1) || (i === n - 1 && j === 0)) continue;
        for (let dy = -2; dy <= 2; dy++) for (let dx = -2; dx <= 2; dx++)
          set(pos[i] + dx, pos[j] + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
      }
    }
    const mask = 0;
    const fdata = (FORMAT[e] << 3) | mask;
    let rem = fdata;
    for (let i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * 0x537);
    const fbits = ((fdata << 10) | rem) ^ 0x5412;
    const bit = (v, i) => ((v >>> i) & 1) !== 0;
    for (let i = 0; i <= 5; i++) set(8, i, bit(fbits, i));
    set(8, 7, bit(fbits, 6)); set(8, 8, bit(fbits, 7)); set(7, 8, bit(fbits, 8));
    for (let i = 9; i < 15; i++) set(14 - i, 8, bit(fbits, i));
    for (let i = 0; i < 8; i++) set(size - 1 - i, 8, bit(fbits, i));
    for (let i = 8; i < 15; i++) set(8, size - 15 + i, bit(fbits, i));
    set(8, size - 8, true);
    if (ver >= 7) {
      let r = ver;
      for (let i = 0; i < 12; i++) r = (r << 1) ^ ((r >>> 11) * 0x1f25);
      const vb = (ver << 12) | r;
      for (let i = 0; i < 18; i++) {
        const a = size - 11 + (i % 3), b = Math.floor(i / 3);
        set(a, b, bit(vb, i)); set(b, a, bit(vb, i));
      }
    }
    let i = 0;
    for (let right = size - 1; right >= 1; right -= 2) {
      if (right === 6) right = 5;
      for (let vert = 0; vert < size; vert++) for (let j = 0; j < 2; j++) {
        const x = right - j, up = ((right + 1) & 2) === 0, y = up ? size - 1 - vert : vert;
        if (!fn[y][x] && i < words.length * 8) { m[y][x] = bit(words[i >>> 3], 7 - (i & 7)); i++; }
      }
    }
    for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) if (!fn[y][x] && (x + y) % 2 === 0) m[y][x] = !m[y][x];
    return { size, modules: m, version: ver };
  };
})();

// ---- the project being designed -------------------------------------------------------------

const DEFAULTS = {
  text: { type: "text", text: "Text", font_size_mm: 4, rotation: 0 },
  barcode: { type: "barcode", data: "12345678", symbology: "code128", height_mm: 12, module_mm: 0.33, human_readable: true, rotation: 0 },
  qrcode: { type: "qrcode", data: "https://example.com", cell_size: 4, ecc: "M", rotation: 0 },
  box: { type: "box", width_mm: 30, height_mm: 15, thickness_mm: 0.5 },
  line: { type: "line", length_mm: 40, thickness_mm: 0.5, orientation: "horizontal" },
};
const KIND = { text: "Text", barcode: "Code", qrcode: "QR", box: "Box", line: "Line" };
const PLC_TYPES = [
  ["siemens", "Siemens S7"],
  ["allen_bradley", "Allen-Bradley (EtherNet/IP)"],
  ["mitsubishi", "Mitsubishi (MC protocol)"],
  ["hmi", "Velquor Studio tags"],
];
const PLC_PORTS = { siemens: 102, allen_bradley: 44818, mitsubishi: 5007, hmi: "" };
const DATA_TYPES = ["int", "dint", "float", "bool", "string", "dword"];
const LABEL_PRESETS = [[100, 150], [100, 50], [60, 40], [50, 25], [102, 76], [57, 32]];

function defaultSpec() {
  return {
    dpi: 203, width_mm: 100, height_mm: 60, gap_mm: 2, copies: 1, media_mode: "tear",
    elements: [
      { id: newId(), type: "text", x_mm: 5, y_mm: 5, text: "PART {{part}}", font_size_mm: 6, rotation: 0 },
      { id: newId(), type: "text", x_mm: 5, y_mm: 14, text: "Lot {{lot}}", font_size_mm: 4, rotation: 0 },
      { id: newId(), type: "barcode", x_mm: 5, y_mm: 24, data: "{{serial}}", symbology: "code128", height_mm: 14, module_mm: 0.33, human_readable: true, rotation: 0 },
      { id: newId(), type: "qrcode", x_mm: 72, y_mm: 24, data: "{{serial}}", cell_size: 4, ecc: "M", rotation: 0 },
      { id: newId(), type: "box", x_mm: 2, y_mm: 2, width_mm: 96, height_mm: 56, thickness_mm: 0.5 },
    ],
  };
}
function defaultPlc() {
  return {
    enabled: false,
    connection: { plc_type: "siemens", host: "", port: null, rack: 0, slot: 1, plc_series: "Q" },
    trigger: { name: "trigger", address: "", data_type: "bool" },
    tags: [],
    poll_ms: 300,
    string_tags: [],
  };
}

const state = {
  name: null,
  dirty: false,
  printerType: "zebra",
  spec: defaultSpec(),
  connection: { mode: "network", host: "", port: 9100, printer_name: "" },
  plc: defaultPlc(),
  rows: [],
  selection: [],
  zoom: 0,
  fitted: false,
  tab: "design",
  dockTab: "commands",
  preview: { text: "", error: "" },
  printers: null,
  plcTest: null,
  printerTest: null,
  readValues: {},
  readErrors: {},
  monitor: { id: null, timer: null, status: null },
  watch: { id: null, timer: null, status: null },
  studio: null,
  studioLabel: null,
  studioFilter: "",
};

function element(id) { return state.spec.elements.find((e) => e.id === id); }
function selected() { return state.selection.map(element).filter(Boolean); }

// ---- undo -----------------------------------------------------------------------------------

const history = { past: [], future: [] };
function snapshot() {
  return JSON.stringify({ spec: state.spec, printerType: state.printerType, connection: state.connection, plc: state.plc });
}
function remember() {
  const snap = snapshot();
  if (history.past[history.past.length - 1] !== snap) history.past.push(snap);
  if (history.past.length > 200) history.past.shift();
  history.future = [];
}
function restore(snap) {
  const v = JSON.parse(snap);
  state.spec = v.spec; state.printerType = v.printerType; state.connection = v.connection; state.plc = v.plc;
  state.selection = state.selection.filter((id) => element(id));
  markDirty();
  renderAll();
}
function undo() {
  if (!history.past.length) return;
  history.future.push(snapshot());
  restore(history.past.pop());
}
function redo() {
  if (!history.future.length) return;
  history.past.push(snapshot());
  restore(history.future.pop());
}

// One edit: remembered for undo (consecutive edits of one field are one step), then shown.
let lastEditKey = null;
function edit(key, fn, { inspector = false } = {}) {
  if (key === null || key !== lastEditKey) remember();
  lastEditKey = key;
  fn();
  markDirty();
  renderCanvas();
  renderList();
  if (inspector) renderInspector();
  renderHeader();
  schedulePreview();
}
function markDirty() { state.dirty = true; renderHeader(); }

// ---- the unsaved label, kept by the program --------------------------------------------------
// Every change of the label goes to the program a moment later, so that an end from outside (a
// signal, the session's end) loses none of it: the next start offers it again. Nothing is sent
// until the draft kept by the last run was offered, which it would otherwise replace.

const draft = { ready: false, sentDirty: null, sentBody: null };
function draftBody() { return { name: state.name, project: projectBody() }; }
function syncDraft() {
  if (!draft.ready) return;
  let body = null;
  try { if (state.dirty) body = JSON.stringify(draftBody()); } catch (e) { return; }
  if (state.dirty === draft.sentDirty && body === draft.sentBody) return;
  draft.sentDirty = state.dirty; draft.sentBody = body;
  const opts = { method: state.dirty ? "POST" : "DELETE", headers: { [TOKEN_HEADER]: token } };
  if (body !== null) { opts.headers["Content-Type"] = "application/json"; opts.body = body; }
  fetch("/api/draft", opts).then((r) => { if (!r.ok) draft.sentBody = null; }, () => { draft.sentBody = null; });
}
const syncDraftSoon = debounce(syncDraft, 300);
// The window is being ended: the field being typed in gives up its text, and the draft goes at
// once, before this returns (the program ends right after).
function flushDraft() {
  if (!draft.ready) return false;
  if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
  let body = null;
  try { if (state.dirty) body = JSON.stringify(draftBody()); } catch (e) { return false; }
  const x = new XMLHttpRequest();
  x.open(state.dirty ? "POST" : "DELETE", "/api/draft", false);
  x.setRequestHeader(TOKEN_HEADER, token);
  if (body !== null) x.setRequestHeader("Content-Type", "application/json");
  try { x.send(body); } catch (e) { return false; }
  draft.sentDirty = state.dirty; draft.sentBody = body;
  return x.status === 200;
}
async function offerDraft() {
  let kept = null;
  try { kept = (await api("GET", "/api/draft")).draft; } catch (e) { kept = null; }
  if (kept && kept.project && typeof kept.project === "object") {
    const name = kept.name || "Untitled label";
    const answer = await modal({
      title: "Recover unsaved label",
      body: h("p", { text: `Vornel was ended with unsaved changes to ${name}. Open them? Discard deletes them.` }),
      buttons: [{ label: "Discard", value: "discard", id: "draft-discard" }, { label: "Open", primary: true, value: "open", id: "draft-open" }],
    });
    if (answer === "discard") {
      try { await api("DELETE", "/api/draft"); } catch (e) { /* asked again at the next start */ }
    } else {
      // Escape or a click beside the box keeps the work too: it opens, unsaved.
      applyProject(kept.name || null, kept.project);
      state.dirty = true;
      renderHeader();
      log(`Unsaved changes to ${name} opened again`);
    }
  }
  draft.ready = true;
  syncDraft();
}
// The web-view window's close: the same question as New and Open; the window closes only once it
// is answered Discard (or nothing is unsaved).
let closeAsked = false;
async function requestClose() {
  if (closeAsked) return false;
  closeAsked = true;
  try {
    if (!(await discardChanges())) return false;
  } finally {
    closeAsked = false;
  }
  // Discarded: the kept draft goes with it.
  state.dirty = false;
  flushDraft();
  console.info("vornel: the window may close");
  window.close();
  return true;
}

// ---- header, link state and log -------------------------------------------------------------

function renderHeader() {
  $("#project-title").textContent = state.name || "Untitled label";
  $("#dirty-mark").hidden = !state.dirty;
  syncDraftSoon();
  document.title = (state.dirty ? "● " : "") + (state.name || "Untitled label") + " — Vornel";
  $("#printer-type").value = state.printerType;
  const c = state.connection;
  const target = c.mode === "windows"
    ? (c.printer_name ? "queue " + c.printer_name : "no print queue set")
    : (c.host ? `${c.host}:${c.port || 9100}` : "no printer set");
  $("#printer-target").textContent = "→ " + target;
  $("#lang-badge").textContent = state.printerType === "tsc" ? "TSPL" : "ZPL II";
  $("#btn-delete").disabled = !state.name;
  $("#btn-undo").disabled = !history.past.length;
  $("#btn-redo").disabled = !history.future.length;
}

function setLink(ok) {
  const el = $("#link-state");
  el.classList.toggle("ok", ok);
  el.classList.toggle("down", !ok);
  $(".text", el).textContent = ok ? "Connected" : "Not responding";
}

function log(message, kind = "") {
  const list = $("#log");
  list.prepend(h("li", {}, h("span", { class: "time", text: time() }), h("span", { class: kind, text: message })));
  while (list.children.length > 300) list.lastChild.remove();
}

function toast(message, kind = "") {
  const t = h("div", { class: "toast " + kind, text: message });
  $("#toasts").append(t);
  setTimeout(() => t.remove(), kind === "err" ? 7000 : 3500);
}

function fail(what, e) {
  const msg = `${what}: ${e.message}`;
  log(msg, "err");
  toast(msg, "err");
}

// ---- canvas ---------------------------------------------------------------------------------

const MARGIN = 8;   // mm around the label: rulers and room for handles
const RULER = 4.5;
const stage = $("#stage");
const svg = $("#canvas");

function pageSize() {
  return { w: Math.max(1, num(state.spec.width_mm, 100)), h: Math.max(1, num(state.spec.height_mm, 60)) };
}
function dpi() { return Math.max(1, Math.trunc(num(state.spec.dpi, 203))) || 203; }

function fitZoom() {
  const { w, h: ht } = pageSize();
  const avail = { w: Math.max(200, stage.clientWidth - 30), h: Math.max(150, stage.clientHeight - 30) };
  state.zoom = Math.max(0.5, Math.min(40, Math.min(avail.w / (w + 2 * MARGIN), avail.h / (ht + 2 * MARGIN))));
}
function setZoom(z) {
  state.zoom = Math.max(0.5, Math.min(60, z));
  renderCanvas();
}

// The element as printed with the preview row's values filled in (the template itself otherwise).
function viewOf(el) {
  const i = $("#preview-row").value;
  const row = i !== "" ? state.rows[i] : null;
  if (!row) return el;
  return { ...el, text: fillText(el.text, row), data: fillText(el.data, row) };
}

// Where an element's parts go, in millimetres, from its fields.
function geometry(el) {
  el = viewOf(el);
  const d = dpi();
  const x = num(el.x_mm), y = num(el.y_mm);
  const rot = ((Math.trunc(num(el.rotation)) % 360) + 360) % 360;
  switch (el.type) {
    case "box": {
      const w = dotsToMm(mmToDots(el.width_mm ?? 10, d), d), hh = dotsToMm(mmToDots(el.height_mm ?? 10, d), d);
      return { x, y, w, h: hh, rot: 0 };
    }
    case "line": {
      const len = dotsToMm(mmToDots(el.length_mm ?? 10, d), d);
      const t = dotsToMm(Math.max(1, mmToDots(el.thickness_mm ?? 0.5, d)), d);
      return el.orientation === "vertical" ? { x, y, w: t, h: len, rot: 0 } : { x, y, w: len, h: t, rot: 0 };
    }
    case "barcode": {
      const data = String(el.data ?? "");
      const mod = dotsToMm(Math.max(1, mmToDots(el.module_mm ?? 0.33, d)), d);
      const hh = dotsToMm(mmToDots(el.height_mm ?? 15, d), d);
      let modules;
      if (el.symbology === "ean13") { const e = ean13(data); modules = e ? 95 : 95; }
      else modules = code128(data).reduce((a, b) => a + b, 0);
      const text = el.human_readable === undefined || el.human_readable ? Math.max(2, hh * 0.18) : 0;
      return { x, y, w: modules * mod, h: hh + (text ? text * 1.25 : 0), rot, mod, barH: hh, textH: text };
    }
    case "qrcode": {
      const q = QR(String(el.data ?? ""), String(el.ecc ?? "M").toUpperCase());
      const cell = Math.max(1, Math.min(10, Math.trunc(num(el.cell_size, 4))));
      const size = q ? dotsToMm(q.size * cell, d) : 10;
      return { x, y, w: size, h: size, rot: 0, qr: q, cell };
    }
    case "text": {
      const fs = Math.max(0.5, dotsToMm(mmToDots(el.font_size_mm ?? 4, d), d));
      const lines = String(el.text ?? "").split("\n");
      const longest = Math.max(1, ...lines.map((l) => l.length));
      return { x, y, w: longest * fs * 0.56, h: fs * lines.length, rot, fs };
    }
    default:
      return { x, y, w: 5, h: 5, rot: 0 };
  }
}

// The rotated box of an element: printers keep the field's corner at its origin.
function rotatedBox(g) {
  if (g.rot === 90 || g.rot === 270) return { x: g.x, y: g.y, w: g.h, h: g.w };
  return { x: g.x, y: g.y, w: g.w, h: g.h };
}
function rotationTransform(g) {
  switch (g.rot) {
    case 90: return `translate(${g.x + g.h} ${g.y}) rotate(90)`;
    case 180: return `translate(${g.x + g.w} ${g.y + g.h}) rotate(180)`;
    case 270: return `translate(${g.x} ${g.y + g.w}) rotate(270)`;
    default: return `translate(${g.x} ${g.y})`;
  }
}

function drawElement(el) {
  const g = geometry(el);
  el = viewOf(el);
  const group = s("g", { class: "el", "data-id": el.id });
  const inner = s("g", { transform: rotationTransform(g) });
  const bound = (t) => placeholders(t).length > 0;
  switch (el.type) {
    case "text": {
      const lines = String(el.text ?? "").split("\n");
      const t = s("text", {
        x: 0, y: 0, "font-size": g.fs, "font-family": "Arial Narrow, DejaVu Sans Condensed, DejaVu Sans, sans-serif",
        "font-weight": "700", "dominant-baseline": "text-before-edge",
        class: bound(el.text) ? "placeholder-text" : null,
      });
      lines.forEach((line, i) => t.append(s("tspan", { x: 0, dy: i ? g.fs : 0, text: line || " " })));
      inner.append(t);
      break;
    }
    case "barcode": {
      const data = String(el.data ?? "");
      const color = bound(data) ? "#7b3f00" : "#000";
      let x = 0;
      if (el.symbology === "ean13") {
        const e = ean13(data);
        if (!e) {
          inner.append(s("rect", { x: 0, y: 0, width: g.w, height: g.barH, class: "el-error" }));
          inner.append(s("text", { x: 1, y: g.barH / 2, "font-size": 2.2, fill: "#cc2222", text: "EAN-13 needs 12 digits" }));
        } else {
          const bars = [];
          for (const b of e.bits) { if (b === "1") bars.push(`M${x} 0h${g.mod}v${g.barH}h${-g.mod}z`); x += g.mod; }
          inner.append(s("path", { d: bars.join(""), fill: color }));
        }
      } else {
        const widths = code128(data);
        const bars = [];
        widths.forEach((wd, i) => { if (i % 2 === 0) bars.push(`M${x} 0h${wd * g.mod}v${g.barH}h${-wd * g.mod}z`); x += wd * g.mod; });
        inner.append(s("path", { d: bars.join(""), fill: color }));
      }
      if (g.textH) {
        const e = el.symbology === "ean13" ? ean13(data) : null;
        inner.append(s("text", {
          x: g.w / 2, y: g.barH + g.textH * 0.15, "font-size": g.textH, "text-anchor": "middle",
          "dominant-baseline": "text-before-edge", "font-family": "DejaVu Sans Mono, monospace", fill: color, text: e ? e.text : data,
        }));
      }
      break;
    }
    case "qrcode": {
      if (!g.qr) {
        inner.append(s("rect", { x: 0, y: 0, width: g.w, height: g.h, class: "el-error" }));
        break;
      }
      const mm = g.w / g.qr.size;
      const parts = [];
      g.qr.modules.forEach((row, yy) => row.forEach((dark, xx) => { if (dark) parts.push(`M${xx * mm} ${yy * mm}h${mm}v${mm}h${-mm}z`); }));
      inner.append(s("path", { d: parts.join(""), fill: bound(el.data) ? "#7b3f00" : "#000", "shape-rendering": "crispEdges" }));
      break;
    }
    case "box": {
      const t = dotsToMm(Math.max(1, mmToDots(el.thickness_mm ?? 0.5, dpi())), dpi());
      const tt = Math.min(t, g.w / 2, g.h / 2);
      inner.append(s("path", {
        d: `M0 0h${g.w}v${g.h}h${-g.w}z M${tt} ${tt}v${g.h - 2 * tt}h${g.w - 2 * tt}v${-(g.h - 2 * tt)}z`,
        fill: "#000", "fill-rule": "evenodd",
      }));
      break;
    }
    case "line":
      inner.append(s("rect", { x: 0, y: 0, width: g.w, height: g.h, fill: "#000" }));
      break;
  }
  const box = rotatedBox(g);
  group.append(inner);
  group.append(s("rect", { class: "hit", x: box.x - 0.4, y: box.y - 0.4, width: box.w + 0.8, height: box.h + 0.8 }));
  group.append(s("rect", { class: "hover-outline", x: box.x, y: box.y, width: box.w, height: box.h }));
  return group;
}

// Text width depends on the font: measured once drawn.
function measuredBox(id) {
  const el = element(id);
  if (!el) return null;
  const g = geometry(el);
  if (el.type === "text") {
    const node = svg.querySelector(`.el[data-id="${id}"] text`);
    if (node) {
      try {
        const bb = node.getBBox();
        const w = bb.width, hh = Math.max(bb.height, g.fs);
        return rotatedBox({ ...g, w, h: hh });
      } catch (e) { /* not laid out yet */ }
    }
  }
  return rotatedBox(g);
}

function renderCanvas() {
  const { w, h: ht } = pageSize();
  if (!state.zoom) fitZoom();
  const z = state.zoom;
  svg.setAttribute("viewBox", `${-MARGIN} ${-MARGIN} ${w + 2 * MARGIN} ${ht + 2 * MARGIN}`);
  svg.setAttribute("width", Math.round((w + 2 * MARGIN) * z));
  svg.setAttribute("height", Math.round((ht + 2 * MARGIN) * z));
  svg.textContent = "";
  svg.append(s("defs", {}, s("pattern", { id: "hatch", width: 1.2, height: 1.2, patternUnits: "userSpaceOnUse", patternTransform: "rotate(45)" },
    s("rect", { width: 1.2, height: 1.2, fill: "#fff3f3" }), s("path", { d: "M0 0v1.2", stroke: "#cc2222", "stroke-width": 0.25 }))));

  // rulers
  const R0 = -(RULER + 1.2);
  const rulers = s("g", {});
  rulers.append(s("rect", { class: "ruler-bg", x: 0, y: R0, width: w, height: RULER }));
  rulers.append(s("rect", { class: "ruler-bg", x: R0, y: 0, width: RULER, height: ht }));
  const ticks = [];
  const step = z < 2.5 ? 5 : 1;
  for (let x = 0; x <= w + 1e-9; x += step) {
    const major = x % 10 === 0, mid = x % 5 === 0;
    const len = major ? 2.6 : mid ? 1.7 : 0.9;
    ticks.push(`M${x} ${R0 + RULER}v${-len}`);
    if (major) rulers.append(s("text", { class: "ruler-text", x: x + 0.4, y: R0 + 2.1, text: String(x) }));
  }
  for (let y = 0; y <= ht + 1e-9; y += step) {
    const major = y % 10 === 0, mid = y % 5 === 0;
    const len = major ? 2.6 : mid ? 1.7 : 0.9;
    ticks.push(`M${R0 + RULER} ${y}h${-len}`);
    if (major && y > 0) rulers.append(s("text", { class: "ruler-text", x: R0 + 0.3, y: y - 0.4, text: String(y) }));
  }
  rulers.append(s("path", { class: "ruler-tick", d: ticks.join("") }));
  svg.append(rulers);

  svg.append(s("rect", { class: "label-shadow", x: 0.6, y: 0.8, width: w, height: ht, rx: 1.2 }));
  svg.append(s("rect", { class: "label-page", x: 0, y: 0, width: w, height: ht, rx: 1.2, id: "label-page" }));
  if ($("#show-grid").checked) {
    const g = s("g", {});
    const minor = [], major = [];
    for (let x = 1; x < w; x += 1) (x % 5 === 0 ? major : minor).push(`M${x} 0v${ht}`);
    for (let y = 1; y < ht; y += 1) (y % 5 === 0 ? major : minor).push(`M0 ${y}h${w}`);
    if (z >= 3) g.append(s("path", { class: "grid-line", d: minor.join("") }));
    g.append(s("path", { class: "grid-line major", d: major.join("") }));
    svg.append(g);
  }
  const layer = s("g", { id: "elements" });
  for (const el of state.spec.elements || []) if (KIND[el.type]) layer.append(drawElement(el));
  svg.append(layer);
  svg.append(s("g", { id: "overlay" }));
  renderSelection();
  $("#zoom-label").textContent = Math.round((z / (96 / 25.4)) * 100) + "%";
  $("#status-size").textContent = `label ${w} × ${ht} mm`;
  $("#status-dots").textContent = `${mmToDots(w, dpi())} × ${mmToDots(ht, dpi())} dots at ${dpi()} dpi`;
}

function renderSelection() {
  const overlay = $("#overlay", svg);
  if (!overlay) return;
  overlay.textContent = "";
  const sel = selected();
  for (const el of sel) {
    const b = measuredBox(el.id);
    overlay.append(s("rect", { class: "sel-outline", x: b.x - 0.3, y: b.y - 0.3, width: b.w + 0.6, height: b.h + 0.6 }));
  }
  if (sel.length === 1) {
    const el = sel[0];
    const b = measuredBox(el.id);
    const r = 5.5 / state.zoom;
    const handles = [];
    const g = geometry(el);
    if (el.type === "box") handles.push(["e", b.x + b.w, b.y + b.h / 2], ["s", b.x + b.w / 2, b.y + b.h], ["se", b.x + b.w, b.y + b.h]);
    if (el.type === "line") handles.push(el.orientation === "vertical" ? ["s", b.x + b.w / 2, b.y + b.h] : ["e", b.x + b.w, b.y + b.h / 2]);
    if (el.type === "barcode" && g.rot === 0) handles.push(["s", b.x + b.w / 2, b.y + g.barH]);
    if ((el.type === "qrcode" || el.type === "text") && g.rot === 0) handles.push(["se", b.x + b.w, b.y + b.h]);
    for (const [kind, x, y] of handles)
      overlay.append(s("rect", { class: "handle h-" + kind, "data-handle": kind, x: x - r, y: y - r, width: 2 * r, height: 2 * r }));
  }
  $("#status-selection").textContent = sel.length ? `${sel.length} selected` : "";
}

function svgPoint(evt) {
  const pt = svg.createSVGPoint();
  pt.x = evt.clientX; pt.y = evt.clientY;
  const m = svg.getScreenCTM();
  return m ? pt.matrixTransform(m.inverse()) : { x: 0, y: 0 };
}
function snapValue(v, force) {
  if (!$("#snap").checked || force) return round3(v);
  const step = num($("#grid-step").value, 0.5);
  return round3(Math.round(v / step) * step);
}

function select(ids, additive = false) {
  const next = additive ? Array.from(new Set([...state.selection, ...ids])) : ids;
  const changed = next.join() !== state.selection.join();
  state.selection = next;
  renderSelection();
  renderList();
  if (changed) renderInspector();
}

let drag = null;
svg.addEventListener("pointerdown", (evt) => {
  if (evt.button !== 0) return;
  stage.focus({ preventScroll: true });
  const p = svgPoint(evt);
  const handle = evt.target.closest("[data-handle]");
  if (handle) {
    const el = selected()[0];
    drag = { kind: "resize", handle: handle.dataset.handle, id: el.id, start: p, orig: clone(el), box: measuredBox(el.id), moved: false };
    svg.setPointerCapture(evt.pointerId);
    return;
  }
  const g = evt.target.closest(".el");
  if (g) {
    const id = g.dataset.id;
    if (evt.shiftKey || evt.ctrlKey) {
      if (state.selection.includes(id)) select(state.selection.filter((x) => x !== id));
      else select([id], true);
    } else if (!state.selection.includes(id)) {
      select([id]);
    }
    drag = { kind: "move", start: p, orig: selected().map((e) => ({ id: e.id, x: num(e.x_mm), y: num(e.y_mm) })), moved: false };
    svg.setPointerCapture(evt.pointerId);
    return;
  }
  if (!evt.shiftKey) select([]);
  drag = { kind: "band", start: p, moved: false };
  svg.setPointerCapture(evt.pointerId);
});

svg.addEventListener("pointermove", (evt) => {
  const p = svgPoint(evt);
  $("#status-cursor").textContent = `x ${p.x.toFixed(2)}  y ${p.y.toFixed(2)} mm`;
  if (!drag) return;
  const dx = p.x - drag.start.x, dy = p.y - drag.start.y;
  if (!drag.moved && Math.hypot(dx, dy) * state.zoom < 3) return;
  if (!drag.moved) { drag.moved = true; if (drag.kind !== "band") remember(); lastEditKey = null; }
  if (drag.kind === "move") {
    for (const o of drag.orig) {
      const el = element(o.id);
      el.x_mm = snapValue(o.x + dx, evt.altKey);
      el.y_mm = snapValue(o.y + dy, evt.altKey);
    }
    renderCanvas();
  } else if (drag.kind === "resize") {
    const el = element(drag.id), o = drag.orig, b = drag.box, d = dpi();
    if (el.type === "box") {
      if (drag.handle.includes("e")) el.width_mm = Math.max(0.5, snapValue(num(o.width_mm, 10) + dx, evt.altKey));
      if (drag.handle.includes("s")) el.height_mm = Math.max(0.5, snapValue(num(o.height_mm, 10) + dy, evt.altKey));
    } else if (el.type === "line") {
      el.length_mm = Math.max(0.5, snapValue(num(o.length_mm, 10) + (el.orientation === "vertical" ? dy : dx), evt.altKey));
    } else if (el.type === "barcode") {
      el.height_mm = Math.max(1, snapValue(num(o.height_mm, 15) + dy, evt.altKey));
    } else if (el.type === "qrcode") {
      const g = geometry(o);
      const modules = g.qr ? g.qr.size : 21;
      const want = (b.w + Math.max(dx, dy)) / dotsToMm(modules, d);
      el.cell_size = Math.max(1, Math.min(10, Math.round(want)));
    } else if (el.type === "text") {
      const f = Math.max(0.2, (b.h + dy) / Math.max(0.1, b.h));
      el.font_size_mm = Math.max(1, round3(Math.round(num(o.font_size_mm, 4) * f * 4) / 4));
    }
    renderCanvas();
  } else if (drag.kind === "band") {
    const overlay = $("#overlay", svg);
    $$(".band", overlay).forEach((n) => n.remove());
    overlay.append(s("rect", { class: "band", x: Math.min(p.x, drag.start.x), y: Math.min(p.y, drag.start.y), width: Math.abs(dx), height: Math.abs(dy) }));
  }
});

svg.addEventListener("pointerup", (evt) => {
  if (!drag) return;
  const d = drag;
  drag = null;
  if (d.kind === "band" && d.moved) {
    const p = svgPoint(evt);
    const x0 = Math.min(p.x, d.start.x), x1 = Math.max(p.x, d.start.x), y0 = Math.min(p.y, d.start.y), y1 = Math.max(p.y, d.start.y);
    const hits = state.spec.elements.filter((el) => {
      const b = measuredBox(el.id);
      return b && b.x >= x0 && b.y >= y0 && b.x + b.w <= x1 && b.y + b.h <= y1;
    }).map((el) => el.id);
    select(hits, evt.shiftKey);
    renderSelection();
    return;
  }
  if (d.moved && d.kind !== "band") {
    markDirty();
    renderList();
    renderInspector();
    schedulePreview();
  }
});

stage.addEventListener("wheel", (evt) => {
  if (!evt.ctrlKey) return;
  evt.preventDefault();
  setZoom(state.zoom * (evt.deltaY < 0 ? 1.15 : 1 / 1.15));
}, { passive: false });

function addElement(type) {
  const { w, h: ht } = pageSize();
  const el = { id: newId(), ...clone(DEFAULTS[type]) };
  const g = geometry({ ...el, x_mm: 0, y_mm: 0 });
  el.x_mm = snapValue(Math.max(0, (w - g.w) / 2));
  el.y_mm = snapValue(Math.max(0, (ht - g.h) / 2));
  if (type === "box") { el.width_mm = Math.min(30, w - 4); el.height_mm = Math.min(15, ht - 4); }
  edit(null, () => { state.spec.elements.push(el); state.selection = [el.id]; }, { inspector: true });
  log(`Added a ${KIND[type].toLowerCase()} element`);
}

function removeSelected() {
  if (!state.selection.length) return;
  const n = state.selection.length;
  edit(null, () => {
    state.spec.elements = state.spec.elements.filter((e) => !state.selection.includes(e.id));
    state.selection = [];
  }, { inspector: true });
  log(`Deleted ${n} element${n > 1 ? "s" : ""}`);
}
function duplicateSelected() {
  const copies = selected().map((e) => ({ ...clone(e), id: newId(), x_mm: round3(num(e.x_mm) + 2), y_mm: round3(num(e.y_mm) + 2) }));
  if (!copies.length) return;
  edit(null, () => { state.spec.elements.push(...copies); state.selection = copies.map((c) => c.id); }, { inspector: true });
}
function moveInStack(delta) {
  const sel = selected();
  if (sel.length !== 1) return;
  const list = state.spec.elements, i = list.indexOf(sel[0]), j = i + delta;
  if (j < 0 || j >= list.length) return;
  edit(null, () => { [list[i], list[j]] = [list[j], list[i]]; });
}
function nudge(dx, dy) {
  if (!state.selection.length) return;
  edit("nudge", () => {
    for (const el of selected()) { el.x_mm = round3(num(el.x_mm) + dx); el.y_mm = round3(num(el.y_mm) + dy); }
  });
  renderInspectorValues();
}

// ---- element list ---------------------------------------------------------------------------

function summary(el) {
  switch (el.type) {
    case "text": return String(el.text ?? "");
    case "barcode": return String(el.data ?? "") + (el.symbology === "ean13" ? "  (EAN-13)" : "");
    case "qrcode": return String(el.data ?? "");
    case "box": return `${num(el.width_mm, 10)} × ${num(el.height_mm, 10)} mm`;
    case "line": return `${num(el.length_mm, 10)} mm ${el.orientation === "vertical" ? "vertical" : "horizontal"}`;
    default: return "";
  }
}

function renderList() {
  const list = $("#element-list");
  list.textContent = "";
  const els = state.spec.elements || [];
  $("#element-count").textContent = els.length;
  if (!els.length) list.append(h("li", { class: "empty", text: "No elements yet: add one above." }));
  els.slice().reverse().forEach((el) => {
    const text = summary(el);
    const li = h("li", { class: state.selection.includes(el.id) ? "selected" : "", "data-id": el.id, title: text },
      h("span", { class: "kind", text: KIND[el.type] || el.type }),
      h("span", { class: "what" + (placeholders(text).length ? " bound" : ""), text: text || "—" }));
    li.addEventListener("click", (evt) => select([el.id], evt.shiftKey || evt.ctrlKey));
    list.append(li);
  });
  const one = state.selection.length === 1;
  $("#btn-up").disabled = !one; $("#btn-down").disabled = !one;
  $("#btn-dup").disabled = !state.selection.length; $("#btn-del").disabled = !state.selection.length;
}

// ---- inspector: forms -----------------------------------------------------------------------

function section(title, hint, ...content) {
  return h("div", { class: "section" }, h("h3", {}, title, hint ? h("span", { class: "hint", text: hint }) : null), h("div", { class: "body" }, ...content));
}

// A labelled input bound to a getter and setter.
function field(label, opts) {
  const { get, set, type = "text", unit, options, key, step, min, max, placeholder, id, rows, list } = opts;
  let input;
  const commit = (v) => set(v);
  if (options) {
    input = h("select", { id }, options.map(([v, t]) => h("option", { value: v, text: t })));
    input.value = String(get() ?? "");
    // A field the project leaves out shows the value the printer takes for it: the first one.
    if (input.selectedIndex < 0) input.selectedIndex = 0;
    input.addEventListener("change", () => commit(input.value));
  } else if (type === "textarea") {
    input = h("textarea", { id, rows: rows || 2, placeholder });
    input.value = get() ?? "";
    input.addEventListener("input", () => commit(input.value));
  } else if (type === "checkbox") {
    input = h("input", { type: "checkbox", id });
    input.checked = !!get();
    input.addEventListener("change", () => commit(input.checked));
    return [h("label", { text: "" }), h("label", { class: "checkline" }, input, label)];
  } else {
    input = h("input", { type: type === "number" ? "number" : "text", id, step, min, max, placeholder, list, autocomplete: "off", spellcheck: "false" });
    const v = get();
    input.value = v === null || v === undefined ? "" : v;
    input.addEventListener("input", () => {
      if (type === "number") {
        if (input.value === "") return commit(null);
        const n = Number(input.value);
        input.classList.toggle("invalid", !Number.isFinite(n));
        if (Number.isFinite(n)) commit(n);
      } else commit(input.value);
    });
  }
  if (key) input.dataset.key = key;
  const control = unit ? h("div", { class: "unit", "data-unit": unit }, input) : input;
  return [h("label", { for: id || null, text: label }), control];
}

// Inserts "{{name}}" into a text input at the caret.
function insertField(input, name) {
  const ph = `{{${name}}}`;
  const start = input.selectionStart ?? input.value.length, end = input.selectionEnd ?? start;
  input.value = input.value.slice(0, start) + ph + input.value.slice(end);
  input.setSelectionRange(start + ph.length, start + ph.length);
  input.dispatchEvent(new Event("input"));
  input.focus();
}

function knownFields() {
  const out = [];
  const seen = new Set();
  const add = (name, src) => { if (name && !seen.has(name)) { seen.add(name); out.push([name, src]); } };
  for (const t of state.plc.tags) add(t.name, state.plc.connection.plc_type === "hmi" ? "hmi" : "plc");
  for (const n of batchColumns()) add(n, "batch");
  return out;
}

function fieldChips(input) {
  const fields = knownFields();
  if (!fields.length) return h("p", { class: "note", text: "Fields: write {{name}} to fill a value in from a PLC tag, a studio tag or a batch row." });
  return h("div", { class: "chips" }, fields.map(([name, src]) =>
    h("button", { class: "chip src-" + src, title: `Insert {{${name}}} (${src === "batch" ? "batch column" : src === "hmi" ? "studio tag" : "PLC tag"})`, onclick: () => insertField(input, name), text: name })));
}

function elementForm(el) {
  const upd = (k, opts = {}) => (v) => edit(el.id + ":" + k, () => { el[k] = v; }, opts);
  const f = (label, k, extra = {}) => field(label, { get: () => el[k], set: upd(k, extra.opts), key: k, ...extra });
  const rot = [["0", "0°"], ["90", "90°"], ["180", "180°"], ["270", "270°"]];
  const rotField = f("Rotation", "rotation", { options: rot, get: () => String(((Math.trunc(num(el.rotation)) % 360) + 360) % 360), set: (v) => edit(el.id + ":rotation", () => { el.rotation = Number(v); }) });
  const pos = [...f("X", "x_mm", { type: "number", unit: "mm", step: 0.5, id: "prop-x" }), ...f("Y", "y_mm", { type: "number", unit: "mm", step: 0.5, id: "prop-y" })];
  let body = [];
  if (el.type === "text") {
    const [lab, input] = f("Text", "text", { type: "textarea", rows: 2, id: "prop-text" });
    body = [lab, h("div", {}, input, fieldChips(input)),
      ...f("Font height", "font_size_mm", { type: "number", unit: "mm", step: 0.5, min: 0.5, id: "prop-font" }), ...rotField];
  } else if (el.type === "barcode") {
    const [lab, input] = f("Data", "data", { id: "prop-data" });
    body = [lab, h("div", {}, input, fieldChips(input)),
      ...f("Symbology", "symbology", { options: [["code128", "Code 128"], ["ean13", "EAN-13"]] }),
      ...f("Bar height", "height_mm", { type: "number", unit: "mm", step: 1, min: 1 }),
      ...f("Module", "module_mm", { type: "number", unit: "mm", step: 0.01, min: 0.05 }),
      ...f("Human readable", "human_readable", { type: "checkbox" }), ...rotField];
  } else if (el.type === "qrcode") {
    const [lab, input] = f("Data", "data", { id: "prop-data" });
    body = [lab, h("div", {}, input, fieldChips(input)),
      ...f("Cell size", "cell_size", { type: "number", unit: "dots", step: 1, min: 1, max: 10 }),
      ...f("Error level", "ecc", { get: () => String(el.ecc ?? "M").toUpperCase(), options: [["L", "L (7 %)"], ["M", "M (15 %)"], ["Q", "Q (25 %)"], ["H", "H (30 %)"]] }),
      ...rotField, h("p", { class: "note wide", text: "ZPL II prints QR codes unrotated; TSPL rotates them." })];
  } else if (el.type === "box") {
    body = [...f("Width", "width_mm", { type: "number", unit: "mm", step: 0.5, min: 0 }), ...f("Height", "height_mm", { type: "number", unit: "mm", step: 0.5, min: 0 }),
      ...f("Border", "thickness_mm", { type: "number", unit: "mm", step: 0.1, min: 0.1 })];
  } else if (el.type === "line") {
    body = [...f("Length", "length_mm", { type: "number", unit: "mm", step: 0.5, min: 0 }), ...f("Thickness", "thickness_mm", { type: "number", unit: "mm", step: 0.1, min: 0.1 }),
      ...f("Direction", "orientation", { options: [["horizontal", "Horizontal"], ["vertical", "Vertical"]], set: upd("orientation", { inspector: false }) })];
  }
  const g = geometry(el);
  return [
    section(`${KIND[el.type] === "Code" ? "Barcode" : KIND[el.type]} element`, `${g.w.toFixed(1)} × ${g.h.toFixed(1)} mm`,
      h("div", { class: "form" }, ...pos, ...body),
      h("div", { class: "row-actions" },
        h("button", { class: "secondary", onclick: duplicateSelected, text: "Duplicate" }),
        h("button", { class: "secondary", onclick: removeSelected, text: "Delete" }))),
  ];
}

function alignSelected(how) {
  const sel = selected();
  if (sel.length < 2) return;
  const boxes = sel.map((e) => ({ e, b: measuredBox(e.id) }));
  edit(null, () => {
    if (how === "left") { const x = Math.min(...boxes.map((o) => o.b.x)); boxes.forEach((o) => { o.e.x_mm = round3(num(o.e.x_mm) + x - o.b.x); }); }
    if (how === "top") { const y = Math.min(...boxes.map((o) => o.b.y)); boxes.forEach((o) => { o.e.y_mm = round3(num(o.e.y_mm) + y - o.b.y); }); }
    if (how === "center") {
      const c = (Math.min(...boxes.map((o) => o.b.x)) + Math.max(...boxes.map((o) => o.b.x + o.b.w))) / 2;
      boxes.forEach((o) => { o.e.x_mm = round3(num(o.e.x_mm) + c - (o.b.x + o.b.w / 2)); });
    }
  });
}

function labelForm() {
  const spec = state.spec;
  const upd = (k, inspector) => (v) => edit("label:" + k, () => { if (v === null || v === "") delete spec[k]; else spec[k] = v; }, { inspector });
  const f = (label, k, extra = {}) => field(label, { get: () => spec[k], set: upd(k, extra.inspector), ...extra });
  const presets = h("div", { class: "presets" }, LABEL_PRESETS.map(([w, ht]) =>
    h("button", { class: "mini", text: `${w}×${ht}`, onclick: () => { edit(null, () => { spec.width_mm = w; spec.height_mm = ht; }, { inspector: true }); fitZoom(); renderCanvas(); } })));
  return [
    section("Label", "page settings",
      h("div", { class: "form" },
        ...f("Width", "width_mm", { type: "number", unit: "mm", step: 1, min: 1, id: "label-width" }),
        ...f("Height", "height_mm", { type: "number", unit: "mm", step: 1, min: 1, id: "label-height" }),
        h("label", { text: "Sizes" }), presets,
        ...f("Resolution", "dpi", { options: [["203", "203 dpi (8 dots/mm)"], ["300", "300 dpi (12 dots/mm)"], ["600", "600 dpi (24 dots/mm)"]], set: (v) => edit("label:dpi", () => { spec.dpi = Number(v); }) }),
        ...f("Gap", "gap_mm", { type: "number", unit: "mm", step: 0.5, min: 0 }),
        ...f("Copies", "copies", { type: "number", step: 1, min: 1, id: "label-copies" }))),
    section("Printing", "optional",
      h("div", { class: "form" },
        ...f("Darkness", "darkness", { type: "number", step: 1, min: 0, max: 30, placeholder: "printer default" }),
        ...f("Speed", "speed", { type: "number", step: 1, min: 1, placeholder: "printer default" }),
        ...f("Media", "media_mode", { options: [["tear", "Tear off"], ["peel", "Peel off"], ["cutter", "Cutter"], ["rewind", "Rewind"]] }),
        ...f("Feed offset", "feed_offset_mm", { type: "number", unit: "mm", step: 0.5 })),
      h("p", { class: "note", text: "Darkness runs 0–30 on ZPL printers and 0–15 on TSC printers." })),
    section("Elements", null,
      h("p", { class: "note", text: "Add elements from the tool box, drag them on the label and pick one to edit it. Arrow keys move the selection (Shift: ×10), Del removes it." })),
  ];
}

function renderDesignPage() {
  const page = $("#page-design");
  page.textContent = "";
  const sel = selected();
  if (sel.length === 1) page.append(...elementForm(sel[0]));
  else if (sel.length > 1) {
    page.append(section(`${sel.length} elements`, null,
      h("div", { class: "row-actions" },
        h("button", { class: "secondary", text: "Align left", onclick: () => alignSelected("left") }),
        h("button", { class: "secondary", text: "Align top", onclick: () => alignSelected("top") }),
        h("button", { class: "secondary", text: "Center", onclick: () => alignSelected("center") })),
      h("div", { class: "row-actions" },
        h("button", { class: "secondary", onclick: duplicateSelected, text: "Duplicate" }),
        h("button", { class: "secondary", onclick: removeSelected, text: "Delete" }))));
  } else page.append(...labelForm());
}

// Keeps the values of the open form current while the canvas changes them (drag, keys).
function renderInspectorValues() {
  const sel = selected();
  if (sel.length !== 1) return;
  for (const input of $$("#page-design [data-key]")) {
    if (document.activeElement === input) continue;
    const v = sel[0][input.dataset.key];
    if (input.type === "checkbox") input.checked = !!v;
    else input.value = v === null || v === undefined ? "" : v;
  }
}

// ---- inspector: printer -----------------------------------------------------------------------

function renderPrinterPage() {
  const page = $("#page-printer");
  page.textContent = "";
  const c = state.connection;
  const upd = (k, inspector = false) => (v) => edit("conn:" + k, () => { c[k] = v; }, { inspector });
  const mode = field("Connection", {
    get: () => c.mode, id: "conn-mode",
    options: [["network", "Network (raw TCP port)"], ["windows", "Windows print queue"]], set: upd("mode", true),
  });
  let rows;
  if (c.mode === "windows") {
    const names = (state.printers && state.printers.printers) || [];
    const available = state.printers ? state.printers.windows_available : null;
    const list = h("datalist", { id: "printer-names" }, names.map((n) => h("option", { value: n })));
    rows = [...field("Print queue", { get: () => c.printer_name, set: upd("printer_name"), id: "conn-queue", list: "printer-names", placeholder: "queue name" }), list,
      h("p", { class: "note wide" + (available === false ? " warn" : ""), text: available === false ? "Windows print queues are not available on this computer." : names.length ? `${names.length} print queues found.` : "" })];
  } else {
    rows = [...field("Printer address", { get: () => c.host, set: upd("host"), id: "conn-host", placeholder: "IP address or host name" }),
      ...field("Port", { get: () => c.port, set: upd("port"), type: "number", id: "conn-port", placeholder: "9100", step: 1, min: 1, max: 65535 })];
  }
  const test = state.printerTest;
  page.append(
    section("Printer", null,
      h("div", { class: "form" },
        ...field("Language", { get: () => state.printerType, id: "printer-type-2", options: [["zebra", "Zebra (ZPL II)"], ["honeywell_zpl", "Honeywell (ZPL II)"], ["tsc", "TSC (TSPL)"]],
          set: (v) => edit("ptype", () => { state.printerType = v; }) }),
        ...mode, ...rows),
      h("div", { class: "row-actions" },
        h("button", { class: "secondary", id: "btn-test-printer", text: "Test connection", onclick: testPrinter }),
        test ? h("span", { class: "state " + (test.ok ? "ok" : test.busy ? "busy" : "err"), text: test.text }) : null)),
    section("Print", null,
      h("div", { class: "row-actions" },
        h("button", { class: "primary", text: "Print label", onclick: printOne }),
        h("button", { class: "secondary", text: "Print batch…", onclick: () => showDock("batch") })),
      h("p", { class: "note", text: "Print sends the label as it stands: fields without a value print as written. A batch fills the fields from each row." })));
}

function connectionBody() {
  const c = state.connection;
  return c.mode === "windows"
    ? { mode: "windows", host: null, port: null, printer_name: c.printer_name || null }
    : { mode: "network", host: c.host || null, port: c.port ? Number(c.port) : null, printer_name: null };
}

async function testPrinter() {
  state.printerTest = { busy: true, text: "Testing…" };
  renderPrinterPage();
  try {
    await api("POST", "/api/test-connection", connectionBody());
    state.printerTest = { ok: true, text: "Printer reachable" };
    log("Printer connection test passed", "ok");
  } catch (e) {
    state.printerTest = { ok: false, text: e.message };
    log("Printer connection test failed: " + e.message, "err");
  }
  renderPrinterPage();
}

async function printOne() {
  const btn = $("#btn-print");
  btn.disabled = true;
  try {
    await api("POST", "/api/print", { printer_type: state.printerType, spec: specBody(), connection: connectionBody() });
    log(`Printed one label to ${$("#printer-target").textContent.slice(2)}`, "ok");
    toast("Label sent to the printer", "ok");
  } catch (e) {
    fail("Print failed", e);
  } finally {
    btn.disabled = false;
  }
}

// ---- inspector: PLC -----------------------------------------------------------------------

function plcConnectionBody() {
  const c = state.plc.connection;
  return {
    plc_type: c.plc_type,
    host: c.plc_type === "hmi" ? (c.host || "hmi") : (c.host || ""),
    port: c.port === null || c.port === "" || c.port === undefined ? null : Number(c.port),
    rack: c.plc_type === "siemens" ? num(c.rack, 0) : null,
    slot: c.plc_type === "siemens" ? num(c.slot, 1) : null,
    plc_series: c.plc_type === "mitsubishi" ? (c.plc_series || "Q") : null,
  };
}
function tagsBody() { return state.plc.tags.filter((t) => t.name && t.address).map((t) => ({ name: t.name, address: t.address, data_type: t.data_type || "int" })); }

function renderPlcPage() {
  const page = $("#page-plc");
  page.textContent = "";
  const plc = state.plc, c = plc.connection;
  const upd = (obj, k, inspector = false) => (v) => edit("plc:" + k, () => { obj[k] = v; }, { inspector });
  const hmi = c.plc_type === "hmi";
  const connRows = [
    ...field("PLC", { get: () => c.plc_type, id: "plc-type", options: PLC_TYPES, set: upd(c, "plc_type", true) }),
  ];
  if (!hmi) {
    connRows.push(...field("Address", { get: () => c.host, set: upd(c, "host"), id: "plc-host", placeholder: "PLC IP address" }),
      ...field("Port", { get: () => c.port, set: upd(c, "port"), type: "number", id: "plc-port", placeholder: String(PLC_PORTS[c.plc_type]) }));
    if (c.plc_type === "siemens")
      connRows.push(h("label", { text: "Rack / slot" }), h("div", { class: "pair" },
        field("", { get: () => c.rack, set: upd(c, "rack"), type: "number", step: 1, min: 0 })[1],
        field("", { get: () => c.slot, set: upd(c, "slot"), type: "number", step: 1, min: 0 })[1]));
    if (c.plc_type === "mitsubishi")
      connRows.push(...field("Series", { get: () => c.plc_series, set: upd(c, "plc_series"), options: [["Q", "Q / L series"], ["iQ-R", "iQ-R series"], ["FX5", "iQ-F (FX5)"]] }));
  } else {
    connRows.push(h("p", { class: "note wide", text: "The tags of the project open in Velquor Studio, read through the studio's label bridge. Pick them on the Studio page." }));
  }
  const t = state.plcTest;
  const live = !!state.monitor.id;
  const mstat = state.monitor.status;
  const tagRows = plc.tags.map((tag, i) => {
    const value = mstat && mstat.values && tag.name in mstat.values ? mstat.values[tag.name] : state.readValues[tag.name];
    const error = mstat && mstat.errors && tag.name in mstat.errors ? mstat.errors[tag.name] : state.readErrors[tag.name];
    const cell = (k, ph) => h("td", {}, h("input", { value: tag[k] ?? "", placeholder: ph, "data-tag": i, "data-field": k, spellcheck: "false",
      oninput: (e) => edit(`plctag:${i}:${k}`, () => { tag[k] = e.target.value; }) }));
    return h("tr", {},
      cell("name", "field"), cell("address", hmi ? "studio tag" : "address"),
      h("td", {}, h("select", { onchange: (e) => edit(`plctag:${i}:dt`, () => { tag.data_type = e.target.value; }) },
        DATA_TYPES.map((d) => h("option", { value: d, text: d, selected: (tag.data_type || "int") === d ? "selected" : null })))),
      h("td", { class: "val" + (error ? " err" : ""), title: error || (value !== undefined ? String(value) : ""), text: error ? "error" : value === undefined ? "" : String(value) }),
      h("td", { class: "x" }, h("button", { class: "x", title: "Remove", text: "×", onclick: () => edit(null, () => { plc.tags.splice(i, 1); }, { inspector: true }) })));
  });
  const w = state.watch.status;
  page.append(
    section("Connection", null,
      h("div", { class: "form" }, ...connRows),
      h("div", { class: "row-actions" },
        h("button", { class: "secondary", id: "btn-test-plc", text: "Test connection", onclick: testPlc }),
        t ? h("span", { class: "state " + (t.ok ? "ok" : t.busy ? "busy" : "err"), text: t.text }) : null)),
    section("Data tags", "fill fields of the same name",
      plc.tags.length ? h("table", { class: "grid", id: "plc-tags" },
        h("thead", {}, h("tr", {}, h("th", { text: "Field" }), h("th", { text: "Address" }), h("th", { text: "Type" }), h("th", { text: "Value" }), h("th", {}))),
        h("tbody", {}, tagRows)) : h("p", { class: "note", text: "No data tags: a tag's value fills the label's {{field}} of the tag's name." }),
      h("div", { class: "row-actions" },
        h("button", { class: "secondary", id: "btn-add-tag", text: "+ Tag", onclick: () => edit(null, () => { plc.tags.push({ name: "", address: "", data_type: "int" }); }, { inspector: true }) }),
        h("button", { class: "secondary", text: "Read now", onclick: readTags, disabled: !plc.tags.length }),
        h("button", { class: "secondary", id: "btn-live", text: live ? "Stop live values" : "Live values", onclick: live ? stopMonitor : startMonitor, disabled: !plc.tags.length && !live })),
      mstat && mstat.last_error ? h("p", { class: "note err", text: mstat.last_error }) : null),
    section("Print on trigger", null,
      h("div", { class: "form" },
        ...field("Save with project", { type: "checkbox", get: () => plc.enabled, set: upd(plc, "enabled"), id: "plc-enabled" }),
        ...field("Trigger", { get: () => plc.trigger.address, set: upd(plc.trigger, "address"), id: "trigger-address", placeholder: hmi ? "studio tag" : "address of a BOOL" }),
        ...field("Trigger type", { get: () => plc.trigger.data_type, set: upd(plc.trigger, "data_type"), options: DATA_TYPES.map((d) => [d, d]) }),
        ...field("Poll every", { get: () => plc.poll_ms, set: upd(plc, "poll_ms"), type: "number", unit: "ms", step: 50, min: 100 }),
        ...field("Command lines", { type: "textarea", rows: 2, get: () => plc.string_tags.join("\n"), placeholder: "PLC string addresses, one a line",
          set: (v) => edit("plc:string_tags", () => { plc.string_tags = v.split(/\r?\n/).map((x) => x.trim()).filter(Boolean); }) })),
      h("p", { class: "note", text: "A label prints on every rising edge of the trigger. Command lines receive the printed commands line by line." }),
      h("div", { class: "row-actions" },
        state.watch.id ? h("button", { class: "secondary", id: "btn-watch", text: "Stop watch", onclick: stopWatch })
          : h("button", { class: "primary", id: "btn-watch", text: "Start watch", onclick: startWatch }),
        h("button", { class: "secondary", text: "Write lines now", onclick: writeLines, disabled: !plc.string_tags.length })),
      w ? h("dl", { class: "kv", id: "watch-status" },
        h("dt", { text: "State" }), h("dd", {}, h("span", { class: "state " + (w.running ? (w.last_error ? "err" : "ok") : ""), text: w.running ? (w.armed ? "armed, waiting for the trigger" : "triggered, waiting for the reset") : "stopped" })),
        h("dt", { text: "Labels printed" }), h("dd", { text: String(w.print_count) }),
        h("dt", { text: "Left to the studio" }), h("dd", { text: String(w.deferred_count) }),
        h("dt", { text: "Last print" }), h("dd", { text: w.last_trigger_time ? new Date(w.last_trigger_time).toLocaleString() : "—" }),
        h("dt", { text: "Last error" }), h("dd", { class: w.last_error ? "note err" : "", text: w.last_error || "—" })) : null));
}

async function testPlc() {
  state.plcTest = { busy: true, text: "Connecting…" };
  renderPlcPage();
  try {
    await api("POST", "/api/plc/test-connection", plcConnectionBody());
    state.plcTest = { ok: true, text: "PLC reachable" };
    log("PLC connection test passed", "ok");
  } catch (e) {
    state.plcTest = { ok: false, text: e.message };
    log("PLC connection test failed: " + e.message, "err");
  }
  renderPlcPage();
}

async function readTags() {
  try {
    const r = await api("POST", "/api/plc/read-tags", { plc: plcConnectionBody(), tags: tagsBody() });
    state.readValues = r.values; state.readErrors = r.errors;
    const bad = Object.keys(r.errors).length;
    log(`Read ${Object.keys(r.values).length} tags${bad ? `, ${bad} failed` : ""}`, bad ? "err" : "ok");
    for (const [k, v] of Object.entries(r.errors)) log(`${k}: ${v}`, "err");
  } catch (e) { fail("Reading tags failed", e); }
  renderPlcPage();
}

async function startMonitor() {
  try {
    const r = await api("POST", "/api/plc/monitor/start", { plc: plcConnectionBody(), tags: tagsBody(), poll_ms: 1000 });
    state.monitor.id = r.monitor_id;
    state.monitor.timer = setInterval(pollMonitor, 1000);
    log("Live values started");
    pollMonitor();
  } catch (e) { fail("Live values failed", e); }
  renderPlcPage();
}
async function pollMonitor() {
  if (!state.monitor.id) return;
  try {
    state.monitor.status = await api("GET", "/api/plc/monitor/status/" + enc(state.monitor.id));
    if (state.tab === "plc" && !$("#page-plc").contains(document.activeElement)) renderPlcPage();
  } catch (e) { /* shown by the link state */ }
}
async function stopMonitor() {
  const id = state.monitor.id;
  clearInterval(state.monitor.timer);
  state.monitor = { id: null, timer: null, status: null };
  if (id) { try { await api("POST", "/api/plc/monitor/stop", { monitor_id: id }); } catch (e) { /* gone with the program */ } }
  log("Live values stopped");
  renderPlcPage();
}

async function startWatch() {
  const plc = state.plc;
  if (!plc.trigger.address) { toast("Set the trigger tag's address first", "err"); return; }
  try {
    const r = await api("POST", "/api/plc/watch/start", {
      plc: plcConnectionBody(), trigger: { name: plc.trigger.name || "trigger", address: plc.trigger.address, data_type: plc.trigger.data_type || "bool" },
      tags: tagsBody(), printer_type: state.printerType, spec: specBody(), connection: connectionBody(),
      poll_ms: num(plc.poll_ms, 300), string_tags: plc.string_tags,
    });
    state.watch.id = r.watch_id;
    state.watch.timer = setInterval(pollWatch, 1000);
    log("Watch started: printing on the trigger " + plc.trigger.address, "ok");
    pollWatch();
  } catch (e) { fail("Starting the watch failed", e); }
  renderPlcPage();
}
async function pollWatch() {
  if (!state.watch.id) return;
  try {
    const before = state.watch.status;
    state.watch.status = await api("GET", "/api/plc/watch/status/" + enc(state.watch.id));
    const now = state.watch.status;
    if (before && now.print_count > before.print_count) log(`Watch printed label ${now.print_count}`, "ok");
    if (now.last_error && (!before || before.last_error !== now.last_error)) log("Watch: " + now.last_error, "err");
    if (state.tab === "plc" && !$("#page-plc").contains(document.activeElement)) renderPlcPage();
  } catch (e) { /* shown by the link state */ }
}
async function stopWatch() {
  const id = state.watch.id;
  clearInterval(state.watch.timer);
  const last = state.watch.status;
  state.watch = { id: null, timer: null, status: last ? { ...last, running: false } : null };
  if (id) { try { await api("POST", "/api/plc/watch/stop", { watch_id: id }); } catch (e) { /* gone with the program */ } }
  log("Watch stopped");
  renderPlcPage();
}

async function writeLines() {
  try {
    const preview = await api("POST", "/api/generate", { printer_type: state.printerType, spec: specBody() });
    const r = await api("POST", "/api/plc/write-lines", { plc: plcConnectionBody(), addresses: state.plc.string_tags, commands: preview.commands });
    log(`Wrote ${r.lines_written} of ${r.total_lines} command lines to the PLC`, r.lines_written < r.total_lines ? "err" : "ok");
  } catch (e) { fail("Writing command lines failed", e); }
}

// ---- inspector: studio ------------------------------------------------------------------------

function renderStudioPage() {
  const page = $("#page-studio");
  page.textContent = "";
  const st = state.studio, lp = state.studioLabel;
  let link;
  if (!st) link = h("span", { class: "state busy", text: "Asking the studio…" });
  else if (st.available) link = h("span", { class: "state ok", text: `Connected to ${st.project ? "project " + st.project : "the studio"}` });
  else if (st.error) link = h("span", { class: "state err", text: st.error });
  else link = h("span", { class: "state", text: "No Velquor Studio is running on this PC" });
  const filter = state.studioFilter.toLowerCase();
  const tags = st && st.tags ? st.tags.filter((t) => !filter || String(t.name).toLowerCase().includes(filter)) : [];
  const used = new Set(state.plc.connection.plc_type === "hmi" ? state.plc.tags.map((t) => t.address) : []);
  page.append(
    section("Studio link", null, link,
      h("div", { class: "row-actions" }, h("button", { class: "secondary", text: "Refresh", onclick: refreshStudio }))),
    section("Label in the studio", null,
      lp && lp.available
        ? h("dl", { class: "kv" },
          h("dt", { text: "Assigned" }), h("dd", { text: lp.assigned ? `yes: ${lp.name || "(unnamed)"}` : "no" }),
          h("dt", { text: "Printing" }), h("dd", { text: lp.running ? "running" : "not running" }),
          h("dt", { text: "Labels printed" }), h("dd", { text: String(lp.print_count ?? 0) }),
          h("dt", { text: "Last error" }), h("dd", { text: lp.last_error || "—" }))
        : h("p", { class: "note", text: "The studio can print this label by itself, without Vornel running: send the project to it." }),
      h("div", { class: "row-actions" },
        h("button", { class: "secondary", text: "Send project to studio", onclick: sendToStudio, disabled: !(st && st.available) }),
        h("button", { class: "secondary", text: "Remove from studio", onclick: removeFromStudio, disabled: !(lp && lp.assigned) }))),
    section("Studio tags", st && st.tags ? `${st.tags.length} tags` : null,
      h("input", { placeholder: "Filter tags", value: state.studioFilter, style: "width:100%;margin-bottom:6px",
        oninput: (e) => { state.studioFilter = e.target.value; renderStudioTagRows(); } }),
      h("div", { class: "taglist", id: "studio-tags" }),
      h("p", { class: "note", text: "Use a tag as a label field: it is read from the studio when the label prints." })));
  renderStudioTagRows(tags, used);
}

function renderStudioTagRows(tags, used) {
  const st = state.studio;
  const filter = state.studioFilter.toLowerCase();
  tags = tags || (st && st.tags ? st.tags.filter((t) => !filter || String(t.name).toLowerCase().includes(filter)) : []);
  used = used || new Set(state.plc.connection.plc_type === "hmi" ? state.plc.tags.map((t) => t.address) : []);
  const box = $("#studio-tags");
  if (!box) return;
  box.textContent = "";
  if (!tags.length) box.append(h("div", { class: "empty-state", text: st && st.available ? "No tags match." : "No studio tags to show." }));
  for (const t of tags.slice(0, 500)) {
    box.append(h("div", { class: "tagrow" },
      h("span", { class: "n", title: t.name, text: t.name }), h("span", { class: "t", text: t.data_type || "" }),
      h("span", { class: "v", text: t.value === undefined ? "" : String(t.value) }),
      h("button", { class: "mini", text: used.has(t.name) ? "in use" : "+ Field", disabled: used.has(t.name), onclick: () => useStudioTag(t) })));
  }
}

async function useStudioTag(t) {
  const plc = state.plc;
  if (plc.connection.plc_type !== "hmi") {
    if (plc.tags.length && (await confirmDialog("Use studio tags", "A label's data tags all come from one source. Replace the PLC tags by studio tags?", "Replace")) !== true) return;
    edit(null, () => { plc.connection.plc_type = "hmi"; plc.tags = plc.tags.filter(() => false); });
  }
  const type = { BOOL: "bool", INT: "int", SINT: "int", DINT: "dint", REAL: "float", LREAL: "float", STRING: "string" }[String(t.data_type).toUpperCase()] || "int";
  const field = t.name.replace(/[^\p{L}\p{N}_ .-]/gu, "_");
  edit(null, () => { plc.tags.push({ name: field, address: t.name, data_type: type }); }, { inspector: false });
  const sel = selected();
  if (sel.length === 1 && (sel[0].type === "text" || sel[0].type === "barcode" || sel[0].type === "qrcode")) {
    const k = sel[0].type === "text" ? "text" : "data";
    edit(null, () => { sel[0][k] = `{{${field}}}`; });
  }
  log(`Studio tag ${t.name} is now the field {{${field}}}`, "ok");
  renderStudioPage();
}

async function refreshStudio() {
  try {
    const [tags, label] = await Promise.all([api("GET", "/api/hmi/tags"), api("GET", "/api/hmi/label-project")]);
    state.studio = tags; state.studioLabel = label;
  } catch (e) {
    state.studio = { available: false, error: e.message, tags: [] };
  }
  if (state.tab === "studio") renderStudioPage();
}

async function askName(title, label, initial = "") {
  const input = h("input", { id: "ask-name", value: initial, autocomplete: "off" });
  setTimeout(() => input.focus(), 0);
  const ok = await modal({ title, body: h("div", { class: "field-line" }, h("label", { for: "ask-name", text: label }), input),
    buttons: [{ label: "Cancel", value: false }, { label: "OK", primary: true, value: true }] });
  return ok === true ? input.value.trim() : "";
}

async function sendToStudio() {
  const name = state.name || storedName(await askName("Send to the studio", "Name of the label in the studio"));
  if (!name) return;
  try {
    await api("POST", "/api/hmi/label-project", { name, project: projectBody() });
    log(`Sent ${name} to the studio`, "ok");
    toast("The studio now prints this label", "ok");
  } catch (e) { fail("Sending to the studio failed", e); }
  refreshStudio();
}
async function removeFromStudio() {
  try {
    await api("POST", "/api/hmi/label-project/remove");
    log("Removed the label from the studio", "ok");
  } catch (e) { fail("Removing from the studio failed", e); }
  refreshStudio();
}

// ---- inspector switching --------------------------------------------------------------------

function renderInspector() {
  if (state.tab === "design") renderDesignPage();
  else if (state.tab === "printer") renderPrinterPage();
  else if (state.tab === "plc") renderPlcPage();
  else if (state.tab === "studio") renderStudioPage();
}
// Draws a page again without taking away the field being typed in (nor where in it the caret is):
// an answer that arrives while someone types must not send the rest of the typing nowhere.
function redrawKeepingFocus(draw, pageSelector) {
  const active = document.activeElement;
  const id = active && active.id && $(pageSelector).contains(active) ? active.id : null;
  const caret = id && typeof active.selectionStart === "number" ? [active.selectionStart, active.selectionEnd] : null;
  draw();
  const again = id ? document.getElementById(id) : null;
  if (!again) return;
  again.focus();
  if (caret && typeof again.selectionStart === "number") again.setSelectionRange(caret[0], caret[1]);
}
function showTab(tab) {
  state.tab = tab;
  $$(".inspector .tab").forEach((b) => b.classList.toggle("active", b.dataset.tab === tab));
  $$(".tab-page").forEach((p) => p.classList.toggle("active", p.dataset.page === tab));
  if (tab === "printer" && !state.printers) api("GET", "/api/printers").then((r) => { state.printers = r; if (state.tab === "printer") redrawKeepingFocus(renderPrinterPage, "#page-printer"); }).catch(() => {});
  if (tab === "studio" && !state.studio) refreshStudio();
  renderInspector();
}
$$(".inspector .tab").forEach((b) => b.addEventListener("click", () => showTab(b.dataset.tab)));

// ---- dock: commands, batch, activity --------------------------------------------------------

function showDock(tab) {
  state.dockTab = tab;
  $$(".dock-tabs .tab").forEach((b) => b.classList.toggle("active", b.dataset.dock === tab));
  $$(".dock-page").forEach((p) => p.classList.toggle("active", p.dataset.dockPage === tab));
  if (tab === "batch") renderBatch();
}
$$(".dock-tabs .tab").forEach((b) => b.addEventListener("click", () => showDock(b.dataset.dock)));

// The label spec as the program receives it (designer-only keys stay: printers ignore them).
function specBody() { return clone(state.spec); }

function highlight(text) {
  const pre = $("#preview");
  pre.textContent = "";
  const zpl = state.printerType !== "tsc";
  for (const line of text.replace(/\r\n/g, "\n").replace(/\n$/, "").split("\n")) {
    const ln = h("span", { class: "ln" });
    const re = zpl ? /(\^[A-Z0-9@]{2}|~[A-Z]{2})|(\{\{[^}]*\}\})/g : /^([A-Z]+)|("[^"]*")|(\{\{[^}]*\}\})|(\b\d+(?:\.\d+)?\b)/g;
    let last = 0;
    for (const m of line.matchAll(re)) {
      if (m.index > last) ln.append(line.slice(last, m.index));
      let cls = "cmd";
      if (zpl) cls = m[2] ? "ph" : "cmd";
      else cls = m[1] ? "cmd" : m[2] ? (/\{\{/.test(m[2]) ? "str ph" : "str") : m[3] ? "ph" : "num";
      ln.append(h("span", { class: cls, text: m[0] }));
      last = m.index + m[0].length;
    }
    ln.append(line.slice(last) || (last === 0 ? " " : ""));
    pre.append(ln);
  }
}

let previewSeq = 0;
async function updatePreview() {
  const seq = ++previewSeq;
  const rowIndex = $("#preview-row").value;
  let spec = specBody();
  if (rowIndex !== "" && state.rows[rowIndex]) {
    const row = state.rows[rowIndex];
    spec.elements = spec.elements.map((e) => ({ ...e, text: fillText(e.text, row), data: fillText(e.data, row) }));
    spec.elements.forEach((e) => { if (e.text === undefined) delete e.text; if (e.data === undefined) delete e.data; });
  }
  try {
    const r = await api("POST", "/api/generate", { printer_type: state.printerType, spec });
    if (seq !== previewSeq) return;
    state.preview = { text: r.commands, error: "" };
    $("#preview-error").hidden = true;
    highlight(r.commands);
  } catch (e) {
    if (seq !== previewSeq) return;
    state.preview.error = e.message;
    $("#preview-error").hidden = false;
    $("#preview-error").textContent = "The printer commands cannot be made: " + e.message;
  }
}
const schedulePreview = debounce(updatePreview, 200);

function batchColumns() {
  const names = [];
  for (const el of state.spec.elements || []) for (const n of [...placeholders(el.text), ...placeholders(el.data)]) if (!names.includes(n)) names.push(n);
  for (const r of state.rows) for (const k of Object.keys(r)) if (!names.includes(k)) names.push(k);
  return names;
}

function renderBatch() {
  const page = $("#batch-page");
  page.textContent = "";
  const cols = batchColumns();
  $("#batch-count").textContent = state.rows.length;
  const sel = $("#preview-row");
  const current = sel.value;
  sel.textContent = "";
  sel.append(h("option", { value: "", text: "template" }));
  state.rows.forEach((_, i) => sel.append(h("option", { value: String(i), text: "row " + (i + 1) })));
  sel.value = current && state.rows[current] ? current : "";
  page.append(h("div", { class: "batch-tools" },
    h("button", { class: "secondary", id: "btn-add-row", text: "+ Row", onclick: () => { state.rows.push(Object.fromEntries(cols.map((c) => [c, ""]))); renderBatch(); } }),
    h("button", { class: "secondary", text: "Paste rows…", onclick: pasteRows }),
    h("button", { class: "secondary", text: "Clear", disabled: !state.rows.length, onclick: () => { state.rows = []; renderBatch(); schedulePreview(); } }),
    h("button", { class: "primary", id: "btn-print-batch", text: `Print ${state.rows.length} label${state.rows.length === 1 ? "" : "s"}`, disabled: !state.rows.length, onclick: printBatch }),
    h("span", { class: "note", text: cols.length ? "Columns are the label's {{fields}}." : "The label has no {{fields}} yet: write one into a text or a barcode." })));
  if (!state.rows.length) {
    page.append(h("div", { class: "empty-state", text: "No rows. Each row prints one label with its values filled in." }));
    return;
  }
  const table = h("table", { class: "grid" },
    h("thead", {}, h("tr", {}, h("th", { text: "#" }), cols.map((c) => h("th", { text: c })), h("th", {}))),
    h("tbody", {}, state.rows.map((row, i) => h("tr", {},
      h("td", { text: String(i + 1) }),
      cols.map((c) => h("td", {}, h("input", { value: row[c] ?? "", "data-row": i, "data-col": c, oninput: (e) => { row[c] = e.target.value; if ($("#preview-row").value === String(i)) { renderCanvas(); schedulePreview(); } } }))),
      h("td", { class: "x" }, h("button", { class: "x", text: "×", title: "Remove row", onclick: () => { state.rows.splice(i, 1); renderBatch(); schedulePreview(); } }))))));
  page.append(h("div", { class: "batch-table" }, table));
}

function pasteRows() {
  const cols = batchColumns();
  const area = h("textarea", { rows: 9, style: "width:100%", placeholder: (cols.length ? cols.join("\t") + "\n" : "") + "one label per line; values separated by tabs, commas or semicolons" });
  modal({
    title: "Paste batch rows",
    body: h("div", { class: "field-line" },
      h("p", { class: "note", text: "Paste from a spreadsheet. A first line that names the columns is taken as the header; otherwise the columns are " + (cols.join(", ") || "col1, col2, …") + "." }), area),
    buttons: [{ label: "Cancel" }, {
      label: "Add rows", primary: true, action: () => {
        const lines = area.value.split(/\r?\n/).filter((l) => l.trim());
        if (!lines.length) return true;
        const sep = lines[0].includes("\t") ? "\t" : lines[0].includes(";") ? ";" : ",";
        let header = cols;
        const first = lines[0].split(sep).map((x) => x.trim());
        if (first.length && first.every((x) => cols.includes(x))) { header = first; lines.shift(); }
        if (!header.length) header = first.map((_, i) => "col" + (i + 1));
        for (const l of lines) {
          const vals = l.split(sep);
          state.rows.push(Object.fromEntries(header.map((c, i) => [c, (vals[i] ?? "").trim()])));
        }
        renderBatch();
        log(`Added ${lines.length} batch rows`);
        return true;
      },
    }],
  });
  setTimeout(() => area.focus(), 0);
}

async function printBatch() {
  const btn = $("#btn-print-batch");
  if (btn) btn.disabled = true;
  try {
    const r = await api("POST", "/api/print-batch", { printer_type: state.printerType, spec: specBody(), connection: connectionBody(), rows: state.rows });
    log(`Printed a batch of ${r.printed} labels`, "ok");
    toast(`${r.printed} labels sent to the printer`, "ok");
  } catch (e) { fail("Batch print failed", e); }
  if (btn) btn.disabled = false;
}

$("#preview-row").addEventListener("change", () => { renderCanvas(); updatePreview(); });
$("#btn-copy").addEventListener("click", async () => {
  try { await navigator.clipboard.writeText(state.preview.text); toast("Commands copied"); } catch (e) { toast("The clipboard is not available here", "err"); }
});

// ---- dialogs --------------------------------------------------------------------------------

function modal({ title, body, buttons, wide }) {
  return new Promise((resolve) => {
    const root = $("#modal-root");
    const close = (v) => { backdrop.remove(); document.removeEventListener("keydown", onKey, true); resolve(v); };
    const footer = h("footer", {});
    for (const b of buttons) {
      footer.append(h("button", {
        class: (b.primary ? "primary" : b.danger ? "secondary" : "secondary") + (b.left ? " left" : ""), id: b.id, text: b.label,
        onclick: async () => { const r = b.action ? await b.action() : true; if (r !== false) close(b.value ?? r); },
      }));
    }
    const box = h("div", { class: "modal", role: "dialog", "aria-label": title, style: wide ? "width:680px" : null },
      h("header", { text: title }), h("div", { class: "content" }, body), footer);
    const backdrop = h("div", { class: "modal-backdrop" }, box);
    backdrop.addEventListener("mousedown", (e) => { if (e.target === backdrop) close(undefined); });
    const onKey = (e) => {
      if (e.key === "Escape") { e.stopPropagation(); close(undefined); }
      if (e.key === "Enter" && e.target.tagName !== "TEXTAREA") {
        const p = buttons.find((b) => b.primary);
        if (p) { e.preventDefault(); $$("footer .primary", box)[0].click(); }
      }
    };
    document.addEventListener("keydown", onKey, true);
    root.append(backdrop);
  });
}

function confirmDialog(title, text, okLabel = "OK", danger = false) {
  return modal({ title, body: h("p", { text }), buttons: [{ label: "Cancel", value: false }, { label: okLabel, primary: !danger, danger, value: true, id: "confirm-ok" }] });
}

async function discardChanges() {
  if (!state.dirty) return true;
  return (await confirmDialog("Unsaved changes", "The label has changes that are not saved. Discard them?", "Discard")) === true;
}

// ---- projects ---------------------------------------------------------------------------------

function projectBody() {
  const body = { printer_type: state.printerType, spec: specBody() };
  const c = connectionBody();
  if (c.host || c.printer_name) body.connection = c;
  if (state.plc.enabled) {
    body.plc = {
      connection: plcConnectionBody(),
      trigger: { name: state.plc.trigger.name || "trigger", address: state.plc.trigger.address || "", data_type: state.plc.trigger.data_type || "bool" },
      tags: tagsBody(), poll_ms: num(state.plc.poll_ms, 300), string_tags: state.plc.string_tags,
    };
  }
  return body;
}

function applyProject(name, p) {
  state.name = name;
  state.printerType = p.printer_type || "zebra";
  state.spec = p.spec && typeof p.spec === "object" ? p.spec : defaultSpec();
  if (!Array.isArray(state.spec.elements)) state.spec.elements = [];
  for (const el of state.spec.elements) if (!el.id) el.id = newId();
  const c = p.connection || {};
  state.connection = { mode: c.mode === "windows" ? "windows" : "network", host: c.host || "", port: c.port ?? 9100, printer_name: c.printer_name || "" };
  state.plc = defaultPlc();
  if (p.plc && typeof p.plc === "object") {
    const pc = p.plc.connection || {};
    state.plc.enabled = true;
    state.plc.connection = { ...state.plc.connection, ...pc };
    state.plc.trigger = { ...state.plc.trigger, ...(p.plc.trigger || {}) };
    state.plc.tags = Array.isArray(p.plc.tags) ? p.plc.tags.map((t) => ({ name: t.name || "", address: t.address || "", data_type: t.data_type || "int" })) : [];
    state.plc.poll_ms = p.plc.poll_ms ?? 300;
    state.plc.string_tags = Array.isArray(p.plc.string_tags) ? p.plc.string_tags : [];
  }
  state.selection = [];
  state.dirty = false;
  state.readValues = {}; state.readErrors = {};
  $("#preview-row").value = "";
  history.past = []; history.future = [];
  fitZoom();
  renderAll();
}

async function saveProject(name) {
  try {
    const saved = await api("POST", "/api/projects/" + enc(name), projectBody());
    state.name = storedName(name);
    state.dirty = false;
    renderHeader();
    log(`Saved project ${state.name} (${new Date(saved.last_modified).toLocaleTimeString()})`, "ok");
    toast(`Saved ${state.name}`, "ok");
    return true;
  } catch (e) {
    fail("Saving failed", e);
    return e.message;
  }
}

async function save() {
  if (!state.name) return saveAs();
  return saveProject(state.name);
}

async function saveAs() {
  let existing = [];
  try { existing = (await api("GET", "/api/projects")).projects.map((p) => p.name); } catch (e) { /* saved all the same */ }
  const input = h("input", { id: "save-name", value: state.name || "", placeholder: "for example Pallet label line 3", autocomplete: "off" });
  const hint = h("p", { class: "note" });
  const error = h("p", { class: "note err", hidden: true });
  const update = () => {
    const n = storedName(input.value);
    hint.className = "note";
    if (!input.value.trim()) hint.textContent = "Letters, digits, blanks, _ and - make the file name.";
    else if (!n) { hint.className = "note err"; hint.textContent = "The name needs at least one letter or digit."; }
    else if (existing.includes(n)) { hint.className = "note warn"; hint.textContent = `A project “${n}” exists: saving replaces it.`; }
    else hint.textContent = `Stored as Projects/${n}.json`;
  };
  input.addEventListener("input", update);
  update();
  setTimeout(() => { input.focus(); input.select(); }, 0);
  return modal({
    title: "Save label project",
    body: h("div", { class: "field-line" }, h("label", { for: "save-name", text: "Project name" }), input, hint, error),
    buttons: [{ label: "Cancel", value: false }, {
      label: "Save", primary: true, id: "save-ok", action: async () => {
        const name = input.value.trim();
        const n = storedName(name);
        if (!n) { input.focus(); return false; }
        // The existing project of that file name, chosen deliberately.
        const target = existing.includes(n) ? n : name;
        const r = await saveProject(target);
        if (r === true) return true;
        error.hidden = false; error.textContent = r;
        return false;
      },
    }],
  });
}

async function openDialog() {
  if (!(await discardChanges())) return;
  let projects;
  try { projects = (await api("GET", "/api/projects")).projects; } catch (e) { fail("Listing projects failed", e); return; }
  let chosen = null;
  const filter = h("input", { placeholder: "Filter", style: "width:100%;margin-bottom:8px", id: "open-filter" });
  const tbody = h("tbody", {});
  const fill = () => {
    tbody.textContent = "";
    const f = filter.value.toLowerCase();
    const shown = projects.filter((p) => p.name.toLowerCase().includes(f));
    if (!shown.length) tbody.append(h("tr", {}, h("td", { colspan: 3, class: "empty-state", text: projects.length ? "No project matches." : "No saved projects yet." })));
    for (const p of shown) {
      const tr = h("tr", { "data-name": p.name, class: chosen === p.name ? "chosen" : "" },
        h("td", {}, p.name, " ", p.has_plc ? h("span", { class: "plc", text: "PLC" }) : null),
        h("td", { text: p.last_modified ? new Date(p.last_modified).toLocaleString() : "—" }),
        h("td", {}, h("button", { class: "mini danger", title: "Delete this project", text: "Delete", onclick: async (e) => { e.stopPropagation(); if (await deleteProject(p.name)) { projects = projects.filter((q) => q.name !== p.name); fill(); } } })));
      tr.addEventListener("click", () => { chosen = p.name; fill(); });
      tr.addEventListener("dblclick", () => { chosen = p.name; $("#open-ok").click(); });
      tbody.append(tr);
    }
  };
  filter.addEventListener("input", fill);
  fill();
  setTimeout(() => filter.focus(), 0);
  await modal({
    title: "Open label project", wide: true,
    body: h("div", {}, filter, h("table", { class: "project-table" }, h("thead", {}, h("tr", {}, h("th", { text: "Name" }), h("th", { text: "Last saved" }), h("th", {}))), tbody)),
    buttons: [{ label: "Cancel" }, {
      label: "Open", primary: true, id: "open-ok", action: async () => {
        if (!chosen) return false;
        return openProject(chosen);
      },
    }],
  });
}

async function openProject(name) {
  try {
    const p = await api("GET", "/api/projects/" + enc(name));
    applyProject(name, p);
    log(`Opened project ${name}`, "ok");
    return true;
  } catch (e) { fail("Opening failed", e); return false; }
}

async function deleteProject(name) {
  if ((await confirmDialog("Delete project", `Delete the project “${name}” and its launcher? This cannot be undone.`, "Delete", true)) !== true) return false;
  try {
    await api("DELETE", "/api/projects/" + enc(name));
    log(`Deleted project ${name}`, "ok");
    if (state.name === name) { state.name = null; state.dirty = true; renderHeader(); }
    return true;
  } catch (e) { fail("Deleting failed", e); return false; }
}

async function newLabel() {
  if (!(await discardChanges())) return;
  applyProject(null, { printer_type: state.printerType, spec: defaultSpec() });
  state.name = null;
  log("New label");
}

// ---- keyboard -------------------------------------------------------------------------------

document.addEventListener("keydown", (e) => {
  if ($("#modal-root").children.length) return;
  const typing = /^(INPUT|TEXTAREA|SELECT)$/.test(document.activeElement.tagName);
  const mod = e.ctrlKey || e.metaKey;
  if (mod && e.key.toLowerCase() === "s") { e.preventDefault(); save(); return; }
  if (mod && e.key.toLowerCase() === "o") { e.preventDefault(); openDialog(); return; }
  if (mod && e.key.toLowerCase() === "p") { e.preventDefault(); printOne(); return; }
  if (typing) return;
  if (mod && e.key.toLowerCase() === "z") { e.preventDefault(); e.shiftKey ? redo() : undo(); return; }
  if (mod && e.key.toLowerCase() === "y") { e.preventDefault(); redo(); return; }
  if (mod && e.key.toLowerCase() === "d") { e.preventDefault(); duplicateSelected(); return; }
  if (mod && e.key.toLowerCase() === "a") { e.preventDefault(); select(state.spec.elements.map((x) => x.id)); return; }
  if (e.key === "Delete" || e.key === "Backspace") { e.preventDefault(); removeSelected(); return; }
  if (e.key === "Escape") { select([]); return; }
  const step = (e.shiftKey ? 10 : 1) * ($("#snap").checked ? num($("#grid-step").value, 0.5) : 0.1);
  const arrows = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
  if (arrows[e.key]) { e.preventDefault(); nudge(...arrows[e.key]); return; }
  if (mod) return;
  const keys = { t: "text", b: "barcode", q: "qrcode", r: "box", l: "line" };
  if (keys[e.key.toLowerCase()]) { addElement(keys[e.key.toLowerCase()]); return; }
  if (e.key === "+" || e.key === "=") setZoom(state.zoom * 1.2);
  if (e.key === "-") setZoom(state.zoom / 1.2);
  if (e.key === "0") { fitZoom(); renderCanvas(); }
});

// ---- page lifetime ----------------------------------------------------------------------------

// While the page is open it tells Vornel so; Vornel (in a browser) ends when the last page has gone.
async function heartbeat() {
  try {
    await api("POST", "/api/heartbeat");
    setLink(true);
  } catch (e) {
    setLink(false);
  }
}
function bye() {
  const headers = { [TOKEN_HEADER]: token };
  try {
    if (state.monitor.id) fetch("/api/plc/monitor/stop", { method: "POST", keepalive: true, headers: { ...headers, "Content-Type": "application/json" }, body: JSON.stringify({ monitor_id: state.monitor.id }) });
    fetch("/api/bye", { method: "POST", keepalive: true, headers });
  } catch (e) { /* the page is going anyway */ }
}
window.addEventListener("pagehide", bye);
document.addEventListener("visibilitychange", () => { if (document.visibilityState === "visible") heartbeat(); });

// ---- wiring -----------------------------------------------------------------------------------

function renderAll() {
  renderCanvas();
  renderList();
  renderInspector();
  renderHeader();
  renderBatch();
  schedulePreview();
}

$$(".tool").forEach((b) => b.addEventListener("click", () => addElement(b.dataset.add)));
$("#btn-new").addEventListener("click", newLabel);
$("#btn-open").addEventListener("click", openDialog);
$("#btn-save").addEventListener("click", save);
$("#btn-save-as").addEventListener("click", saveAs);
$("#btn-delete").addEventListener("click", async () => { if (state.name) await deleteProject(state.name); });
$("#btn-undo").addEventListener("click", undo);
$("#btn-redo").addEventListener("click", redo);
$("#btn-print").addEventListener("click", printOne);
$("#btn-up").addEventListener("click", () => moveInStack(1));
$("#btn-down").addEventListener("click", () => moveInStack(-1));
$("#btn-dup").addEventListener("click", duplicateSelected);
$("#btn-del").addEventListener("click", removeSelected);
$("#printer-type").addEventListener("change", (e) => edit("ptype", () => { state.printerType = e.target.value; }, { inspector: state.tab === "printer" }));
$("#zoom-in").addEventListener("click", () => setZoom(state.zoom * 1.2));
$("#zoom-out").addEventListener("click", () => setZoom(state.zoom / 1.2));
$("#zoom-fit").addEventListener("click", () => { fitZoom(); renderCanvas(); });
$("#show-grid").addEventListener("change", renderCanvas);
window.addEventListener("resize", debounce(() => { if (!state.fitted) { fitZoom(); renderCanvas(); } }, 150));
$("#zoom-in").addEventListener("click", () => { state.fitted = true; });
$("#zoom-out").addEventListener("click", () => { state.fitted = true; });

window.addEventListener("beforeunload", (e) => {
  // Only a browser asks; the web-view window closes the program at once either way.
  if (state.dirty && !navigator.webdriver) { e.preventDefault(); e.returnValue = ""; }
});

if (!token) $("#no-token").hidden = false;
fitZoom();
renderAll();
history.past = [];
renderHeader();
heartbeat();
setInterval(heartbeat, 15000);
log("Designer ready");
offerDraft();
window.vornel = { state, openProject, api, flushDraft, requestClose };
})();
