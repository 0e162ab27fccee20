// Texts. English markup carries its own text under a data-t key; every other
// language brings lang/<code>/page.json for those keys and lang/<code>/ui.json
// for the texts scripts show. A key a language lacks falls back to English.
import { getPref, setPref } from "./prefs.js";

export const builtInLanguages = ["en", "nl", "de", "fr", "es"];

let language = "en";
let englishUi = {};
let ui = {};
let page = {};
let englishHelp = {};
let help = {};
const changeListeners = new Set();

async function fetchJson(path) {
  try {
    const answer = await fetch(path, { cache: "no-store" });
    if (!answer.ok) return {};
    const value = await answer.json();
    return value && typeof value === "object" && !Array.isArray(value) ? value : {};
  } catch (e) {
    return {};
  }
}

// Built-in codes and the ids of language packs.
const validCode = (code) => typeof code === "string" && /^[A-Za-z](?:[A-Za-z0-9-]{0,14}[A-Za-z0-9])$/.test(code);

export function currentLanguage() { return language; }

// Fills {name} placeholders; unknown ones stay as they are.
export function format(text, vars) {
  if (!vars) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in vars ? String(vars[name]) : whole));
}

// A text for scripts: the language's, else English, else the given English.
export function t(key, vars, english) {
  const pick = [ui[key], page[key], englishUi[key]].find((v) => typeof v === "string");
  const text = pick ?? english ?? key;
  return format(text, vars);
}

// Sets the texts of every element under root that has a data-t key (its
// text), data-t-title (its title) or data-t-label (its aria-label); the
// English text is what the markup first held. data-help names a help text
// (help.json), shown as the element's title.
export function applyTexts(root = document) {
  const pick = (node, key, attr) => {
    const store = "en" + attr;
    if (!(store in node.dataset)) node.dataset[store] = attr === "Text" ? node.textContent : node.getAttribute(attr === "Title" ? "title" : "aria-label") || "";
    const english = node.dataset[store];
    return language !== "en" && typeof page[key] === "string" ? page[key] : english;
  };
  for (const node of root.querySelectorAll("[data-t]")) {
    const text = pick(node, node.dataset.t, "Text");
    if (node.textContent !== text) node.textContent = text;
  }
  for (const node of root.querySelectorAll("[data-t-title]")) node.title = pick(node, node.dataset.tTitle, "Title");
  for (const node of root.querySelectorAll("[data-help]")) {
    const key = node.dataset.help;
    const text = [help[key], englishHelp[key]].find((v) => typeof v === "string") || "";
    if (node.title !== text) node.title = text;
  }
  for (const node of root.querySelectorAll("[data-t-label]")) node.setAttribute("aria-label", pick(node, node.dataset.tLabel, "Label"));
}

export function onLanguageChange(fn) {
  changeListeners.add(fn);
  return () => changeListeners.delete(fn);
}

export async function setLanguage(code, { save = true } = {}) {
  if (!validCode(code)) code = "en";
  let [uiTexts, pageTexts, helpTexts] = code === "en" ? [englishUi, {}, englishHelp]
    : await Promise.all([fetchJson(`lang/${code}/ui.json`), fetchJson(`lang/${code}/page.json`), fetchJson(`lang/${code}/help.json`)]);
  // A language pack that is gone (or never was) leaves English.
  if (!builtInLanguages.includes(code) && Object.keys(uiTexts).length === 0) [code, uiTexts, pageTexts, helpTexts] = ["en", englishUi, {}, englishHelp];
  language = code;
  ui = uiTexts;
  page = pageTexts;
  help = helpTexts;
  document.documentElement.lang = code;
  if (save) setPref("language", code);
  applyTexts(document);
  for (const fn of [...changeListeners]) fn(code);
}

function preferredLanguage() {
  const saved = getPref("language", null);
  if (validCode(saved)) return saved;
  const system = String(navigator.language || "en").slice(0, 2).toLowerCase();
  return builtInLanguages.includes(system) ? system : "en";
}

export async function startTexts() {
  [englishUi, englishHelp] = await Promise.all([fetchJson("lang/en/ui.json"), fetchJson("help.json")]);
  await setLanguage(preferredLanguage(), { save: false });
}
