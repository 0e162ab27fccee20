// The moment card of the Record tab: a moment of the recent playing, of the
// last take or of a tasted phrase, shown, trimmed, heard and saved. While the
// view is open the instrument is muted, so every way out sends "close".
import { call } from "../core/bridge.js";
import { el, setText, byId } from "../core/dom.js";
import { t, onLanguageChange } from "../core/i18n.js";
import { startVideo, videoCard, stopVideo, videoChoicesChanged } from "./momentVideo.js";

const bins = 160;

export const moment = {
  open: false,      // the native view is open (or opening)
  data: null,       // the moment data shown
  strip: [],        // the trim strip's peaks: the whole source or the take
  fromTake: false,
  total: 0,         // seconds the strip covers
  span: 0,          // the longest excerpt of a take, seconds
  trim: [0, 1],     // handles, fractions of the strip
  fades: [0, 0],    // seconds
  listening: false,
  at: 0,
  tilt: false,
  request: 0,       // the newest answer the page waits for
  readyTimer: 0,
  listenTimer: 0,
  trimTimer: 0,
};
const views = new Set();
const told = () => { for (const fn of [...views]) fn(); };
const numbers = (v) => (Array.isArray(v) ? v.map((x) => (Number.isFinite(x) ? x : 0)) : []);

// Only the newest request's answer is shown; a superseded one is dropped, and
// so is one the native side marked stale.
async function ask(...args) {
  const mine = ++moment.request;
  const answer = await call("moment", ...args);
  if (mine !== moment.request || !answer || typeof answer !== "object" || answer.stale) return null;
  return answer;
}

function show(data) {
  moment.data = { seconds: Number(data.seconds) || 0, left: numbers(data.left), right: numbers(data.right), bright: numbers(data.bright),
                  pitch: numbers(data.pitch), wheel: numbers(data.wheel), pressure: numbers(data.pressure), motion: numbers(data.motion) };
}

// A new source: its strip, and the handles on what the moment covers.
function takeSource(data) {
  show(data);
  moment.fromTake = data.take === true && Array.isArray(data.range);
  const overview = numbers(data.overview);
  moment.strip = overview.length ? overview : moment.data.left.map((l, i) => Math.max(l, moment.data.right[i] || 0));
  moment.total = Number(data.total) || moment.data.seconds;
  moment.span = moment.fromTake ? Number(data.span) || 120 : 0;
  moment.trim = moment.fromTake ? [Number(data.range[0]) || 0, Math.min(1, Number(data.range[1]) || 1)] : [0, 1];
  moment.fades = [0, 0];
}

async function openWith(...args) {
  await stopListening();
  moment.open = true;
  told();
  const answer = await ask(...args);
  if (!moment.open) return;          // closed while the answer was on its way
  if (answer && "seconds" in answer) takeSource(answer);
  else if (!moment.data) { await closeView(); return; }
  told();
  startVideo();
}

export async function closeView() {
  if (!moment.open) return;
  moment.open = false;
  moment.listening = false;
  moment.data = null;
  moment.strip = [];
  moment.total = 0;
  moment.trim = [0, 1];
  moment.fades = [0, 0];
  moment.request++;
  clearTimeout(moment.listenTimer);
  clearTimeout(moment.trimTimer);
  stopVideo();
  told();
  await call("moment", "close");
}

export function sendTrim() {
  clearTimeout(moment.trimTimer);
  moment.trimTimer = setTimeout(async () => {
    const answer = await ask("trim", moment.trim[0], moment.trim[1], moment.fades[0], moment.fades[1]);
    if (!moment.open || !answer || !("seconds" in answer)) return;
    show(answer);
    told();
    videoChoicesChanged();
    if (moment.listening) listen();
  }, 120);
}

async function listen() {
  moment.listening = (await call("moment", "listen", true)) === true;
  told();
  watchListening();
}

async function stopListening() {
  clearTimeout(moment.listenTimer);
  if (!moment.listening) return;
  moment.listening = false;
  told();
  await call("moment", "listen", false);
}

function watchListening() {
  clearTimeout(moment.listenTimer);
  if (!moment.listening) return;
  moment.listenTimer = setTimeout(async () => {
    const at = await call("moment", "listenAt");
    if (!moment.listening) return;
    moment.at = Number(at) || 0;
    told();
    watchListening();
  }, 50);
}

