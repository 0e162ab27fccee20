// A sound tab: its arrangement of sections in one scaled content box.
import { el } from "./dom.js";
import { arrange, fitContent } from "./sections.js";
import { registerTab } from "./registry.js";
import { onDesignChange } from "./layout.js";
import { onLanguageChange } from "./i18n.js";

export function registerSoundTab({ id, order, label, arrangement, decorate }) {
  let panelNode = null;
  const fit = () => { if (panelNode) fitContent(panelNode); };
  registerTab({
    id, order, label, labelKey: `tab.${id}`,
    build(panel, context) {
      panelNode = panel;
      const content = el("div", { class: `tab-content tab-${id}` }, arrange(arrangement));
      panel.appendChild(content);
      if (decorate) decorate(content, context);
    },
    shown: () => requestAnimationFrame(fit),
  });
  onDesignChange(() => requestAnimationFrame(fit));
  onLanguageChange(() => requestAnimationFrame(fit));
  document.addEventListener("orvo:fit", () => fit());
  // Labels take their final widths once the fonts are in.
  if (document.fonts) document.fonts.ready.then(() => requestAnimationFrame(fit));
}
