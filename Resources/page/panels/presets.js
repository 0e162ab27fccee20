// The preset browser: categories, filters and search, the list, the card of
// the chosen entry with its actions, the trash; saving, importing with its
// conflicts, exporting, and copying and pasting a sound as text.
import { registerDialog, openDialog, addHeaderTool, onVisible } from "../core/registry.js";
import { call, on } from "../core/bridge.js";
import { el, byId, setText } from "../core/dom.js";
import { t, applyTexts, onLanguageChange } from "../core/i18n.js";
import {
  presetState, onPresetState, takeState, refreshPresets, filter, setFilter, shownEntries, stepEntry, loadEntry,
  cardOf, startPresetList,
} from "../sound/presetList.js";
import { audition, endAudition, isAuditioning, auditionEntry, onAudition } from "../sound/audition.js";
import { label, button, field, statusLine, kinds, fill } from "../sound/ui.js";

// Outcomes shown by the next browser that opens (an import that came with a
// file opened by the program, a save).
let pendingMessage = null;

function currentEntry(state = presetState()) {
  return state.presets.find((p) => p.index === state.current) || null;
}

// A card in words: "“Title” · from Anna · mood calm · 🌙".
export function cardWords(card) {
  if (!card) return "";
  const parts = [];
  if (card.title) parts.push(t("presets.cardTitle", { title: card.title }, "“{title}”"));
  if (card.from) parts.push(t("presets.cardFrom", { from: card.from }, "from {from}"));
  if (card.mood) parts.push(t("presets.cardMood", { mood: card.mood }, "mood {mood}"));
  if (card.emojis.length) parts.push(card.emojis.join(" "));
  return parts.join(" · ");
}

// A "presetFile" or "openedFile" reply in words; null when there is nothing to say.
export function importWords(reply) {
  if (!reply || typeof reply !== "object") return null;
  if (reply.cancelled) return null;
  if (reply.error) return { text: t("presets.notAvailable", null, "This is not available here."), kind: "error" };
  const n = (v) => (Number.isInteger(v) && v >= 0 ? v : 0);
  const count = n(reply.count), skipped = n(reply.skipped), failed = n(reply.failed);
  const action = String(reply.action || "");
  if (action === "exportAll" || action === "exportSound" || (action !== "import" && action !== "share" && action !== "shareAll")) {
    if (failed) return { text: t("presets.exportFailed", null, "The file could not be written."), kind: "error" };
    return { text: action === "exportAll" ? t("presets.exportedBank", { n: count }, "Exported {n} presets.") : t("presets.exportedSound", null, "Exported this sound."), kind: "ok" };
  }
  if (typeof reply.same === "string" && reply.same)
    return { text: t("presets.same", { name: reply.same.slice(0, 200) }, "You already have this sound: “{name}”."), kind: "ok" };
  const lines = [t("presets.imported", { count, skipped, failed }, "Imported {count}, skipped {skipped}, failed {failed}.")];
  const card = reply.card && typeof reply.card === "object" ? cardOf({ card: reply.card }) : null;
  if (card && typeof reply.name === "string") lines.push(`${reply.name.slice(0, 200)}${cardWords(card) ? " — " + cardWords(card) : ""}`);
  return { text: lines.join(" "), kind: failed && !count ? "error" : "ok" };
}

// An import answer: conflicts open their dialog, counts go to the browser.
function takeImportReply(reply) {
  if (reply && Array.isArray(reply.conflicts)) {
    openDialog("presetConflicts", { conflicts: reply.conflicts });
    return;
  }
  const words = importWords(reply);
  if (!words) return;
  pendingMessage = words;
  openDialog("presets");
  refreshPresets();
}

async function importFiles() {
  takeImportReply(await call("presetFile", "import"));
}

// Copy and paste of the sound as text, through the system clipboard.
async function copySound(status) {
  const text = await call("sound", "get");
  if (typeof text !== "string" || !text) return status.show(t("presets.copyFailed", null, "The sound could not be copied."), "error");
  await call("give", "copy", text);
  status.show(t("presets.copied", null, "The sound is on the clipboard."));
}

