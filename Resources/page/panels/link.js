// The Link tab: hosting and joining on the local network and through the
// relay, the room's code, addresses and QR codes, mute, direct channels and
// stop. Other panels follow the link's state through onLinkState and show as
// further pages of this tab (registerLinkPage), so the tab bar keeps room.
import { registerTab, onVisible } from "../core/registry.js";
import { call, on, emit } from "../core/bridge.js";
import { keyboardHooks, markKeys } from "../core/keyboard.js";
import { el, setText } from "../core/dom.js";
import { t, onLanguageChange } from "../core/i18n.js";
import { getPref, setPref } from "../core/prefs.js";
import { qrCanvas, drawQr } from "../core/qr.js";

export const statusKeys = ["off", "waiting", "connecting", "linked", "wrongCode", "wrongVersion", "lost", "noPort", "offline",
                           "busy", "noRoom", "expired", "full", "hostAway", "hostGone", "tooMany", "ended"];

let state = { status: "off", mode: "off" };
const listeners = new Set();

export function linkState() { return state; }

// page: { id, order, label, labelKey, build(pane), shown?(), hidden?() }
const pages = [{ id: "room", order: 0, label: "Room", labelKey: "link.page.room", build: null }];
export function registerLinkPage(page) { pages.push(page); }
export function onLinkState(fn) { listeners.add(fn); fn(state); return () => listeners.delete(fn); }

// Texts from peers and the network are shown as text, and cut for display.
export function cut(text, length = 40) {
  const s = typeof text === "string" ? text : "";
  return [...s].length > length ? [...s].slice(0, length - 1).join("") + "…" : s;
}

export function takeLinkState(next) {
  if (!next || typeof next !== "object" || Array.isArray(next) || typeof next.status !== "string") return;
  state = next;
  for (const fn of listeners) fn(state);
}

export const sendLink = (...args) => call("link", ...args).then((answer) => { takeLinkState(answer); return answer; });

// A join's addresses: dotted IPv4 with an optional port, comma-separated.
export function addressesUsable(text) {
  const parts = String(text).split(",").map((p) => p.trim()).filter(Boolean);
  const one = (p) => {
    const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?::(\d{1,5}))?$/.exec(p);
    return !!m && m.slice(1, 5).every((n) => Number(n) <= 255) && (m[5] === undefined || (Number(m[5]) >= 1 && Number(m[5]) <= 65535));
  };
  return parts.length > 0 && parts.length <= 8 && parts.every(one);
}
export const roomNumberUsable = (text) => /^[1-9]\d{5}$/.test(String(text).trim());

function switchButton(id, key, english, onToggle) {
  const b = el("button", { type: "button", class: "link-switch", id, role: "switch", "aria-checked": "false", "data-t": key }, english);
  b.addEventListener("click", () => onToggle(b.getAttribute("aria-checked") !== "true"));
  return { node: b, show: (on) => b.setAttribute("aria-checked", on ? "true" : "false") };
}

function field(id, key, english, props = {}) {
  const input = el("input", { id, class: "link-input", type: "text", autocomplete: "off", spellcheck: "false", ...props });
  return { input, node: el("label", { class: "link-field" }, el("span", { "data-t": key }, english), input) };
}

function buildLink(tabPanel) {
  pages.sort((x, y) => x.order - y.order);
  const bar = el("div", { class: "page-bar link-pages", role: "tablist" });
  const panes = el("div", { class: "link-panes" });
  tabPanel.append(bar, panes);
  let current = null;
  let tabShown = false;
  const show = (id) => {
    const next = pages.find((pg) => pg.id === id) || pages[0];
    for (const pg of pages) {
      const on = pg === next;
      pg.button.setAttribute("aria-selected", on ? "true" : "false");
      pg.pane.hidden = !on;
    }
    if (current !== next && tabShown) { current?.hidden?.(); next.shown?.(); }
    current = next;
    setPref("linkPage", next.id);
  };
  for (const pg of pages) {
    pg.button = el("button", { type: "button", class: "page-button", role: "tab", id: `linkpage-${pg.id}`, "data-t": pg.labelKey,
                               onclick: () => show(pg.id) }, pg.label);
    pg.pane = el("div", { class: "link-pane", id: `linkpane-${pg.id}` });
    bar.appendChild(pg.button);
    panes.appendChild(pg.pane);
  }
  pages[0].build = buildRoom;
  for (const pg of pages) pg.build(pg.pane);
  show(getPref("linkPage", "room"));
  linkTab.shownStep = () => { tabShown = true; current?.shown?.(); };
  linkTab.hiddenStep = () => { tabShown = false; current?.hidden?.(); };
}

