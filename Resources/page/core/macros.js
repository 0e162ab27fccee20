// The eight macros under the header, named by the current sound.
import { byId } from "./dom.js";
import { on, call } from "./bridge.js";
import { controlsOf } from "./controlTable.js";
import { makeControl } from "./widgets.js";
import { t } from "./i18n.js";
import { onVisible } from "./registry.js";

const controls = [];

// "a|b||d": names in macro order, empty for a macro without one.
function showNames(text) {
  const names = typeof text === "string" && text.length > 0 ? text.split("|") : [];
  controls.forEach((control, i) => {
    const label = control.root.querySelector(".ctl-label");
    const name = typeof names[i] === "string" ? names[i].slice(0, 12) : "";
    if (name) {
      delete label.dataset.t;
      label.textContent = name;
      label.classList.add("named");
    } else {
      label.dataset.t = control.row.labelKey;
      label.textContent = t(`macro.default`, { n: i + 1 }, "Macro {n}");
      label.classList.remove("named");
    }
  });
}

export function startMacros() {
  const row = byId("macroRow");
  for (const r of controlsOf("macros")) {
    const control = makeControl(r);
    control.root.dataset.tab = "macros";
    controls.push(control);
    row.appendChild(control.root);
  }
  const fromState = (state) => { if (state && typeof state === "object") showNames(state.macroNames); };
  on("presetState", fromState);
  call("presetState").then(fromState);
  onVisible(() => call("presetState").then(fromState));
}