async function pollReady(button) {
  clearTimeout(moment.readyTimer);
  const ready = (await call("moment", "ready")) === true;
  button.disabled = !ready;
  button.classList.toggle("ready", ready);
  moment.readyTimer = setTimeout(() => pollReady(button), 2000);
}

let readyButton = null;
export function momentShown() { if (readyButton) pollReady(readyButton); }
export function momentHidden() { clearTimeout(moment.readyTimer); closeView(); }
export function momentResync() { if (readyButton) pollReady(readyButton); }

window.addEventListener("pagehide", () => { closeView(); });
document.addEventListener("keydown", (e) => {
  if (e.key !== "Escape" || !moment.open || byId("dialogs").childElementCount) return;
  closeView();
  e.preventDefault();
});

// The moment: level above and below the line (left up, right down) coloured
// by brightness, the player's pitch bend, wheel and pressure as thin lines
// under it, the play head while it sounds.
function drawMoment(canvas) {
  const g = canvas.getContext("2d");
  const { width, height } = canvas;
  g.clearRect(0, 0, width, height);
  const d = moment.data;
  if (!d) return;
  const wave = height * 0.72;
  const mid = wave / 2;
  const w = width / bins;
  g.fillStyle = "rgba(255,255,255,0.04)";
  g.fillRect(0, mid - 0.5, width, 1);
  // Drawn to the loudest bin, so quiet playing still shows its shape.
  const loudest = Math.max(0.05, ...d.left, ...d.right);
  for (let i = 0; i < d.left.length; ++i) {
    const bright = Math.min(1, Math.max(0, d.bright[i] || 0));
    g.fillStyle = `hsl(${Math.round(28 + 140 * (1 - bright))}, 90%, ${Math.round(48 + 18 * bright)}%)`;
    const up = Math.min(1, d.left[i] / loudest) * (mid - 2);
    const down = Math.min(1, (d.right[i] || 0) / loudest) * (mid - 2);
    g.fillRect(i * w + 0.5, mid - up, Math.max(1, w - 1), up + down);
  }
  const lane = (values, color, top, h) => {
    if (!values.some((v) => v > 0)) return;
    g.strokeStyle = color;
    g.lineWidth = 1.5;
    g.beginPath();
    values.forEach((v, i) => { const x = (i + 0.5) * w, y = top + h - Math.min(1, v) * h; if (i) g.lineTo(x, y); else g.moveTo(x, y); });
    g.stroke();
  };
  const laneH = (height - wave) / 3;
  lane(d.pitch, "#5fe0c8", wave, laneH);
  lane(d.wheel, "#b48cff", wave + laneH, laneH);
  lane(d.pressure, "#ff7a7a", wave + 2 * laneH, laneH);
  if (moment.listening && d.seconds > 0) {
    const x = (moment.at % d.seconds) / d.seconds * width;
    g.fillStyle = "rgba(255,255,255,0.12)";
    g.fillRect(0, 0, x, height);
    g.fillStyle = "#fff";
    g.fillRect(Math.round(x) - 1, 0, 2, height);
  }
}

function drawStrip(canvas) {
  const g = canvas.getContext("2d");
  const { width, height } = canvas;
  g.clearRect(0, 0, width, height);
  const peaks = moment.strip;
  if (!peaks.length) return;
  const w = width / peaks.length;
  g.fillStyle = "#59606c";
  peaks.forEach((p, i) => { const h = Math.max(1, Math.min(1, p) * (height - 4)); g.fillRect(i * w, (height - h) / 2, Math.max(1, w - 0.5), h); });
  const [a, b] = moment.trim;
  g.fillStyle = "rgba(0,0,0,0.55)";
  g.fillRect(0, 0, a * width, height);
  g.fillRect(b * width, 0, width - b * width, height);
  g.strokeStyle = "#ff9a3c";
  g.lineWidth = 2;
  g.strokeRect(a * width + 1, 1, Math.max(0, (b - a) * width - 2), height - 2);
}

