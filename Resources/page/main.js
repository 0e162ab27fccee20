// The page: texts, layout, header, macros, tabs and every panel, the
// keyboard, then live state.
import "orvo:panels";
import { reportError, call } from "./core/bridge.js";
import { startHeader } from "./core/header.js";
import { startTexts, applyTexts } from "./core/i18n.js";
import { startLayout, setDesign } from "./core/layout.js";
import { buildTabs, onVisible, runVisibleSteps } from "./core/registry.js";
import { context } from "./core/context.js";
import { startMacros } from "./core/macros.js";
import { startKeyboard } from "./core/keyboard.js";
import { startLive, sendView } from "./core/live.js";
import { startLanguageMenu } from "./core/languageMenu.js";
import { showSound } from "./core/header.js";
import { formatValue } from "./core/valueText.js";
import { decodeMixChain, encodeMixChain } from "./core/mixChain.js";
import { controlTable } from "./core/controlTable.js";

// For the page's tests: the pure functions behind what the page shows.
window.__orvoPage = Object.freeze({ formatValue, decodeMixChain, encodeMixChain, controlTable, setDesign });

window.addEventListener("error", (e) => reportError(e.error || e.message));
window.addEventListener("unhandledrejection", (e) => reportError(e.reason));

// Events the native side sends while the page is hidden are dropped, and a
// value that does not change again would stay wrong: on becoming visible the
// page asks for everything again.
onVisible(() => { for (const state of window.Juce.allStates()) state.requestInitialUpdate(); });
onVisible(() => { call("presetState").then(showSound); sendView(); });
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible") runVisibleSteps();
});

async function start() {
  await Promise.all([startTexts(), startLayout()]);
  startMacros();
  buildTabs(context);
  startKeyboard();
  startLanguageMenu();
  applyTexts(document);
  startHeader();
  startLive();
  document.documentElement.dataset.ready = "1";
}

start().catch(reportError);
