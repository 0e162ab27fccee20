// Builds a tab's sections from the control table, and fits the tab's content
// to its panel.
import { el } from "./dom.js";
import { controlsOf, sections, chainUnits } from "./controlTable.js";
import { makeControl } from "./widgets.js";
import { decodeMixChain, encodeMixChain } from "./mixChain.js";
import { applyTexts, t } from "./i18n.js";

const sectionById = new Map(sections.map((s) => [s.id, s]));

const chainUnitHelpers = {
  list: chainUnits,
  decode: decodeMixChain,
  encode: encodeMixChain,
  name: (u) => t(chainUnits[u].key, null, chainUnits[u].label),
  translate: (node) => applyTexts(node),
};

function title(section) {
  return el("h3", { class: "section-title", "data-t": section.titleKey }, section.title);
}

function rowSection(section) {
  const body = el("div", { class: "section-body" });
  for (const row of controlsOf(section.id))
    body.appendChild(makeControl(row).root);
  return body;
}

function matrixSection(section) {
  const rows = controlsOf(section.id);
  const columns = [el("div", { class: "matrix-col" }), el("div", { class: "matrix-col" })];
  const head = () => el("div", { class: "matrix-row matrix-head", "aria-hidden": "true" },
                        el("span", { class: "slot-number" }, "#"),
                        el("span", { "data-t": "matrix.source" }, "Source"),
                        el("span", { "data-t": "matrix.via" }, "Via"),
                        el("span", { "data-t": "matrix.amount" }, "Amount"),
                        el("span", { "data-t": "matrix.destination" }, "Destination"));
  columns.forEach((c) => c.appendChild(head()));
  for (let slot = 1; slot <= 24; ++slot) {
    const of = (suffix) => makeControl(rows.find((r) => r.id === `mod${slot}${suffix}`)).root;
    columns[slot <= 12 ? 0 : 1].appendChild(
      el("div", { class: "matrix-row", "data-slot": String(slot) }, el("span", { class: "slot-number" }, String(slot)),
         of("Src"), of("Via"), of("Amt"), of("Dst")));
  }
  return el("div", { class: "section-body matrix" }, columns);
}

function stepsSection(section) {
  const rows = controlsOf(section.id);
  const grid = el("div", { class: "steps-grid" });
  const kinds = [["On", "steps.on", "On"], ["Pitch", "steps.pitch", "Pitch"], ["Accent", "steps.accent", "Accent"],
                 ["Slide", "steps.slide", "Slide"], ["Chance", "steps.chance", "Chance"], ["Ratchet", "steps.ratchet", "Ratchet"]];
  grid.appendChild(el("span", { class: "steps-corner" }));
  for (let n = 1; n <= 16; ++n) grid.appendChild(el("span", { class: "step-number", "data-step": String(n) }, String(n)));
  for (const [suffix, key, english] of kinds) {
    grid.appendChild(el("span", { class: "steps-label", "data-t": key }, english));
    for (let n = 1; n <= 16; ++n) {
      const row = rows.find((r) => r.step === n && r.id.endsWith(suffix) && /^seq[BCD]?\d/.test(r.id));
      const control = makeControl(row);
      control.root.dataset.step = String(n);
      grid.appendChild(control.root);
    }
  }
  return el("div", { class: "section-body steps" }, grid);
}

function chainSection(section) {
  const body = el("div", { class: "section-body chain-body" });
  for (const row of controlsOf(section.id))
    body.appendChild(makeControl(row, { units: chainUnitHelpers }).root);
  return body;
}

const builders = { row: rowSection, matrix: matrixSection, steps: stepsSection, chain: chainSection };

export function buildSection(id, { page } = {}) {
  const section = sectionById.get(id);
  const node = el("section", { class: `section section-${id} layout-${section.layout}`, "data-section": id, "data-help": id },
                  title(section), builders[section.layout](section));
  if (page) node.dataset.page = page;
  return node;
}

// An arrangement: a section ID, or {row: [...]}, {col: [...]} of arrangements.
export function arrange(item, options) {
  if (typeof item === "string") return buildSection(item, options);
  if (item.row) return el("div", { class: `arrange-row ${item.class || ""}` }, item.row.map((i) => arrange(i, options)));
  if (item.col) return el("div", { class: `arrange-col ${item.class || ""}` }, item.col.map((i) => arrange(i, options)));
  if (item.make) return item.make();
  throw new Error("unknown arrangement");
}

// Scales a panel's content to fit its panel: down when it does not fit, up
// (a little) when the design size leaves room.
export function fitContent(panel) {
  const content = panel.firstElementChild;
  if (!content || panel.hidden) return;
  content.style.transform = "";
  content.style.width = "";
  content.style.height = "";
  const availableWidth = panel.clientWidth - 16, availableHeight = panel.clientHeight - 12;
  const width = content.scrollWidth, height = content.scrollHeight;
  if (!(width > 0 && height > 0 && availableWidth > 0 && availableHeight > 0)) return;
  const scale = Math.min(1.5, availableWidth / width, availableHeight / height);
  // The content then takes the whole panel: its sections share the room left.
  content.style.width = `${availableWidth / scale}px`;
  content.style.height = `${availableHeight / scale}px`;
  content.style.transform = `scale(${scale})`;
}
