// What's new: once after each update, the version's notes from
// whatsnew.json (lang/<code>/whatsnew.json in other languages).
import { registerDialog, openDialog } from "../core/registry.js";
import { call } from "../core/bridge.js";
import { el } from "../core/dom.js";
import { t, currentLanguage } from "../core/i18n.js";
import { getPref, setPref } from "../core/prefs.js";
import { atStart } from "../core/notices.js";
import { addMoreItem } from "./more.js";

// {"entries": [{"version": "1.2.7", "items": ["..."]}]}, newest first.
async function readNotes(path) {
  try {
    const answer = await fetch(path, { cache: "no-store" });
    const value = answer.ok ? await answer.json() : null;
    return value && Array.isArray(value.entries) ? value.entries.filter((e) => e && typeof e.version === "string" && Array.isArray(e.items)) : [];
  } catch (e) {
    return [];
  }
}

async function notes() {
  const english = await readNotes("whatsnew.json");
  if (currentLanguage() === "en") return english;
  const own = await readNotes(`lang/${currentLanguage()}/whatsnew.json`);
  // A version the language has no notes for shows in English.
  return english.map((entry) => own.find((o) => o.version === entry.version) || entry);
}

registerDialog({
  id: "whatsNew", title: "What's new", titleKey: "whatsNew.title",
  build(body, args) {
    const list = el("div", { class: "whats-new", id: "whatsNewList" });
    body.append(list);
    notes().then((entries) => {
      const shown = args && args.version ? entries.filter((e) => e.version === args.version) : entries;
      list.replaceChildren(...shown.slice(0, 20).map((entry) => el("section", { class: "whats-new-entry" },
        el("h3", { text: t("whatsNew.version", { version: entry.version.slice(0, 16) }) }),
        el("ul", {}, entry.items.filter((i) => typeof i === "string").slice(0, 40).map((item) => el("li", { text: item.slice(0, 600) }))))));
    });
  },
});

// After an update the page shows the new version's notes once; a first start
// only remembers the version.
atStart(async () => {
  const about = await call("about");
  const version = about && typeof about.version === "string" ? about.version : "";
  if (!version) return;
  const seen = getPref("whatsNewSeen", null);
  setPref("whatsNewSeen", version);
  if (typeof seen !== "string" || seen === version) return;
  const entries = await notes();
  if (entries.some((e) => e.version === version)) openDialog("whatsNew", { version });
});

addMoreItem({ order: 40, key: "whatsNew.open", english: "What's new", open: () => openDialog("whatsNew") });
