// Small building blocks the sound panels share: labelled buttons, a field,
// a status line and the kinds' names.
import { el, append } from "../core/dom.js";
import { currentLanguage } from "../core/i18n.js";

// An element whose English text is its markup text under a data-t key.
export const label = (key, english, tag = "span", props = {}) => el(tag, { ...props, "data-t": key }, english);

export const button = (key, english, onclick, props = {}) =>
  el("button", { type: "button", class: "btn", ...props, "data-t": key, onclick }, english);

export function field(key, english, control) {
  return el("label", { class: "field" }, el("span", { class: "field-label", "data-t": key }, english), control);
}

// A line for outcomes: kind "ok" or "error".
export function statusLine() {
  const node = el("div", { class: "status-line", role: "status", "aria-live": "polite" });
  node.show = (text, kind = "ok") => { node.textContent = text; node.dataset.kind = kind; node.hidden = !text; };
  node.hidden = true;
  return node;
}

let kindNames = null;
// The kinds a preset can carry, with their names in the page's language.
export async function kinds() {
  if (!kindNames) {
    try {
      const answer = await fetch("lang/kinds.json", { cache: "no-store" });
      kindNames = answer.ok ? await answer.json() : {};
    } catch (e) {
      kindNames = {};
    }
    if (!kindNames || typeof kindNames !== "object") kindNames = {};
  }
  const list = Array.isArray(kindNames.kinds) ? kindNames.kinds.filter((k) => typeof k === "string" && /^[a-z0-9_]{1,16}$/.test(k)) : [];
  const names = (kindNames.names && kindNames.names[currentLanguage()]) || (kindNames.names && kindNames.names.en) || {};
  return list.map((id) => ({ id, name: typeof names[id] === "string" ? names[id] : id }));
}

export const noteName = (n) => ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"][((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);

// Replaces a node's children; null, false and nested arrays are allowed
// (replaceChildren would show a null as text).
export function fill(node, ...children) {
  node.replaceChildren();
  return append(node, children);
}
