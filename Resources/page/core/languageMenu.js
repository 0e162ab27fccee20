// The header's language button: the five built-in languages.
import { el, byId } from "./dom.js";
import { builtInLanguages, currentLanguage, setLanguage, onLanguageChange } from "./i18n.js";
import { openMenu } from "./menu.js";

const names = { en: "English", nl: "Nederlands", de: "Deutsch", fr: "Français", es: "Español" };

export function startLanguageMenu() {
  const button = el("button", { type: "button", class: "tool language", id: "languageButton", "aria-haspopup": "listbox",
                                "data-t-label": "header.language", "aria-label": "Language" });
  const show = () => { button.textContent = currentLanguage().toUpperCase(); };
  button.addEventListener("click", () => {
    openMenu(button, builtInLanguages.map((c) => names[c]), builtInLanguages.indexOf(currentLanguage()),
             (index) => setLanguage(builtInLanguages[index]));
  });
  byId("headerTools").appendChild(button);
  onLanguageChange(show);
  show();
}