// The handles: fractions of the strip; a take's excerpt is at most "span".
function trimHandles(strip, onMove) {
  const handles = [0, 1].map((i) => el("div", { class: "trim-handle", id: i ? "trimEnd" : "trimStart", role: "slider", tabindex: "0",
                                                "aria-valuemin": "0", "aria-valuemax": "100" }));
  const longest = () => (moment.fromTake && moment.total > 0 ? Math.min(1, moment.span / moment.total) : 1);
  const place = (which, value) => {
    const v = Math.min(1, Math.max(0, value));
    const next = [...moment.trim];
    next[which] = v;
    if (next[0] > next[1]) next[1 - which] = v;
    const most = longest();
    if (next[1] - next[0] > most) next[1 - which] = which ? next[1] - most : next[0] + most;
    moment.trim = next;
    onMove();
  };
  handles.forEach((handle, which) => {
    handle.addEventListener("pointerdown", (e) => {
      handle.setPointerCapture(e.pointerId);
      const box = strip.getBoundingClientRect();
      const move = (ev) => place(which, (ev.clientX - box.left) / Math.max(1, box.width));
      const up = () => { handle.removeEventListener("pointermove", move); handle.removeEventListener("lostpointercapture", up); sendTrim(); };
      handle.addEventListener("pointermove", move);
      handle.addEventListener("lostpointercapture", up);
      e.preventDefault();
    });
    handle.addEventListener("keydown", (e) => {
      const step = e.shiftKey ? 0.001 : 0.01;
      if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
        place(which, moment.trim[which] + (e.key === "ArrowLeft" ? -step : step));
        sendTrim();
        e.preventDefault();
      }
    });
  });
  return handles;
}

