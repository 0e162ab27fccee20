// Hearing a preset without losing the sound: the engine is borrowed, the
// preset loaded and a short phrase played after the card's taste; "back"
// gives the own sound and its history back exactly, "keep" keeps the preset.
import { call, on } from "../core/bridge.js";
import { cardOf, beforeLoad, takeState } from "./presetList.js";

let auditioning = null; // the entry being heard
const listeners = new Set();

export const isAuditioning = () => auditioning !== null;
export const auditionEntry = () => auditioning;
export function onAudition(fn) { listeners.add(fn); return () => listeners.delete(fn); }
const changed = () => { for (const fn of [...listeners]) fn(auditioning); };

// Notes [start, length, note, velocity] of the phrase for a taste
// {kind: "melody" | "arp" | "chords", shift}.
export function tastePhrase(taste) {
  const root = Math.max(24, Math.min(96, 60 + (taste ? taste.shift : 0)));
  const notes = [];
  const kind = taste ? taste.kind : "chords";
  if (kind === "melody") {
    const line = [0, 2, 4, 7, 9, 7, 4, 2, 0];
    line.forEach((step, i) => notes.push([i * 0.3, i === line.length - 1 ? 0.9 : 0.27, root + step, 0.75]));
  } else if (kind === "arp") {
    const chord = [0, 4, 7, 12, 16, 12, 7, 4];
    for (let i = 0; i < 16; ++i) notes.push([i * 0.15, 0.13, root + chord[i % chord.length], 0.7]);
  } else {
    [[0, 4, 7], [-3, 0, 4], [-7, -3, 0], [-5, -1, 2]].forEach((chord, i) =>
      chord.forEach((step) => notes.push([i * 0.75, 0.7, root + step, 0.65])));
  }
  return notes.map(([s, l, n, v]) => [s, l, Math.max(0, Math.min(127, n)), v]);
}

export async function audition(entry) {
  if (!entry) return;
  if (!auditioning) await call("demo", "borrow");
  auditioning = entry;
  changed();
  takeState(await call("presetLoad", entry.index));
  const card = cardOf(entry);
  await call("demo", "halt");
  // The player takes a new phrase once the last has stopped.
  for (let tries = 0; tries < 20; ++tries) {
    if (await call("demo", "play", tastePhrase(card ? card.taste : null), [])) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// restore true: the own sound and history come back; false: keep the preset.
export async function endAudition(restore) {
  if (!auditioning) return;
  auditioning = null;
  changed();
  await call("demo", "end", !!restore);
  const state = await call("presetState");
  takeState(state);
}

// Loads and edits end an audition first, keeping what is heard: the history
// is frozen while the engine is borrowed.
beforeLoad(() => endAudition(false));
on("params", (update) => {
  if (auditioning && update && Array.isArray(update.own) && update.own.length) endAudition(false);
});
