"use strict";
var screens = {};
var latestValues = {};
var tagIndex = {};
var redrawOnResize = [];
var ws = null;
// Timers started by the current screen's widgets; drawing another screen cancels them.
var screenTimers = [];

// Widget type to renderer: renderer(widget) returns one element positioned on the canvas,
// subscribes to every tag it shows and registers its timers with registerTimer.
var RENDERERS = {
  Indicator: renderIndicator,
  NumericDisplay: renderNumericDisplay,
  DateTimeEntryWidget: renderDateTimeEntry,
  Gauge: renderGauge,
  StaticLabel: renderStaticLabel,
  GridView: renderGridView,
  TrendChart: renderTrendChart,
  TankWidget: renderTankWidget,
  ValveWidget: renderValveWidget,
  MotorWidget: renderMotorWidget,
  PipeWidget: renderPipeWidget,
  PistonWidget: renderPistonWidget
};

function registerTimer(handle) {
  screenTimers.push(handle);
  return handle;
}

function cancelScreenTimers() {
  for (var i = 0; i < screenTimers.length; i++) {
    clearTimeout(screenTimers[i]);
    clearInterval(screenTimers[i]);
  }
  screenTimers = [];
}

function subscribe(tag, callback) {
  if (!tag) return;
  if (!Object.prototype.hasOwnProperty.call(tagIndex, tag)) tagIndex[tag] = [];
  tagIndex[tag].push(callback);
  if (Object.prototype.hasOwnProperty.call(latestValues, tag)) callback(latestValues[tag]);
}

function applyTagValue(tag, value) {
  latestValues[tag] = value;
  var callbacks = Object.prototype.hasOwnProperty.call(tagIndex, tag) ? tagIndex[tag] : [];
  for (var i = 0; i < callbacks.length; i++) callbacks[i](value);
}

function showEmpty(text) {
  var canvas = document.getElementById("canvas");
  while (canvas.firstChild) canvas.removeChild(canvas.firstChild);
  var empty = document.createElement("div");
  empty.id = "empty";
  empty.textContent = text;
  canvas.appendChild(empty);
}

function loadScreens() {
  fetch("/screens").then(function (response) {
    return response.json();
  }).then(function (data) {
    if (data === null || typeof data !== "object" || Array.isArray(data)) return;
    screens = data;
    var picker = document.getElementById("screenPicker");
    while (picker.firstChild) picker.removeChild(picker.firstChild);
    var ids = Object.keys(screens);
    if (ids.length === 0) {
      showEmpty("No exportable screens in this project yet.");
      return;
    }
    for (var i = 0; i < ids.length; i++) {
      var option = document.createElement("option");
      var screen = screens[ids[i]] || {};
      option.value = ids[i];
      option.textContent = screen.name ? String(screen.name) : "Screen " + ids[i];
      picker.appendChild(option);
    }
    picker.onchange = function () { selectScreen(picker.value); };
    selectScreen(ids[0]);
  }).catch(function () {
    // "Loading screens..." stays; the layouts are fetched only at page load.
  });
}

function selectScreen(id) {
  if (!Object.prototype.hasOwnProperty.call(screens, id)) return;
  renderScreen(screens[id]);
}

function renderScreen(screen) {
  var canvas = document.getElementById("canvas");
  while (canvas.firstChild) canvas.removeChild(canvas.firstChild);
  cancelScreenTimers();
  var width = Number(screen.canvas_width) || 800;
  var height = Number(screen.canvas_height) || 600;
  canvas.style.width = width + "px";
  canvas.style.height = height + "px";
  canvas.style.setProperty("background", screen.background_color ? String(screen.background_color) : "#ffffff");
  tagIndex = {};
  redrawOnResize = [];
  var widgets = Array.isArray(screen.widgets) ? screen.widgets : [];
  for (var i = 0; i < widgets.length; i++) {
    var widget = widgets[i];
    if (!widget || !Object.prototype.hasOwnProperty.call(RENDERERS, widget.type)) continue;
    var element = RENDERERS[widget.type](widget);
    if (!element) continue;
    var id = widget.widget_id;
    element.dataset.widgetId = (id === undefined || id === null || id === "") ? "w" + i : String(id);
    canvas.appendChild(element);
  }
  requestAnimationFrame(fitCanvas);
}

function fitCanvas() {
  var viewport = document.getElementById("viewport");
  var canvas = document.getElementById("canvas");
  var wrap = document.getElementById("canvasWrap");
  var availableWidth = viewport.clientWidth - 24;
  var availableHeight = viewport.clientHeight - 24;
  var width = parseFloat(canvas.style.width);
  var height = parseFloat(canvas.style.height);
  if (!width || !height) return;
  var scale = Math.min(availableWidth / width, availableHeight / height);
  if (!isFinite(scale) || scale <= 0) {
    requestAnimationFrame(fitCanvas);
    return;
  }
  canvas.style.transform = "scale(" + scale + ")";
  wrap.style.width = (width * scale) + "px";
  wrap.style.height = (height * scale) + "px";
  for (var i = 0; i < redrawOnResize.length; i++) redrawOnResize[i]();
}

function setStatus(connected) {
  var dot = document.getElementById("status");
  dot.className = connected ? "connected" : "";
  document.getElementById("statusLabel").textContent = connected ? "live" : "reconnecting...";
}

function connectWs() {
  var scheme = location.protocol === "https:" ? "wss" : "ws";
  var socket = new WebSocket(scheme + "://" + location.host + "/ws");
  ws = socket;
  socket.onopen = function () { setStatus(true); };
  socket.onclose = function () {
    setStatus(false);
    setTimeout(connectWs, 2000);
  };
  socket.onerror = function () { socket.close(); };
  socket.onmessage = function (event) {
    var message;
    try {
      message = JSON.parse(event.data);
    } catch (e) {
      return;
    }
    if (!message || typeof message !== "object") return;
    // A snapshot holds every tag; "updates" the latest value of each tag that changed since the
    // last message, so each appears once and their order does not matter.
    if (message.type === "snapshot" || message.type === "updates") {
      var tags = message.tags || {};
      var names = Object.keys(tags);
      for (var i = 0; i < names.length; i++) applyTagValue(names[i], tags[names[i]]);
    } else if (message.type === "update") {
      applyTagValue(message.tag, message.value);
    }
  };
}

// ---- Shared rules of the widget renderers ----

var SVG_NS = "http://www.w3.org/2000/svg";
var MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
var FONT_FALLBACKS = "Tahoma, Verdana, Arial, sans-serif";

function has(object, key) {
  return object !== null && typeof object === "object" && Object.prototype.hasOwnProperty.call(object, key);
}

// The key's value, or `fallback` when it is missing, null, an empty text, zero or false.
function keyOr(widget, key, fallback) {
  var v = has(widget, key) ? widget[key] : undefined;
  return (v === undefined || v === null || v === "" || v === 0 || v === false) ? fallback : v;
}

// The key's value, or `fallback` only when it is missing or null (0 is a value).
function keyOrNull(widget, key, fallback) {
  var v = has(widget, key) ? widget[key] : undefined;
  return (v === undefined || v === null) ? fallback : v;
}

// A number key; a value of another kind (a record edited by hand) takes the default too.
function numberKey(widget, key, fallback, zeroCounts) {
  var v = Number(zeroCounts ? keyOrNull(widget, key, fallback) : keyOr(widget, key, fallback));
  return isFinite(v) ? v : fallback;
}

function textKey(widget, key, fallback) {
  var v = keyOr(widget, key, fallback);
  return (typeof v === "string" || typeof v === "number") ? String(v) : fallback;
}

