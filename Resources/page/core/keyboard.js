// The on-screen keyboard: pointer (sliding from key to key), computer keys
// (never while typing in a field; the controls use no letter keys), the pitch, modulation and slide wheels and
// sustain. Keys light from the engine's held keys ("keysDown"); with hold on,
// clicking a held key lets it go. Notes the page holds end when the page
// loses the focus or goes away.
import { el, byId } from "./dom.js";
import { emit } from "./bridge.js";
import { getPref, setPref } from "./prefs.js";
import { live } from "./live.js";

const blackOffsets = new Set([1, 3, 6, 8, 10]);
const computerKeys = ["a", "w", "s", "e", "d", "f", "t", "g", "y", "h", "u", "j", "k", "o", "l", "p", ";", "'"];
const whiteCount = 36;                     // five octaves and a top C

const held = new Map();                    // note -> number of holders (pointers, computer keys)
const keyNodes = new Map();                // note -> element
let lowest = 36;

// Hooks for other panels, kept small: marked keys by class (remote notes,
// chosen notes, a flash), a picker that takes a pressed key instead of
// playing it, the pointer's pressure as velocity, and wheel grabs.
export const keyboardHooks = { pick: null, pressure: false, onWheelHold: null };
const marks = new Map();                   // class -> set of notes

export function markKeys(cls, notes) {
  marks.set(cls, new Set(notes));
  for (const [note, node] of keyNodes) node.classList.toggle(cls, marks.get(cls).has(note));
}

function press(note, velocity) {
  if (note < 0 || note > 127) return;
  const holdState = window.Juce.getToggleState("hold");
  if (holdState.value && live.keys.includes(note) && !held.has(note)) {
    emit("letGo", { note });
    return false;
  }
  held.set(note, (held.get(note) || 0) + 1);
  if (held.get(note) === 1) emit("noteOn", { note, velocity });
  keyNodes.get(note)?.classList.add("pressed");
  return true;
}

function release(note) {
  const count = held.get(note);
  if (!count) return;
  if (count > 1) { held.set(note, count - 1); return; }
  held.delete(note);
  emit("noteOff", { note, velocity: 0.8 });
  keyNodes.get(note)?.classList.remove("pressed");
}

export function releaseAll() {
  for (const note of [...held.keys()]) { held.set(note, 1); release(note); }
  pointerNotes.clear();
  computerNotes.clear();
}

// Velocity from where the key is pressed: soft at the top, hard at the front.
function velocityAt(node, clientY, e) {
  // A mouse reports no pressure, and a device without it reports 0.5.
  if (keyboardHooks.pressure && e && e.pointerType !== "mouse" && e.pressure > 0 && e.pressure !== 0.5)
    return Math.round(Math.min(1, Math.max(0.1, e.pressure)) * 1000) / 1000;
  const r = node.getBoundingClientRect();
  const y = r.height > 0 ? (clientY - r.top) / r.height : 0.7;
  return Math.round(Math.min(1, Math.max(0.1, 0.15 + 0.85 * y)) * 1000) / 1000;
}

const pointerNotes = new Map();            // pointer -> note
const computerNotes = new Map();           // key -> note

function noteAtPoint(x, y) {
  const node = document.elementFromPoint(x, y);
  const key = node && node.closest ? node.closest(".key") : null;
  return key ? Number(key.dataset.note) : null;
}

function buildKeys(keys) {
  keys.replaceChildren();
  keyNodes.clear();
  const whiteWidth = 100 / whiteCount;
  let white = 0;
  for (let note = lowest; white < whiteCount; ++note) {
    const black = blackOffsets.has(note % 12);
    const name = ["C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"][note % 12] + (Math.floor(note / 12) - 1);
    const node = el("div", { class: `key ${black ? "black" : "white"}`, "data-note": String(note), role: "button", "aria-label": name,
                             "aria-pressed": "false" });
    if (black) {
      node.style.left = `${(white - 0.32) * whiteWidth}%`;
      node.style.width = `${whiteWidth * 0.64}%`;
    } else {
      node.style.left = `${white * whiteWidth}%`;
      node.style.width = `${whiteWidth}%`;
      if (note % 12 === 0) node.appendChild(el("span", { class: "key-name" }, name));
      ++white;
    }
    for (const [cls, marked] of marks) node.classList.toggle(cls, marked.has(note));
    keyNodes.set(note, node);
    keys.appendChild(node);
  }
  showLit(live.keys);
}

