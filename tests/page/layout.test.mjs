// The page at every design size, in English and in German (the longest
// texts): no control overlaps another, leaves the view or clips its label.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { PageRig, shotDir } from "./support/pageRig.mjs";

const widths = [1040, 1280, 1700, 2100];
const heights = [680, 760, 850, 950];
const shots = new Set(["1280x760", "1040x680", "2100x950"]);

const rig = new PageRig();
let page;

before(async () => {
  await rig.start();
  page = await rig.open();
});

after(async () => {
  await page.evaluate(async () => {
    await window.Juce.getNativeFunction("height")(760);
    await window.Juce.getNativeFunction("width")(1280);
    localStorage.removeItem("orvo.language");
  });
  await rig.stop();
});

// Faults of the shown tab: controls overlapping, outside the stage or their
// panel, parts outside their control, labels and texts cut off.
function faults() {
  const inside = (r, box, slack = 1) => r.left >= box.left - slack && r.top >= box.top - slack && r.right <= box.right + slack && r.bottom <= box.bottom + slack;
  const stage = document.getElementById("stage").getBoundingClientRect();
  const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const out = [];
  const roots = [...document.querySelectorAll(".ctl[data-id]")].filter((n) => n.checkVisibility());
  const rects = roots.map((n) => n.getBoundingClientRect());
  roots.forEach((n, i) => {
    const r = rects[i];
    const id = n.dataset.id;
    if (!inside(r, view) || !inside(r, stage)) out.push(`${id} leaves the view`);
    const panel = n.closest(".panel, .macros");
    if (panel && !inside(r, panel.getBoundingClientRect())) out.push(`${id} leaves its panel`);
    for (const part of n.querySelectorAll(".ctl-label, .ctl-value, [role]"))
      if (part.checkVisibility() && !inside(part.getBoundingClientRect(), r)) out.push(`${id} ${part.className || part.getAttribute("role")} leaves its control`);
    for (const text of n.querySelectorAll(".ctl-label, .ctl-value, .choice-text, .chain-name, .bar-text, .cell-text"))
      if (text.checkVisibility() && text.scrollWidth > text.clientWidth + 1 && getComputedStyle(text).display !== "inline") out.push(`${id} clips "${text.textContent}"`);
    for (let j = i + 1; j < roots.length; ++j) {
      const o = rects[j];
      const w = Math.min(r.right, o.right) - Math.max(r.left, o.left), h = Math.min(r.bottom, o.bottom) - Math.max(r.top, o.top);
      if (w > 0.5 && h > 0.5) out.push(`${id} overlaps ${roots[j].dataset.id}`);
    }
  });
  // Section titles and tab names show whole.
  for (const t of document.querySelectorAll(".section-title, .tab, .readout-label, .wheel-label, .steps-label"))
    if (t.checkVisibility() && t.scrollWidth > t.clientWidth + 1) out.push(`"${t.textContent}" is cut off`);
  return out;
}

for (const language of ["en", "de"]) {
  test(`every design size in ${language === "en" ? "English" : "German"}`, async () => {
    await page.evaluate((l) => localStorage.setItem("orvo.language", JSON.stringify(l)), language);
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === "1");
    const found = [];
    for (const width of widths)
      for (const height of heights) {
        await page.setViewportSize({ width, height });
        await page.evaluate(([w, h]) => window.__orvoPage.setDesign(w, h), [width, height]);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.design), `${width}x${height}`);
        for (const tab of ["sound", "modulation", "effects", "play"]) {
          await page.evaluate((t) => document.getElementById(`tab-${t}`).click(), tab);
          const pages = tab === "play" ? ["A", "D"] : [""];
          for (const pattern of pages) {
            if (pattern) await page.evaluate((p) => document.dispatchEvent(new CustomEvent("orvo:pattern", { detail: p })), pattern);
            await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            for (const f of await page.evaluate(faults)) found.push(`${width}x${height} ${tab}${pattern}: ${f}`);
          }
          if (shots.has(`${width}x${height}`) && (language === "en" || width === 1280))
            await page.screenshot({ path: join(shotDir, `page-${tab}-${width}x${height}-${language}.png`) });
        }
      }
    assert.deepEqual(found.slice(0, 40), []);
  });
}