function listKey(widget, key) {
  return has(widget, key) && Array.isArray(widget[key]) ? widget[key] : [];
}

function flagOn(widget, key) { return !has(widget, key) || widget[key] !== false; }

function setStyle(el, name, value) {
  // setProperty drops a value that is not valid CSS: a colour from the record cannot inject rules.
  el.style.setProperty(name, value === undefined || value === null ? "" : String(value));
}

function cssFontFamily(name) {
  return "\"" + String(name).replace(/["\\\n\r]/g, "") + "\", " + FONT_FALLBACKS;
}

function baseStyle(widget) {
  return {
    position: "absolute",
    left: numberKey(widget, "x", 0) + "px",
    top: numberKey(widget, "y", 0) + "px",
    width: numberKey(widget, "w", 100) + "px",
    height: numberKey(widget, "h", 40) + "px",
    "font-family": cssFontFamily(textKey(widget, "font_family", "Tahoma")),
    "font-size": numberKey(widget, "font_size", 10) + "px",
    "font-weight": keyOr(widget, "font_bold", false) === true ? "bold" : "normal",
    "font-style": keyOr(widget, "font_italic", false) === true ? "italic" : "normal",
    color: textKey(widget, "text_color", "#1e2d4a")
  };
}

function rotationStyle(widget) {
  var degrees = numberKey(widget, "rotation", 0);
  return degrees ? { transform: "rotate(" + degrees + "deg)", "transform-origin": "center center" } : {};
}

function applyStyles(el, styles) {
  for (var name in styles) if (Object.prototype.hasOwnProperty.call(styles, name)) setStyle(el, name, styles[name]);
}

function element(tag, className, styles) {
  var el = document.createElement(tag);
  if (className) el.className = className;
  if (styles) applyStyles(el, styles);
  return el;
}

function widgetRoot(widget, styles) {
  var root = element("div", "hmi-widget", baseStyle(widget));
  if (styles) applyStyles(root, styles);
  return root;
}

function svgEl(name, attributes) {
  var el = document.createElementNS(SVG_NS, name);
  for (var key in attributes || {})
    if (Object.prototype.hasOwnProperty.call(attributes, key)) el.setAttribute(key, String(attributes[key]));
  return el;
}

function isTruthy(value) {
  if (typeof value === "string") {
    var t = value.toLowerCase();
    return t === "1" || t === "true" || t === "on";
  }
  if (value === true) return true;
  if (typeof value === "number") return value !== 0 && !isNaN(value);
  if (Array.isArray(value)) return value.length > 0;
  if (value !== null && typeof value === "object") return Object.keys(value).length > 0;
  return false;
}

// Plain script truth, for keys taken as a condition.
function scriptTruth(value) { return !!value; }

// The number at the start of the value's text, or null when there is none (or it is not finite).
function leadingNumber(value) {
  if (value === null || value === undefined || typeof value === "boolean") return null;
  if (typeof value === "object" && !Array.isArray(value)) return null;
  var n = typeof value === "number" ? value : parseFloat(String(value));
  return isFinite(n) ? n : null;
}

function formatNumeric(number, decimals, notation) {
  var d = Math.round(Number(decimals));
  if (!isFinite(d)) d = 2;
  d = Math.min(100, Math.max(0, d));  // beyond these the browser throws
  var n = Number(number);
  if (!isFinite(n)) return String(n);
  if (notation === "scientific") return n.toExponential(d).replace("e", "E");
  return n.toFixed(d);
}

// What a widget that shows one number shows while it has none, as the studio shows it.
var NO_VALUE_TEXT = "--";

// A value as the one number a widget shows: numbers as they are, true and false as 1 and 0, a
// text only when it holds one number whole; null for anything else (no value, a whole array, a
// text that is no number): the widget then shows NO_VALUE_TEXT, never a number it was not given.
function shownNumber(value) {
  if (typeof value === "number") return value;
  if (typeof value === "boolean") return value ? 1 : 0;
  if (typeof value !== "string") return null;
  var t = value.trim();
  if (!/^[+-]?(\d+\.?\d*(e[+-]?\d+)?|\.\d+(e[+-]?\d+)?|inf(inity)?|nan)$/i.test(t)) return null;
  var low = t.toLowerCase().replace(/^[+]/, "");
  if (/^-?inf(inity)?$/.test(low)) return low.charAt(0) === "-" ? -Infinity : Infinity;
  if (/^-?nan$/.test(low)) return NaN;
  return Number(t);
}

function isBlank(v) { return v === undefined || v === null || v === ""; }

function rangeBound(bound, open) {
  return isBlank(bound) ? open : leadingNumber(bound);
}

function rangeMatch(colorMap, value) {
  var n = leadingNumber(value);
  if (n === null || !Array.isArray(colorMap)) return null;
  for (var i = 0; i < colorMap.length; i++) {
    var entry = colorMap[i];
    if (entry === null || typeof entry !== "object") continue;
    var lo = rangeBound(entry.min, -Infinity);
    var hi = rangeBound(entry.max, Infinity);
    if (lo !== null && hi !== null && lo <= n && n <= hi) return entry;
  }
  return null;
}

// The value as a number when the whole of it is one (true as 1, false as 0), else null.
function wholeNumber(v) {
  if (typeof v === "boolean") return v ? 1 : 0;
  if (typeof v === "number") return v;
  if (typeof v !== "string" || v.trim() === "") return null;
  var n = Number(v);
  return isNaN(n) ? null : n;
}

function valueMatches(value, target) {
  if (isBlank(value) || isBlank(target)) return false;
  var a = wholeNumber(value);
  var b = wholeNumber(target);
  if (a !== null && b !== null) return a === b;
  return String(value) === String(target);
}

function exactMatch(list, value, resultKey, fallback) {
  if (!Array.isArray(list)) return fallback;
  for (var i = 0; i < list.length; i++) {
    var entry = list[i];
    if (entry === null || typeof entry !== "object") continue;
    if (valueMatches(value, entry.value)) return entry[resultKey];
  }
  return fallback;
}

function arcColor(colorMap, percentage) {
  var zones = [];
  var list = Array.isArray(colorMap) ? colorMap : [];
  for (var i = 0; i < list.length; i++) {
    var entry = list[i];
    var at = entry !== null && typeof entry === "object" ? leadingNumber(entry.value) : null;
    if (at !== null) zones.push({ at: at, color: entry.color ? String(entry.color) : "#00e676", order: i });
  }
  if (zones.length === 0) return "#00e676";
  zones.sort(function (p, q) { return p.at - q.at || p.order - q.order; });
  for (var j = 0; j < zones.length; j++) if (zones[j].at >= percentage) return zones[j].color;
  return zones[zones.length - 1].color;
}

function ellipsePoints(cx, cy, rx, ry, startDeg, endDeg, steps) {
  var n = Math.max(1, Math.round(steps) || 1);
  var points = [];
  for (var i = 0; i <= n; i++) {
    var a = (startDeg + (endDeg - startDeg) * i / n) * Math.PI / 180;
    points.push([cx + rx * Math.cos(a), cy + ry * Math.sin(a)]);
  }
  return points;
}

function polarPoint(cx, cy, r, deg) {
  var a = deg * Math.PI / 180;
  return [cx + r * Math.cos(a), cy - r * Math.sin(a)];
}

function arcPath(cx, cy, r, startDeg, endDeg) {
  var points = [];
  for (var i = 0; i <= 48; i++) points.push(polarPoint(cx, cy, r, startDeg + (endDeg - startDeg) * i / 48));
  return pointsToPathD(points, false);
}

function pointsToPathD(points, closed) {
  var parts = [];
  for (var i = 0; i < points.length; i++)
    parts.push((i ? "L" : "M") + points[i][0].toFixed(2) + "," + points[i][1].toFixed(2));
  if (closed) parts.push("Z");
  return parts.join(" ");
}

// The size to draw for: the laid-out size once placed, before that the record's or the fallback.
function drawSize(el, widget, fallbackW, fallbackH) {
  if (el.isConnected && el.offsetWidth > 0 && el.offsetHeight > 0) return [el.offsetWidth, el.offsetHeight];
  return [numberKey(widget, "w", fallbackW), numberKey(widget, "h", fallbackH)];
}

function pad2(n) { return (n < 10 ? "0" : "") + n; }

// Milliseconds of local wall-clock time since 1970, shown by the UTC fields so no zone shifts it.
function formatDateTime(value, mode, dateFormat, timeFormat) {
  var ms = typeof value === "number" ? value : (typeof value === "string" ? wholeNumber(value) : null);
  if (ms === null || !isFinite(ms)) return "";
  var t = new Date(ms);
  if (isNaN(t.getTime())) return "";
  var dd = pad2(t.getUTCDate()), mm = pad2(t.getUTCMonth() + 1), yyyy = String(t.getUTCFullYear());
  var date;
  if (dateFormat === "MM/DD/YYYY") date = mm + "/" + dd + "/" + yyyy;
  else if (dateFormat === "YYYY-MM-DD") date = yyyy + "-" + mm + "-" + dd;
  else if (dateFormat === "DD-MMM-YYYY") date = dd + "-" + MONTHS[t.getUTCMonth()] + "-" + yyyy;
  else if (dateFormat === "DD.MM.YYYY") date = dd + "." + mm + "." + yyyy;
  else date = dd + "/" + mm + "/" + yyyy;
  var hours = t.getUTCHours(), minutes = pad2(t.getUTCMinutes()), seconds = pad2(t.getUTCSeconds());
  var h12 = pad2(hours % 12 === 0 ? 12 : hours % 12), ap = hours < 12 ? "AM" : "PM";
  var time;
  if (timeFormat === "HH:MM") time = pad2(hours) + ":" + minutes;
  else if (timeFormat === "hh:MM:SS AP") time = h12 + ":" + minutes + ":" + seconds + " " + ap;
  else if (timeFormat === "hh:MM AP") time = h12 + ":" + minutes + " " + ap;
  else time = pad2(hours) + ":" + minutes + ":" + seconds;
  if (mode === "Time") return time;
  if (mode === "Date") return date;
  return date + " " + time;
}

function tagKey(widget, key) {
  var v = has(widget, key) ? widget[key] : "";
  return typeof v === "string" ? v : "";
}

// A tag's name as the page draws it: the server gives the escaped form of a name that holds a
// character that would draw it as another.
function shownTagName(widget) {
  return tagKey(widget, "tag_name_shown") || tagKey(widget, "tag_name");
}

// ---- Value displays ----

function renderIndicator(widget) {
  var root = widgetRoot(widget, { display: "flex", "flex-direction": "row", "align-items": "center",
    "justify-content": "space-between" });
  var label = element("span", "hmi-indicator-label", { flex: "1 1 auto", "min-width": "0", "white-space": "nowrap",
    overflow: "hidden", "text-overflow": "ellipsis" });
  label.textContent = textKey(widget, "label", "");
  var d = Math.max(4, numberKey(widget, "font_size", 9) * numberKey(widget, "lamp_ratio", 4));
  var shape = keyOr(widget, "lamp_shape", "Circle");
  var lamp = element("span", "hmi-lamp", { height: d + "px", "margin-left": "8px", "flex-shrink": "0",
    "box-shadow": "inset 0 0 0 2px rgba(0,0,0,0.25)" });
  if (shape === "Rectangle") applyStyles(lamp, { width: (1.6 * d) + "px", "border-radius": "3px" });
  else if (shape === "Triangle") applyStyles(lamp, { width: d + "px", "clip-path": "polygon(50% 0, 100% 100%, 0 100%)" });
  else applyStyles(lamp, { width: d + "px", "border-radius": "50%" });
  var on = textKey(widget, "color_on", "#00e676"), off = textKey(widget, "color_off", "#cccccc");
  setStyle(lamp, "background", off);
  subscribe(tagKey(widget, "tag_name"), function (v) { setStyle(lamp, "background", isTruthy(v) ? on : off); });
  root.appendChild(label);
  root.appendChild(lamp);
  return root;
}

function renderNumericDisplay(widget) {
  var panel = flagOn(widget, "background_enabled");
  var colorDefault = textKey(widget, "color_default", "#f8faff");
  var root = widgetRoot(widget, { display: "flex", "flex-direction": "column", "align-items": "center",
    "justify-content": "center", padding: "4px" });
  if (panel) applyStyles(root, { background: colorDefault, border: "1px solid #b0bcd4", "border-radius": "4px" });
  var decimals = numberKey(widget, "decimals", 2, true);
  var notation = has(widget, "notation") ? widget.notation : "";
  var number = element("div", "hmi-number", { "font-weight": flagOn(widget, "font_bold") ? "bold" : "normal" });
  number.textContent = NO_VALUE_TEXT;
  var units = element("div", "hmi-units", { "font-size": numberKey(widget, "font_size", 9) + "px" });
  units.textContent = textKey(widget, "units", "");
  if (!units.textContent) setStyle(units, "display", "none");
  root.appendChild(number);
  root.appendChild(units);
  subscribe(tagKey(widget, "tag_name"), function (v) {
    var n = shownNumber(v);
    number.textContent = n === null ? NO_VALUE_TEXT : formatNumeric(n, decimals, notation);
  });
  if (panel) {
    var blink = null;
    subscribe(tagKey(widget, "color_tag"), function (v) {
      if (blink !== null) clearInterval(blink);
      blink = null;
      var entry = rangeMatch(has(widget, "color_map") ? widget.color_map : null, v);
      var base = entry && entry.color ? String(entry.color) : colorDefault;
      setStyle(root, "background", base);
      if (entry && scriptTruth(entry.blink)) {
        var showingBase = true;
        blink = registerTimer(setInterval(function () {
          showingBase = !showingBase;
          setStyle(root, "background", showingBase ? base : colorDefault);
        }, 500));
      }
    });
  }
  return root;
}

function renderDateTimeEntry(widget) {
  var root = widgetRoot(widget, { display: "flex", "align-items": "center", "justify-content": "center",
    "white-space": "nowrap", overflow: "hidden", padding: "4px" });
  if (flagOn(widget, "background_enabled"))
    applyStyles(root, { background: textKey(widget, "bg_color", "#f8faff"), border: "1px solid #b0bcd4",
      "border-radius": "4px" });
  if (flagOn(widget, "font_bold")) setStyle(root, "font-weight", "bold");
  var h = numberKey(widget, "h", 50), w = numberKey(widget, "w", 200);
  var mode = has(widget, "mode") ? widget.mode : "";
  var dateFormat = has(widget, "date_format") ? widget.date_format : "DD/MM/YYYY";
  var timeFormat = has(widget, "time_format") ? widget.time_format : "HH:MM:SS";
  var text = element("span", "hmi-datetime");
  function show(t) {
    text.textContent = t;
    setStyle(root, "font-size", Math.max(8, Math.min(h * 0.55, (w - 12) / Math.max(1, t.length) * 1.7)) + "px");
  }
  show(NO_VALUE_TEXT);
  root.appendChild(text);
  subscribe(tagKey(widget, "tag_name"), function (v) {
    // A value that is no date shows the no-value look, never the last date kept.
    var t = formatDateTime(v, mode, dateFormat, timeFormat);
    show(t ? t : NO_VALUE_TEXT);
  });
  return root;
}

function renderStaticLabel(widget) {
  var h = has(widget, "text_align_h") ? widget.text_align_h : "";
  var v = has(widget, "text_align_v") ? widget.text_align_v : "";
  var root = widgetRoot(widget, { display: "flex", padding: "2px 4px",
    "justify-content": h === "Left" ? "flex-start" : h === "Right" ? "flex-end" : "center",
    "align-items": v === "Top" ? "flex-start" : v === "Bottom" ? "flex-end" : "center",
    "text-align": h === "Left" ? "left" : h === "Right" ? "right" : "center" });
  var text = element("span", "hmi-label-text");
  root.appendChild(text);
  var messages = has(widget, "message_enabled") && widget.message_enabled === true;
  var messageDefault = textKey(widget, "message_default", "");
  var general = tagKey(widget, "tag_name");
  var label = textKey(widget, "label", "");
  text.textContent = messages ? messageDefault : label;
  if (messages) {
    subscribe(tagKey(widget, "message_tag"), function (value) {
      var m = exactMatch(has(widget, "message_map") ? widget.message_map : null, value, "message", messageDefault);
      text.textContent = m === undefined || m === null ? "" : String(m);
    });
  } else if (general) {
    subscribe(general, function (value) { text.textContent = String(value); });
  }
  if (has(widget, "show_frame") && widget.show_frame === true) {
    var colorDefault = textKey(widget, "color_default", "#ffffff");
    applyStyles(root, { border: "1px solid #b0bcd4", "border-radius": "3px", background: colorDefault });
    subscribe(tagKey(widget, "color_tag"), function (value) {
      var c = exactMatch(has(widget, "color_map") ? widget.color_map : null, value, "color", colorDefault);
      setStyle(root, "background", c);
    });
  } else {
    applyStyles(root, { background: "transparent", border: "none" });
  }
  return root;
}

function renderGauge(widget) {
  var root = widgetRoot(widget);
  var svg = svgEl("svg", {});
  applyStyles(svg, { position: "absolute", left: "0", top: "0", width: "100%", height: "100%" });
  var textStyle = { position: "absolute", left: "0", right: "0", "text-align": "center", "pointer-events": "none",
    color: textKey(widget, "text_color", "#1e2d4a") };
  var label = element("div", "hmi-gauge-label", textStyle);
  var valueText = element("div", "hmi-gauge-value", textStyle);
  var units = element("div", "hmi-gauge-units", textStyle);
  label.textContent = textKey(widget, "label", "");
  units.textContent = textKey(widget, "units", "");
  setStyle(valueText, "font-weight", "bold");
  root.appendChild(svg);
  root.appendChild(label);
  root.appendChild(valueText);
  root.appendChild(units);
  var min = numberKey(widget, "tag_min", 0, true), max = numberKey(widget, "tag_max", 100, true);
  var lo = Math.min(min, max), hi = Math.max(min, max);
  var colorMap = has(widget, "color_map") ? widget.color_map : null;
  var reading = null;
  function draw() {
    var size = drawSize(root, widget, 160, 110);
    var W = size[0], H = size[1];
    var F = Math.max(7, numberKey(widget, "font_size", 9));
    var band = F + 6;
    var available = Math.max(10, H - 2 * band);
    var r = Math.min((W - 24) / 2, available);
    var cx = W / 2, cy = H - band;
    var at = reading === null ? 0 : reading;
    var ratio = max === min ? 0 : Math.min(1, Math.max(0, (at - min) / (max - min)));
    var end = 210 - 240 * ratio;
    while (svg.firstChild) svg.removeChild(svg.firstChild);
    svg.setAttribute("viewBox", "0 0 " + W + " " + H);
    svg.appendChild(svgEl("path", { class: "hmi-gauge-track", d: arcPath(cx, cy, r, 210, -30), fill: "none",
      stroke: "#dce8f0", "stroke-width": 10, "stroke-linecap": "round" }));
    svg.appendChild(svgEl("path", { class: "hmi-gauge-arc", d: arcPath(cx, cy, r, 210, end), fill: "none",
      stroke: arcColor(colorMap, ratio * 100), "stroke-width": 8, "stroke-linecap": "round" }));
    var tip = polarPoint(cx, cy, 0.75 * r, end);
    svg.appendChild(svgEl("line", { class: "hmi-gauge-needle", x1: cx, y1: cy, x2: tip[0], y2: tip[1],
      stroke: "#333344", "stroke-width": 2 }));
    svg.appendChild(svgEl("circle", { class: "hmi-gauge-hub", cx: cx, cy: cy, r: 4, fill: "#333344" }));
    applyStyles(label, { top: "2px", "font-size": F + "px" });
    applyStyles(valueText, { top: (cy - r / 2) + "px",
      "font-size": Math.round(Math.max(8, Math.min(2 * F, 0.22 * r))) + "px" });
    applyStyles(units, { top: (cy + 3) + "px", "font-size": F + "px" });
    valueText.textContent = reading === null ? NO_VALUE_TEXT : reading.toFixed(1);
  }
  draw();
  redrawOnResize.push(draw);
  subscribe(tagKey(widget, "tag_name"), function (v) {
    var n = shownNumber(v);
    // As the studio draws it: not-a-number at the top of the range.
    reading = n === null ? null : isNaN(n) ? hi : Math.min(hi, Math.max(lo, n));
    draw();
  });
  return root;
}

// ---- Process widgets ----

var MOTOR_STATES = { 0: "Stopped", 1: "Running", 2: "Fault" };

// A process widget's root: turned by its rotation, with an SVG filling it.
function processRoot(widget) {
  var root = widgetRoot(widget, rotationStyle(widget));
  var svg = svgEl("svg", {});
  applyStyles(svg, { position: "absolute", left: "0", top: "0", width: "100%", height: "100%", overflow: "visible" });
  root.appendChild(svg);
  return { root: root, svg: svg };
}

function clearSvg(svg, W, H) {
  while (svg.firstChild) svg.removeChild(svg.firstChild);
  svg.setAttribute("viewBox", "0 0 " + W + " " + H);
}

function svgText(text, attributes) {
  var el = svgEl("text", attributes);
  el.textContent = text;
  return el;
}

function labelBand(widget) { return Math.max(numberKey(widget, "font_size", 10) + 8, 20); }

function tankOutline(shape, x, y, bw, bh) {
  var cx = x + bw / 2;
  if (shape === "Horizontal Cylinder")
    return svgEl("rect", { x: x, y: y, width: bw, height: bh, rx: bh / 2, ry: bh / 2 });
  if (shape === "Cylinder") {
    var c = Math.min(0.18 * bw, 0.15 * bh);
    return svgEl("path", { d: pointsToPathD(ellipsePoints(cx, y + c, bw / 2, c, 180, 360, 24)
      .concat(ellipsePoints(cx, y + bh - c, bw / 2, c, 0, 180, 24)), true) });
  }
  if (shape === "Dome Top") {
    var d = 0.22 * bh;
    return svgEl("path", { d: pointsToPathD(ellipsePoints(cx, y + d, bw / 2, d, 180, 360, 24)
      .concat([[x + bw, y + bh], [x, y + bh]]), true) });
  }
  if (shape === "Conical Bottom") {
    var k = 0.32 * bh;
    return svgEl("path", { d: pointsToPathD([[x, y], [x + bw, y], [x + bw, y + bh - k], [cx, y + bh],
      [x, y + bh - k]], true) });
  }
  if (shape === "Rectangle") return svgEl("rect", { x: x, y: y, width: bw, height: bh });
  return svgEl("path", { d: pointsToPathD([[x, y], [x + bw, y], [x + bw, y + bh], [x, y + bh]], true) });
}

function renderTankWidget(widget) {
  var parts = processRoot(widget), root = parts.root, svg = parts.svg;
  var fontSize = numberKey(widget, "font_size", 10);
  var overlay = { position: "absolute", left: "0", right: "0", "text-align": "center", "pointer-events": "none" };
  var label = element("div", "hmi-tank-label", overlay);
  applyStyles(label, { top: "0", "font-size": fontSize + "px", color: textKey(widget, "text_color", "#1e2d4a") });
  label.textContent = textKey(widget, "label", "");
  var valueText = element("div", "hmi-tank-value", overlay);
  applyStyles(valueText, { "font-weight": "bold", "font-size": Math.max(8, fontSize) + "px" });
  root.appendChild(label);
  root.appendChild(valueText);
  var min = numberKey(widget, "tag_min", 0, true), max = numberKey(widget, "tag_max", 100, true);
  var lo = Math.min(min, max), hi = Math.max(min, max);
  var decimals = numberKey(widget, "decimals", 1, true);
  var units = textKey(widget, "units", "%");
  var shape = keyOr(widget, "tank_shape", "Rectangle");
  var id = keyOr(widget, "widget_id", "");
  var clipId = "tank-clip-" + String(id === "" ? Math.random().toString(36).slice(2) : id).replace(/[^\w-]/g, "_");
  var level = null, fill = null, body = null;
  function ratio() {
    var at = level === null ? 0 : level;
    return Math.min(1, Math.max(0, (at - min) / Math.max(hi - lo, 1e-9)));
  }
  function place() {
    var r = ratio();
    fill.setAttribute("y", body.y + body.bh - r * body.bh);
    fill.setAttribute("height", r * body.bh);
    valueText.textContent = level === null ? NO_VALUE_TEXT : formatNumeric(level, decimals, "") + units;
    setStyle(valueText, "color", r > 0.45 ? "#ffffff" : "#1e2d4a");
  }
  function draw() {
    var size = drawSize(root, widget, 120, 160), W = size[0], H = size[1];
    var band = labelBand(widget);
    body = { x: 8, y: band, bw: W - 16, bh: Math.max(0, H - band - 8) };
    clearSvg(svg, W, H);
    var clip = svgEl("clipPath", { id: clipId });
    clip.appendChild(tankOutline(shape, body.x, body.y, body.bw, body.bh));
    var defs = svgEl("defs", {});
    defs.appendChild(clip);
    svg.appendChild(defs);
    fill = svgEl("rect", { class: "hmi-tank-fill", x: body.x, width: body.bw, fill: textKey(widget, "fill_color", "#2ea8e8"),
      "clip-path": "url(#" + clipId + ")" });
    svg.appendChild(fill);
    var outline = tankOutline(shape, body.x, body.y, body.bw, body.bh);
    outline.setAttribute("class", "hmi-tank-outline");
    outline.setAttribute("fill", "none");
    outline.setAttribute("stroke", "#5577aa");
    outline.setAttribute("stroke-width", "2");
    svg.appendChild(outline);
    setStyle(valueText, "top", (body.y + body.bh / 2 - 8) + "px");
    place();
  }
  draw();
  redrawOnResize.push(draw);
  subscribe(tagKey(widget, "tag_name"), function (v) {
    var n = shownNumber(v);
    level = n === null ? null : isNaN(n) ? hi : Math.min(hi, Math.max(lo, n));
    place();  // the same element: its height eases to the new level
  });
  return root;
}

// Draws now and on every scale change, and again after each value of `tag_name` is taken.
function drawAndFollow(widget, draw, take) {
  draw();
  redrawOnResize.push(draw);
  subscribe(tagKey(widget, "tag_name"), function (v) {
    take(v);
    draw();
  });
}

function stateFrom(value) {
  var n = leadingNumber(value);
  return n !== null ? n : (scriptTruth(value) ? 1 : 0);
}

function renderValveWidget(widget) {
  var parts = processRoot(widget), root = parts.root, svg = parts.svg;
  var colors = { open: textKey(widget, "color_open", "#22a855"), closed: textKey(widget, "color_closed", "#c53030"),
    moving: textKey(widget, "color_moving", "#f59e0b") };
  var actuator = keyOr(widget, "valve_shape", "Bowtie") === "Electric Actuator";
  var state = 0;
  function line(x1, y1, x2, y2, stroke, width) {
    return svgEl("line", { x1: x1, y1: y1, x2: x2, y2: y2, stroke: stroke, "stroke-width": width });
  }
  function draw() {
    var size = drawSize(root, widget, 110, 100), W = size[0], H = size[1];
    var L = labelBand(widget);
    var color = state === 1 ? colors.open : state === 0 ? colors.closed : colors.moving;
    var paint = { fill: color, stroke: color, "stroke-width": 2 };
    clearSvg(svg, W, H);
    var group = svgEl("g", { class: "hmi-valve-state" + (state !== 0 && state !== 1 ? " hmi-pulse" : "") });
    function coloured(name, attributes) {
      for (var k in paint) attributes[k] = paint[k];
      group.appendChild(svgEl(name, attributes));
    }
    if (!actuator) {
      var cy = (H - L) * 0.42, b = Math.min((H - L) * 0.5, W * 0.4), stemTop = cy - b / 2 - 16;
      svg.appendChild(line(0, cy, 14, cy, "#8899bb", 4));
      svg.appendChild(line(W - 14, cy, W, cy, "#8899bb", 4));
      svg.appendChild(line(W / 2, cy, W / 2, stemTop, "#5577aa", 3));
      coloured("path", { d: pointsToPathD([[14, cy - b / 2], [14, cy + b / 2], [W / 2, cy]], true) });
      coloured("path", { d: pointsToPathD([[W - 14, cy - b / 2], [W - 14, cy + b / 2], [W / 2, cy]], true) });
      coloured("rect", { x: W / 2 - 12, y: stemTop - 10, width: 24, height: 10 });
      svg.appendChild(group);
      svg.appendChild(svgText(textKey(widget, "label", ""), { x: W / 2, y: H - L / 2, "text-anchor": "middle",
        "dominant-baseline": "middle", fill: textKey(widget, "text_color", "#1e2d4a"),
        "font-size": Math.max(7, numberKey(widget, "font_size", 10)) }));
      return;
    }
    var A = H - L, acy = 0.72 * A, bw = Math.min(0.34 * W, 0.6 * A), bh = 0.85 * bw, t = acy - bh / 2;
    svg.appendChild(line(0, acy, W / 2 - bw / 2, acy, "#8899bb", 4));
    svg.appendChild(line(W / 2 + bw / 2, acy, W, acy, "#8899bb", 4));
    svg.appendChild(line(W / 2, acy + bh / 2, W / 2, acy + bh / 2 + 10, "#8899bb", 4));
    svg.appendChild(svgEl("rect", { x: W / 2 - bw / 2, y: t, width: bw, height: bh, rx: 4, fill: "#9aa4b0",
      stroke: "#3d4550" }));
    var s = 0.8 * bw, yoke = 0.22 * bh, yokeTop = t - yoke;
    svg.appendChild(svgEl("rect", { x: W / 2 - 0.28 * s, y: yokeTop, width: 0.56 * s, height: yoke, fill: "#aab4c0",
      stroke: "#5c6672" }));
    var stackH = 0.42 * A, stackTop = yokeTop - stackH, r = 0.42 * s;
    coloured("rect", { x: W / 2 - s / 2, y: stackTop, width: s, height: stackH, rx: 3 });
    coloured("path", { d: pointsToPathD(ellipsePoints(W / 2, stackTop - 0.2 * r, r, 0.7 * r, 180, 360, 20), true) });
    svg.appendChild(group);
    svg.appendChild(svgText(textKey(widget, "label", ""), { x: W / 2, y: t + bh / 2, "text-anchor": "middle",
      "dominant-baseline": "middle", fill: "#1e2d4a", "font-weight": "bold", "font-size": Math.max(6, 0.28 * bh) }));
  }
  drawAndFollow(widget, draw, function (v) {
    state = stateFrom(v);
  });
  return root;
}

function renderMotorWidget(widget) {
  var parts = processRoot(widget), root = parts.root, svg = parts.svg;
  var colors = { 0: textKey(widget, "color_stopped", "#94a3b8"), 1: textKey(widget, "color_running", "#22a855"),
    2: textKey(widget, "color_fault", "#c53030") };
  var skid = keyOr(widget, "motor_shape", "Circular") === "Pump Skid";
  var state = 0;
  function draw() {
    var size = drawSize(root, widget, 100, 110), W = size[0], H = size[1];
    var L = labelBand(widget);
    var color = Object.prototype.hasOwnProperty.call(colors, state) ? colors[state] : colors[0];
    var fan = svgEl("g", { class: "hmi-motor-fan" + (state === 1 ? " hmi-spin" : "") });
    clearSvg(svg, W, H);
    if (!skid) {
      var r = Math.max(0, Math.min(W - 16, H - L - 10)) / 2, cx = W / 2, cy = (H - L) / 2;
      svg.appendChild(svgEl("circle", { class: "hmi-motor-body", cx: cx, cy: cy, r: r, fill: color, stroke: color,
        "stroke-width": 2 }));
      for (var a = 0; a < 360; a += 120) {
        var rad = a * Math.PI / 180;  // clockwise from pointing right, with y down
        fan.appendChild(svgEl("line", { x1: cx, y1: cy, x2: cx + 0.6 * r * Math.cos(rad), y2: cy + 0.6 * r * Math.sin(rad),
          stroke: "#ffffff", "stroke-width": 2 }));
      }
      svg.appendChild(fan);
      svg.appendChild(svgText(Object.prototype.hasOwnProperty.call(MOTOR_STATES, state) ? MOTOR_STATES[state] : "Stopped",
        { class: "hmi-motor-state", x: cx, y: cy + 0.6 * r, "text-anchor": "middle", fill: "#ffffff",
          "font-size": Math.max(7, Math.round(0.85 * numberKey(widget, "font_size", 9))) }));
      svg.appendChild(svgText(textKey(widget, "label", ""), { x: W / 2, y: H - L / 2, "text-anchor": "middle",
        "dominant-baseline": "middle", fill: textKey(widget, "text_color", "#1e2d4a"),
        "font-size": Math.max(7, numberKey(widget, "font_size", 10)) }));
      return;
    }
    var B = H - L, scy = 0.52 * B, mw = 0.44 * W, m = 0.55 * B, mx = 0.06 * W, my = scy - m / 2;
    var fr = 0.42 * m;
    svg.appendChild(svgEl("circle", { cx: mx, cy: scy, r: fr, fill: "#3a4048", stroke: "#2a2f36" }));
    for (var q = 0; q < 360; q += 90) {
      var qr = q * Math.PI / 180;
      fan.appendChild(svgEl("line", { x1: mx, y1: scy, x2: mx + 0.75 * fr * Math.cos(qr), y2: scy + 0.75 * fr * Math.sin(qr),
        stroke: "#9aa4b0", "stroke-width": 1.3 }));
    }
    svg.appendChild(fan);
    svg.appendChild(svgEl("rect", { class: "hmi-motor-body", x: mx, y: my, width: mw, height: m, rx: 4, fill: color,
      stroke: color }));
    var pw = 0.55 * mw, ph = 0.34 * m, px = mx + (mw - pw) / 2, py = my + m - 3 - ph;
    svg.appendChild(svgEl("rect", { x: px, y: py, width: pw, height: ph, fill: "#f5d90a", stroke: "#1e2d4a" }));
    svg.appendChild(svgText(textKey(widget, "label", ""), { x: px + pw / 2, y: py + ph / 2, "text-anchor": "middle",
      "dominant-baseline": "middle", fill: "#1e2d4a", "font-weight": "bold", "font-size": Math.max(6, 0.6 * ph) }));
    var cw = 0.08 * W, ch = 0.44 * m, cxl = mx + mw;
    svg.appendChild(svgEl("rect", { x: cxl, y: scy - ch / 2, width: cw, height: ch, fill: "#aab4c0", stroke: "#5c6672" }));
    var p = 0.32 * B, pxc = cxl + cw + 0.28 * B;
    svg.appendChild(svgEl("circle", { cx: pxc, cy: scy, r: p, fill: "#7e8996", stroke: "#3d4550" }));
    svg.appendChild(svgEl("rect", { x: pxc - 0.5 * p, y: scy + 0.75 * p, width: p, height: 0.35 * p, fill: "#5c6672" }));
    svg.appendChild(svgEl("rect", { x: pxc - 0.22 * p, y: scy - 1.35 * p, width: 0.44 * p, height: 0.4 * p,
      fill: "#9aa4b0", stroke: "#3d4550" }));
    svg.appendChild(svgEl("rect", { x: pxc + 0.7 * p, y: scy - 0.22 * p, width: 0.4 * p, height: 0.44 * p,
      fill: "#9aa4b0", stroke: "#3d4550" }));
  }
  drawAndFollow(widget, draw, function (v) {
    var n = leadingNumber(v);
    state = n !== null ? Math.trunc(n) : (scriptTruth(v) ? 1 : 0);
  });
  return root;
}

function renderPipeWidget(widget) {
  var parts = processRoot(widget), root = parts.root, svg = parts.svg;
  var width = Math.max(2, numberKey(widget, "pipe_width", 10));
  var vertical = has(widget, "direction") && widget.direction === "Vertical";
  var flowing = false;
  function draw() {
    var size = drawSize(root, widget, 160, 40), W = size[0], H = size[1];
    var ends = vertical ? { x1: W / 2, y1: 0, x2: W / 2, y2: H } : { x1: 0, y1: H / 2, x2: W, y2: H / 2 };
    clearSvg(svg, W, H);
    var pipe = svgEl("line", ends);
    applyAttributes(pipe, { class: "hmi-pipe", stroke: flowing ? textKey(widget, "color_flowing", "#2ea8e8") :
      textKey(widget, "color_idle", "#94a3b8"), "stroke-width": width, "stroke-linecap": "butt" });
    svg.appendChild(pipe);
    if (!flowing) return;
    var dash = svgEl("line", ends);
    applyAttributes(dash, { class: "hmi-pipe-dash", stroke: "#ffffff", "stroke-width": Math.max(1, 0.35 * width),
      "stroke-dasharray": "4 6", "stroke-linecap": "butt" });
    svg.appendChild(dash);
  }
  drawAndFollow(widget, draw, function (v) {
    flowing = isTruthy(v);
  });
  return root;
}

function applyAttributes(el, attributes) {
  for (var k in attributes) if (Object.prototype.hasOwnProperty.call(attributes, k)) el.setAttribute(k, String(attributes[k]));
}

function renderPistonWidget(widget) {
  var parts = processRoot(widget), root = parts.root, svg = parts.svg;
  var vertical = has(widget, "direction") && widget.direction === "Vertical";
  var rodColor = textKey(widget, "color_rod", "#c9ced6"), runColor = textKey(widget, "color_running", "#e0a72e");
  var barrelColor = textKey(widget, "color_barrel", "#5c6b7a");
  var extension = 0, target = 0, moving = null, rod = null, head = null;
  function geometry(W, H) {
    // Worked out along the stroke axis, then laid out across or down.
    var along = vertical ? H : W, across = vertical ? W : H;
    var barrelLength = 0.42 * along, thickness = 0.55 * across, t = 0.32 * thickness;
    var rodLength = (along - barrelLength) * (0.15 + 0.85 * extension);
    var headLength = 0.9 * t, headThickness = 1.8 * t, end = barrelLength + rodLength;
    function box(a, c, la, lc) {
      return vertical ? { x: c, y: a, width: lc, height: la } : { x: a, y: c, width: la, height: lc };
    }
    return { barrel: box(0, (across - thickness) / 2, barrelLength, thickness),
      rod: box(barrelLength, (across - t) / 2, rodLength, t),
      head: box(end - headLength, (across - headThickness) / 2, headLength, headThickness) };
  }
  function paintRod(color) {
    applyAttributes(rod, { fill: color, stroke: color });
    applyAttributes(head, { fill: color, stroke: color });
  }
  function place() {
    var size = drawSize(root, widget, 160, 60);
    var g = geometry(size[0], size[1]);
    applyAttributes(rod, g.rod);
    applyAttributes(head, g.head);
  }
  function draw() {
    var size = drawSize(root, widget, 160, 60);
    clearSvg(svg, size[0], size[1]);
    var g = geometry(size[0], size[1]);
    rod = svgEl("rect", g.rod);
    head = svgEl("rect", g.head);
    rod.setAttribute("class", "hmi-piston-rod");
    head.setAttribute("class", "hmi-piston-rod hmi-piston-head");
    paintRod(rodColor);
    var barrel = svgEl("rect", g.barrel);
    applyAttributes(barrel, { class: "hmi-piston-barrel", rx: 4, fill: barrelColor, stroke: barrelColor });
    svg.appendChild(rod);
    svg.appendChild(head);
    svg.appendChild(barrel);
  }
  function command(to) {
    if (to === target) return;
    target = to;
    extension = to;
    place();
    paintRod(runColor);
    if (moving !== null) clearTimeout(moving);
    moving = registerTimer(setTimeout(function () {
      moving = null;
      paintRod(rodColor);
    }, 350));
  }
  draw();
  redrawOnResize.push(draw);
  subscribe(tagKey(widget, "tag_name"), function (v) { command(isTruthy(v) ? 1 : 0); });
  subscribe(tagKey(widget, "tag_forward"), function (v) { if (isTruthy(v)) command(1); });
  subscribe(tagKey(widget, "tag_reverse"), function (v) { if (isTruthy(v)) command(0); });
  return root;
}

// ---- Grid view and trend chart ----

function gridTracks(fracs, count) {
  var list = Array.isArray(fracs) && fracs.length === count ? fracs : null;
  var parts = [];
  for (var i = 0; i < count; i++) {
    var f = list ? Number(list[i]) : 1 / count;
    parts.push((isFinite(f) && f > 0 ? f : 1 / count) + "fr");
  }
  return parts.join(" ");
}

// The first merged area covering the place, or null.
function mergeAt(merges, row, col) {
  for (var i = 0; i < merges.length; i++) {
    var m = merges[i];
    if (m === null || typeof m !== "object") continue;
    var r0 = Number(m.row), c0 = Number(m.col);
    var rows = Math.max(1, Number(m.rows) || 1), cols = Math.max(1, Number(m.cols) || 1);
    if (row >= r0 && row < r0 + rows && col >= c0 && col < c0 + cols)
      return { row: r0, col: c0, rows: rows, cols: cols };
  }
  return null;
}

function gridCell(widget, cell, row, col) {
  var size = numberKey(cell, "font_size", Math.max(6, numberKey(widget, "font_size", 10)));
  var chequer = (row + col) % 2 === 1 ? textKey(widget, "alt_cell_bg", "#f4f7fc") : textKey(widget, "cell_bg", "#ffffff");
  var line = "0.5px solid " + textKey(widget, "grid_color", "#c8d0e0");
  var el = element("div", "hmi-grid-cell", { "border-right": line, "border-bottom": line, background: chequer,
    padding: "4px", display: "flex", "flex-direction": "column", "align-items": "center", "justify-content": "center",
    "font-size": size + "px", "font-weight": keyOr(cell, "font_bold", false) === true ? "bold" : "normal",
    "font-style": keyOr(cell, "font_italic", false) === true ? "italic" : "normal" });
  var type = textKey(cell, "cell_type", "Value");
  var accent = textKey(cell, "color", "#2563ab");
  var tag = tagKey(cell, "tag_name");
  var label = textKey(cell, "label", "");
  var decimals = numberKey(cell, "decimals", 1, true);
  var unit = textKey(cell, "unit", "");
  var min = numberKey(cell, "value_min", 0, true), max = numberKey(cell, "value_max", 100, true);
  var range = Math.max(max - min, 1e-9);
  function withUnit(n) { return formatNumeric(n, decimals, "") + (unit ? " " + unit : ""); }
  if (label && type !== "Text") {
    var caption = element("div", "hmi-grid-caption", { position: "absolute", left: "2px", top: "1px",
      "font-size": Math.max(6, size - 1) + "px", color: "#6680aa" });
    caption.textContent = label;
    el.appendChild(caption);
  }
  if (type === "Text") {
    var align = has(cell, "text_align") ? cell.text_align : "";
    var text = element("div", "hmi-grid-text", { color: accent, width: "100%",
      "text-align": align === "Left" ? "left" : align === "Right" ? "right" : "center" });
    text.textContent = tag ? "" : label;
    el.appendChild(text);
    subscribe(tag, function (v) { text.textContent = v === null || v === undefined ? "" : String(v); });
  } else if (type === "Indicator") {
    var dot = element("div", "hmi-grid-dot", { width: "60%", "max-width": "24px", "aspect-ratio": "1",
      "border-radius": "50%", background: "#aab0c0" });
    el.appendChild(dot);
    subscribe(tag, function (v) {
      var n = leadingNumber(v);
      setStyle(dot, "background", n !== null && n >= min + range / 2 ? accent : "#aab0c0");
    });
  } else if (type === "Bar") {
    var track = element("div", "hmi-grid-track", { width: "100%", height: "8px", background: "#e2e8f0",
      "border-radius": "3px", overflow: "hidden" });
    var bar = element("div", "hmi-grid-bar", { width: "0%", height: "100%", background: accent,
      transition: "width 0.3s ease-out" });
    var barText = element("div", "hmi-grid-bar-text", { "font-size": Math.max(6, size - 1) + "px", color: "#1e2d4a",
      "margin-top": "2px" });
    track.appendChild(bar);
    el.appendChild(track);
    el.appendChild(barText);
    barText.textContent = NO_VALUE_TEXT;
    subscribe(tag, function (v) {
      var n = shownNumber(v);
      setStyle(bar, "width", n === null || isNaN(n) ? "0%" : (Math.min(1, Math.max(0, (n - min) / range)) * 100) + "%");
      barText.textContent = n === null ? NO_VALUE_TEXT : withUnit(n);
    });
  } else if (type === "Button") {
    var off = accent, on = textKey(cell, "color_on", "#16a34a");
    var button = element("div", "hmi-grid-button", { width: "90%", height: "80%", "border-radius": "5px",
      display: "flex", "align-items": "center", "justify-content": "center", background: off,
      color: textKey(cell, "text_color", "#ffffff") });
    button.textContent = label || shownTagName(cell) || "BTN";
    el.appendChild(button);
    subscribe(tagKey(cell, "color_tag") || tag, function (v) { setStyle(button, "background", isTruthy(v) ? on : off); });
  } else {
    var value = element("div", "hmi-grid-value", { color: accent, "font-weight": "bold" });
    value.textContent = NO_VALUE_TEXT;
    el.appendChild(value);
    subscribe(tag, function (v) {
      var n = shownNumber(v);
      value.textContent = n === null ? NO_VALUE_TEXT : withUnit(n);
    });
  }
  var bgTag = tagKey(cell, "bg_color_tag");
  if (bgTag) {
    subscribe(bgTag, function (v) {
      setStyle(el, "background", exactMatch(has(cell, "color_map") ? cell.color_map : null, v, "color", chequer) || chequer);
    });
  }
  return el;
}

function renderGridView(widget) {
  var root = widgetRoot(widget, { display: "flex", "flex-direction": "column" });
  var cells = listKey(widget, "cells");
  var rows = Math.max(1, Math.round(numberKey(widget, "grid_rows", cells.length || 1)));
  var firstRow = Array.isArray(cells[0]) ? cells[0].length : 0;
  var cols = Math.max(1, Math.round(numberKey(widget, "grid_cols", firstRow || 1)));
  if (flagOn(widget, "show_label")) {
    var header = element("div", "hmi-grid-header", { "font-weight": "bold", "text-align": "center",
      padding: "2px 6px", background: textKey(widget, "header_color", "#2563ab"),
      color: textKey(widget, "header_text_color", "#ffffff"),
      "font-size": Math.max(7, numberKey(widget, "font_size", 10)) + "px" });
    header.textContent = textKey(widget, "label", "");
    root.appendChild(header);
  }
  var grid = element("div", "hmi-grid", { flex: "1 1 auto", "min-height": "0",
    "grid-template-columns": gridTracks(has(widget, "col_fracs") ? widget.col_fracs : null, cols),
    "grid-template-rows": gridTracks(has(widget, "row_fracs") ? widget.row_fracs : null, rows) });
  var merges = listKey(widget, "merges");
  for (var r = 0; r < rows; r++) {
    for (var c = 0; c < cols; c++) {
      var area = mergeAt(merges, r, c);
      if (area && (area.row !== r || area.col !== c)) continue;
      var row = Array.isArray(cells[r]) ? cells[r] : [];
      var cell = row[c] !== null && typeof row[c] === "object" && !Array.isArray(row[c]) ? row[c] : {};
      var el = gridCell(widget, cell, r, c);
      setStyle(el, "grid-row", (r + 1) + " / span " + (area ? Math.min(area.rows, rows - r) : 1));
      setStyle(el, "grid-column", (c + 1) + " / span " + (area ? Math.min(area.cols, cols - c) : 1));
      el.dataset.row = r;
      el.dataset.col = c;
      grid.appendChild(el);
    }
  }
  root.appendChild(grid);
  return root;
}

function renderTrendChart(widget) {
  var root = widgetRoot(widget, { background: textKey(widget, "bg_color", "#f8faff"), border: "1px solid #b0bcd4" });
  var svg = svgEl("svg", {});
  applyStyles(svg, { position: "absolute", left: "0", top: "0", width: "100%", height: "100%" });
  root.appendChild(svg);
  var curves = [];
  var listed = listKey(widget, "curves");
  for (var i = 0; i < listed.length; i++) {
    var c = listed[i];
    if (c === null || typeof c !== "object") continue;
    curves.push({ tag: tagKey(c, "tag_name"), color: textKey(c, "color", "#1a56b0"),
      caption: textKey(c, "label", "") || shownTagName(c), visible: c.visible !== false, samples: [] });
  }
  if (listed.length === 0 && tagKey(widget, "tag_name"))
    curves.push({ tag: widget.tag_name, color: "#1a56b0", caption: textKey(widget, "label", "") || shownTagName(widget),
      visible: true, samples: [] });
  var kept = Math.max(10, Math.round(numberKey(widget, "x_samples", 200)));
  var legend = flagOn(widget, "show_legend") && curves.length > 0;
  function draw() {
    var size = drawSize(root, widget, 300, 160), W = size[0], H = size[1];
    var band = legend ? 16 : 0, px = 36, py = 4, pw = W - 44, ph = H - 8 - band;
    clearSvg(svg, W, H);
    svg.appendChild(svgEl("rect", { class: "hmi-trend-frame", x: px, y: py, width: pw, height: ph, fill: "none",
      stroke: "#c8d0e0" }));
    var lo = numberKey(widget, "y_min", 0, true), hi = numberKey(widget, "y_max", 100, true);
    if (has(widget, "y_auto") && widget.y_auto === true) {
      var all = [];
      curves.forEach(function (k) { all = all.concat(k.samples); });
      if (all.length) {
        lo = Math.min.apply(null, all);
        hi = Math.max.apply(null, all);
        if (hi - lo < 1e-9) hi = lo + 1;
      }
    }
    if (flagOn(widget, "show_y_grid"))
      for (var g = 0; g <= 4; g++)
        svg.appendChild(svgEl("line", { class: "hmi-trend-grid", x1: px, x2: px + pw, y1: py + ph * g / 4,
          y2: py + ph * g / 4, stroke: "#e2e8f0" }));
    if (flagOn(widget, "show_y_labels")) {
      [[hi, 0], [(hi + lo) / 2, 0.5], [lo, 1]].forEach(function (s) {
        svg.appendChild(svgText(s[0].toFixed(1), { class: "hmi-trend-scale", x: px - 4, y: py + ph * s[1] + 3,
          "text-anchor": "end", "font-size": 9, fill: "#6680aa" }));
      });
    }
    var span = hi - lo || 1;
    curves.forEach(function (k) {
      if (k.samples.length < 2) return;
      var points = k.samples.map(function (v, j) {
        var y = py + ph - (v - lo) / span * ph;
        y = Math.min(py + ph, Math.max(py, y));
        return (px + pw * j / (kept - 1)).toFixed(1) + "," + y.toFixed(1);
      });
      svg.appendChild(svgEl("polyline", { class: "hmi-trend-curve", points: points.join(" "), fill: "none",
        stroke: k.color, "stroke-width": 1.5 }));
    });
    if (legend) {
      var x = px, top = H - band;
      curves.forEach(function (k) {
        if (!k.visible) return;
        svg.appendChild(svgEl("rect", { class: "hmi-trend-key", x: x, y: top + 4, width: 8, height: 8, fill: k.color }));
        svg.appendChild(svgText(k.caption, { x: x + 11, y: top + 12, "font-size": 9, fill: "#1e2d4a" }));
        x += 14 + 5.5 * k.caption.length + 10;
      });
    }
  }
  curves.forEach(function (k) {
    subscribe(k.tag, function (v) {
      var n = leadingNumber(v);
      if (n === null) return;
      k.samples.push(n);
      if (k.samples.length > kept) k.samples.shift();
      draw();
    });
  });
  draw();
  redrawOnResize.push(draw);
  return root;
}

window.addEventListener("resize", fitCanvas);
loadScreens();
connectWs();
