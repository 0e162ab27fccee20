// The page is laid out at the design size the native side keeps ("width",
// "height") and scaled to the window, which keeps the same aspect ratio.
import { call } from "./bridge.js";

export const designWidths = [1040, 1280, 1700, 2100];
export const designHeights = [680, 760, 850, 950];
export const design = { width: 1280, height: 760, scale: 1 };
const listeners = new Set();

export function onDesignChange(fn) { listeners.add(fn); return () => listeners.delete(fn); }

export function applyDesign(width, height) {
  if (designWidths.includes(width)) design.width = width;
  if (designHeights.includes(height)) design.height = height;
  const stage = document.getElementById("stage");
  stage.style.width = `${design.width}px`;
  stage.style.height = `${design.height}px`;
  document.documentElement.dataset.design = `${design.width}x${design.height}`;
  fitToWindow();
  for (const fn of [...listeners]) fn(design);
}

export function fitToWindow() {
  const stage = document.getElementById("stage");
  const scale = Math.min(window.innerWidth / design.width, window.innerHeight / design.height);
  design.scale = Number.isFinite(scale) && scale > 0 ? scale : 1;
  stage.style.transform = `scale(${design.scale})`;
  window.__orvoScale = design.scale;
}

export async function startLayout() {
  const [width, height] = await Promise.all([call("width"), call("height")]);
  applyDesign(+width, +height);
  window.addEventListener("resize", fitToWindow);
}

// Changes the design size on the native side (which resizes the window).
export async function setDesign(width, height) {
  const answered = await call("height", height);
  const answeredWidth = await call("width", width);
  applyDesign(+answeredWidth, +answered);
}
