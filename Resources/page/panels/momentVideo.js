// The moment's video: the page draws the pictures (the scene, the same scene
// lit, the logo and band overlay, an end card, the emojis) and the poses; the
// native side renders them ("prepare" ahead, "send" to a chosen file).
import { call } from "../core/bridge.js";
import { el, setText } from "../core/dom.js";
import { t } from "../core/i18n.js";
import { shareText, shareMark, markChoices } from "../core/shareText.js";
import { momentState, onMomentChange } from "./moment.js";

const sizes = { "1280x720": [1280, 720], "720x720": [720, 720], "720x1280": [720, 1280] };
const band = 76;
const colors = ["#1c1c1a", "#ff9550", "#f0e8d6", "#fff4e0"];
const emojiChoices = ["\u{1F3B9}", "\u{1F525}", "\u2728", "\u{1F3B6}", "\u{1F319}", "\u{1F680}"];
const video = { timer: 0, progressTimer: 0, sending: false, card: null, sound: "" };
let controls = null;

function canvas(w, h) {
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  return c;
}

// Where the moment lies in the picture: the play head runs from x0 to x1,
// the glow follows the line at gy.
export function sceneGeometry(w, h) {
  const x0 = Math.round(w * 0.1), x1 = Math.round(w * 0.9);
  return { x0, x1, gy: Math.round((h - band) * 0.52) };
}

function drawScene(w, h, data, lit) {
  const c = canvas(w, h);
  const g = c.getContext("2d");
  g.fillStyle = colors[0];
  g.fillRect(0, 0, w, h);
  const { x0, x1, gy } = sceneGeometry(w, h);
  const n = data.left.length || 1;
  const step = (x1 - x0) / n;
  const tall = (h - band) * 0.34;
  const loudest = Math.max(0.05, ...data.left, ...data.right);
  for (let i = 0; i < data.left.length; ++i) {
    const up = (data.left[i] / loudest) * tall, down = ((data.right[i] || 0) / loudest) * tall;
    const bright = data.bright[i] || 0;
    g.fillStyle = lit ? `hsl(${Math.round(24 + 20 * bright)}, 100%, ${Math.round(58 + 20 * bright)}%)` : `rgba(240,232,214,${(0.18 + 0.2 * bright).toFixed(3)})`;
    g.fillRect(x0 + i * step, gy - up, Math.max(1, step - 1), Math.max(1, up + down));
  }
  return c;
}

function drawOver(w, h, soundName, words) {
  const c = canvas(w, h);
  const g = c.getContext("2d");
  g.fillStyle = colors[2];
  g.font = `${Math.round(h * 0.05)}px Audiowide, sans-serif`;
  g.textBaseline = "top";
  g.fillText("ORVO", Math.round(w * 0.04), Math.round(h * 0.04));
  g.fillStyle = "rgba(12,12,11,0.92)";
  g.fillRect(0, h - band, w, band);
  g.fillStyle = colors[1];
  g.fillRect(0, h - band, w, 2);
  g.fillStyle = colors[2];
  g.textBaseline = "middle";
  g.font = "28px Audiowide, sans-serif";
  g.fillText(soundName.slice(0, 40), 24, h - band / 2, w * 0.6);
  g.font = "18px 'DejaVu Sans', sans-serif";
  g.textAlign = "right";
  g.fillText(words.slice(0, 60), w - 24, h - band / 2, w * 0.35);
  return c;
}

function drawEnd(w, h, soundName, from) {
  const c = canvas(w, h);
  const g = c.getContext("2d");
  g.fillStyle = colors[0];
  g.fillRect(0, 0, w, h);
  g.textAlign = "center";
  g.textBaseline = "middle";
  g.fillStyle = colors[1];
  g.font = `${Math.round(Math.min(w, h) * 0.12)}px Audiowide, sans-serif`;
  g.fillText("ORVO", w / 2, h * 0.38);
  g.fillStyle = colors[2];
  g.font = `${Math.round(Math.min(w, h) * 0.05)}px Audiowide, sans-serif`;
  g.fillText(soundName.slice(0, 40), w / 2, h * 0.56, w * 0.9);
  if (from) {
    g.font = `${Math.round(Math.min(w, h) * 0.035)}px 'DejaVu Sans', sans-serif`;
    g.fillText(from.slice(0, 60), w / 2, h * 0.65, w * 0.9);
  }
  return c;
}

