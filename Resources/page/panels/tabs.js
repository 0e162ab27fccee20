// The four tabs of the sound. Their sections come from the control table.
import { registerTab } from "../core/registry.js";

const tabs = [
  { id: "sound", order: 10, label: "Sound", labelKey: "tab.sound" },
  { id: "modulation", order: 20, label: "Modulation", labelKey: "tab.modulation" },
  { id: "effects", order: 30, label: "Effects", labelKey: "tab.effects" },
  { id: "play", order: 40, label: "Play", labelKey: "tab.play" },
];
for (const tab of tabs) registerTab({ ...tab, build() {} });
