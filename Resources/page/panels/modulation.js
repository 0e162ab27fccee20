// The Modulation tab: LFOs, modulation envelopes and the matrix.
import { registerSoundTab } from "../core/tabContent.js";

registerSoundTab({
  id: "modulation", order: 20, label: "Modulation",
  arrangement: { row: [
    { col: ["lfo1", "lfo2", "lfo3", { row: ["modEnv1", "modEnv2"] }] },
    "matrix",
  ] },
});