// An emoji about the centre of a 192 x 192 picture, and its glow.
function drawEmoji(emoji) {
  const pair = [false, true].map((glow) => {
    const c = canvas(192, 192);
    const g = c.getContext("2d");
    g.textAlign = "center";
    g.textBaseline = "middle";
    g.font = "120px sans-serif";
    if (glow) { g.filter = "blur(14px)"; g.globalAlpha = 0.8; }
    g.fillText(emoji, 96, 100);
    return c.toDataURL("image/png");
  });
  return { png: pair[0], glow: pair[1] };
}

// Nine numbers per frame, 30 frames a second: x, y, roll, tilt, turn, scale,
// dx, dy, flash. From the player's motion when the moment holds it, else a
// slow sway (leaning back when the view is tilted).
export function poses(data, tilted) {
  const frames = Math.ceil(data.seconds * 30 - 0.001) + 1;
  const motion = data.motion.length >= 12 ? data.motion : null;
  const out = [];
  for (let j = 0; j < frames; ++j) {
    const s = j / 30;
    if (motion) {
      const at = Math.min(Math.floor(motion.length / 12) - 1, j) * 12;
      const f = motion.slice(at, at + 12);
      out.push(f[0] * 60, f[1] * 40, f[2] * 10, (tilted ? 14 : 0) + f[3] * 12, f[6] * 14, 1 + 0.06 * f[4], f[7] * 16, f[8] * 16, Math.min(1, f[5]));
    } else {
      out.push(0, 0, 1.5 * Math.sin(0.7 * s), (tilted ? 14 : 0) + 2 * Math.sin(0.5 * s), 4 * Math.sin(0.4 * s), 1, 0, 0, 0);
    }
  }
  return out.map((v) => Math.round(v * 1000) / 1000);
}

// The options of one video; the same choices give the same options, so a
// "send" meets the render "prepare" started.
export function videoOptions(choice) {
  const m = momentState();
  if (!m.data || !m.data.seconds) return null;
  const [w, h] = sizes[choice.size] || sizes["1280x720"];
  const { x0, x1, gy } = sceneGeometry(w, h);
  const options = {
    kind: "video", title: choice.title, text: shareText(choice.words, video.sound), mark: shareMark(choice.mark),
    png: drawScene(w, h, m.data, false).toDataURL("image/png"),
    lit: drawScene(w, h, m.data, true).toDataURL("image/png"),
    over: drawOver(w, h, video.sound, choice.words).toDataURL("image/png"),
    emojis: choice.emojis.map(drawEmoji),
    moves: poses(m.data, m.tilt).join(","), x0, x1, gy, colors: colors.map((c) => c.slice(1)).join(","),
    effects: choice.party ? "party" : "",
  };
  if (choice.endCard) options.end = drawEnd(w, h, video.sound, choice.from).toDataURL("image/png");
  if (choice.withSound) options.preset = { title: choice.soundTitle || video.sound, from: choice.from, mood: choice.mood, emojis: choice.emojis.join("") };
  return options;
}

export function videoChoicesChanged() { prepareSoon(); }

function prepareSoon() {
  clearTimeout(video.timer);
  video.timer = setTimeout(() => {
    if (!controls || video.sending) return;
    const options = videoOptions(controls.choice());
    if (options) call("moment", "prepare", options);
  }, 600);
}

function watchProgress(bar) {
  clearTimeout(video.progressTimer);
  video.progressTimer = setTimeout(async () => {
    const p = Number(await call("moment", "progress")) || 0;
    bar.value = Math.min(1, Math.max(0, p));
    if (video.sending) watchProgress(bar);
  }, 200);
}

export async function startVideo() {
  const state = await call("presetState");
  const presets = state && Array.isArray(state.presets) ? state.presets : [];
  const current = state && Number.isInteger(state.current) && state.current >= 0 ? presets[state.current] : null;
  const name = current && typeof current.name === "string" ? current.name : state && typeof state.custom === "string" ? state.custom : "";
  video.sound = name.slice(0, 60) || "Orvo";
  if (controls) controls.fill();
  prepareSoon();
}

export function stopVideo() {
  clearTimeout(video.timer);
  clearTimeout(video.progressTimer);
  video.sending = false;
  if (controls) controls.reset();
}

