// The controls: knobs, bars, switches, choice menus and the sequencer's step
// cells, each bound to its parameter's state from juce/index.js.
import { el, setText } from "./dom.js";
import { t, onLanguageChange } from "./i18n.js";
import { formatValue } from "./valueText.js";
import { openMenu } from "./menu.js";

const svgNs = "http://www.w3.org/2000/svg";
const svg = (tag, attrs = {}) => {
  const node = document.createElementNS(svgNs, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
};

export const bound = new Map();          // parameter ID -> { id, row, state, root, focus, render }

// Every open drag, so that a lost window ends them all.
const drags = new Set();
window.addEventListener("blur", () => { for (const end of [...drags]) end(); });
document.addEventListener("visibilitychange", () => { if (document.visibilityState !== "visible") for (const end of [...drags]) end(); });

// A drag on a slider's element: one gesture from press to release, whatever
// ends it (release, cancel, lost capture, the window losing focus).
function draggable(node, state, { axis = "y", pixels = 200, onClick } = {}) {
  node.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    node.focus({ preventScroll: true });
    const startPos = axis === "y" ? e.clientY : e.clientX;
    const start = state.getNormalisedValue();
    let moved = false;
    try { node.setPointerCapture(e.pointerId); } catch (err) { /* the pointer went already */ }
    state.sliderDragStarted();
    const move = (m) => {
      if (m.pointerId !== e.pointerId) return;
      const scale = (window.__orvoScale || 1) * (m.shiftKey ? 5 : 1);
      const delta = axis === "y" ? startPos - m.clientY : m.clientX - startPos;
      if (Math.abs(delta) > 2) moved = true;
      if (!moved) return;
      const next = Math.min(1, Math.max(0, start + delta / (pixels * scale)));
      if (Math.abs(next - state.getNormalisedValue()) > 1e-9) state.setNormalisedValue(next);
    };
    const end = () => {
      if (!drags.has(end)) return;
      drags.delete(end);
      node.removeEventListener("pointermove", move);
      node.removeEventListener("pointerup", finish);
      node.removeEventListener("pointercancel", end);
      node.removeEventListener("lostpointercapture", end);
      state.sliderDragEnded();
    };
    const finish = (u) => {
      if (u.pointerId !== e.pointerId) return;
      const clicked = !moved;
      end();
      if (clicked && onClick) onClick(u);
    };
    drags.add(end);
    node.addEventListener("pointermove", move);
    node.addEventListener("pointerup", finish);
    node.addEventListener("pointercancel", end);
    node.addEventListener("lostpointercapture", end);
  });
  node.addEventListener("wheel", (e) => {
    e.preventDefault();
    stepBy(state, e.deltaY < 0 ? 1 : -1, e.shiftKey ? 0.2 : 1);
  }, { passive: false });
  node.addEventListener("keydown", (e) => {
    const steps = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 10, PageDown: -10 }[e.key];
    if (steps !== undefined) { stepBy(state, steps, e.shiftKey ? 0.2 : 1); e.preventDefault(); }
    else if (e.key === "Home" || e.key === "End") {
      gesture(state, () => state.setNormalisedValue(e.key === "Home" ? 0 : 1));
      e.preventDefault();
    }
  });
}

function gesture(state, change) {
  state.sliderDragStarted();
  change();
  state.sliderDragEnded();
}

// One step: the range's interval for whole numbers, else 1% of the travel.
function stepBy(state, steps, fine) {
  const interval = state.range.interval;
  gesture(state, () => {
    if (interval > 0 && state.range.end - state.range.start <= 400)
      state.setScaledValue(state.value + steps * interval);
    else
      state.setNormalisedValue(state.getNormalisedValue() + steps * 0.01 * fine);
  });
}

// The travel of a knob: 270 degrees from lower left to lower right.
const arcPoint = (p, r) => {
  const a = (-135 + 270 * p) * (Math.PI / 180);
  return [20 + r * Math.sin(a), 20 - r * Math.cos(a)];
};
function arc(p0, p1, r) {
  const [a, b] = p0 <= p1 ? [p0, p1] : [p1, p0];
  const [x0, y0] = arcPoint(a, r), [x1, y1] = arcPoint(b, r);
  const large = (b - a) * 270 > 180 ? 1 : 0;
  return `M ${x0.toFixed(2)} ${y0.toFixed(2)} A ${r} ${r} 0 ${large} 1 ${x1.toFixed(2)} ${y1.toFixed(2)}`;
}

// A slider's value text, shown and told to assistive technology.
function showSlider(node, text, row, state) {
  const shown = formatValue(row.form, state.value);
  if (text) setText(text, shown);
  node.setAttribute("aria-valuemin", String(state.range.start));
  node.setAttribute("aria-valuemax", String(state.range.end));
  node.setAttribute("aria-valuenow", String(state.value));
  node.setAttribute("aria-valuetext", shown);
}

