// Feedback: a problem, an idea or praise, with files, sent to the maker
// through "report"; the crash notice at start; the ticket news mark.
import { registerDialog, openDialog, addHeaderTool, onVisible, shownTab } from "../core/registry.js";
import { call, on } from "../core/bridge.js";
import { el, setText } from "../core/dom.js";
import { t, currentLanguage, onLanguageChange } from "../core/i18n.js";
import { design } from "../core/layout.js";
import { atStart } from "../core/notices.js";

const kinds = ["problem", "idea", "love"];
const errorWords = ["many", "read", "big", "type"];

// The draft outlives the dialog: closing it loses nothing typed.
const draft = { kind: "problem", text: "", email: "", preset: true, log: true, share: false };
let files = [];
let news = [];
const newsListeners = new Set();

export function newsCount() { return news.length; }
export function onNewsChange(fn) { newsListeners.add(fn); return () => newsListeners.delete(fn); }

const asList = (value) => (Array.isArray(value) ? value.filter((x) => x && typeof x === "object") : []);
const asText = (value, limit = 4000) => (typeof value === "string" ? value.slice(0, limit) : "");

export function setNews(list) {
  news = asList(list);
  for (const fn of [...newsListeners]) fn(news);
}

// What the report says about the page: never its address (it holds the token).
function pageInfo() {
  return { tab: String(shownTab() || ""), lang: currentLanguage(), design: `${design.width}x${design.height}` };
}

function draftForNative() {
  return { kind: draft.kind, text: draft.text.slice(0, 5000), email: draft.email.slice(0, 120),
           preset: draft.preset, log: draft.log, share: draft.share, page: pageInfo() };
}

export function errorSentence(word, name) {
  const key = errorWords.includes(word) ? word : "read";
  return t(`feedback.error.${key}`, { name: asText(name, 120) || t("feedback.aFile") });
}

function sizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n >= 1048576) return t("feedback.sizeMB", { n: (n / 1048576).toFixed(1) });
  return t("feedback.sizeKB", { n: Math.max(1, Math.round(n / 1024)) });
}

// The thumbnails are the native side's own JPEG data; anything else shows as
// the file's kind.
const isThumb = (value) => typeof value === "string" && value.startsWith("data:image/jpeg;base64,") && /^[A-Za-z0-9+/=]*$/.test(value.slice(23));

