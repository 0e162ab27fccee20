// Live engine state: frames (scope, modulation rings, spectrum, dynamics),
// each acknowledged once drawn; held keys, the sequencer's step and lamp,
// controllers from MIDI. Drawing happens on events, in the next animation
// frame, never on a timer of its own.
import { emit, on } from "./bridge.js";
import { drawScope } from "./header.js";
import { destinationControls } from "./controlTable.js";
import { bound } from "./widgets.js";
import { shownTab } from "./registry.js";

const listeners = { dyn: new Set(), eq: new Set(), seq: new Set(), beat: new Set(), keys: new Set(), controller: new Set(), src: new Set() };
const add = (kind) => (fn) => { listeners[kind].add(fn); return () => listeners[kind].delete(fn); };
const tell = (kind, value) => { for (const fn of [...listeners[kind]]) fn(value); };

export const live = {
  onDynamics: add("dyn"), onSpectrum: add("eq"), onSeqStep: add("seq"), onBeat: add("beat"),
  onKeys: add("keys"), onController: add("controller"), onSources: add("src"),
  keys: [], seqStep: -1, beat: false, frames: 0,
};

let pending = null;          // the newest frame not drawn yet
let scheduled = false;
let lastDest = null;

function drawFrame() {
  scheduled = false;
  const frame = pending;
  pending = null;
  if (!frame) return;
  if (frame.scope) drawScope(frame.scope);
  if (frame.live) drawRings(frame.live);
  if (Array.isArray(frame.eq)) tell("eq", frame.eq);
  if (Array.isArray(frame.dyn)) tell("dyn", frame.dyn);
  live.frames++;
  if (Number.isInteger(frame.n)) emit("frameAck", frame.n);
}

function drawRings({ active, dest, src }) {
  const levels = Array.isArray(dest) ? dest : [];
  const tab = shownTab();
  const ringOf = new Map();
  levels.forEach((v, i) => {
    const level = active ? Math.min(1, Math.abs(Number(v) || 0)) : 0;
    for (const id of destinationControls[i] || []) ringOf.set(id, Math.max(ringOf.get(id) || 0, level));
  });
  for (const [id, level] of ringOf) {
    const control = bound.get(id);
    if (control && control.setRing && (control.row.tab === tab || (lastDest && lastDest.get(id)))) control.setRing(level);
  }
  lastDest = ringOf;
  tell("src", active && Array.isArray(src) ? src : []);
}

// What the page shows, so the native side builds only that.
export function sendView() {
  const effects = shownTab() === "effects";
  emit("view", { scope: true, dynamics: effects, eq: effects, reading: false, touched: true });
}

export function startLive() {
  on("frame", (frame) => {
    if (!frame || typeof frame !== "object") return;
    pending = frame;
    if (!scheduled) { scheduled = true; requestAnimationFrame(drawFrame); }
  });
  on("keysDown", (keys) => {
    live.keys = Array.isArray(keys) ? keys.filter((k) => Number.isInteger(k) && k >= 0 && k < 128) : [];
    tell("keys", live.keys);
  });
  on("seqStep", (position) => { live.seqStep = Number.isInteger(position) ? position : -1; tell("seq", live.seqStep); });
  on("beatLamp", (lamp) => { live.beat = !!lamp; tell("beat", live.beat); });
  on("controllerMidi", (values) => { if (values && typeof values === "object") tell("controller", values); });
  document.addEventListener("orvo:tab", sendView);
  sendView();
}