//==============================================================================
registerDialog({
  id: "presets", title: "Presets", titleKey: "presets.title",
  build(body, args, close) {
    body.closest(".dialog").classList.add("dialog-browser");
    const status = statusLine();
    const search = el("input", { type: "search", class: "browser-search", id: "presetSearch", value: filter.search,
                                 "data-t-label": "presets.search", "aria-label": "Search", 
                                 oninput: () => setFilter({ search: search.value }) });
    const sourceButtons = ["all", "factory", "user"].map((source) =>
      button(`presets.source.${source}`, { all: "All", factory: "Factory", user: "User" }[source], () => setFilter({ source }),
             { class: "chip", dataset: { source } }));
    const mixButton = button("presets.mixOnly", "Mix chain", () => setFilter({ mix: !filter.mix }), { class: "chip", id: "presetMixFilter" });
    const kindSelect = el("select", { class: "select", id: "presetKind", "aria-label": "Kind", "data-t-label": "presets.kind",
                                      onchange: () => setFilter({ kind: kindSelect.value }) });
    const tagSelect = el("select", { class: "select", id: "presetTag", "aria-label": "Tag", "data-t-label": "presets.tag",
                                     onchange: () => setFilter({ tag: tagSelect.value }) });
    const categoryList = el("ul", { class: "browser-categories", id: "presetCategories", role: "listbox", "aria-label": "Categories", "data-t-label": "presets.categories" });
    const list = el("ul", { class: "browser-list", id: "presetList", role: "listbox", "aria-label": "Presets", "data-t-label": "presets.list" });
    const detail = el("div", { class: "browser-detail", id: "presetDetail" });
    const trashList = el("ul", { class: "browser-trash", id: "presetTrash" });
    const count = el("span", { class: "browser-count", id: "presetCount" });

    let chosen = presetState().current; // the entry whose card shows
    // Closing the browser while listening gives the own sound back, unless
    // the user goes on to save what is heard.
    let keepAudition = false;
    const saveFromBrowser = () => { keepAudition = true; openDialog("presetSave", { back: true }); };
    let kindNames = [];
    kinds().then((k) => { kindNames = k; render(presetState()); });

    const toolbar = el("div", { class: "browser-toolbar" },
      search, el("div", { class: "chips" }, sourceButtons, mixButton), kindSelect, tagSelect, el("span", { class: "grow" }),
      button("presets.import", "Import…", importFiles, { id: "presetImport" }),
      button("presets.exportBank", "Export bank…", async () => { const w = importWords(await call("presetFile", "exportAll")); if (w) status.show(w.text, w.kind); }, { id: "presetExportBank" }),
      button("presets.paste", "Paste sound…", () => openDialog("soundPaste"), { id: "presetPaste" }));

    const categoryTools = el("div", { class: "category-tools" },
      button("presets.categoryAdd", "+ Add", () => askName(categoryTools, "", async (name) => {
        takeState(await call("presetCategory", "add", name));
      }), { class: "btn small", id: "categoryAdd" }),
      button("presets.categoryRename", "Rename", () => {
        if (!filter.category) return;
        const old = filter.category;
        askName(categoryTools, old, async (name) => {
          takeState(await call("presetCategory", "rename", old, name));
          setFilter({ category: name.trim().toUpperCase().slice(0, 16) });
        });
      }, { class: "btn small", id: "categoryRename" }),
      button("presets.categoryRemove", "Remove", async () => {
        if (!filter.category) return;
        takeState(await call("presetCategory", "remove", filter.category));
        setFilter({ category: "" });
      }, { class: "btn small danger", id: "categoryRemove" }));

    body.append(toolbar,
      el("div", { class: "browser-main" },
        el("div", { class: "browser-side" }, label("presets.categories", "Categories", "h3", { class: "pane-title" }), categoryList, categoryTools),
        el("div", { class: "browser-center" }, el("div", { class: "pane-head" }, label("presets.list", "Presets", "h3", { class: "pane-title" }), count), list),
        detail),
      el("details", { class: "browser-trash-box", id: "presetTrashBox" },
        el("summary", {}, label("presets.trash", "Trash")), trashList),
      status);

    if (pendingMessage) { status.show(pendingMessage.text, pendingMessage.kind); pendingMessage = null; }

    function fillSelect(select, values, anyKey, anyEnglish, current, nameOf = (v) => v) {
      fill(select, el("option", { value: "" }, t(anyKey, null, anyEnglish)),
                             ...values.map((v) => el("option", { value: v, selected: v === current }, nameOf(v))));
      select.value = current;
    }

    function render(state) {
      const entries = state.presets.filter((p) => p.category !== "HIDDEN");
      const categories = [...new Set([...state.categories, ...entries.map((p) => p.category)])].filter((c) => c && c !== "HIDDEN");
      fill(categoryList, 
        ...["", ...categories].map((c) => el("li", {
          role: "option", class: "category", "aria-selected": filter.category === c ? "true" : "false", dataset: { category: c },
          onclick: () => setFilter({ category: c }),
        }, el("span", { text: c || t("presets.allCategories", null, "All sounds") }),
           el("span", { class: "n", text: String(entries.filter((p) => !c || p.category === c).length) }))));
      for (const b of sourceButtons) b.setAttribute("aria-pressed", b.dataset.source === filter.source ? "true" : "false");
      mixButton.setAttribute("aria-pressed", filter.mix ? "true" : "false");
      const allKinds = [...new Set(entries.flatMap((p) => p.kinds || []))].sort();
      fillSelect(kindSelect, allKinds, "presets.anyKind", "Any kind", filter.kind,
                 (k) => (kindNames.find((x) => x.id === k) || { name: k }).name);
      fillSelect(tagSelect, [...new Set(entries.flatMap((p) => p.tags || []))].sort(), "presets.anyTag", "Any tag", filter.tag);

      const shown = shownEntries();
      setText(count, t("presets.count", { n: shown.length }, "{n} sounds"));
      fill(list, ...shown.map((p) => el("li", {
        role: "option", class: "preset", "aria-selected": p.index === chosen ? "true" : "false",
        dataset: { index: p.index, current: p.index === state.current ? "1" : "0" },
        onclick: () => { chosen = p.index; render(presetState()); },
        ondblclick: () => loadEntry(p),
      }, el("span", { class: "preset-name", text: p.name }),
         p.mix ? el("span", { class: "badge mix", title: t("presets.mixBadge", null, "Uses the mix chain") }, "MIX") : el("span"),
         el("span", { class: "badge " + (p.factory ? "factory" : "user"), text: p.factory ? t("presets.factoryBadge", null, "F") : t("presets.userBadge", null, "U") }),
         el("span", { class: "preset-category", text: p.category }))));
      const mark = list.querySelector('[aria-selected="true"]');
      if (mark && mark.scrollIntoView) mark.scrollIntoView({ block: "nearest" });

      renderDetail(state);
      fill(trashList, ...state.trash.map((item) => el("li", { class: "trash-item" },
        el("span", { class: "preset-name", text: item.name }),
        el("span", { class: "days", text: t("presets.daysLeft", { n: item.days }, "{n} days left") }),
        button("presets.restore", "Restore", async () => { takeState(await call("presetRestore", item.file)); }, { class: "btn small", dataset: { file: item.file } }))));
      if (!state.trash.length) fill(trashList, el("li", { class: "empty", text: t("presets.trashEmpty", null, "The trash is empty.") }));
      applyTexts(body);
    }

    function renderDetail(state) {
      const entry = state.presets.find((p) => p.index === chosen) || null;
      const heard = auditionEntry();
      if (!entry) {
        fill(detail, el("div", { class: "detail-name", text: state.custom || "—" }),
          el("div", { class: "detail-line", text: state.theirs ? t("presets.theirs", null, "From your link partner") : state.current < 0 ? t("presets.custom", null, "Not saved as a preset") : "" }),
          el("div", { class: "detail-actions" },
            button("presets.save", "Save…", saveFromBrowser, { class: "btn primary", id: "presetSaveOpen" }),
            button("presets.copy", "Copy sound", () => copySound(status), { id: "presetCopy" })));
        return;
      }
      const card = cardOf(entry);
      const isCurrent = entry.index === state.current;
      const tags = [...(entry.kinds || []).map((k) => (kindNames.find((x) => x.id === k) || { name: k }).name), ...(entry.tags || [])];
      fill(detail, 
        el("div", { class: "detail-name", id: "presetDetailName", text: entry.name }),
        el("div", { class: "detail-line" },
          el("span", { class: "badge " + (entry.factory ? "factory" : "user"), text: entry.factory ? t("presets.factory", null, "Factory") : t("presets.user", null, "User") }),
          el("span", { class: "detail-category", text: entry.category }),
          heard && heard.index === entry.index
            ? el("span", { class: "badge listening", text: t("presets.listening", null, "listening") })
            : isCurrent ? el("span", { class: "badge current", text: state.modified ? t("presets.currentModified", null, "current · edited") : t("presets.current", null, "current") }) : null),
        card ? el("div", { class: "card", id: "presetCard" },
          card.title ? el("div", { class: "card-title", text: card.title }) : null,
          card.from ? el("div", { class: "card-from", text: t("presets.cardFrom", { from: card.from }, "from {from}") }) : null,
          card.mood ? el("div", { class: "card-mood", text: card.mood }) : null,
          card.emojis.length ? el("div", { class: "card-emojis", text: card.emojis.join(" ") }) : null) : null,
        tags.length ? el("div", { class: "detail-tags" }, tags.map((x) => el("span", { class: "tag", text: x }))) : null,
        el("div", { class: "detail-actions" },
          button("presets.load", "Load", () => loadEntry(entry), { class: "btn primary", id: "presetLoadButton" }),
          heard && heard.index === entry.index
            ? [button("presets.keep", "Keep", () => endAudition(false), { class: "btn", id: "auditionKeep" }),
               button("presets.back", "Back to my sound", () => endAudition(true), { class: "btn", id: "auditionBack" })]
            : button("presets.audition", "Listen", () => audition(entry), { class: "btn", id: "presetAudition" }),
          button("presets.save", "Save…", saveFromBrowser, { class: "btn", id: "presetSaveOpen" }),
          button("presets.copy", "Copy sound", () => copySound(status), { id: "presetCopy" }),
          button("presets.exportSound", "Export…", async () => { const w = importWords(await call("presetFile", "exportSound")); if (w) status.show(w.text, w.kind); }, { id: "presetExportSound" })),
        entry.factory ? null : el("div", { class: "detail-actions" },
          button("presets.rename", "Rename", () => askName(detail, entry.name, async (name) => {
            const answer = await call("presetRename", entry.index, name);
            if (answer && answer.state) takeState(answer.state);
            if (!answer || !answer.ok) status.show(t("presets.renameFailed", null, "The preset could not be renamed."), "error");
          }), { class: "btn", id: "presetRename" }),
          button("presets.delete", "Delete", async () => {
            if (takeState(await call("presetDelete", entry.index))) status.show(t("presets.deleted", { name: entry.name, n: 30 }, "“{name}” is in the trash for {n} days."));
          }, { class: "btn danger", id: "presetDelete" })));
    }

    const stops = [onPresetState(render), onAudition(() => render(presetState())),
                   onLanguageChange(() => kinds().then((k) => { kindNames = k; render(presetState()); }))];
    render(presetState());
    refreshPresets();
    search.focus();
    return () => {
      stops.forEach((s) => s());
      if (isAuditioning()) endAudition(!keepAudition);
    };
  },
});

