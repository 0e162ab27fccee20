// Editing the whole sound: undo and redo, the A/B slots, a mark to rewind
// to, random and mutated sounds, the tempo lock, and the macros' names
// edited in place.
import { call, on } from "../core/bridge.js";
import { el, byId } from "../core/dom.js";
import { t, applyTexts, onLanguageChange } from "../core/i18n.js";
import { onVisible } from "../core/registry.js";
import { endAudition } from "../sound/audition.js";
import { presetState, takeState } from "../sound/presetList.js";

const history = { canUndo: false, canRedo: false, slot: "A" };
let marked = false;
let tempoLocked = false;
const buttons = {};

function showHistory(state) {
  if (state && typeof state === "object") {
    history.canUndo = !!state.canUndo;
    history.canRedo = !!state.canRedo;
    history.slot = state.slot === "B" ? "B" : "A";
  }
  if (!buttons.undo) return;
  buttons.undo.disabled = !history.canUndo;
  buttons.redo.disabled = !history.canRedo;
  buttons.a.setAttribute("aria-pressed", history.slot === "A" ? "true" : "false");
  buttons.b.setAttribute("aria-pressed", history.slot === "B" ? "true" : "false");
  buttons.mark.hidden = marked;
  buttons.rewind.hidden = !marked;
  buttons.unmark.hidden = !marked;
  buttons.lock.setAttribute("aria-pressed", tempoLocked ? "true" : "false");
}

// Every edit of the whole sound ends an audition first, keeping what is heard.
async function historyAction(action) {
  await endAudition(false);
  showHistory(await call("history", action));
  if (action === "mark") marked = true;
  if (action === "rewind" || action === "unmark") marked = false;
  showHistory();
}

async function randomize(mode) {
  await endAudition(false);
  await call("randomize", mode);
}

const tool = (key, english, onclick, props = {}) =>
  el("button", { type: "button", class: "edit-tool", "data-t": key, ...props, onclick }, english);

function buildTools() {
  buttons.undo = tool("editing.undo", "Undo", () => historyAction("undo"), { id: "undoButton" });
  buttons.redo = tool("editing.redo", "Redo", () => historyAction("redo"), { id: "redoButton" });
  buttons.a = tool("editing.slotA", "A", () => historyAction("A"), { id: "slotA", class: "edit-tool slot" });
  buttons.b = tool("editing.slotB", "B", () => historyAction("B"), { id: "slotB", class: "edit-tool slot" });
  buttons.copy = tool("editing.copySlot", "Copy", () => historyAction("copy"), { id: "slotCopy" });
  buttons.mark = tool("editing.mark", "Mark", () => historyAction("mark"), { id: "markButton" });
  buttons.rewind = tool("editing.rewind", "Rewind", () => historyAction("rewind"), { id: "rewindButton", class: "edit-tool marked" });
  buttons.unmark = el("button", { type: "button", class: "edit-tool", id: "unmarkButton", "data-t-label": "editing.unmark", "aria-label": "Forget the mark",
                                  onclick: () => historyAction("unmark") }, "×");
  buttons.random = tool("editing.random", "Random", () => randomize("new"), { id: "randomButton" });
  buttons.mutate = tool("editing.mutate", "Mutate", () => randomize("mutate"), { id: "mutateButton" });
  buttons.lock = tool("editing.tempoLock", "Tempo lock", async () => {
    tempoLocked = !!(await call("tempoLock", !tempoLocked));
    showHistory();
  }, { id: "tempoLockButton" });
  const group = (...nodes) => el("div", { class: "edit-group" }, nodes);
  const bar = el("div", { class: "edit-tools", id: "editTools", role: "toolbar", "aria-label": "Sound editing", "data-t-label": "editing.toolbar" },
    group(buttons.undo, buttons.redo),
    group(buttons.a, buttons.b, buttons.copy),
    group(buttons.mark, buttons.rewind, buttons.unmark),
    group(buttons.random, buttons.mutate),
    group(buttons.lock));
  byId("tabs").after(bar);
  applyTexts(bar);
  showHistory();
}

// The macros' names: a double click on a macro's name edits it in place;
// the eight names travel as one text joined by "|".
function editMacroName(label, index) {
  if (label.querySelector("input")) return;
  const names = String(presetState().macroNames || "").split("|");
  while (names.length < 8) names.push("");
  const input = el("input", { type: "text", class: "macro-name-input", maxlength: 12, value: names[index] || "",
                              "aria-label": t("editing.macroName", { n: index + 1 }, "Name of macro {n}") });
  const before = label.textContent;
  let done = false;
  const finish = async (save) => {
    if (done) return;
    done = true;
    const name = input.value.replace(/\|/g, "/").trim().slice(0, 12);
    input.remove();
    label.textContent = before;
    if (!save) return;
    names[index] = name;
    const text = await call("macroNames", names.slice(0, 8).join("|"));
    if (typeof text !== "string") return;
    takeState({ ...presetState(), macroNames: text });
    const saved = (text.split("|")[index] || "").slice(0, 12);
    label.textContent = saved || t("macro.default", { n: index + 1 }, "Macro {n}");
    label.classList.toggle("named", !!saved);
  };
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") finish(true);
    if (e.key === "Escape") { e.stopPropagation(); finish(false); }
    e.stopPropagation();
  });
  input.addEventListener("blur", () => finish(true));
  label.textContent = "";
  label.appendChild(input);
  input.focus();
  input.select();
}

function startMacroNames() {
  const row = byId("macroRow");
  if (!row) return;
  row.addEventListener("dblclick", (e) => {
    const label = e.target.closest && e.target.closest(".ctl-label");
    if (!label || !row.contains(label)) return;
    const control = label.closest(".ctl");
    const index = [...row.querySelectorAll(":scope > .ctl")].indexOf(control);
    if (index >= 0 && index < 8) editMacroName(label, index);
  });
  for (const label of row.querySelectorAll(".ctl-label")) label.title = t("editing.macroRename", null, "Double-click to rename");
}

const pull = async () => {
  showHistory(await call("history"));
  tempoLocked = !!(await call("tempoLock"));
  showHistory();
};

// After the shell built itself (the tab bar and the macros exist then).
document.addEventListener("orvo:tab", function once() {
  document.removeEventListener("orvo:tab", once);
  buildTools();
  startMacroNames();
  pull();
});
on("history", showHistory);
onVisible(pull);
onLanguageChange(() => {
  const row = byId("macroRow");
  if (row) for (const label of row.querySelectorAll(".ctl-label")) label.title = t("editing.macroRename", null, "Double-click to rename");
});