function buildRoom(panel) {
  const statusLine = el("p", { class: "link-status", id: "linkStatus", role: "status" });
  const modeLine = el("p", { class: "link-mode", id: "linkMode" });
  const detailLine = el("p", { class: "link-detail", id: "linkDetail" });
  const checkLine = el("p", { class: "link-check", id: "linkCheck", role: "alert" });
  const check = (key, english) => setText(checkLine, key ? t(key, null, english) : "");

  // The local network.
  const room = field("linkRoom", "link.roomNumber", "Room number (optional)", { inputmode: "numeric", maxlength: "6" });
  const hostLan = el("button", { type: "button", class: "room-button", id: "linkHost", "data-t": "link.host" }, "Host here");
  hostLan.addEventListener("click", async () => {
    const number = room.input.value.trim();
    if (number && !roomNumberUsable(number)) return check("link.check.number", "The room number has six digits.");
    if (number && (await call("link", "busyHere", number)) === true)
      return check("link.check.busyHere", "That room is already hosted on this computer.");
    check(null);
    sendLink("host", number);
  });
  const joinAddress = field("linkJoinAddress", "link.joinAddress", "Host's address");
  const joinNumber = field("linkJoinNumber", "link.joinNumber", "Room number", { inputmode: "numeric", maxlength: "6" });
  const joinLan = el("button", { type: "button", class: "room-button", id: "linkJoin", "data-t": "link.join" }, "Join");
  joinLan.addEventListener("click", () => {
    const address = joinAddress.input.value.trim();
    const number = joinNumber.input.value.trim();
    if (!addressesUsable(address)) return check("link.check.address", "Give the host's address as four numbers with dots, such as 192.168.1.20.");
    if (!roomNumberUsable(number)) return check("link.check.number", "The room number has six digits.");
    check(null);
    sendLink("join", address, number);
  });

  const code = el("p", { class: "link-code", id: "linkCode" });
  const addresses = el("ul", { class: "link-addresses", id: "linkAddresses" });
  const qr = qrCanvas("QR code");
  qr.id = "linkQr";

  // The relay.
  const hostRelay = el("button", { type: "button", class: "room-button", id: "linkHostRemote", "data-t": "link.hostRemote" }, "Host over the internet");
  hostRelay.addEventListener("click", () => { check(null); sendLink("hostRemote"); });
  const invite = field("linkInvite", "link.inviteField", "Invitation");
  const joinRelay = el("button", { type: "button", class: "room-button", id: "linkJoinRemote", "data-t": "link.joinRemote" }, "Join the invitation");
  joinRelay.addEventListener("click", () => {
    const text = invite.input.value.trim();
    if (!text) return check("link.check.invite", "Paste the invitation you were sent.");
    check(null);
    sendLink("joinRemote", text.slice(0, 2000));
  });
  const resume = el("button", { type: "button", class: "room-button", id: "linkResume", "data-t": "link.resume", hidden: true }, "Resume the room");
  resume.addEventListener("click", () => {
    const saved = getPref("linkResume", null);
    if (!saved || typeof saved !== "object") return;
    if (saved.mode === "host") sendLink("hostRemote", String(saved.code || ""), String(saved.token || ""));
    else sendLink("joinRemote", String(saved.invite || saved.code || ""), String(saved.token || ""));
  });
  const inviteText = el("p", { class: "link-invite", id: "linkInviteText" });
  const give = el("button", { type: "button", class: "room-button", id: "linkGive", "data-t": "link.give" }, "Copy the invitation");
  give.addEventListener("click", () => { if (state.invite) call("give", "copy", String(state.invite)); });
  const open = el("button", { type: "button", class: "room-button", id: "linkOpen", "data-t": "link.open" }, "Open the room");
  open.addEventListener("click", () => sendLink("open"));
  const openLeft = el("span", { class: "link-open-left", id: "linkOpenLeft" });

  // Both.
  const mute = switchButton("linkMute", "link.mute", "Mute", (v) => sendLink("mute", v));
  const direct = switchButton("linkDirect", "link.direct", "Direct", (v) => sendLink("direct", v));
  const directInfo = el("span", { class: "link-direct-info", id: "linkDirectInfo" });
  const stop = el("button", { type: "button", class: "room-button link-stop", id: "linkStop", "data-t": "link.stop" }, "Stop");
  stop.addEventListener("click", () => { check(null); sendLink("stop"); });

  const lanBox = el("div", { class: "link-box" },
                    el("h3", { "data-t": "link.lan" }, "On this network"),
                    room.node, hostLan, el("div", { class: "link-join" }, joinAddress.node, joinNumber.node, joinLan));
  const relayBox = el("div", { class: "link-box" },
                      el("h3", { "data-t": "link.relay" }, "Over the internet"),
                      hostRelay, el("div", { class: "link-join" }, invite.node, joinRelay), resume);
  const roomBox = el("div", { class: "link-box link-room", id: "linkRoomBox" },
                     el("h3", { "data-t": "link.roomTitle" }, "The room"),
                     statusLine, modeLine, detailLine, code, addresses, inviteText,
                     el("div", { class: "link-row" }, give, open, openLeft), qr,
                     el("div", { class: "link-row" }, mute.node, direct.node, directInfo, stop), checkLine);
  panel.appendChild(el("div", { class: "link-panel" }, el("div", { class: "link-col" }, lanBox, relayBox), roomBox));

  // The room's opening time counts down between states.
  let openUntil = 0;
  const showOpenLeft = () => {
    const left = Math.max(0, openUntil - Date.now());
    setText(openLeft, state.mode === "host" && state.remote && left > 0
      ? t("link.openLeft", { m: Math.floor(left / 60000), s: String(Math.floor(left / 1000) % 60).padStart(2, "0") }, "Open for {m}:{s}") : "");
  };
  setInterval(() => { if (openUntil > Date.now() - 1000 && document.visibilityState === "visible") showOpenLeft(); }, 500);

  const show = (s) => {
    const status = statusKeys.includes(s.status) ? s.status : "off";
    const mode = ["host", "join", "off"].includes(s.mode) ? s.mode : "off";
    const running = mode !== "off";
    panel.dataset.status = status;
    panel.dataset.mode = mode;
    setText(statusLine, t(`link.status.${status}`));
    setText(modeLine, t(`link.mode.${mode}`, { n: Number.isInteger(s.peers) ? s.peers : 0 }));
    const list = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === "string").slice(0, 8) : []);
    let detail = "";
    if (status === "connecting" && list(s.mine).length) detail = t("link.mine", { addresses: cut(list(s.mine).join(", "), 200) });
    else if (status === "linked" && typeof s.via === "string" && s.via) detail = t("link.via", { address: cut(s.via, 64) });
    setText(detailLine, detail);
    setText(code, typeof s.code === "string" && s.code ? t("link.code", { code: cut(s.code, 32) }) : "");
    addresses.replaceChildren(...(mode === "host" && !s.remote ? list(s.addresses).map((a) => el("li", { text: cut(a, 64) })) : []));
    setText(inviteText, typeof s.invite === "string" ? cut(s.invite, 160) : "");
    give.hidden = !(mode === "host" && s.remote && s.invite);
    open.hidden = !(mode === "host" && s.remote);
    drawQr(qr, mode === "host" && typeof s.qr === "string" ? s.qr : "");
    openUntil = Number.isFinite(s.openMs) && s.openMs > 0 ? Date.now() + s.openMs : 0;
    showOpenLeft();
    mute.show(!!s.muted);
    direct.show(!!s.directOn);
    mute.node.disabled = direct.node.disabled = stop.disabled = !running;
    setText(directInfo, s.remote ? t("link.directInfo", { peers: Number(s.directPeers) || 0, failed: Number(s.directFailed) || 0 })
      + (Number(s.rttMs) > 0 ? " · " + t("link.rtt", { ms: Math.round(Number(s.rttMs)) }) : "") : "");
    for (const b of [hostLan, joinLan, hostRelay, joinRelay]) b.disabled = running;
    // A relay room's token is kept so a dropped room can be taken up again.
    if (s.remote && running && typeof s.token === "string" && s.token)
      setPref("linkResume", { mode, code: typeof s.code === "string" ? s.code : "", token: s.token,
                              invite: mode === "join" ? invite.input.value.trim().slice(0, 2000) : "" });
    resume.hidden = running || !getPref("linkResume", null);
    // Nobody left to hold a wheel.
    if (!running || !(s.peers > 0)) showRemoteWheels(0);
  };
  onLinkState(show);
  onLanguageChange(() => show(state));
  on("linkState", takeLinkState);
  sendLink();

  // Remote notes light the keys in their own colour; a remote's held wheels
  // (bit 0 pitch, bit 1 mod, bit 2 slide) show on ours.
  on("remoteNotes", (notes) => markKeys("remote", Array.isArray(notes) ? notes.filter(Number.isInteger).slice(0, 128) : []));
  on("wheelHold", (mask) => showRemoteWheels(Number.isInteger(mask) ? mask : 0));
}

function showRemoteWheels(mask) {
  for (const [type, bit] of Object.entries(wheelBits))
    document.querySelector(`.wheel[data-wheel="${type}"]`)?.classList.toggle("remote-held", (mask & bit) !== 0);
}

// Grabbing and releasing a wheel tells the room which wheels this player holds.
const wheelBits = { pitch: 1, mod: 2, slide: 4 };
let heldMask = 0;
keyboardHooks.onWheelHold = (type, held) => {
  const bit = wheelBits[type] || 0;
  const next = held ? heldMask | bit : heldMask & ~bit;
  if (next === heldMask) return;
  heldMask = next;
  emit("wheelHold", { mask: heldMask });
};

const linkTab = { id: "link", order: 70, label: "Link", labelKey: "tab.link", build: buildLink,
                  shown: () => linkTab.shownStep?.(), hidden: () => linkTab.hiddenStep?.() };
registerTab(linkTab);
onVisible(() => sendLink());
