// Lessons: short walks through the instrument ("learn.json"). A step points
// at a control (its tab shows and the control lights), loads a preset by
// name and plays a phrase through the demo player. The card floats beside
// the controls so that they stay in reach.
import { addHeaderTool, showTab } from "../core/registry.js";
import { call } from "../core/bridge.js";
import { el, byId, setText } from "../core/dom.js";
import { t, currentLanguage, onLanguageChange, applyTexts } from "../core/i18n.js";
import { getPref, setPref } from "../core/prefs.js";
import { presetState, loadEntry } from "../sound/presetList.js";
import { tastePhrase } from "../sound/audition.js";
import { fill } from "../sound/ui.js";

let lessons = null;        // the English lessons
let translation = {};      // lesson ID -> {title, steps: [text]}
let card = null;
let at = { lesson: -1, step: 0 };

async function fetchJson(path) {
  try {
    const answer = await fetch(path, { cache: "no-store" });
    const value = answer.ok ? await answer.json() : null;
    return value && typeof value === "object" ? value : null;
  } catch (e) {
    return null;
  }
}

export async function loadLessons() {
  if (!lessons) {
    const data = await fetchJson("learn.json");
    lessons = data && Array.isArray(data.lessons) ? data.lessons.filter((l) => l && typeof l.id === "string" && Array.isArray(l.steps)) : [];
  }
  const code = currentLanguage();
  translation = code === "en" ? {} : (await fetchJson(`lang/${code}/learn.json`)) || {};
  return lessons;
}

const titleOf = (lesson) => {
  const own = translation[lesson.id];
  return own && typeof own.title === "string" ? own.title : String(lesson.title || lesson.id);
};
const textOf = (lesson, i) => {
  const own = translation[lesson.id];
  return own && Array.isArray(own.steps) && typeof own.steps[i] === "string" ? own.steps[i] : String(lesson.steps[i].text || "");
};

function unpoint() {
  for (const node of document.querySelectorAll(".lesson-point")) node.classList.remove("lesson-point");
}

// Shows the control's tab and lights the control; false when it is not on the page.
export function pointAt(id) {
  unpoint();
  const control = document.querySelector(`.ctl[data-id="${CSS.escape(id)}"]`);
  if (!control) return false;
  if (control.dataset.tab && control.dataset.tab !== "macros") showTab(control.dataset.tab);
  control.classList.add("lesson-point");
  control.scrollIntoView({ block: "nearest", inline: "nearest" });
  return true;
}

async function play(kind) {
  await call("demo", "halt");
  for (let tries = 0; tries < 20; ++tries) {
    if (await call("demo", "play", tastePhrase({ kind, shift: 0 }), [])) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function render() {
  if (!card) return;
  const body = card.querySelector(".lesson-body");
  unpoint();
  if (at.lesson < 0 || !lessons[at.lesson]) {
    setText(card.querySelector(".lesson-title"), t("lessons.title", null, "Lessons"));
    fill(body, el("ol", { class: "lesson-list", id: "lessonList" }, lessons.map((lesson, i) =>
      el("li", {}, el("button", { type: "button", class: "lesson-open", dataset: { lesson: lesson.id },
                                  onclick: () => { at = { lesson: i, step: 0 }; setPref("lesson", at); render(); } }, titleOf(lesson))))));
    return;
  }
  const lesson = lessons[at.lesson];
  const step = lesson.steps[at.step] || {};
  setText(card.querySelector(".lesson-title"), titleOf(lesson));
  const entry = typeof step.preset === "string" ? presetState().presets.find((p) => p.name === step.preset) : null;
  const last = at.step >= lesson.steps.length - 1;
  fill(body, 
    el("div", { class: "lesson-progress", text: t("lessons.step", { n: at.step + 1, of: lesson.steps.length }, "Step {n} of {of}") }),
    el("p", { class: "lesson-text", id: "lessonText", text: textOf(lesson, at.step) }),
    el("div", { class: "lesson-actions" },
      entry ? el("button", { type: "button", class: "btn", id: "lessonPreset", onclick: () => loadEntry(entry) },
                 t("lessons.loadPreset", { name: entry.name }, "Load “{name}”")) : null,
      typeof step.control === "string" ? el("button", { type: "button", class: "btn", id: "lessonShow", onclick: () => pointAt(step.control) },
                                            t("lessons.show", null, "Show me")) : null,
      typeof step.play === "string" ? el("button", { type: "button", class: "btn", id: "lessonPlay", onclick: () => play(step.play) },
                                         t("lessons.play", null, "Play")) : null),
    el("div", { class: "lesson-nav" },
      el("button", { type: "button", class: "btn", id: "lessonBack", onclick: () => {
        at = at.step > 0 ? { lesson: at.lesson, step: at.step - 1 } : { lesson: -1, step: 0 };
        setPref("lesson", at); render();
      } }, t("lessons.back", null, "Back")),
      el("button", { type: "button", class: "btn primary", id: "lessonNext", onclick: () => {
        at = last ? { lesson: -1, step: 0 } : { lesson: at.lesson, step: at.step + 1 };
        setPref("lesson", at); render();
      } }, last ? t("lessons.done", null, "Done") : t("lessons.next", null, "Next"))));
  if (typeof step.control === "string") pointAt(step.control);
}

async function openLessons() {
  if (card) { closeLessons(); return; }
  await loadLessons();
  card = el("aside", { class: "lesson-card", id: "lessonCard", role: "complementary", "aria-labelledby": "lessonTitle" },
    el("div", { class: "lesson-head" },
      el("h2", { class: "lesson-title", id: "lessonTitle" }),
      el("button", { type: "button", class: "dialog-close", "data-t-label": "dialog.close", "aria-label": "Close", onclick: closeLessons }, "×")),
    el("div", { class: "lesson-body" }));
  byId("stage").appendChild(card);
  applyTexts(card);
  const saved = getPref("lesson", null);
  if (saved && Number.isInteger(saved.lesson) && Number.isInteger(saved.step) && lessons[saved.lesson]
      && saved.step >= 0 && saved.step < lessons[saved.lesson].steps.length) at = saved;
  render();
}

function closeLessons() {
  unpoint();
  if (card) card.remove();
  card = null;
}

addHeaderTool({ id: "lessonsButton", label: "Learn", labelKey: "lessons.open", onClick: openLessons });
onLanguageChange(async () => { if (card) { await loadLessons(); render(); } });
