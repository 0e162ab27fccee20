// The Play tab: arpeggiator, performance switches, tuning, the sequencer with
// its chain and patterns A to D (one shown at a time).
import { registerSoundTab } from "../core/tabContent.js";
import { el } from "../core/dom.js";
import { arrange } from "../core/sections.js";
import { getPref, setPref } from "../core/prefs.js";
import { live } from "../core/live.js";

const letters = ["A", "B", "C", "D"];

function patternPages() {
  const pages = letters.map((l) => arrange(`pattern${l}`, { page: l }));
  const buttons = letters.map((l) => el("button", { type: "button", class: "page-button", role: "tab", "data-page": l,
                                                     "aria-controls": `pattern-page-${l}`, onclick: () => show(l) }, l));
  pages.forEach((p, i) => { p.id = `pattern-page-${letters[i]}`; });
  const show = (letter) => {
    pages.forEach((p, i) => { p.hidden = letters[i] !== letter; });
    buttons.forEach((b) => b.setAttribute("aria-selected", b.dataset.page === letter ? "true" : "false"));
    setPref("pattern", letter);
    document.dispatchEvent(new CustomEvent("orvo:fit"));
  };
  const saved = getPref("pattern", "A");
  show(letters.includes(saved) ? saved : "A");
  const bar = el("div", { class: "page-bar", role: "tablist" }, el("span", { class: "page-bar-label", "data-t": "steps.edit" }, "Edit pattern"), buttons);
  live.onSeqStep((position) => {
    const playing = position < 0 ? -1 : position % 16;
    const pattern = position < 0 ? -1 : Math.floor(position / 16) % 4;
    buttons.forEach((b, i) => b.classList.toggle("playing", i === pattern));
    pages.forEach((p, i) => {
      for (const cell of p.querySelectorAll(".step-number"))
        cell.classList.toggle("playing", i === pattern && Number(cell.dataset.step) === playing + 1);
    });
  });
  return { node: el("div", { class: "patterns" }, bar, pages), show };
}

let patterns = null;

registerSoundTab({
  id: "play", order: 40, label: "Play",
  arrangement: { col: [
    { row: ["arp", "perform", "tuning"] },
    { row: ["seq", "seqChain"] },
    { make: () => (patterns = patternPages()).node },
  ] },
  decorate(content) {
    const seq = content.querySelector('[data-section="seq"] .section-title');
    const lamp = el("span", { class: "beat-lamp", "aria-hidden": "true" });
    seq.appendChild(lamp);
    live.onBeat((on) => lamp.classList.toggle("on", !!on));
  },
});

// Other panels (and tests) show a pattern page with this event.
document.addEventListener("orvo:pattern", (e) => { if (patterns) patterns.show(e.detail); });