function showLit(notes) {
  const lit = new Set(notes);
  for (const [note, node] of keyNodes) {
    const on = lit.has(note);
    if (node.classList.contains("lit") !== on) {
      node.classList.toggle("lit", on);
      node.setAttribute("aria-pressed", on ? "true" : "false");
    }
  }
}

// A wheel: a vertical strip; the pitch wheel springs back to the middle.
function wheel(type, label, key, springs) {
  const thumb = el("span", { class: "wheel-thumb" });
  const strip = el("div", { class: "wheel", role: "slider", tabindex: 0, "aria-label": label, "data-t-label": key,
                            "aria-valuemin": "0", "aria-valuemax": "1", "data-wheel": type }, thumb);
  let value = springs ? 0.5 : 0;
  let dragging = false;
  const show = () => {
    thumb.style.bottom = `calc(${value * 100}% - ${value * 14}px)`;
    strip.setAttribute("aria-valuenow", value.toFixed(3));
  };
  const send = (v) => {
    value = Math.min(1, Math.max(0, v));
    show();
    emit("controller", { type, value });
  };
  const at = (e) => {
    const r = strip.getBoundingClientRect();
    return r.height > 0 ? 1 - (e.clientY - r.top) / r.height : value;
  };
  strip.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    dragging = true;
    keyboardHooks.onWheelHold?.(type, true);
    try { strip.setPointerCapture(e.pointerId); } catch (err) { /* gone already */ }
    send(at(e));
  });
  strip.addEventListener("pointermove", (e) => { if (dragging) send(at(e)); });
  const end = () => {
    if (!dragging) return;
    dragging = false;
    if (springs) send(0.5);
    keyboardHooks.onWheelHold?.(type, false);
  };
  strip.addEventListener("pointerup", end);
  strip.addEventListener("pointercancel", end);
  strip.addEventListener("lostpointercapture", end);
  window.addEventListener("blur", end);
  strip.addEventListener("keydown", (e) => {
    const d = { ArrowUp: 0.05, ArrowDown: -0.05 }[e.key];
    if (d !== undefined) { send(value + d); e.preventDefault(); }
  });
  strip.addEventListener("keyup", (e) => { if (springs && (e.key === "ArrowUp" || e.key === "ArrowDown")) send(0.5); });
  show();
  return { node: el("div", { class: "wheel-box" }, strip, el("span", { class: "wheel-label", "data-t": `${key}.short` }, label)),
           follow: (v) => { if (!dragging && Number.isFinite(v)) { value = Math.min(1, Math.max(0, v)); show(); } } };
}

const typing = (target) => target && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName));