// A bar filled from its origin (normalised) to the value, along one side.
function fillBar(fill, p, origin, [start, size]) {
  fill.style[start] = `${Math.min(p, origin) * 100}%`;
  fill.style[size] = `${Math.abs(p - origin) * 100}%`;
}

function labelFor(row, id) {
  return el("span", { class: "ctl-label", id, "data-t": row.labelKey }, row.label);
}

function knob(row, state, big) {
  const labelId = `label-${row.id}`;
  const track = svg("path", { class: "knob-track", d: arc(0, 1, 15) });
  const ring = svg("path", { class: "knob-ring", d: "" });
  const value = svg("path", { class: "knob-value", d: "" });
  const cap = svg("circle", { class: "knob-cap", cx: 20, cy: 20, r: 10.5 });
  const pointer = svg("line", { class: "knob-pointer", x1: 20, y1: 20, x2: 20, y2: 11 });
  const face = svg("svg", { viewBox: "0 0 40 40", class: "knob-face", "aria-hidden": "true" });
  face.append(track, ring, value, cap, pointer);
  const dial = el("div", { class: "knob-dial", role: "slider", tabindex: 0, "aria-labelledby": labelId });
  dial.appendChild(face);
  const text = el("span", { class: "ctl-value" });
  const root = el("div", { class: `ctl knob${big ? " big" : ""}`, "data-id": row.id }, labelFor(row, labelId), dial, text);
  draggable(dial, state);
  const render = () => {
    const p = state.getNormalisedValue();
    const bipolar = state.range.start < 0 && state.range.end > 0;
    const origin = bipolar ? state.range.convertTo0to1(0) : 0;
    value.setAttribute("d", Math.abs(p - origin) < 0.002 ? "" : arc(origin, p, 15));
    const a = (-135 + 270 * p) * (Math.PI / 180);
    pointer.setAttribute("x2", (20 + 9 * Math.sin(a)).toFixed(2));
    pointer.setAttribute("y2", (20 - 9 * Math.cos(a)).toFixed(2));
    showSlider(dial, text, row, state);
  };
  const setRing = (level) => {
    if (!(level > 0.002)) { ring.setAttribute("d", ""); return; }
    const p = state.getNormalisedValue();
    ring.setAttribute("d", arc(Math.max(0, p - level * 0.5), Math.min(1, p + level * 0.5), 18.5));
  };
  return { root, focus: dial, render, setRing };
}

// A bipolar bar (the modulation amounts).
function amount(row, state) {
  const labelId = `label-${row.id}`;
  const fill = el("span", { class: "bar-fill" });
  const text = el("span", { class: "bar-text" });
  const bar = el("div", { class: "bar", role: "slider", tabindex: 0, "aria-labelledby": labelId }, fill, text);
  const root = el("div", { class: "ctl amount", "data-id": row.id }, el("span", { class: "visually-hidden", id: labelId, "data-t": row.labelKey }, row.label), bar);
  draggable(bar, state, { axis: "x", pixels: 150 });
  const render = () => {
    fillBar(fill, state.getNormalisedValue(), state.range.convertTo0to1(0), ["left", "width"]);
    showSlider(bar, text, row, state);
  };
  return { root, focus: bar, render };
}

function toggle(row, state, className = "toggle") {
  const labelId = `label-${row.id}`;
  const lamp = el("span", { class: "lamp", "aria-hidden": "true" });
  const button = el("button", { type: "button", class: "switch", role: "switch", "aria-labelledby": labelId, onclick: () => state.setValue(!state.value) }, lamp);
  const label = className === "toggle" ? labelFor(row, labelId) : el("span", { class: "visually-hidden", id: labelId, "data-t": row.labelKey }, row.label);
  const root = el("div", { class: `ctl ${className}`, "data-id": row.id }, label, button);
  const render = () => {
    button.setAttribute("aria-checked", state.value ? "true" : "false");
    root.classList.toggle("on", !!state.value);
  };
  return { root, focus: button, render };
}

// A choice: a button showing the choice, opening an in-page list.
function choice(row, state) {
  const labelId = `label-${row.id}`;
  const shown = el("span", { class: "choice-text" });
  const button = el("button", { type: "button", class: "choice-button", role: "combobox", "aria-haspopup": "listbox", "aria-expanded": "false",
                                "aria-labelledby": labelId }, shown, el("span", { class: "caret", "aria-hidden": "true" }, "▾"));
  const inMatrix = row.section === "matrix";
  const label = inMatrix ? el("span", { class: "visually-hidden", id: labelId, "data-t": row.labelKey }, row.label) : labelFor(row, labelId);
  const root = el("div", { class: `ctl choice${inMatrix ? " compact" : ""}`, "data-id": row.id }, label, button);
  button.addEventListener("click", () => {
    const choices = state.properties.choices || [];
    button.setAttribute("aria-expanded", "true");
    openMenu(button, choices, state.getChoiceIndex(), (index) => state.setChoiceIndex(index), () => button.setAttribute("aria-expanded", "false"));
  });
  button.addEventListener("keydown", (e) => {
    const d = { ArrowUp: -1, ArrowDown: 1 }[e.key];
    if (d === undefined) return;
    e.preventDefault();
    state.setChoiceIndex(state.getChoiceIndex() + d);
  });
  button.addEventListener("wheel", (e) => { e.preventDefault(); state.setChoiceIndex(state.getChoiceIndex() + (e.deltaY > 0 ? 1 : -1)); }, { passive: false });
  const render = () => {
    const choices = state.properties.choices || [];
    const text = choices[state.getChoiceIndex()] ?? "";
    setText(shown, text);
    button.setAttribute("aria-valuetext", text);
  };
  return { root, focus: button, render };
}

