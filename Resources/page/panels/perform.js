// The Perform tab: the keyboard split with its second sound, the chord
// memory and its magic table, the Scala tuning and the MIDI controller map.
import { registerTab, onVisible } from "../core/registry.js";
import { call, on } from "../core/bridge.js";
import { el, byId, setText } from "../core/dom.js";
import { t, applyTexts, onLanguageChange } from "../core/i18n.js";
import { label, button, statusLine, noteName, fill } from "../sound/ui.js";
import { midiMap, onMidiMap, forget, controlName } from "../sound/midiMapState.js";

const section = (id, titleKey, title, ...children) =>
  el("section", { class: "perform-section", "data-perform": id },
     el("h3", { class: "section-title", "data-t": titleKey }, title), ...children);

//==============================================================================
// Split: the keys from the split key up play the split sound.
const split = { on: false, key: 60, has: false, name: "", paused: false, macros: [false, false, false, false], macroNames: "" };
let picking = false;
const splitNodes = {};

export function takeSplit(state) {
  if (!state || typeof state !== "object") return;
  split.on = !!state.on;
  split.key = Number.isInteger(state.key) ? Math.max(1, Math.min(127, state.key)) : split.key;
  split.has = !!state.has;
  split.name = typeof state.name === "string" ? state.name.slice(0, 200) : "";
  split.paused = !!state.paused;
  split.macros = Array.isArray(state.macros) ? [0, 1, 2, 3].map((i) => !!state.macros[i]) : [false, false, false, false];
  split.macroNames = typeof state.macroNames === "string" ? state.macroNames.slice(0, 400) : "";
  showSplit();
}

function showSplit() {
  const n = splitNodes;
  if (!n.root) return;
  n.on.setAttribute("aria-pressed", split.on ? "true" : "false");
  n.pause.setAttribute("aria-pressed", split.paused ? "true" : "false");
  n.pause.disabled = !split.has;
  setText(n.key, noteName(split.key));
  n.pick.setAttribute("aria-pressed", picking ? "true" : "false");
  setText(n.name, split.has ? split.name || t("split.unnamed", null, "Unnamed sound") : t("split.none", null, "No split sound yet"));
  const names = split.macroNames.split("|");
  fill(n.macros, ...split.macros.map((used, i) =>
    el("span", { class: "macro-use" + (used ? " used" : ""), title: used ? t("split.macroUsed", null, "Used by the split sound") : "" },
       (names[i] || "").slice(0, 12) || t("macro.default", { n: i + 1 }, "Macro {n}"))));
  n.root.dataset.on = split.on ? "1" : "0";
  drawSplitKeys();
}

// The keyboard shows both sides: keys from the split key up carry "right".
function drawSplitKeys() {
  for (const key of document.querySelectorAll("#keyboardArea .key")) {
    const note = Number(key.dataset.note);
    key.classList.toggle("split-right", split.on && note >= split.key);
    key.classList.toggle("split-point", split.on && note === split.key);
  }
  const area = byId("keyboardArea");
  if (area) area.classList.toggle("split-on", split.on);
}

async function setSplit(on, key) { takeSplit(await call("split", "set", on, key)); }

function buildSplit() {
  const n = splitNodes;
  n.on = button("split.on", "Split", () => setSplit(!split.on, split.key), { class: "btn toggle", id: "splitOn" });
  n.key = el("span", { class: "split-key", id: "splitKey" });
  n.pick = button("split.pick", "Pick a key", () => { picking = !picking; showSplit(); }, { class: "btn", id: "splitPick" });
  n.down = el("button", { type: "button", class: "btn small", "data-t-label": "split.lower", "aria-label": "Lower", onclick: () => setSplit(split.on, split.key - 1) }, "−");
  n.up = el("button", { type: "button", class: "btn small", "data-t-label": "split.higher", "aria-label": "Higher", onclick: () => setSplit(split.on, split.key + 1) }, "+");
  n.take = button("split.take", "Use this sound", async () => takeSplit(await call("split", "take")), { class: "btn", id: "splitTake" });
  n.pause = button("split.pause", "Pause", async () => takeSplit(await call("split", "pause", !split.paused)), { class: "btn toggle", id: "splitPause" });
  n.name = el("span", { class: "split-name", id: "splitName" });
  n.macros = el("div", { class: "macro-uses", id: "splitMacros" });
  n.root = section("split", "split.title", "Keyboard split",
    el("div", { class: "perform-row" }, n.on, label("split.at", "at"), n.down, n.key, n.up, n.pick),
    el("div", { class: "perform-row" }, label("split.right", "Right side", "span", { class: "dim" }), n.name),
    el("div", { class: "perform-row" }, n.take, n.pause),
    el("div", { class: "perform-row" }, label("split.macros", "Macros of the split sound", "span", { class: "dim" })), n.macros,
    label("split.help", "Keys from the split key up play the split sound; the keys below play your sound.", "p", { class: "hint" }));
  // Picking: the next key pressed on the keyboard becomes the split key.
  byId("keyboardArea").addEventListener("pointerdown", (e) => {
    if (!picking) return;
    const key = e.target.closest && e.target.closest(".key");
    if (!key) return;
    e.preventDefault();
    e.stopPropagation();
    picking = false;
    setSplit(true, Number(key.dataset.note));
  }, true);
  // The keyboard builds its keys later and again on every octave shift.
  new MutationObserver(drawSplitKeys).observe(byId("keyboardArea"), { childList: true, subtree: true });
  return n.root;
}

