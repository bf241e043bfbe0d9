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
var RENDERERS = {};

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
  canvas.style.background = screen.background_color ? String(screen.background_color) : "#ffffff";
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

window.addEventListener("resize", fitCanvas);
loadScreens();
connectWs();
