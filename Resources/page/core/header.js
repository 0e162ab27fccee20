// The header: the sound's name and edited mark, tempo, the scope, CPU and
// voices (asked each second), and the panic button.
import { call, emit, on } from "./bridge.js";
import { byId, setText } from "./dom.js";
import { t } from "./i18n.js";

let performanceTimer = 0;

// PresetState: the current preset's name, or the custom sound's.
export function showSound(state) {
  if (!state || typeof state !== "object") return;
  const presets = Array.isArray(state.presets) ? state.presets : [];
  const current = Number.isInteger(state.current) && state.current >= 0 ? presets[state.current] : null;
  const name = current && typeof current.name === "string" ? current.name : typeof state.custom === "string" ? state.custom : "";
  setText(byId("soundName"), name.slice(0, 200));
  byId("soundModified").hidden = !state.modified;
}

let asking = false;
async function askPerformance() {
  if (asking) return;
  asking = true;
  const status = await call("performance");
  asking = false;
  if (!status || typeof status !== "object") return;
  const cpu = Number(status.cpu);
  setText(byId("cpuValue"), Number.isFinite(cpu) ? t("header.cpuValue", { n: Math.round(cpu) }, "{n}%") : "–");
  const voices = Number(status.voices);
  setText(byId("voicesValue"), Number.isFinite(voices) ? String(Math.max(0, Math.round(voices))) : "–");
  const bpm = Number(status.bpm);
  if (Number.isFinite(bpm) && bpm > 0) setText(byId("tempoValue"), t("header.bpmValue", { n: (Math.round(bpm * 10) / 10).toFixed(1) }, "{n} BPM"));
}

export function startHeader() {
  byId("panic").addEventListener("click", () => emit("panic", true));
  on("presetState", showSound);
  call("presetState").then(showSound);
  askPerformance();
  clearInterval(performanceTimer);
  performanceTimer = setInterval(() => { if (document.visibilityState === "visible") askPerformance(); }, 1000);
}

// Draws the header's scope from a frame's "scope" {peak, q}.
export function drawScope(scope) {
  const canvas = byId("scope");
  const g = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height;
  g.clearRect(0, 0, w, h);
  g.strokeStyle = "rgba(255,255,255,0.08)";
  g.beginPath(); g.moveTo(0, h / 2); g.lineTo(w, h / 2); g.stroke();
  if (!scope || !Array.isArray(scope.q) || scope.q.length < 2) return;
  const peak = Math.min(1, Math.max(0, Number(scope.peak) || 0));
  g.strokeStyle = "#5fe0c8";
  g.lineWidth = 1.5;
  g.beginPath();
  scope.q.forEach((v, i) => {
    const x = (i / (scope.q.length - 1)) * w;
    const y = h / 2 - (Number(v) / 1000) * peak * (h / 2 - 2);
    if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
  });
  g.stroke();
}
