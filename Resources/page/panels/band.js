// The Band tab: band mode (switched by the host), this player's name, one row
// per player (gain, audible, engine, sync, latency), the shared meter, tempo
// and beat, and the room's news: moments picked, takes started and stopped,
// sounds that came in over the link.
import { call, on } from "../core/bridge.js";
import { el, setText } from "../core/dom.js";
import { t, onLanguageChange } from "../core/i18n.js";
import { getPref, setPref } from "../core/prefs.js";
import { onLinkState, sendLink, cut, linkState, registerLinkPage } from "./link.js";

const numerators = Array.from({ length: 16 }, (_, i) => i + 1);
const denominators = [2, 4, 8, 16];

function playerRow(player) {
  const gain = el("input", { type: "range", class: "band-gain", min: "0", max: "1", step: "0.01", "aria-label": t("band.gainOf", { name: cut(player.name, 32) }) });
  const audible = el("input", { type: "checkbox", class: "band-audible", "aria-label": t("band.audibleOf", { name: cut(player.name, 32) }) });
  const send = () => sendLink("player", player.id, Number(gain.value), audible.checked);
  gain.addEventListener("change", send);
  audible.addEventListener("change", send);
  const sync = el("button", { type: "button", class: "band-sync-to" }, t("band.syncTo"));
  sync.addEventListener("click", () => sendLink("sync", player.id));
  const cells = { name: el("td", { class: "band-name" }), sound: el("td", { class: "band-sound" }),
                  flags: el("td", { class: "band-flags" }), ms: el("td", { class: "band-ms" }) };
  const row = el("tr", { class: "band-player" }, cells.name, cells.sound, el("td", {}, gain), el("td", {}, audible), cells.flags, cells.ms, el("td", {}, sync));
  const show = (p) => {
    row.dataset.id = p.id;
    setText(cells.name, cut(p.name, 32));
    cells.name.title = typeof p.name === "string" ? p.name.slice(0, 200) : "";
    setText(cells.sound, cut(p.sound, 32));
    if (document.activeElement !== gain) gain.value = String(Number.isFinite(p.gain) ? p.gain : 1);
    audible.checked = p.audible !== false;
    const flags = [p.host && t("band.isHost"), p.sync && t("band.isSync"), p.engine ? t("band.engine") : t("band.noEngine"), p.gone && t("band.gone")];
    setText(cells.flags, flags.filter(Boolean).join(" · "));
    row.classList.toggle("gone", !!p.gone);
    setText(cells.ms, Number.isInteger(p.ms) && p.ms >= 0 ? t("band.ms", { ms: p.ms }) : "–");
    sync.disabled = !!p.sync || !!p.gone;
  };
  show(player);
  return { row, show };
}

