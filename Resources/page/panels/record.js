// The Record tab: takes of the session (start, stop, listen, save the audio,
// pack the session) beside the moment card (moment.js).
import { registerTab, onVisible, shownTab } from "../core/registry.js";
import { call } from "../core/bridge.js";
import { el, setText } from "../core/dom.js";
import { t, onLanguageChange } from "../core/i18n.js";
import { buildMomentCard, momentShown, momentHidden, momentResync } from "./moment.js";

const take = { status: null, timer: 0, listening: false, listenTimer: 0, busy: false };
const views = new Set();
const told = () => { for (const fn of [...views]) fn(); };

const isStatus = (v) => v && typeof v === "object" && typeof v.recording === "boolean";

export function takeStatus() { return take.status; }

function takeIn(answer) {
  if (isStatus(answer)) take.status = answer;
  told();
  return answer;
}

// "leftover" makes no recorder while none exists and nothing waits (void);
// with a recorder it is a plain status read.
async function readStatus() { return takeIn(await call("session", "leftover")); }

function poll() {
  clearTimeout(take.timer);
  if (shownTab() !== "record") return;
  const recording = take.status && take.status.recording;
  take.timer = setTimeout(async () => { await readStatus(); poll(); }, recording ? 200 : 1000);
}

export function clockText(seconds) {
  const s = Math.max(0, Number(seconds) || 0);
  const whole = Math.floor(s);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}.${Math.floor((s - whole) * 10)}`;
}

async function startOrStop() {
  const recording = take.status && take.status.recording;
  if (!recording) await stopListening();
  takeIn(await call("session", recording ? "stop" : "start"));
  poll();
}

async function listen(fraction) {
  const started = await call("session", "listen", true, Math.min(1, Math.max(0, fraction)));
  take.listening = started === true;
  told();
  if (take.listening) watchListening();
}

async function stopListening() {
  if (!take.listening) return;
  take.listening = false;
  clearTimeout(take.listenTimer);
  await call("session", "listen", false);
  told();
}

function watchListening() {
  clearTimeout(take.listenTimer);
  take.listenTimer = setTimeout(async () => {
    const at = await call("session", "listenAt");
    if (!take.listening) return;
    take.position = at && typeof at === "object" ? at : null;
    if (!take.position || !take.position.playing) take.listening = false;
    told();
    if (take.listening) watchListening();
  }, 100);
}

// A delivery's outcome as a sentence.
function outcome(answer) {
  if (!isStatus(answer)) return t("record.failed");
  if (answer.saved) return t("record.saved");
  return answer.failed ? t("record.failed") : t("record.notSaved");
}

async function saveAudio(format, fade, say) {
  const running = await call("session", "progress");
  if (typeof running === "number" && running !== -1) { say(t("record.exportRunning")); return; }
  take.busy = true;
  say(t("record.exporting"));
  told();
  const answer = takeIn(await call("session", "audio", format, fade));
  take.busy = false;
  say(outcome(answer));
  told();
}

async function exportSession(say) {
  take.busy = true;
  told();
  const answer = takeIn(await call("session", "export"));
  take.busy = false;
  say(outcome(answer));
  told();
}

function buildTakeCard() {
  const button = el("button", { type: "button", id: "recordButton", class: "record-button", onclick: startOrStop });
  const clock = el("div", { class: "record-clock", id: "recordClock", role: "timer" }, "0:00.0");
  const counts = el("div", { class: "record-counts", id: "recordCounts" });
  const notices = el("ul", { class: "record-notices", id: "recordNotices" });
  const head = el("div", { class: "record-head" });
  const bar = el("div", { class: "take-bar", id: "takeBar", role: "slider", tabindex: "0", "aria-valuemin": "0", "aria-valuemax": "100" });
  const fill = el("div", { class: "take-bar-fill" });
  bar.appendChild(fill);
  bar.addEventListener("click", (e) => {
    const box = bar.getBoundingClientRect();
    if (take.status && take.status.audio) listen((e.clientX - box.left) / Math.max(1, box.width));
  });
  const listenButton = el("button", { type: "button", id: "takeListen", onclick: () => (take.listening ? stopListening() : listen(0)) });
  const format = el("select", { id: "takeFormat", class: "record-select" },
                    ["wav", "flac", "ogg"].map((f) => el("option", { value: f }, f.toUpperCase())));
  const fade = el("input", { type: "checkbox", id: "takeFade" });
  const message = el("div", { class: "record-message", id: "takeMessage", role: "status" });
  const say = (text) => setText(message, text);
  const saveButton = el("button", { type: "button", id: "takeSave", onclick: () => saveAudio(format.value, fade.checked, say) });
  const exportButton = el("button", { type: "button", id: "takeExport", onclick: () => exportSession(say) });
  const fadeLabel = el("label", { class: "record-check" }, fade, el("span", { id: "takeFadeLabel" }));
  const row = (...children) => el("div", { class: "record-row" }, ...children);

  const render = () => {
    const s = take.status || {};
    const recording = !!s.recording;
    button.classList.toggle("on", recording);
    setText(button, recording ? t("record.stop") : t("record.start"));
    button.setAttribute("aria-pressed", recording ? "true" : "false");
    setText(clock, clockText(take.listening && take.position ? take.position.at : s.seconds));
    clock.classList.toggle("live", recording);
    const parts = [t("record.notes", { n: s.notes || 0 }), t("record.moves", { n: s.moves || 0 })];
    if (s.played > 0) parts.push(t("record.played", { n: s.played }));
    setText(counts, parts.join(" · "));
    const lines = [];
    if (s.limit === "time") lines.push(t("record.limitTime"));
    if (s.limit === "space") lines.push(t("record.limitSpace"));
    if (s.dropped > 0) lines.push(t("record.dropped", { n: s.dropped }));
    if (s.recovered) lines.push(t("record.recovered"));
    if (s.inDaw) lines.push(t("record.inDaw"));
    notices.replaceChildren(...lines.map((text) => el("li", { text })));
    setText(head, s.take || recording ? t(recording ? "record.recording" : "record.ended") : t("record.none"));
    const hasAudio = !!s.audio && !recording;
    const length = take.position && take.position.length > 0 ? take.position.length : 0;
    const at = take.listening && length ? Math.min(1, take.position.at / length) : 0;
    fill.style.width = `${(at * 100).toFixed(2)}%`;
    bar.setAttribute("aria-valuenow", String(Math.round(at * 100)));
    bar.classList.toggle("ready", hasAudio);
    setText(listenButton, take.listening ? t("record.listenStop") : t("record.listen"));
    listenButton.disabled = !hasAudio;
    saveButton.disabled = !hasAudio || take.busy;
    exportButton.disabled = !s.take || recording || take.busy;
    setText(saveButton, t("record.saveAudio"));
    setText(exportButton, t("record.exportSession"));
    setText(fadeLabel.lastChild, t("record.fade"));
  };
  views.add(render);
  onLanguageChange(render);
  render();
  return el("section", { class: "record-card", id: "takeCard" },
            el("h3", { class: "section-title", "data-t": "record.takeTitle" }, "Take"),
            row(button, el("div", { class: "record-readout" }, clock, counts)),
            head, notices,
            row(listenButton, bar),
            row(format, fadeLabel, saveButton),
            row(exportButton),
            message);
}

registerTab({
  id: "record", order: 60, label: "Record", labelKey: "record.tab",
  build(panel) {
    panel.classList.add("record-panel");
    panel.append(buildTakeCard(), buildMomentCard());
    readStatus();   // takes over a take a crash left behind, and shows it
  },
  shown() { readStatus(); poll(); momentShown(); },
  hidden() { clearTimeout(take.timer); stopListening(); momentHidden(); },
});

onVisible(() => { if (shownTab() === "record") { readStatus(); momentResync(); } });
