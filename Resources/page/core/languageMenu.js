// The header's language button: the five built-in languages, then what
// addLanguageChoices gives (language packs).
import { el, byId } from "./dom.js";
import { builtInLanguages, currentLanguage, setLanguage, onLanguageChange } from "./i18n.js";
import { openMenu } from "./menu.js";

const names = { en: "English", nl: "Nederlands", de: "Deutsch", fr: "Français", es: "Español" };

// more() -> [{label, code, choose()}], listed after the built-in languages.
let more = () => [];
export function addLanguageChoices(fn) { more = fn; }

export function startLanguageMenu() {
  const button = el("button", { type: "button", class: "tool language", id: "languageButton", "aria-haspopup": "listbox",
                                "data-t-label": "header.language", "aria-label": "Language" });
  const show = () => { button.textContent = currentLanguage().toUpperCase(); };
  button.addEventListener("click", () => {
    const extra = more();
    const current = builtInLanguages.indexOf(currentLanguage());
    const selected = current >= 0 ? current : builtInLanguages.length + extra.findIndex((c) => c.code === currentLanguage());
    openMenu(button, [...builtInLanguages.map((c) => names[c]), ...extra.map((c) => c.label)], selected,
             (index) => (index < builtInLanguages.length ? setLanguage(builtInLanguages[index]) : extra[index - builtInLanguages.length].choose()));
  });
  byId("headerTools").appendChild(button);
  onLanguageChange(show);
  show();
}