registerDialog({
  id: "feedback", title: "Feedback", titleKey: "feedback.title",
  build(body, args) {
    if (args && kinds.includes(args.kind)) draft.kind = args.kind;
    let preview = null;
    let result = null;
    let errors = [];
    let sending = false;

    const fileList = el("ul", { class: "feedback-files", id: "feedbackFiles" });
    const errorLine = el("div", { class: "feedback-errors", id: "feedbackErrors", role: "alert" });
    const resultLine = el("div", { class: "feedback-result", id: "feedbackResult", role: "status" });
    const previewBox = el("div", { class: "feedback-preview", id: "feedbackPreview" });

    const showFiles = () => {
      fileList.replaceChildren(...files.map((f, index) => el("li", { class: "feedback-file" },
        isThumb(f.thumb) ? el("img", { class: "feedback-thumb", src: f.thumb, alt: "" })
                         : el("span", { class: "feedback-kind", text: t(`feedback.kind.${["image", "video", "audio"].includes(f.kind) ? f.kind : "file"}`) }),
        el("span", { class: "feedback-file-name", text: asText(f.name, 120) }),
        el("span", { class: "feedback-file-size", text: sizeText(f.size) }),
        el("button", { type: "button", class: "link-button feedback-detach", "aria-label": t("feedback.detach"), text: "×",
                       onclick: async () => take(await call("report", "detach", index)) }))));
      setText(errorLine, errors.join(" "));
    };

    const take = (answer) => {
      if (!answer || typeof answer !== "object") return;
      if (Array.isArray(answer.files)) files = asList(answer.files);
      errors = [];
      if (typeof answer.error === "string") errors.push(errorSentence(answer.error, ""));
      for (const e of asList(answer.errors)) errors.push(errorSentence(e.error, e.name));
      showFiles();
    };

    const showPreview = () => {
      if (!preview) { previewBox.replaceChildren(); return; }
      const part = (key, text) => text ? [el("h3", { text: t(key) }), el("pre", { class: "feedback-pre", text })] : [];
      previewBox.replaceChildren(...part("feedback.previewText", asText(preview.text, 20000)),
                                 ...part("feedback.previewLog", asText(preview.log, 20000)),
                                 ...part("feedback.previewCrash", asText(preview.crashText, 4000)));
    };

    const showResult = () => {
      if (!result) { setText(resultLine, ""); return; }
      resultLine.classList.toggle("bad", !result.ok);
      if (result.ok && result.central) setText(resultLine, t("feedback.sent", { code: asText(result.code, 40) }));
      else if (result.ok && result.offline) setText(resultLine, t("feedback.savedOffline", { file: asText(result.file, 1000) }));
      else setText(resultLine, t("feedback.failed"));
    };

    const render = () => {
      const kindButtons = kinds.map((kind) => el("button", {
        type: "button", role: "radio", class: "feedback-kind-button", id: `feedbackKind-${kind}`,
        "aria-checked": draft.kind === kind ? "true" : "false",
        onclick: () => { draft.kind = kind; render(); },
      }, t(`feedback.kind.${kind}`)));
      const text = el("textarea", { id: "feedbackText", class: "feedback-text", maxlength: 5000, rows: 6,
                                    placeholder: t(`feedback.placeholder.${draft.kind}`), "aria-label": t("feedback.textLabel") });
      text.value = draft.text;
      text.addEventListener("input", () => { draft.text = text.value; send.disabled = sending || !draft.text.trim(); });
      const email = el("input", { id: "feedbackEmail", type: "email", class: "feedback-email", maxlength: 120,
                                  placeholder: t("feedback.emailHint"), "aria-label": t("feedback.email") });
      email.value = draft.email;
      email.addEventListener("input", () => { draft.email = email.value; });
      const check = (key) => {
        const box = el("input", { type: "checkbox", id: `feedbackWith-${key}` });
        box.checked = !!draft[key];
        box.addEventListener("change", () => { draft[key] = box.checked; });
        return el("label", { class: "feedback-check" }, box, t(`feedback.with.${key}`));
      };
      const siteLink = (id, label, onclick) => el("button", { type: "button", class: "link-button", id, onclick }, label);
      // Nothing to send until something is written.
      const send = el("button", { type: "button", class: "primary", id: "feedbackSend", disabled: sending || !draft.text.trim() },
                      t(sending ? "feedback.sending" : "feedback.send"));
      send.addEventListener("click", async () => {
        if (sending) return;
        sending = true; result = null; render();
        const answer = await call("report", "send", draftForNative());
        sending = false;
        result = answer && typeof answer === "object" ? answer : { ok: false };
        if (result.ok) { files = []; draft.text = ""; preview = null; }
        render();
        if (result.ok && result.central) refreshTickets();
      });
      body.replaceChildren(
        el("div", { class: "feedback-kinds", role: "radiogroup", "aria-label": t("feedback.kindLabel") }, kindButtons),
        text,
        el("div", { class: "feedback-row" }, email),
        // Only ideas and praise may be quoted on the site.
        el("div", { class: "feedback-row feedback-checks" }, check("preset"), check("log"), draft.kind !== "problem" ? check("share") : null),
        el("div", { class: "feedback-row" },
           el("button", { type: "button", id: "feedbackAttach", onclick: async () => take(await call("report", "attach", draftForNative())) }, t("feedback.attach")),
           el("span", { class: "feedback-hint", text: t("feedback.attachHint") })),
        fileList, errorLine,
        el("div", { class: "feedback-row feedback-actions" },
           el("button", { type: "button", id: "feedbackPreviewButton", onclick: async () => {
             const answer = await call("report", "preview", draftForNative());
             preview = answer && typeof answer === "object" ? answer : null;
             showPreview();
           } }, t("feedback.preview")),
           send),
        resultLine,
        el("div", { class: "feedback-row feedback-links" },
           siteLink("feedbackKnown", t("feedback.known"), () => call("report", "known", { lang: currentLanguage() })),
           siteLink("feedbackTickets", t("feedback.yourMessages"), () => openDialog("tickets")),
           siteLink("feedbackPrivacy", t("feedback.privacy"), () => call("report", "site", { doc: "privacy", lang: currentLanguage() })),
           siteLink("feedbackTerms", t("feedback.terms"), () => call("report", "site", { doc: "terms", lang: currentLanguage() }))),
        previewBox);
      showFiles();
      showPreview();
      showResult();
    };

    render();
    call("report", "files", draftForNative()).then(take);
    return onLanguageChange(render);
  },
});

// Shown once at start while crash files wait.
registerDialog({
  id: "crash", title: "Orvo closed unexpectedly", titleKey: "crash.title",
  build(body, args, close) {
    const text = el("pre", { class: "feedback-pre crash-text", id: "crashText" });
    const dismiss = async () => { await call("report", "dismiss"); close(); };
    body.append(el("p", { text: t("crash.body") }), text,
                el("div", { class: "feedback-row feedback-actions" },
                   el("button", { type: "button", id: "crashDismiss", onclick: dismiss }, t("crash.dismiss")),
                   el("button", { type: "button", class: "primary", id: "crashReport", onclick: () => openDialog("feedback", { kind: "problem" }) }, t("crash.report"))));
    call("report", "pending").then((answer) => setText(text, asText(answer && answer.text, 1500)));
  },
});

function refreshTickets() { call("report", "news").then((answer) => { if (answer) setNews(answer.news); }); }

const button = addHeaderTool({ id: "feedbackButton", label: "Feedback", labelKey: "feedback.open", onClick: () => openDialog("feedback") });
const badge = el("span", { class: "news-badge", id: "newsBadge", hidden: true });
// The label is set by the texts; the badge sits beside the button.
button.after(badge);
badge.addEventListener("click", () => openDialog("tickets"));
onNewsChange((list) => {
  badge.hidden = list.length === 0;
  setText(badge, String(list.length));
  badge.title = t("tickets.newsMark", { n: list.length });
});

on("centralNews", (list) => setNews(list));
onVisible(refreshTickets);

// At start: news waiting from an earlier run, and crash files to report.
atStart(async () => {
  const answer = await call("report", "news");
  if (!answer || typeof answer !== "object") return;
  setNews(answer.news);
  if (answer.crash === true) openDialog("crash");
});