// A name asked in place: an input with OK and Cancel under the given node.
function askName(parent, initial, done) {
  const old = parent.querySelector(".ask-name");
  if (old) old.remove();
  const input = el("input", { type: "text", class: "text", value: initial, maxlength: 64, id: "askNameInput" });
  const finish = (ok) => {
    box.remove();
    if (ok && input.value.trim()) done(input.value.trim());
  };
  const box = el("div", { class: "ask-name" }, input,
    button("presets.ok", "OK", () => finish(true), { class: "btn small primary", id: "askNameOk" }),
    button("presets.cancel", "Cancel", () => finish(false), { class: "btn small" }));
  input.addEventListener("keydown", (e) => {
    if (e.key === "Enter") finish(true);
    if (e.key === "Escape") { e.stopPropagation(); finish(false); }
  });
  parent.appendChild(box);
  applyTexts(box);
  input.focus();
  input.select();
}

//==============================================================================
registerDialog({
  id: "presetSave", title: "Save preset", titleKey: "presets.saveTitle",
  build(body, args, close) {
    const state = presetState();
    const current = currentEntry(state);
    const name = el("input", { type: "text", class: "text", id: "saveName", maxlength: 64, value: current ? current.name : state.custom });
    const category = el("select", { class: "select", id: "saveCategory" },
      state.categories.map((c) => el("option", { value: c, selected: current && current.category === c }, c)));
    const mix = el("input", { type: "checkbox", id: "saveMix", checked: true });
    const tags = el("input", { type: "text", class: "text", id: "saveTags", value: current && current.tags ? current.tags.join(", ") : "" });
    const kindBox = el("div", { class: "kind-chips", id: "saveKinds" });
    const chosenKinds = new Set(current && current.kinds ? current.kinds : []);
    kinds().then((list) => fill(kindBox, ...list.map((k) => {
      const b = el("button", { type: "button", class: "chip", dataset: { kind: k.id }, "aria-pressed": chosenKinds.has(k.id) ? "true" : "false",
                               onclick: () => { chosenKinds.has(k.id) ? chosenKinds.delete(k.id) : chosenKinds.add(k.id); b.setAttribute("aria-pressed", chosenKinds.has(k.id) ? "true" : "false"); } }, k.name);
      return b;
    })));
    const status = statusLine();
    const save = async () => {
      if (!name.value.trim()) return status.show(t("presets.nameNeeded", null, "Give the sound a name."), "error");
      const answer = await call("presetSave", name.value.trim(), category.value, mix.checked, [...chosenKinds],
                                tags.value.split(",").map((x) => x.trim()).filter(Boolean));
      // Closed while saving: the next dialog is not this one's to close.
      if (!open) return void takeState(answer);
      if (!takeState(answer)) return status.show(t("presets.saveFailed", null, "The preset could not be saved. Is the presets folder writable?"), "error");
      pendingMessage = { text: t("presets.saved", { name: name.value.trim() }, "Saved “{name}”."), kind: "ok" };
      if (args && args.back) openDialog("presets"); else { pendingMessage = null; close(); }
    };
    name.addEventListener("keydown", (e) => { if (e.key === "Enter") save(); });
    body.append(el("div", { class: "form" },
      field("presets.name", "Name", name),
      field("presets.category", "Category", category),
      field("presets.kinds", "Kinds", kindBox),
      field("presets.tags", "Tags (comma separated)", tags),
      el("label", { class: "check" }, mix, label("presets.includeMix", "Include the mix chain (gate, compressor, EQ, width)"))),
      status,
      el("div", { class: "dialog-actions" },
        button("presets.cancel", "Cancel", () => (args && args.back ? openDialog("presets") : close()), { class: "btn" }),
        button("presets.saveButton", "Save", save, { class: "btn primary", id: "saveConfirm" })));
    setTimeout(() => { name.focus(); name.select(); }, 0);
    let open = true;
    return () => { open = false; };
  },
});

