// The moment's video: not offered yet; the card stays empty.
import { el } from "../core/dom.js";

export function videoCard() { return el("div", { class: "moment-video", id: "momentVideo", hidden: true }); }
export function startVideo() {}
export function stopVideo() {}
