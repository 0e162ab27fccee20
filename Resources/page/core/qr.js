// A QR code drawn on a canvas: dark modules on white with a quiet zone, so
// a phone's camera reads it on the page's dark background too.
import { encode } from "uqr";
import { el } from "./dom.js";

export function qrCanvas(label) {
  const canvas = el("canvas", { class: "qr", role: "img", "aria-label": label, "data-t-label": "link.qr", width: 1, height: 1 });
  canvas.hidden = true;
  return canvas;
}

// Draws text (empty hides the code); the modules are whole pixels.
export function drawQr(canvas, text, pixels = 168) {
  if (!text) { canvas.hidden = true; canvas.dataset.text = ""; return; }
  if (canvas.dataset.text === text && !canvas.hidden) return;
  let code;
  try { code = encode(String(text).slice(0, 1000), { ecc: "M", border: 4 }); } catch (e) { canvas.hidden = true; return; }
  const module = Math.max(1, Math.floor(pixels / code.size));
  canvas.width = canvas.height = code.size * module;
  const g = canvas.getContext("2d");
  g.fillStyle = "#fff";
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.fillStyle = "#000";
  code.data.forEach((row, y) => row.forEach((dark, x) => { if (dark) g.fillRect(x * module, y * module, module, module); }));
  canvas.dataset.text = text;
  canvas.dataset.size = String(code.size);
  canvas.hidden = false;
}
