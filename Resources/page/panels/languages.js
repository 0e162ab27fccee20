// Language packs in the language menu: the installed ones, and the maker's
// offers (lang/packs.json) to download through "langs".
import { onVisible } from "../core/registry.js";
import { call, on } from "../core/bridge.js";
import { el, setText } from "../core/dom.js";
import { t, builtInLanguages, setLanguage } from "../core/i18n.js";
import { addLanguageChoices } from "../core/languageMenu.js";

const outcomes = ["ok", "bad", "missing", "offline", "nokey"];
const validId = (id) => typeof id === "string" && /^[A-Za-z](?:[A-Za-z0-9-]{0,14}[A-Za-z0-9])$/.test(id) && !builtInLanguages.includes(id);

let state = { canFetch: false, installed: {}, busy: "", progress: 0, last: { code: "", result: "", serial: 0 } };
let offers = [];
let waitingFor = null; // {id, serial}: the download this page asked for
let pollTimer = 0;
let statusTimer = 0;

const status = el("div", { class: "toast", id: "langStatus", role: "status", hidden: true });
document.getElementById("stage").appendChild(status);

function say(text, { stay = false } = {}) {
  clearTimeout(statusTimer);
  setText(status, text);
  status.hidden = !text;
  if (text && !stay) statusTimer = setTimeout(() => { status.hidden = true; }, 6000);
}

function nameOf(id) {
  const offer = offers.find((o) => o.id === id);
  return offer ? offer.name : id;
}

// lang/packs.json: {"packs": [{"id", "name"}]}; the names are the languages' own.
async function loadOffers() {
  try {
    const answer = await fetch("lang/packs.json", { cache: "no-store" });
    const value = answer.ok ? await answer.json() : null;
    const list = value && Array.isArray(value.packs) ? value.packs : [];
    offers = list.filter((o) => o && validId(o.id) && typeof o.name === "string")
                 .slice(0, 50).map((o) => ({ id: o.id, name: o.name.slice(0, 40) }));
  } catch (e) {
    offers = [];
  }
}

function take(next) {
  if (!next || typeof next !== "object") return;
  state = {
    canFetch: next.canFetch === true,
    installed: next.installed && typeof next.installed === "object" ? next.installed : {},
    busy: typeof next.busy === "string" ? next.busy : "",
    progress: Math.min(1, Math.max(0, Number(next.progress) || 0)),
    last: next.last && typeof next.last === "object" ? next.last : { code: "", result: "", serial: 0 },
  };
  if (!waitingFor) return;
  const serial = Number(state.last.serial) || 0;
  if (state.busy === waitingFor.id) {
    say(t("langs.progress", { name: nameOf(waitingFor.id), n: Math.round(state.progress * 100) }), { stay: true });
    poll();
  } else if (serial > waitingFor.serial && state.last.code === waitingFor.id) {
    const id = waitingFor.id;
    const result = outcomes.includes(state.last.result) ? state.last.result : "bad";
    waitingFor = null;
    say(t(`langs.result.${result}`, { name: nameOf(id) }));
    if (result === "ok") setLanguage(id);
  } else if (!state.busy) {
    poll();
  }
}

// While a download runs, the page asks for its progress.
function poll() {
  clearTimeout(pollTimer);
  if (!waitingFor) return;
  // A download the native side gave up without a word ends here.
  if (Date.now() > waitingFor.until) {
    say(t("langs.result.offline", { name: nameOf(waitingFor.id) }));
    waitingFor = null;
    return;
  }
  pollTimer = setTimeout(async () => take(await call("langs")), 250);
}

async function download(id) {
  if (waitingFor) return;
  waitingFor = { id, serial: Number(state.last.serial) || 0, until: Date.now() + 120000 };
  say(t("langs.progress", { name: nameOf(id), n: 0 }), { stay: true });
  take(await call("langs", "get", id));
}

addLanguageChoices(() => {
  const installed = Object.keys(state.installed).filter(validId);
  const choices = installed.map((id) => ({
    code: id,
    label: state.installed[id] && state.installed[id].current === false ? t("langs.older", { name: nameOf(id) }) : nameOf(id),
    choose: () => setLanguage(id),
  }));
  if (state.canFetch)
    for (const offer of offers)
      if (!installed.includes(offer.id))
        choices.push({ code: offer.id, label: t("langs.get", { name: offer.name }), choose: () => download(offer.id) });
  return choices;
});

on("langs", take);
onVisible(() => call("langs").then(take));
loadOffers().then(() => call("langs")).then(take);
