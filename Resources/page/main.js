// The page: texts, layout, header, tabs and every panel, then live state.
import "orvo:panels";
import { reportError } from "./core/bridge.js";
import { startHeader } from "./core/header.js";
import { startTexts, applyTexts } from "./core/i18n.js";
import { startLayout } from "./core/layout.js";
import { buildTabs, runVisibleSteps } from "./core/registry.js";
import { context } from "./core/context.js";

window.addEventListener("error", (e) => reportError(e.error || e.message));
window.addEventListener("unhandledrejection", (e) => reportError(e.reason));

// Events the native side sends while the page is hidden are dropped; on
// becoming visible the page asks for everything again.
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible") runVisibleSteps();
});

async function start() {
  await Promise.all([startTexts(), startLayout()]);
  buildTabs(context);
  applyTexts(document);
  startHeader();
  document.documentElement.dataset.ready = "1";
}

start().catch(reportError);