//==============================================================================
// Chord memory: learnt from held keys; the magic table gives every pitch
// class its own chord.
const classes = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
const chordNodes = {};

// "0 4 7" -> [0, 4, 7]: at most 8 whole numbers in -36..36; null when unreadable.
export function parseOffsets(text) {
  const words = String(text).trim().split(/[\s,]+/).filter(Boolean);
  if (words.length > 8) return null;
  const offsets = words.map(Number);
  return offsets.every((x) => Number.isInteger(x) && x >= -36 && x <= 36) ? offsets : null;
}

export function takeChord(state) {
  const n = chordNodes;
  if (!state || typeof state !== "object" || !n.root) return;
  n.on.setAttribute("aria-pressed", state.on ? "true" : "false");
  setText(n.name, typeof state.name === "string" && state.name ? state.name.slice(0, 40) : "—");
  const notes = Array.isArray(state.notes) ? state.notes.filter(Number.isInteger).slice(0, 16) : [];
  setText(n.notes, notes.map(noteName).join(" "));
  n.magic.checked = !!state.magic;
  const table = Array.isArray(state.magicTable) ? state.magicTable : [];
  n.rows.forEach((input, i) => {
    if (document.activeElement === input) return;
    const row = Array.isArray(table[i]) ? table[i].filter(Number.isFinite).slice(0, 8) : [];
    input.value = row.join(" ");
    input.classList.remove("invalid");
  });
}

async function applyMagic(status) {
  const table = chordNodes.rows.map((input) => parseOffsets(input.value));
  chordNodes.rows.forEach((input, i) => input.classList.toggle("invalid", table[i] === null));
  if (table.some((row) => row === null))
    return status.show(t("chords.badRow", null, "Each row takes up to 8 whole numbers from -36 to 36."), "error");
  status.show("");
  takeChord(await call("chord", "magic", chordNodes.magic.checked, table));
}

function buildChords() {
  const n = chordNodes;
  const status = statusLine();
  n.on = button("chords.learn", "Learn chord", async () => takeChord(await call("chord", "learn")), { class: "btn toggle", id: "chordLearn" });
  n.name = el("span", { class: "chord-name", id: "chordName" });
  n.notes = el("span", { class: "chord-notes", id: "chordNotes" });
  n.magic = el("input", { type: "checkbox", id: "magicOn", onchange: () => applyMagic(status) });
  n.rows = classes.map((c, i) => el("input", { type: "text", class: "text magic-row", dataset: { row: i }, "aria-label": c, spellcheck: false,
                                               onkeydown: (e) => { if (e.key === "Enter") applyMagic(status); e.stopPropagation(); } }));
  n.root = section("chords", "chords.title", "Chord memory",
    el("div", { class: "perform-row" }, n.on, n.name, n.notes),
    label("chords.help", "Hold two or more keys and press Learn; pressed again without keys, it switches the chord off or on.", "p", { class: "hint" }),
    el("label", { class: "check" }, n.magic, label("chords.magic", "Magic chords: each key plays its own chord")),
    el("div", { class: "magic-table", id: "magicTable" },
       n.rows.map((input, i) => el("label", { class: "magic-cell" }, el("span", { class: "magic-class", text: classes[i] }), input))),
    el("div", { class: "perform-row" }, button("chords.apply", "Apply table", () => applyMagic(status), { class: "btn", id: "magicApply" })),
    status);
  return n.root;
}

//==============================================================================
// Tuning: a Scala file for the tuning choice's custom entry.
const tuningNodes = {};

