// The Sound tab: oscillators, mixer, filters, envelopes, voice.
import { registerSoundTab } from "../core/tabContent.js";

registerSoundTab({
  id: "sound", order: 10, label: "Sound",
  arrangement: { col: [
    { row: ["osc1", "osc2", "osc3", "mixer"] },
    { row: ["svf", "ladder", "diode", "routing"] },
    { row: ["filterEnv", "ampEnv", "voice"] },
  ] },
});