//==============================================================================
registerDialog({
  id: "presetConflicts", title: "These presets exist already", titleKey: "presets.conflictsTitle",
  build(body, args, close) {
    const conflicts = (args && Array.isArray(args.conflicts) ? args.conflicts : [])
      .filter((c) => c && typeof c.name === "string").slice(0, 500);
    const choices = new Map(conflicts.map((c) => [c.name, "skip"]));
    let answered = false;
    const rows = conflicts.map((c) => {
      const changes = Array.isArray(c.changes) ? c.changes.filter((x) => typeof x === "string").slice(0, 50) : [];
      const pick = el("select", { class: "select", dataset: { name: c.name }, onchange: () => choices.set(c.name, pick.value) },
        el("option", { value: "skip", "data-t": "presets.conflictSkip" }, "Keep mine"),
        el("option", { value: "replace", "data-t": "presets.conflictReplace" }, "Replace"),
        el("option", { value: "both", "data-t": "presets.conflictBoth" }, "Keep both"));
      return el("li", { class: "conflict" },
        el("div", { class: "conflict-head" }, el("span", { class: "preset-name", text: c.name.slice(0, 200) }),
          el("span", { class: "n", text: (c.count === 1 ? t("presets.changesOne", null, "1 difference") : t("presets.changes", { n: Number.isInteger(c.count) ? c.count : changes.length }, "{n} differences")) }), pick),
        changes.length ? el("ul", { class: "changes" }, changes.map((x) => el("li", { text: x.slice(0, 200) }))) : null);
    });
    const decide = async () => {
      answered = true;
      const replace = [...choices].filter(([, v]) => v === "replace").map(([k]) => k);
      const skip = [...choices].filter(([, v]) => v === "skip").map(([k]) => k);
      takeImportReply(await call("presetFile", "resolve", replace, skip));
    };
    body.append(label("presets.conflictsIntro", "Your presets already hold sounds of these names. Choose for each:", "p", { class: "intro" }),
      el("ul", { class: "conflicts", id: "conflictList" }, rows),
      el("div", { class: "dialog-actions" },
        button("presets.cancelImport", "Cancel import", () => close(), { class: "btn", id: "conflictCancel" }),
        button("presets.importButton", "Import", decide, { class: "btn primary", id: "conflictImport" })));
    return () => { if (!answered) call("presetFile", "cancelImport"); };
  },
});

