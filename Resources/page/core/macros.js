// The eight macros under the header, named by the current sound.
import { byId } from "./dom.js";
import { on, call } from "./bridge.js";
import { controlsOf } from "./controlTable.js";
import { makeControl } from "./widgets.js";
import { t, onLanguageChange } from "./i18n.js";
import { onVisible } from "./registry.js";

const controls = [];
let lastNames = "";

// "a|b||d": names in macro order, empty for a macro without one.
function showNames(text) {
  lastNames = text;
  const names = typeof text === "string" && text.length > 0 ? text.split("|") : [];
  controls.forEach((control, i) => {
    const label = control.root.querySelector(".ctl-label");
    const name = typeof names[i] === "string" ? names[i].slice(0, 12) : "";
    label.textContent = name || t("macro.default", { n: i + 1 }, "Macro {n}");
    label.classList.toggle("named", !!name);
  });
}

export function startMacros() {
  const row = byId("macroRow");
  for (const r of controlsOf("macros")) {
    const control = makeControl(r);
    control.root.dataset.tab = "macros";
    // The sound names its macros; the page's own name is a script text.
    delete control.root.querySelector(".ctl-label").dataset.t;
    controls.push(control);
    row.appendChild(control.root);
  }
  const fromState = (state) => { if (state && typeof state === "object") showNames(state.macroNames); };
  on("presetState", fromState);
  call("presetState").then(fromState);
  onVisible(() => call("presetState").then(fromState));
  onLanguageChange(() => showNames(lastNames));
}
