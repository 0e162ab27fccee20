// The preset list as the page knows it: always the newest PresetState, and
// the browser's filter, which decides the entries shown (previous/next and
// program changes go through the shown list).
import { call, on } from "../core/bridge.js";
import { getPref, setPref } from "../core/prefs.js";

let state = { presets: [], categories: [], trash: [], current: -1, custom: "", theirs: false, modified: false, macroNames: "" };
const listeners = new Set();

const text = (v, max = 200) => (typeof v === "string" ? v.slice(0, max) : "");
const textList = (v, max) => (Array.isArray(v) ? v.filter((x) => typeof x === "string").slice(0, max).map((x) => x.slice(0, 40)) : null);

// A PresetState from the native side, checked field by field: entries keep
// the index the native side gave them, which is the only index it accepts.
export function cleanState(raw) {
  if (!raw || typeof raw !== "object" || !Array.isArray(raw.presets)) return null;
  const presets = [];
  for (const p of raw.presets) {
    if (!p || typeof p !== "object" || !Number.isInteger(p.index)) continue;
    const entry = { index: p.index, name: text(p.name), category: text(p.category, 40), factory: !!p.factory, mix: !!p.mix };
    const kinds = textList(p.kinds, 16);
    if (kinds) { entry.kinds = kinds; entry.tags = textList(p.tags, 32) || []; }
    if (p.card && typeof p.card === "object" && !Array.isArray(p.card)) entry.card = p.card;
    presets.push(entry);
  }
  const trash = Array.isArray(raw.trash)
    ? raw.trash.filter((x) => x && typeof x.file === "string").map((x) => ({ name: text(x.name), file: x.file.slice(0, 260), days: Number.isInteger(x.days) ? x.days : 30 }))
    : [];
  return {
    presets,
    categories: textList(raw.categories, 200) || [],
    trash,
    current: Number.isInteger(raw.current) ? raw.current : -1,
    custom: text(raw.custom),
    theirs: !!raw.theirs,
    modified: !!raw.modified,
    macroNames: text(raw.macroNames, 400),
  };
}

export function presetState() { return state; }

// Takes a PresetState (an answer or the event); anything else is ignored.
export function takeState(raw) {
  const clean = cleanState(raw);
  if (!clean) return false;
  state = clean;
  for (const fn of [...listeners]) fn(state);
  return true;
}

export function onPresetState(fn) { listeners.add(fn); return () => listeners.delete(fn); }

export const refreshPresets = () => call("presetState").then(takeState);

// The card of an entry, with only what the page shows.
export function cardOf(entry) {
  const c = entry && entry.card;
  if (!c) return null;
  const taste = c.taste && typeof c.taste === "object" ? c.taste : {};
  return {
    title: text(c.title, 60), from: text(c.from, 30), mood: text(c.mood, 16),
    emojis: textList(c.emojis, 4) || [],
    taste: { kind: ["melody", "arp", "chords"].includes(taste.kind) ? taste.kind : "chords",
             shift: Math.max(-36, Math.min(36, Math.trunc(Number(taste.shift) || 0))) },
  };
}

// The filter: category ("" all), source ("all", "factory", "user"), mix only,
// kind and tag ("" any), and the search text.
export const filter = { category: "", source: "all", mix: false, kind: "", tag: "", search: "" };
Object.assign(filter, (() => { const f = getPref("presetFilter", {}); return f && typeof f === "object" ? f : {}; })());

export function setFilter(changes) {
  Object.assign(filter, changes);
  setPref("presetFilter", filter);
  for (const fn of [...listeners]) fn(state);
}

export function matches(entry, f = filter) {
  if (entry.category === "HIDDEN") return false;
  if (f.category && entry.category !== f.category) return false;
  if (f.source === "factory" && !entry.factory) return false;
  if (f.source === "user" && entry.factory) return false;
  if (f.mix && !entry.mix) return false;
  if (f.kind && !(entry.kinds || []).includes(f.kind)) return false;
  if (f.tag && !(entry.tags || []).includes(f.tag)) return false;
  const words = String(f.search || "").toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length) {
    const card = cardOf(entry);
    const haystack = [entry.name, entry.category, ...(entry.kinds || []), ...(entry.tags || []),
                      card ? card.title : "", card ? card.from : "", card ? card.mood : ""].join(" ").toLowerCase();
    if (!words.every((w) => haystack.includes(w))) return false;
  }
  return true;
}

export function shownEntries() { return state.presets.filter((p) => matches(p)); }

// The entry step places on from the current one among the shown entries
// (wrapping); from a sound not shown, the first or the last.
export function stepEntry(step) {
  const shown = shownEntries();
  if (!shown.length) return null;
  const at = shown.findIndex((p) => p.index === state.current);
  if (at < 0) return step > 0 ? shown[0] : shown[shown.length - 1];
  return shown[(at + step + shown.length) % shown.length];
}

let loadHook = null;
// The audition steps in before every load (see audition.js).
export function beforeLoad(fn) { loadHook = fn; }

export async function loadEntry(entry) {
  if (!entry) return false;
  if (loadHook) await loadHook();
  return takeState(await call("presetLoad", entry.index));
}

export function startPresetList() {
  on("presetState", takeState);
  on("programChange", (n) => { if (Number.isInteger(n)) loadEntry(shownEntries()[n]); });
  return refreshPresets();
}