export function showTuning(info) {
  const n = tuningNodes;
  if (!n.root || !info || typeof info !== "object") return;
  const state = window.Juce.getComboBoxState("tuning");
  const choices = state.properties && Array.isArray(state.properties.choices) ? state.properties.choices : [];
  const index = choices.length > 1 ? Math.round(state.value * (choices.length - 1)) : 0;
  const size = Number.isInteger(info.size) ? info.size : 0;
  const name = typeof info.name === "string" ? info.name.slice(0, 120) : "";
  setText(n.choice, typeof choices[index] === "string" ? choices[index] : "");
  setText(n.name, size > 0 ? name || t("tuning.unnamed", null, "Unnamed scale") : t("tuning.noScale", null, "No Scala file loaded"));
  setText(n.size, size > 0 ? t("tuning.size", { n: size }, "{n} notes per octave") : "");
  n.root.dataset.scala = index === choices.length - 1 && size > 0 ? "1" : "0";
}

function buildTuning() {
  const n = tuningNodes;
  const status = statusLine();
  n.choice = el("span", { class: "tuning-choice", id: "tuningChoice" });
  n.name = el("span", { class: "tuning-name", id: "tuningName" });
  n.size = el("span", { class: "tuning-size", id: "tuningSize" });
  n.root = section("tuning", "tuning.title", "Scala tuning",
    el("div", { class: "perform-row" }, label("tuning.current", "Temperament", "span", { class: "dim" }), n.choice),
    el("div", { class: "perform-row" }, n.name, n.size),
    el("div", { class: "perform-row" }, button("tuning.load", "Load Scala file…", async () => {
      const answer = await call("tuning", "load");
      if (!answer || answer.cancelled) return;
      if (answer.ok === false) status.show(t("tuning.failed", null, "This Scala file could not be read."), "error");
      else status.show(t("tuning.loaded", { name: String(answer.name || "").slice(0, 120) }, "Loaded “{name}”."));
      showTuning(answer);
    }, { class: "btn", id: "tuningLoad" })),
    status);
  window.Juce.getComboBoxState("tuning").valueChangedEvent.add(() => call("tuning").then(showTuning));
  return n.root;
}

//==============================================================================
// The MIDI map: which controller moves which control.
const mapNodes = {};

function showMap() {
  const n = mapNodes;
  if (!n.root) return;
  const entries = Object.entries(midiMap.map).sort((a, b) => a[1] - b[1]);
  fill(n.list, ...entries.map(([id, cc]) => el("li", { class: "map-entry", dataset: { id } },
    el("span", { class: "map-cc", text: `CC ${cc}` }), el("span", { class: "map-name", text: controlName(id) }),
    button("midiLearn.forget", "Forget", () => forget(id), { class: "btn small" }))));
  if (!entries.length) fill(n.list, el("li", { class: "empty", text: t("midiLearn.empty", null, "No controllers learnt yet.") }));
  setText(n.learning, midiMap.learning ? t("midiLearn.waiting", { name: controlName(midiMap.learning) }, "Move a controller for {name}…") : "");
  applyTexts(n.list);
}

function buildMap() {
  const n = mapNodes;
  n.list = el("ul", { class: "midi-map", id: "midiMapList" });
  n.learning = el("p", { class: "learning", id: "midiLearning" });
  n.root = section("midiMap", "midiLearn.title", "MIDI controllers", n.learning, n.list,
    label("midiLearn.help", "Right-click a control and choose Learn, then move a knob or fader on your MIDI device.", "p", { class: "hint" }));
  onMidiMap(showMap);
  return n.root;
}

//==============================================================================
const pull = () => {
  call("split").then(takeSplit);
  call("chord").then(takeChord);
  call("tuning").then(showTuning);
};

registerTab({
  id: "perform", order: 50, label: "Perform", labelKey: "tab.perform",
  build(panel) {
    panel.appendChild(el("div", { class: "perform" },
      el("div", { class: "perform-col" }, buildSplit(), buildTuning()),
      el("div", { class: "perform-col" }, buildChords()),
      el("div", { class: "perform-col" }, buildMap())));
    pull();
    showMap();
  },
  shown: pull,
});

// The chord and the split also change from elsewhere (a preset, a link
// partner): the tab asks again when it shows and when the page shows.
on("presetState", () => { if (splitNodes.root && !splitNodes.root.closest("[hidden]")) pull(); });
onVisible(pull);
onLanguageChange(() => { showSplit(); showMap(); call("tuning").then(showTuning); });
