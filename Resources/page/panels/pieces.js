// Pieces from the maker's list ("pieces"), played by the engine for the user
// to play along with ("demo"); the user's own sound comes back afterwards.
import { registerDialog, openDialog, onVisible } from "../core/registry.js";
import { call, on } from "../core/bridge.js";
import { el, setText } from "../core/dom.js";
import { t, onLanguageChange } from "../core/i18n.js";
import { addMoreItem } from "./more.js";

const maxPieces = 200;
const maxEvents = 20000;
const longest = 10800;

const finite = (v) => typeof v === "number" && Number.isFinite(v);
const text = (v, limit) => (typeof v === "string" ? v.slice(0, limit) : "");

// One event: [time, duration, note, velocity] and an optional flag (1: the
// engine leaves the note to the user while the user plays).
function parseEvent(e) {
  if (!Array.isArray(e) || e.length < 4 || !e.slice(0, 4).every(finite)) return null;
  const [time, duration, note, velocity] = e;
  if (time < 0 || time > longest || duration <= 0 || duration > longest) return null;
  const event = [time, duration, Math.min(127, Math.max(0, Math.round(note))), Math.min(1, Math.max(0.05, velocity))];
  if (e[4] === 1) event.push(1);
  return event;
}

// The list arrives as text from outside: anything that is not a valid entry
// is left out, and every text is cut.
export function parsePieces(source) {
  let doc;
  try { doc = typeof source === "string" && source.length <= 524288 ? JSON.parse(source) : null; } catch (e) { doc = null; }
  if (!doc || typeof doc !== "object" || Math.trunc(Number(doc.version)) !== 1 || !Array.isArray(doc.pieces)) return [];
  const pieces = [];
  for (const entry of doc.pieces.slice(0, maxPieces)) {
    if (!entry || typeof entry !== "object" || typeof entry.id !== "string" || typeof entry.title !== "string") continue;
    const events = (Array.isArray(entry.events) ? entry.events.slice(0, maxEvents) : []).map(parseEvent).filter(Boolean);
    const end = events.reduce((most, [time, duration]) => Math.max(most, time + duration), 0);
    const length = finite(entry.length) && entry.length > 0 ? Math.min(longest, entry.length) : Math.min(longest, end + 0.5);
    pieces.push({
      id: text(entry.id, 64), title: text(entry.title, 120), by: text(entry.by, 120), level: text(entry.level, 40),
      tempo: finite(entry.tempo) && entry.tempo >= 20 && entry.tempo <= 300 ? entry.tempo : null,
      sound: text(entry.sound, 120), loop: entry.loop === true,
      fade: finite(entry.fade) && entry.fade >= 0 ? Math.min(60, entry.fade) : 0,
      events, length,
    });
  }
  return pieces;
}

let pieces = [];
const listeners = new Set();
function takeList(source) {
  if (typeof source !== "string") return;
  pieces = parsePieces(source);
  for (const fn of [...listeners]) fn();
}

// The sound a piece names, loaded while the engine is borrowed.
async function loadSound(name) {
  if (!name) return;
  const state = await call("presetState");
  const list = state && Array.isArray(state.presets) ? state.presets : [];
  const index = list.findIndex((p) => p && p.name === name);
  if (index >= 0) await call("presetLoad", index);
}

const playing = { piece: null, timer: 0, chain: null };
const playListeners = new Set();
const told = () => { for (const fn of [...playListeners]) fn(); };

function watch() {
  clearTimeout(playing.timer);
  if (!playing.piece) return;
  playing.timer = setTimeout(async () => {
    const chain = await call("demo", "chain");
    if (!playing.piece) return;
    playing.chain = chain && typeof chain === "object" ? chain : null;
    told();
    watch();
  }, 250);
}

export async function playAlong(piece) {
  if (playing.piece) await stop({ restore: true });
  if (!piece.events.length) return false;
  await call("demo", "begin", "along");
  await loadSound(piece.sound);
  const mode = piece.loop ? 1 : 2;
  const taken = await call("demo", "queue", piece.events, piece.length, piece.fade, piece.length, mode);
  if (taken !== true) { await call("demo", "end", true); return false; }
  playing.piece = piece;
  playing.chain = null;
  told();
  watch();
  return true;
}

// Ends the demonstration; restore gives the user's own sound back exactly.
export async function stop({ restore }) {
  clearTimeout(playing.timer);
  const was = playing.piece;
  playing.piece = null;
  playing.chain = null;
  told();
  if (was) await call("demo", "end", restore);
}

function timeText(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

registerDialog({
  id: "pieces", title: "Play along", titleKey: "pieces.title",
  build(body) {
    const list = el("ul", { class: "pieces", id: "pieceList" });
    const status = el("div", { class: "pieces-status", id: "piecesStatus", role: "status" });
    const controls = el("div", { class: "pieces-playing", id: "piecesPlaying" });
    const renderList = () => {
      list.replaceChildren(...pieces.map((piece) => el("li", { class: playing.piece && playing.piece.id === piece.id ? "piece playing" : "piece", dataset: { id: piece.id } },
        el("span", { class: "piece-title", text: piece.title }),
        piece.by ? el("span", { class: "piece-by", text: piece.by }) : null,
        piece.level ? el("span", { class: "piece-level", text: piece.level }) : null,
        el("span", { class: "piece-length", text: timeText(piece.length) }),
        el("button", { type: "button", class: "piece-play", disabled: !piece.events.length,
                       onclick: async () => { if (!(await playAlong(piece))) setText(status, t("pieces.refused")); } }, t("pieces.play")))));
      setText(status, pieces.length ? "" : t("pieces.none"));
    };
    const renderPlaying = () => {
      renderList();
      if (!playing.piece) { controls.replaceChildren(); return; }
      const chain = playing.chain || {};
      controls.replaceChildren(...[
        el("span", { class: "piece-now", text: t("pieces.now", { title: playing.piece.title }) }),
        el("span", { class: "piece-at", id: "pieceAt", text: `${timeText(chain.at)} / ${timeText(playing.piece.length)}` }),
        chain.along ? el("span", { class: "piece-along", text: t("pieces.along") }) : null,
        el("button", { type: "button", id: "pieceHalt", onclick: () => call("demo", "halt") }, t("pieces.halt")),
        el("button", { type: "button", id: "pieceEnd", onclick: () => stop({ restore: true }) }, t("pieces.end")),
        el("button", { type: "button", id: "pieceKeep", onclick: () => stop({ restore: false }) }, t("pieces.keep"))].filter(Boolean));
    };
    body.append(el("p", { class: "pieces-intro", text: t("pieces.intro") }), controls, status, list);
    listeners.add(renderList);
    playListeners.add(renderPlaying);
    renderPlaying();
    call("pieces", "want").then(takeList);
    const stopLanguage = onLanguageChange(renderPlaying);
    return () => { listeners.delete(renderList); playListeners.delete(renderPlaying); stopLanguage(); };
  },
});

on("pieces", takeList);
onVisible(() => { if (playing.piece) watch(); });
addMoreItem({ order: 20, key: "pieces.open", english: "Play along", open: () => openDialog("pieces") });