//==============================================================================
registerDialog({
  id: "soundPaste", title: "Paste a sound", titleKey: "presets.pasteTitle",
  build(body, args, close) {
    const text = el("textarea", { class: "paste", id: "pasteText", rows: 8, spellcheck: false });
    const status = statusLine();
    body.append(label("presets.pasteIntro", "Paste the text of a copied sound here.", "p", { class: "intro" }), text, status,
      el("div", { class: "dialog-actions" },
        button("presets.cancel", "Cancel", close, { class: "btn" }),
        button("presets.pasteButton", "Load this sound", async () => {
          const loaded = text.value.length <= 2000000 && takeState(await call("sound", "load", text.value));
          if (!open) return;
          if (!loaded) return status.show(t("presets.pasteFailed", null, "This is not a sound Orvo can read."), "error");
          close();
        }, { class: "btn primary", id: "pasteLoad" })));
    setTimeout(() => text.focus(), 0);
    let open = true;
    return () => { open = false; };
  },
});

//==============================================================================
// The header: the sound's box gets previous and next among the shown
// entries and opens the browser; Save is a tool beside it.
{
  const prev = addHeaderTool({ id: "presetPrev", label: "◀", onClick: () => loadEntry(stepEntry(-1)) });
  const browse = addHeaderTool({ id: "presetsButton", label: "☰", onClick: () => openDialog("presets") });
  browse.dataset.tLabel = "presets.open";
  browse.dataset.tTitle = "presets.open";
  browse.setAttribute("aria-label", "Presets");
  browse.title = "Presets";
  const next = addHeaderTool({ id: "presetNext", label: "▶", onClick: () => loadEntry(stepEntry(1)) });
  addHeaderTool({ id: "presetSaveButton", label: "Save", labelKey: "presets.saveTool", onClick: () => openDialog("presetSave") });
  const sound = byId("sound");
  for (const b of [prev, next, browse]) b.classList.add("sound-step");
  browse.classList.add("sound-browse");
  sound.prepend(prev);
  sound.append(browse, next);
  byId("soundName").addEventListener("click", () => openDialog("presets"));
}

on("openedFile", takeImportReply);
startPresetList();
// A file opened with the program before the page loaded waits to be taken;
// the page asks once it has built itself (its texts are there then).
document.addEventListener("orvo:tab", function once() {
  document.removeEventListener("orvo:tab", once);
  call("openedFile").then((reply) => { if (reply) takeImportReply(reply); });
});
onVisible(refreshPresets);

// Names for the header's arrows (their texts are symbols).
onLanguageChange(() => {
  const prev = byId("presetPrev"), next = byId("presetNext");
  if (prev) prev.setAttribute("aria-label", t("presets.previous", null, "Previous preset"));
  if (next) next.setAttribute("aria-label", t("presets.next", null, "Next preset"));
});
