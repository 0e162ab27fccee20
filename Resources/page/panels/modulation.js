// The Modulation tab: LFOs, modulation envelopes and the matrix, whose rows
// light while their source moves.
import { registerSoundTab } from "../core/tabContent.js";
import { live } from "../core/live.js";
import { bound } from "../core/widgets.js";

registerSoundTab({
  id: "modulation", order: 20, label: "Modulation",
  arrangement: { row: [
    { col: ["lfo1", "lfo2", "lfo3", { row: ["modEnv1", "modEnv2"] }] },
    "matrix",
  ] },
  decorate(content) {
    const rows = [...content.querySelectorAll(".matrix-row[data-slot]")];
    live.onSources((src) => {
      for (const row of rows) {
        const source = bound.get(`mod${row.dataset.slot}Src`);
        const index = source ? source.state.getChoiceIndex() : 0;
        const level = index > 0 ? Math.min(1, Math.abs(Number(src[index]) || 0)) : 0;
        row.classList.toggle("active", level > 0.01);
        row.querySelector(".slot-number").style.opacity = String(0.45 + 0.55 * level);
      }
    });
  },
});
