// The Motion tab: playing by a remote device's motion. The switch, range and
// value go together as "motion" [on, range, value]; strike notes are chosen
// on the keyboard; zero and hold; fifteen meters while remote motion comes
// in; the notes struck flash on the keyboard. Finger pressure and the camera
// are preferences kept natively.
import { onVisible } from "../core/registry.js";
import { call, on } from "../core/bridge.js";
import { el, setText } from "../core/dom.js";
import { t } from "../core/i18n.js";
import { getPref, setPref } from "../core/prefs.js";
import { keyboardHooks, markKeys } from "../core/keyboard.js";
import { registerLinkPage } from "./link.js";

export const maxMotionNotes = 32;
const meterCount = 15;
const noteNames = ["C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B"];
const noteName = (n) => noteNames[n % 12] + (Math.floor(n / 12) - 1);

function switchButton(id, key, english) {
  const b = el("button", { type: "button", class: "link-switch", id, role: "switch", "aria-checked": "false", "data-t": key }, english);
  return { node: b, on: () => b.getAttribute("aria-checked") === "true", show: (v) => b.setAttribute("aria-checked", v ? "true" : "false") };
}

function buildMotion(panel) {
  const onSwitch = switchButton("motionOn", "motion.on", "Play by motion");
  const range = el("input", { type: "range", id: "motionRange", min: "5", max: "90", step: "1", value: "30", "aria-label": "Range", "data-t-label": "motion.range" });
  const rangeText = el("span", { class: "motion-value", id: "motionRangeText" });
  const value = el("input", { type: "number", id: "motionValue", class: "link-input motion-number", min: "0", max: "180", step: "1", value: "90" });
  const answerLine = el("p", { class: "band-note", id: "motionAnswer" });
  const hold = switchButton("motionHold", "motion.hold", "Hold");
  const zero = el("button", { type: "button", class: "room-button", id: "motionZero", "data-t": "motion.zero" }, "Set the middle here");

  let remoteActive = false;
  const showAnswer = (a) => {
    if (!Array.isArray(a) || a.length < 5) return;
    onSwitch.show(!!a[0]);
    if (Number.isFinite(a[1]) && document.activeElement !== range) range.value = String(a[1]);
    setText(rangeText, t("motion.degrees", { n: Math.round(Number(range.value)) }));
    hold.show(!!a[3]);
    remoteActive = !!a[4];
    panel.dataset.remote = remoteActive ? "1" : "0";
    setText(answerLine, remoteActive ? t("motion.remoteOn") : t("motion.remoteOff"));
  };
  // Always all three: with fewer the native side changes nothing.
  const sendMotion = (on) => call("motion", on, Number(range.value), Math.round(Number(value.value) || 0)).then(showAnswer);
  onSwitch.node.addEventListener("click", () => sendMotion(!onSwitch.on()));
  range.addEventListener("input", () => setText(rangeText, t("motion.degrees", { n: Math.round(Number(range.value)) })));
  range.addEventListener("change", () => sendMotion(onSwitch.on()));
  value.addEventListener("change", () => { setPref("motionValue", Math.round(Number(value.value) || 0)); sendMotion(onSwitch.on()); });
  hold.node.addEventListener("click", () => call("motionHold", !hold.on()).then((h) => hold.show(h === true)));
  zero.addEventListener("click", () => call("motionZero"));
  const savedValue = Number(getPref("motionValue", 90));
  value.value = String(Number.isFinite(savedValue) ? savedValue : 90);

  // Strike notes, chosen on the keyboard while picking.
  let notes = (Array.isArray(getPref("motionNotes", [])) ? getPref("motionNotes", []) : [])
    .filter((n) => Number.isInteger(n) && n >= 0 && n <= 127).slice(0, maxMotionNotes);
  const noteList = el("p", { class: "motion-notes", id: "motionNotes" });
  const pick = switchButton("motionPick", "motion.pick", "Choose notes on the keyboard");
  const clear = el("button", { type: "button", class: "room-button", id: "motionClear", "data-t": "motion.clear" }, "Clear");
  const showNotes = () => {
    setText(noteList, notes.length ? notes.map(noteName).join(" ") : t("motion.noNotes"));
    markKeys("motion-note", pick.on() ? notes : []);
  };
  const sendNotes = () => { setPref("motionNotes", notes); call("motionNotes", notes); showNotes(); };
  const toggleNote = (note) => {
    if (notes.includes(note)) notes = notes.filter((n) => n !== note);
    else if (notes.length < maxMotionNotes) notes = [...notes, note].sort((a, b) => a - b);
    sendNotes();
  };
  pick.node.addEventListener("click", () => {
    pick.show(!pick.on());
    keyboardHooks.pick = pick.on() ? toggleNote : null;
    showNotes();
  });
  clear.addEventListener("click", () => { notes = []; sendNotes(); });

  // Meters.
  const meters = Array.from({ length: meterCount }, (_, i) =>
    el("span", { class: "motion-meter", "data-i": String(i) }, el("span", { class: "motion-meter-fill" })));
  const meterBox = el("div", { class: "motion-meters", id: "motionMeters", role: "img", "aria-label": "Motion values", "data-t-label": "motion.meters" }, meters);
  const showValues = (values) => {
    if (!Array.isArray(values)) return;
    meters.forEach((m, i) => {
      const v = Math.max(-1, Math.min(1, Number(values[i]) || 0));
      m.dataset.value = String(v);
      const fill = m.firstChild;
      fill.style.height = `${Math.abs(v) * 50}%`;
      fill.style.bottom = v >= 0 ? "50%" : `${50 - Math.abs(v) * 50}%`;
    });
  };

  // Preferences kept natively.
  const pressure = switchButton("motionPressure", "motion.pressure", "Finger pressure as velocity");
  pressure.node.addEventListener("click", () => call("fingerPressure", !pressure.on()).then((v) => {
    pressure.show(v === true);
    keyboardHooks.pressure = v === true;
  }));
  const camera = switchButton("motionCamera", "motion.camera", "Keep clear of the camera");
  camera.node.addEventListener("click", () => call("camera", !camera.on()).then((a) => camera.show(!!(a && a.clear === true))));

  panel.appendChild(el("div", { class: "band-panel" },
    el("div", { class: "link-box" },
       el("h3", { "data-t": "motion.title" }, "Motion"),
       el("div", { class: "link-row" }, onSwitch.node, hold.node, zero),
       el("label", { class: "link-field" }, el("span", { "data-t": "motion.range" }, "Range"), el("span", { class: "link-row" }, range, rangeText)),
       el("label", { class: "link-field" }, el("span", { "data-t": "motion.valueLabel" }, "Reference angle"), value),
       answerLine,
       el("h3", { "data-t": "motion.notesTitle" }, "Strike notes"),
       el("div", { class: "link-row" }, pick.node, clear), noteList),
    el("div", { class: "link-box" },
       el("h3", { "data-t": "motion.metersTitle" }, "Motion values"), meterBox,
       el("div", { class: "link-row" }, pressure.node, camera.node))));

  // The resync asks "motion" with no arguments, which changes nothing
  // ("motionHold" with none would release the hold).
  const pull = () => {
    call("motion").then(showAnswer);
    call("fingerPressure").then((v) => { pressure.show(v === true); keyboardHooks.pressure = v === true; });
    call("camera").then((a) => camera.show(!!(a && a.clear === true)));
  };
  onVisible(pull);
  pull();
  call("motionRead").then(showValues);
  if (notes.length) call("motionNotes", notes);
  showNotes();

  // While the tab shows: ask whether motion comes in; read the values then.
  let shown = false;
  let reading = false;
  setInterval(() => {
    if (!shown || document.visibilityState !== "visible") return;
    call("motion").then(showAnswer);
  }, 500);
  setInterval(() => {
    if (!shown || !remoteActive || reading || document.visibilityState !== "visible") return;
    reading = true;
    call("motionRead").then((v) => { reading = false; showValues(v); });
  }, 50);
  tabState.shown = () => { shown = true; call("motionRead").then(showValues); };
  tabState.hidden = () => { shown = false; };

  // A struck note flashes on the keyboard.
  let flash = 0;
  on("strike", (note) => {
    if (!Number.isInteger(note) || note < 0 || note > 127) return;
    markKeys("struck", [note]);
    clearTimeout(flash);
    flash = setTimeout(() => markKeys("struck", []), 160);
  });
}

const tabState = { shown: null, hidden: null };
registerLinkPage({ id: "motion", order: 20, label: "Motion", labelKey: "link.page.motion", build: buildMotion,
                   shown: () => tabState.shown?.(), hidden: () => tabState.hidden?.() });