function buildBand(panel) {
  const on_ = el("button", { type: "button", class: "link-switch", id: "bandOn", role: "switch", "aria-checked": "false", "data-t": "band.on" }, "Band mode");
  on_.addEventListener("click", () => sendLink("orchestra", on_.getAttribute("aria-checked") !== "true"));
  const wanted = el("p", { class: "band-note", id: "bandWanted" });
  const name = el("input", { type: "text", id: "bandName", class: "link-input", maxlength: "40", autocomplete: "off", spellcheck: "false" });
  const sendName = () => {
    const text = name.value.replace(/[\r\n\t]/g, " ").trim().slice(0, 40);
    setPref("bandName", text);
    if (text) sendLink("name", text);
  };
  name.addEventListener("change", sendName);
  const saved = getPref("bandName", "");
  if (typeof saved === "string" && saved) { name.value = saved; sendName(); }
  else call("ownerName").then((owner) => { if (!name.value && typeof owner === "string") { name.value = owner.slice(0, 40); sendName(); } });

  const syncMe = el("button", { type: "button", class: "room-button", id: "bandSyncMe", "data-t": "band.syncMe" }, "Keep time myself");
  syncMe.addEventListener("click", () => sendLink("sync", "me"));
  const numerator = el("select", { id: "bandNumerator", "aria-label": "Beats in a bar", "data-t-label": "band.numerator" },
                       numerators.map((n) => el("option", { value: String(n), text: String(n) })));
  const denominator = el("select", { id: "bandDenominator", "aria-label": "Beat", "data-t-label": "band.denominator" },
                         denominators.map((n) => el("option", { value: String(n), text: String(n) })));
  numerator.value = "4";
  denominator.value = "4";
  const sendMeter = () => sendLink("meter", Number(numerator.value), Number(denominator.value));
  numerator.addEventListener("change", sendMeter);
  denominator.addEventListener("change", sendMeter);
  const clock = el("p", { class: "band-clock", id: "bandClock" });
  const beats = el("div", { class: "band-beats", id: "bandBeats", "aria-hidden": "true" });

  const body = el("tbody", { id: "bandPlayers" });
  const table = el("table", { class: "band-table" },
                   el("thead", {}, el("tr", {}, ["name", "sound", "gain", "audible", "state", "latency", ""].map((k) =>
                     el("th", k ? { "data-t": `band.col.${k}` } : {}, k ? { name: "Player", sound: "Sound", gain: "Gain", audible: "Heard", state: "Role", latency: "Latency" }[k] : "")))),
                   body);
  const empty = el("p", { class: "band-note", id: "bandEmpty" });
  const news = el("div", { class: "band-news", id: "bandNews", role: "log" });

  panel.appendChild(el("div", { class: "band-panel" },
    el("div", { class: "link-box" },
       el("h3", { "data-t": "band.title" }, "Band"),
       el("div", { class: "link-row" }, on_, wanted),
       el("label", { class: "link-field" }, el("span", { "data-t": "band.name" }, "Your name"), name),
       el("div", { class: "link-row" }, el("span", { "data-t": "band.meter" }, "Meter"), numerator, el("span", {}, "/"), denominator),
       el("div", { class: "link-row" }, syncMe),
       clock, beats),
    el("div", { class: "link-box band-players-box" }, el("h3", { "data-t": "band.players" }, "Players"), table, empty, news)));

  const rows = new Map();
  const show = (s) => {
    const band = !!s.orchestra;
    const running = s.mode === "host" || s.mode === "join";
    panel.dataset.orchestra = band ? "1" : "0";
    // Off the link the switch is this player's wish, taken up when hosting;
    // in a room only the host switches.
    on_.setAttribute("aria-checked", (running ? band : !!s.wantOrchestra) ? "true" : "false");
    on_.disabled = s.mode === "join";
    setText(wanted, s.mode === "join" ? t("band.hostDecides") : !running && s.wantOrchestra ? t("band.wanted") : "");
    syncMe.disabled = !band || !!s.syncMe;
    numerator.disabled = denominator.disabled = !band;
    const players = band && Array.isArray(s.players) ? s.players.filter((p) => p && typeof p.id === "string").slice(0, 16) : [];
    const seen = new Set();
    for (const p of players) {
      seen.add(p.id);
      let r = rows.get(p.id);
      if (r) r.show(p);
      else { r = playerRow(p); rows.set(p.id, r); }
      body.appendChild(r.row);
    }
    for (const [id, r] of rows) if (!seen.has(id)) { r.row.remove(); rows.delete(id); }
    setText(empty, band ? (players.length ? "" : t("band.nobody")) : t("band.off"));
    table.hidden = players.length === 0;
    if (band && typeof s.meter === "string") {
      const m = /^(\d+)\/(\d+)$/.exec(s.meter);
      if (m && document.activeElement !== numerator && document.activeElement !== denominator) {
        numerator.value = m[1];
        denominator.value = m[2];
      }
    }
    const bpm = Number(s.bpm);
    setText(clock, band ? t("band.clock", { meter: typeof s.meter === "string" ? cut(s.meter, 8) : "", bpm: Number.isFinite(bpm) ? bpm.toFixed(1) : "–" })
      + " · " + (s.syncMe ? t("band.syncingMe") : t("band.syncingOther")) : "");
    const count = band && typeof s.meter === "string" ? Math.min(16, Math.max(1, parseInt(s.meter, 10) || 4)) : 0;
    if (beats.childElementCount !== count) beats.replaceChildren(...Array.from({ length: count }, () => el("span", { class: "band-beat" })));
    [...beats.children].forEach((b, i) => b.classList.toggle("on", i === s.beat));
  };
  onLinkState(show);
  onLanguageChange(() => show(linkState()));

  // News from the room. Names and texts come from peers: text only, cut.
  const say = (text, action) => {
    const line = el("p", { class: "band-news-line" }, el("span", { text }), action || null);
    news.prepend(line);
    while (news.childElementCount > 6) news.lastElementChild.remove();
    return line;
  };
  on("linkNews", (n) => {
    if (!n || typeof n !== "object") return;
    const who = cut(typeof n.who === "string" && n.who ? n.who : t("band.someone"), 32);
    const text = typeof n.text === "string" ? n.text.slice(0, 200) : "";
    if (n.kind === 1) say(t("band.news.moment", { who, text: cut(text, 60) }));
    else if (n.kind === 2) {
      const join = el("button", { type: "button", class: "room-button band-join" }, t("band.joinTake"));
      join.addEventListener("click", () => { join.disabled = true; call("session", "join", text); });
      say(t("band.news.take", { who, text: cut(text, 60) }), join);
    } else if (n.kind === 3) {
      for (const b of news.querySelectorAll(".band-join")) b.disabled = true;
      say(t("band.news.stopped", { who }));
    }
  });
  on("sessionJoined", () => say(t("band.news.joined")));
  on("presetState", (s) => {
    if (!s || typeof s !== "object" || !s.fromLink) return;
    const presets = Array.isArray(s.presets) ? s.presets : [];
    const current = Number.isInteger(s.current) && s.current >= 0 ? presets[s.current] : null;
    const sound = current && typeof current.name === "string" ? current.name : typeof s.custom === "string" ? s.custom : "";
    say(t("band.news.sound", { sound: cut(sound, 60) }));
  });
}

registerLinkPage({ id: "band", order: 10, label: "Band", labelKey: "link.page.band", build: buildBand });