export function startKeyboard() {
  const area = byId("keyboardArea");
  const keys = el("div", { class: "keys", "aria-label": "Keyboard", "data-t-label": "keyboard.keys" });
  const pitch = wheel("pitch", "Pitch", "keyboard.pitch", true);
  const mod = wheel("mod", "Mod", "keyboard.mod", false);
  const slide = wheel("slide", "Slide", "keyboard.slide", false);
  const sustain = el("button", { type: "button", class: "sustain", "aria-pressed": "false", "data-t": "keyboard.sustain" }, "Sustain");
  const octaveText = el("span", { class: "octave-text" });
  const showOctave = () => { octaveText.textContent = `C${Math.floor(lowest / 12) - 1}`; };
  const shift = (d) => {
    const next = Math.min(84, Math.max(0, lowest + 12 * d));
    if (next === lowest) return;
    releaseAll();
    lowest = next;
    setPref("lowestKey", lowest);
    buildKeys(keys);
    showOctave();
  };
  lowest = Math.min(84, Math.max(0, Math.round((getPref("lowestKey", 36) || 0) / 12) * 12));
  const octave = el("div", { class: "octave" },
                    el("button", { type: "button", class: "octave-button", "data-t-label": "keyboard.octaveDown", "aria-label": "Octave down", onclick: () => shift(-1) }, "−"),
                    octaveText,
                    el("button", { type: "button", class: "octave-button", "data-t-label": "keyboard.octaveUp", "aria-label": "Octave up", onclick: () => shift(1) }, "+"));
  const side = el("div", { class: "keyboard-side" }, pitch.node, mod.node, slide.node,
                  el("div", { class: "keyboard-buttons" }, sustain, octave));
  area.append(side, keys);
  buildKeys(keys);
  showOctave();

  let sustainOn = false;
  const setSustain = (on) => {
    if (on === sustainOn) return;
    sustainOn = on;
    sustain.setAttribute("aria-pressed", on ? "true" : "false");
    emit("controller", { type: "sustain", value: on ? 1 : 0 });
  };
  sustain.addEventListener("pointerdown", (e) => { e.preventDefault(); setSustain(true); });
  sustain.addEventListener("pointerup", () => setSustain(false));
  sustain.addEventListener("pointerleave", () => setSustain(false));
  sustain.addEventListener("keydown", (e) => { if (e.key === " " || e.key === "Enter") { e.preventDefault(); setSustain(true); } });
  sustain.addEventListener("keyup", (e) => { if (e.key === " " || e.key === "Enter") setSustain(false); });

  keys.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    const note = noteAtPoint(e.clientX, e.clientY);
    if (note === null) return;
    e.preventDefault();
    if (keyboardHooks.pick) { keyboardHooks.pick(note); return; }
    try { keys.setPointerCapture(e.pointerId); } catch (err) { /* gone already */ }
    if (press(note, velocityAt(keyNodes.get(note), e.clientY, e))) pointerNotes.set(e.pointerId, note);
  });
  keys.addEventListener("pointermove", (e) => {
    if (!pointerNotes.has(e.pointerId)) return;
    const note = noteAtPoint(e.clientX, e.clientY);
    const before = pointerNotes.get(e.pointerId);
    if (note === null || note === before) return;
    release(before);
    pointerNotes.delete(e.pointerId);
    if (press(note, velocityAt(keyNodes.get(note), e.clientY, e))) pointerNotes.set(e.pointerId, note);
  });
  const lift = (e) => {
    const note = pointerNotes.get(e.pointerId);
    if (note === undefined) return;
    pointerNotes.delete(e.pointerId);
    release(note);
  };
  keys.addEventListener("pointerup", lift);
  keys.addEventListener("pointercancel", lift);
  keys.addEventListener("lostpointercapture", lift);

  document.addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey || typing(e.target) || document.querySelector(".veil")) return;
    const k = e.key.toLowerCase();
    if (k === "z" || k === "x") { if (!e.repeat) shift(k === "z" ? -1 : 1); e.preventDefault(); return; }
    const at = computerKeys.indexOf(k);
    if (at < 0 || e.repeat) { if (at >= 0) e.preventDefault(); return; }
    if (e.target && e.target.closest && e.target.closest(".menu")) return;
    e.preventDefault();
    if (computerNotes.has(k)) return;
    const note = lowest + 12 + at;
    if (press(note, 0.8)) computerNotes.set(k, note);
  });
  document.addEventListener("keyup", (e) => {
    const k = e.key.toLowerCase();
    const note = computerNotes.get(k);
    if (note === undefined) return;
    computerNotes.delete(k);
    release(note);
  });
  window.addEventListener("blur", () => { releaseAll(); setSustain(false); });
  window.addEventListener("pagehide", () => { releaseAll(); setSustain(false); });
  document.addEventListener("visibilitychange", () => { if (document.visibilityState !== "visible") releaseAll(); });

  live.onKeys(showLit);
  live.onController((values) => {
    if ("pitch" in values) pitch.follow(Number(values.pitch));
    if ("mod" in values) mod.follow(Number(values.mod));
    if ("slide" in values) slide.follow(Number(values.slide));
  });
}
