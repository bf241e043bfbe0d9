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
  StaticLabel: renderStaticLabel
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
    if (message.type === "snapshot") {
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
  number.textContent = formatNumeric(0, decimals, notation);
  var units = element("div", "hmi-units", { "font-size": numberKey(widget, "font_size", 9) + "px" });
  units.textContent = textKey(widget, "units", "");
  if (!units.textContent) setStyle(units, "display", "none");
  root.appendChild(number);
  root.appendChild(units);
  subscribe(tagKey(widget, "tag_name"), function (v) {
    var n = leadingNumber(v);
    if (n !== null) number.textContent = formatNumeric(n, decimals, notation);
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
  show("--");
  root.appendChild(text);
  subscribe(tagKey(widget, "tag_name"), function (v) {
    var t = formatDateTime(v, mode, dateFormat, timeFormat);
    if (t) show(t);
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
  var reading = lo;
  function draw() {
    var size = drawSize(root, widget, 160, 110);
    var W = size[0], H = size[1];
    var F = Math.max(7, numberKey(widget, "font_size", 9));
    var band = F + 6;
    var available = Math.max(10, H - 2 * band);
    var r = Math.min((W - 24) / 2, available);
    var cx = W / 2, cy = H - band;
    var ratio = max === min ? 0 : Math.min(1, Math.max(0, (reading - min) / (max - min)));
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
    valueText.textContent = reading.toFixed(1);
  }
  draw();
  redrawOnResize.push(draw);
  subscribe(tagKey(widget, "tag_name"), function (v) {
    var n = leadingNumber(v);
    if (n === null) return;
    reading = Math.min(hi, Math.max(lo, n));
    draw();
  });
  return root;
}

window.addEventListener("resize", fitCanvas);
loadScreens();
connectWs();
