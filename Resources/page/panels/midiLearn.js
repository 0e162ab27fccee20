// MIDI learn from a control's menu (right click): learn, cancel, forget.
// Controls a controller moves carry their CC; the one being learnt is marked.
import { el } from "../core/dom.js";
import { t, onLanguageChange } from "../core/i18n.js";
import { onVisible } from "../core/registry.js";
import { openMenu } from "../core/menu.js";
import { midiMap, onMidiMap, learn, cancelLearn, forget, pullMidiMap } from "../sound/midiMapState.js";

const learnable = () => new Set(window.Juce.sliderNames());

// Each mapped control gets a badge "CC n"; the target being learnt blinks.
function mark() {
  for (const node of document.querySelectorAll(".ctl[data-cc], .ctl.learning")) {
    const id = node.dataset.id;
    if (!(id in midiMap.map)) {
      delete node.dataset.cc;
      node.querySelector(":scope > .cc-badge")?.remove();
      node.removeAttribute("title");
    }
    node.classList.toggle("learning", id === midiMap.learning);
  }
  for (const [id, cc] of Object.entries(midiMap.map)) {
    for (const node of document.querySelectorAll(`.ctl[data-id="${CSS.escape(id)}"]`)) {
      node.dataset.cc = String(cc);
      let badge = node.querySelector(":scope > .cc-badge");
      if (!badge) { badge = el("span", { class: "cc-badge", "aria-hidden": "true" }); node.appendChild(badge); }
      badge.textContent = `CC ${cc}`;
      node.title = t("midiLearn.mapped", { cc }, "MIDI CC {cc}");
    }
  }
  if (midiMap.learning)
    for (const node of document.querySelectorAll(`.ctl[data-id="${CSS.escape(midiMap.learning)}"]`)) node.classList.add("learning");
}

document.addEventListener("contextmenu", (e) => {
  const control = e.target.closest && e.target.closest(".ctl[data-id]");
  if (!control || !learnable().has(control.dataset.id)) return;
  e.preventDefault();
  const id = control.dataset.id;
  const choices = [];
  const actions = [];
  if (midiMap.learning === id) { choices.push(t("midiLearn.cancel", null, "Cancel learning")); actions.push(cancelLearn); }
  else { choices.push(t("midiLearn.learn", null, "Learn MIDI controller")); actions.push(() => learn(id)); }
  if (id in midiMap.map) { choices.push(t("midiLearn.forgetCc", { cc: midiMap.map[id] }, "Forget CC {cc}")); actions.push(() => forget(id)); }
  const anchor = control.querySelector('[role="slider"], button') || control;
  openMenu(anchor, choices, -1, (index) => actions[index]());
});

onMidiMap(mark);
// Controls are built once the tabs are; the map is asked for then.
document.addEventListener("orvo:tab", function once() {
  document.removeEventListener("orvo:tab", once);
  setTimeout(pullMidiMap, 0);
});
onVisible(pullMidiMap);
onLanguageChange(mark);