export function videoCard() {
  const size = el("select", { id: "videoSize", class: "record-select" }, Object.keys(sizes).map((s) => el("option", { value: s }, s.replace("x", " × "))));
  const words = el("input", { type: "text", id: "videoWords", class: "moment-title", maxlength: "400" });
  const mark = el("select", { id: "videoMark", class: "record-select" }, markChoices.map((m) => el("option", { value: m }, m)));
  const picks = emojiChoices.map((e) => el("button", { type: "button", class: "emoji-pick", "aria-pressed": "false", dataset: { emoji: e } }, e));
  const party = el("input", { type: "checkbox", id: "videoParty" });
  const endCard = el("input", { type: "checkbox", id: "videoEnd", checked: true });
  const withSound = el("input", { type: "checkbox", id: "videoSound" });
  const soundTitle = el("input", { type: "text", id: "videoSoundTitle", class: "moment-title", maxlength: "60" });
  const from = el("input", { type: "text", id: "videoFrom", class: "moment-title", maxlength: "60" });
  const bar = el("progress", { id: "videoProgress", class: "video-progress", max: "1", value: "0", hidden: true });
  const message = el("div", { class: "record-message", id: "videoMessage", role: "status" });
  const send = el("button", { type: "button", id: "videoSave", class: "primary" });
  const cancel = el("button", { type: "button", id: "videoCancel", hidden: true, onclick: () => call("moment", "cancel") });
  const labels = {};
  const label = (key, input) => el("label", { class: "record-check" }, input, (labels[key] = el("span")));
  const card = el("div", { class: "moment-video", id: "momentVideo" },
                  el("h3", { class: "section-title", "data-t": "video.title" }, "Video"),
                  el("div", { class: "record-row" }, size, label("party", party), label("end", endCard), el("span", { class: "emoji-picks" }, picks)),
                  el("div", { class: "record-row" }, words, mark, label("sound", withSound)),
                  el("div", { class: "record-row" }, soundTitle, from, send, cancel, bar),
                  message);
  const choice = () => ({
    size: size.value, words: words.value, mark: mark.value, party: party.checked, endCard: endCard.checked,
    emojis: picks.filter((p) => p.getAttribute("aria-pressed") === "true").map((p) => p.dataset.emoji),
    withSound: withSound.checked, soundTitle: soundTitle.value, from: from.value, title: (document.getElementById("momentTitle") || {}).value || "",
  });
  for (const input of [size, words, mark, party, endCard, withSound, soundTitle, from]) input.addEventListener("change", prepareSoon);
  for (const p of picks) p.addEventListener("click", () => {
    const on = p.getAttribute("aria-pressed") !== "true";
    if (on && picks.filter((x) => x.getAttribute("aria-pressed") === "true").length >= 3) return;
    p.setAttribute("aria-pressed", on ? "true" : "false");
    prepareSoon();
  });
  send.addEventListener("click", async () => {
    const options = videoOptions(choice());
    if (!options) return;
    video.sending = true;
    bar.hidden = false;
    cancel.hidden = false;
    send.disabled = true;
    bar.value = 0;
    setText(message, "");
    watchProgress(bar);
    const answer = await call("moment", "send", options);
    video.sending = false;
    bar.hidden = true;
    cancel.hidden = true;
    send.disabled = false;
    if (answer && answer.ok) setText(message, answer.copied ? t("video.copied") : t("video.saved"));
    else setText(message, t("video.notSaved"));
  });
  const render = () => {
    setText(send, t("video.save"));
    setText(cancel, t("video.cancel"));
    setText(labels.party, t("video.party"));
    setText(labels.end, t("video.end"));
    setText(labels.sound, t("video.withSound"));
    words.placeholder = t("video.words");
    soundTitle.placeholder = t("video.soundTitle");
    from.placeholder = t("video.from");
    soundTitle.disabled = from.disabled = !withSound.checked;
    send.disabled = video.sending || !momentState().data;
  };
  withSound.addEventListener("change", render);
  onMomentChange(render);
  controls = {
    choice,
    fill: () => { if (!soundTitle.value) soundTitle.value = video.sound; },
    reset: () => { bar.hidden = true; cancel.hidden = true; setText(message, ""); render(); },
  };
  video.card = card;
  return card;
}
