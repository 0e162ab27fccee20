// Helpers for the sound panels' tests: native calls made by the test
// itself (for setting a scene), the page events it counts, and the files of
// the isolated home.
import { join } from "node:path";

export const callNative = (page, name, ...args) =>
  page.evaluate(([n, a]) => window.Juce.getNativeFunction(n)(...a), [name, args]);

// Starts counting one native event on the page; read with eventsOf.
export const recordEvents = (page, eventId) => page.evaluate((id) => {
  window.__recorded ||= {};
  window.__recorded[id] = [];
  if (!(window.__recording ||= new Set()).has(id)) {
    window.__recording.add(id);
    window.__JUCE__.backend.addEventListener(id, (p) => window.__recorded[id].push(p));
  }
}, eventId);

export const eventsOf = (page, eventId) => page.evaluate((id) => window.__recorded[id], eventId);

export { until } from "./standIns.mjs";

export const presetsFolder = (home) => join(home, "Documents", "LODESTAR21", "Presets");

// The host's history records a sound once it stayed put for 401 ms.
export const settle = () => new Promise((r) => setTimeout(r, 650));
