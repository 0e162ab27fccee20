// The MIDI controller map as the native side reports it ("midiMap" and the
// "midiLearn" answers): {map: {control ID: CC}, learning: control ID or ""}.
import { call, on } from "../core/bridge.js";

export const midiMap = { map: {}, learning: "" };
const listeners = new Set();

export function takeMidiMap(state) {
  if (!state || typeof state !== "object" || !state.map || typeof state.map !== "object") return;
  const map = {};
  for (const [id, cc] of Object.entries(state.map))
    if (Number.isInteger(cc) && cc >= 0 && cc <= 127 && /^[A-Za-z0-9_]{1,40}$/.test(id)) map[id] = cc;
  midiMap.map = map;
  midiMap.learning = typeof state.learning === "string" ? state.learning.slice(0, 40) : "";
  for (const fn of [...listeners]) fn(midiMap);
}

export function onMidiMap(fn) { listeners.add(fn); return () => listeners.delete(fn); }

export const learn = async (id) => takeMidiMap(await call("midiLearn", id));
export const cancelLearn = async () => takeMidiMap(await call("midiLearn", ""));
export const forget = async (id) => takeMidiMap(await call("midiLearn", id, true));
// Without arguments the function only answers the map.
export const pullMidiMap = async () => takeMidiMap(await call("midiLearn"));

// A control's name as its label on the page shows it.
export function controlName(id) {
  const label = document.querySelector(`.ctl[data-id="${CSS.escape(id)}"] .ctl-label`);
  return label && label.textContent ? label.textContent : id;
}

on("midiMap", takeMidiMap);