// A step's number cell (pitch, chance, ratchet): drag up and down.
function stepNumber(row, state, className) {
  const labelId = `label-${row.id}`;
  const fill = el("span", { class: "cell-fill" });
  const text = el("span", { class: "cell-text" });
  const cell = el("div", { class: "cell", role: "slider", tabindex: 0, "aria-labelledby": labelId }, fill, text);
  const root = el("div", { class: `ctl ${className}`, "data-id": row.id }, el("span", { class: "visually-hidden", id: labelId }, `${t("steps.step", { n: row.step }, "Step {n}")} ${row.label}`), cell);
  draggable(cell, state, { axis: "y", pixels: 120 });
  const render = () => {
    fillBar(fill, state.getNormalisedValue(), state.range.start < 0 ? 0.5 : 0, ["bottom", "height"]);
    showSlider(cell, text, row, state);
  };
  return { root, focus: cell, render };
}

function chainWidget(row, state, units) {
  const list = el("ol", { class: "chain-list", role: "slider", tabindex: 0, "aria-labelledby": `label-${row.id}` });
  const root = el("div", { class: "ctl chain", "data-id": row.id }, labelFor(row, `label-${row.id}`), list);
  let order = [];
  const moveUnit = (from, to) => {
    if (to < 0 || to > 6 || from === to) return;
    const next = [...order];
    next.splice(to, 0, next.splice(from, 1)[0]);
    const value = units.encode(next);
    if (value !== null) gesture(state, () => state.setScaledValue(value));
  };
  const render = () => {
    order = units.decode(state.value);
    const items = order.map((u, i) => {
      const unit = units.list[u];
      return el("li", { class: "chain-unit", "data-unit": String(u) },
                el("button", { type: "button", class: "chain-move", "data-t-label": "chain.earlier", "aria-label": "Earlier", disabled: i === 0, onclick: () => moveUnit(i, i - 1) }, "‹"),
                el("span", { class: "chain-name", "data-t": unit.key }, unit.label),
                el("button", { type: "button", class: "chain-move", "data-t-label": "chain.later", "aria-label": "Later", disabled: i === 6, onclick: () => moveUnit(i, i + 1) }, "›"));
    });
    list.replaceChildren(...items);
    units.translate(list);
    const text = order.map((u) => units.name(u)).join(" → ");
    list.setAttribute("aria-valuemin", "0");
    list.setAttribute("aria-valuemax", "5039");
    list.setAttribute("aria-valuenow", String(Math.round(state.value)));
    list.setAttribute("aria-valuetext", text);
  };
  return { root, focus: list, render };
}

// Makes the widget of a table row and binds it to its state.
export function makeControl(row, extra = {}) {
  const juce = window.Juce;
  const kind = row.widget === "toggle" || row.widget === "stepOn" || row.widget === "stepToggle" ? "toggle"
             : row.widget === "choice" ? "comboBox" : "slider";
  const state = kind === "toggle" ? juce.getToggleState(row.id) : kind === "comboBox" ? juce.getComboBoxState(row.id) : juce.getSliderState(row.id);
  let made;
  switch (row.widget) {
    case "knob": made = knob(row, state, extra.big); break;
    case "amount": made = amount(row, state); break;
    case "toggle": made = toggle(row, state); break;
    case "stepOn": made = toggle(row, state, "step-on"); break;
    case "stepToggle": made = toggle(row, state, "step-toggle"); break;
    case "choice": made = choice(row, state); break;
    case "stepPitch": made = stepNumber(row, state, "step-pitch"); break;
    case "stepSmall": made = stepNumber(row, state, "step-small"); break;
    case "chain": made = chainWidget(row, state, extra.units); break;
    default: throw new Error(`no widget ${row.widget}`);
  }
  made.root.dataset.tab = row.tab;
  const control = { id: row.id, row, state, kind, ...made };
  state.valueChangedEvent.add(() => control.render());
  state.propertiesChangedEvent.add(() => control.render());
  control.render();
  bound.set(row.id, control);
  return control;
}

onLanguageChange(() => { for (const c of bound.values()) if (c.row.widget === "chain") c.render(); });