export function buildMomentCard() {
  readyButton = el("button", { type: "button", id: "momentPick", class: "moment-pick", disabled: true, onclick: () => openWith("pick") });
  const praise = el("button", { type: "button", id: "momentPraise", onclick: async () => {
    if ((await call("moment", "praised")) === true) { praise.classList.add("done"); setTimeout(() => praise.classList.remove("done"), 800); }
  } });
  const fromTake = el("button", { type: "button", id: "momentTake", onclick: () => openWith("take") });
  const kind = el("select", { id: "tasteKind", class: "record-select" }, ["chords", "melody", "arp"].map((k) => el("option", { value: k })));
  const shift = el("select", { id: "tasteShift", class: "record-select" },
                   [-24, -12, 0, 12, 24].map((s) => el("option", { value: String(s), selected: s === 0 }, s > 0 ? `+${s}` : String(s))));
  const taste = el("button", { type: "button", id: "momentTaste", onclick: () => openWith("taste", kind.value, Number(shift.value)) });
  const starters = el("div", { class: "moment-starters", id: "momentStarters" },
                      el("div", { class: "record-row" }, readyButton, praise),
                      el("div", { class: "record-row" }, fromTake),
                      el("div", { class: "record-row" }, kind, shift, taste),
                      el("p", { class: "moment-hint", id: "momentHint" }));

  const view = el("div", { class: "moment-view", id: "momentView", hidden: true });
  const canvas = el("canvas", { id: "momentCanvas", class: "moment-canvas", width: 640, height: 120 });
  const stage = el("div", { class: "moment-stage", id: "momentStage" }, canvas);
  const stripCanvas = el("canvas", { class: "trim-strip", width: 640, height: 34 });
  const strip = el("div", { class: "trim-area", id: "trimArea" }, stripCanvas);
  const placeHandles = () => {
    handles[0].style.left = `${moment.trim[0] * 100}%`;
    handles[1].style.left = `${moment.trim[1] * 100}%`;
    handles.forEach((h, i) => h.setAttribute("aria-valuenow", String(Math.round(moment.trim[i] * 100))));
    drawStrip(stripCanvas);
    setText(seconds, t("moment.seconds", { s: (((moment.trim[1] - moment.trim[0]) * moment.total) || 0).toFixed(1) }));
  };
  const handles = trimHandles(strip, placeHandles);
  strip.append(...handles);
  const fade = (which) => {
    const input = el("input", { type: "range", min: "0", max: "3", step: "0.05", value: "0", id: which ? "fadeOut" : "fadeIn", class: "moment-fade" });
    input.addEventListener("input", () => { moment.fades[which] = Number(input.value); render(); });
    input.addEventListener("change", sendTrim);
    return input;
  };
  const fadeIn = fade(0), fadeOut = fade(1);
  const fadeInLabel = el("span"), fadeOutLabel = el("span");
  const seconds = el("span", { class: "moment-seconds", id: "momentSeconds" });
  const close = el("button", { type: "button", id: "momentClose", class: "moment-close", onclick: closeView });
  const listenButton = el("button", { type: "button", id: "momentListen", onclick: () => (moment.listening ? stopListening() : listen()) });
  const tilt = el("input", { type: "checkbox", id: "momentTilt" });
  tilt.addEventListener("change", async () => { moment.tilt = (await call("moment", "tilt", tilt.checked)) === true; render(); videoChoicesChanged(); });
  const tiltLabel = el("label", { class: "record-check" }, tilt, el("span"));
  const title = el("input", { type: "text", id: "momentTitle", class: "moment-title", maxlength: "60" });
  const format = el("select", { id: "momentFormat", class: "record-select" }, ["ogg", "wav", "flac"].map((f) => el("option", { value: f }, f.toUpperCase())));
  const message = el("div", { class: "record-message", id: "momentMessage", role: "status" });
  const save = el("button", { type: "button", id: "momentSave", onclick: async () => {
    setText(message, "");
    const answer = await call("moment", "send", { kind: "audio", format: format.value, title: title.value });
    if (answer && answer.ok) setText(message, answer.file ? t("moment.savedTo", { file: String(answer.file) }) : t("record.saved"));
    else setText(message, answer && "ok" in answer ? t("moment.notSaved") : t("moment.nothing"));
  } });
  view.append(el("div", { class: "moment-view-head" }, el("h3", { class: "section-title", "data-t": "moment.viewTitle" }, "Your moment"), seconds, close),
              stage, strip,
              el("div", { class: "record-row" }, listenButton, tiltLabel, el("label", { class: "record-check" }, fadeInLabel, fadeIn),
                 el("label", { class: "record-check" }, fadeOutLabel, fadeOut)),
              el("div", { class: "record-row" }, title, format, save),
              message, videoCard());

  const render = () => {
    view.hidden = !moment.open;
    starters.hidden = moment.open;
    setText(readyButton, t("moment.pick"));
    setText(praise, t("moment.praised"));
    setText(fromTake, t("moment.take"));
    setText(taste, t("moment.taste"));
    kind.querySelectorAll("option").forEach((o) => setText(o, t(`moment.kind.${o.value}`)));
    setText(byId("momentHint") || starters.lastChild, t("moment.hint"));
    setText(close, t("moment.close"));
    setText(listenButton, moment.listening ? t("moment.listenStop") : t("moment.listen"));
    listenButton.disabled = !moment.data || !moment.data.seconds;
    setText(tiltLabel.lastChild, t("moment.tilt"));
    setText(fadeInLabel, t("moment.fadeIn", { s: moment.fades[0].toFixed(2) }));
    setText(fadeOutLabel, t("moment.fadeOut", { s: moment.fades[1].toFixed(2) }));
    fadeIn.value = String(moment.fades[0]);
    fadeOut.value = String(moment.fades[1]);
    title.placeholder = t("moment.titleHint");
    setText(save, t("moment.save"));
    save.disabled = !moment.data || !moment.data.seconds;
    tilt.checked = moment.tilt;
    stage.classList.toggle("tilted", moment.tilt);
    stage.classList.toggle("loading", moment.open && !moment.data);
    if (!moment.open) { moment.tilt = false; setText(message, ""); }
    placeHandles();
    drawMoment(canvas);
    if (moment.data) setText(seconds, t("moment.seconds", { s: moment.data.seconds.toFixed(1) }));
  };
  views.add(render);
  onLanguageChange(render);
  render();
  return el("section", { class: "record-card moment-card", id: "momentCard" },
            el("h3", { class: "section-title", "data-t": "moment.title" }, "Moment"), starters, view);
}

// For the video card: what the view shows now.
export function momentState() { return moment; }
export function onMomentChange(fn) { views.add(fn); return () => views.delete(fn); }
