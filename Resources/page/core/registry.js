// Where panels plug in: tabs in the tab bar, dialogs over the page, header
// tools, and steps run when the page becomes visible again.
import { el, byId } from "./dom.js";
import { applyTexts } from "./i18n.js";
import { getPref, setPref } from "./prefs.js";

const tabs = [];
const dialogs = new Map();
const visibleSteps = [];
let currentTab = null;
let openDialogState = null;

// tab: { id, order, label (English), labelKey (data-t key), build(panel, context), shown?(), hidden?() }
export function registerTab(tab) {
  if (tabs.some((t) => t.id === tab.id)) throw new Error(`two tabs named ${tab.id}`);
  tabs.push(tab);
}

// dialog: { id, title (English), titleKey, build(body, args, close) -> optional cleanup }
export function registerDialog(dialog) {
  if (dialogs.has(dialog.id)) throw new Error(`two dialogs named ${dialog.id}`);
  dialogs.set(dialog.id, dialog);
}

// A step run whenever the page becomes visible again, to pull state the native
// side could not send while the page was hidden.
export function onVisible(step) { visibleSteps.push(step); }
export function runVisibleSteps() { for (const step of visibleSteps) step(); }

// A button among the header's tools.
export function addHeaderTool({ id, label, labelKey, onClick }) {
  const button = el("button", { type: "button", class: "tool", id, "data-t": labelKey, onclick: onClick }, label);
  byId("headerTools").appendChild(button);
  return button;
}

export function buildTabs(context) {
  tabs.sort((a, b) => a.order - b.order);
  const bar = byId("tabs");
  const area = byId("panels");
  for (const tab of tabs) {
    tab.button = el("button", { type: "button", role: "tab", id: `tab-${tab.id}`, class: "tab", "data-t": tab.labelKey,
                                "aria-controls": `panel-${tab.id}`, "aria-selected": "false", tabindex: "-1",
                                onclick: () => showTab(tab.id) }, tab.label);
    tab.panel = el("div", { role: "tabpanel", id: `panel-${tab.id}`, class: "panel", "aria-labelledby": `tab-${tab.id}`, hidden: true });
    bar.appendChild(tab.button);
    area.appendChild(tab.panel);
    tab.build(tab.panel, context);
  }
  bar.addEventListener("keydown", (e) => {
    const at = tabs.findIndex((t) => t.id === currentTab);
    if (e.key !== "ArrowRight" && e.key !== "ArrowLeft") return;
    const next = tabs[(at + (e.key === "ArrowRight" ? 1 : tabs.length - 1)) % tabs.length];
    showTab(next.id);
    next.button.focus();
    e.preventDefault();
  });
  const saved = getPref("tab", null);
  showTab(tabs.some((t) => t.id === saved) ? saved : tabs[0] && tabs[0].id);
}

export function showTab(id) {
  for (const tab of tabs) {
    const on = tab.id === id;
    tab.button.setAttribute("aria-selected", on ? "true" : "false");
    tab.button.tabIndex = on ? 0 : -1;
    if (on === !tab.panel.hidden) continue;
    tab.panel.hidden = !on;
    if (on && tab.shown) tab.shown();
    if (!on && tab.hidden) tab.hidden();
  }
  currentTab = id;
  setPref("tab", id);
  document.dispatchEvent(new CustomEvent("orvo:tab", { detail: id }));
}

export function shownTab() { return currentTab; }
export function tabList() { return tabs.map((t) => t.id); }

export function openDialog(id, args) {
  const dialog = dialogs.get(id);
  if (!dialog) return;
  closeDialog();
  const body = el("div", { class: "dialog-body" });
  const close = () => { if (openDialogState && openDialogState.id === id) closeDialog(); };
  const box = el("div", { class: "dialog", role: "dialog", "aria-modal": "true", "aria-labelledby": `dialog-${id}-title` },
                 el("div", { class: "dialog-head" },
                    el("h2", { id: `dialog-${id}-title`, "data-t": dialog.titleKey }, dialog.title),
                    el("button", { type: "button", class: "dialog-close", "data-t-label": "dialog.close", "aria-label": "Close", onclick: close }, "×")),
                 body);
  const veil = el("div", { class: "veil", onclick: (e) => { if (e.target === veil) close(); } }, box);
  byId("dialogs").appendChild(veil);
  const cleanup = dialog.build(body, args, close);
  applyTexts(veil);
  openDialogState = { id, veil, cleanup };
  const focusable = box.querySelector("button, [tabindex], input, select");
  if (focusable) focusable.focus();
}

export function closeDialog() {
  if (!openDialogState) return;
  const { veil, cleanup } = openDialogState;
  openDialogState = null;
  if (typeof cleanup === "function") cleanup();
  veil.remove();
}

document.addEventListener("keydown", (e) => { if (e.key === "Escape" && openDialogState) closeDialog(); });
