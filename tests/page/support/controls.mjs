// Reading the page's controls as the user sees them.

// Every control: its ID, tab, kind and what it shows (value, checked or choice text).
export function readControls(page) {
  return page.evaluate(() => [...document.querySelectorAll(".ctl[data-id]")].map((root) => {
    const focus = root.querySelector('[role="slider"], [role="switch"], [role="combobox"]');
    return {
      id: root.dataset.id, tab: root.dataset.tab, role: focus?.getAttribute("role"),
      now: focus?.getAttribute("aria-valuenow"), text: focus?.getAttribute("aria-valuetext"),
      checked: focus?.getAttribute("aria-checked"),
    };
  }));
}

// Shows a control's tab (and its pattern page) so that it can be seen.
export async function reveal(page, id) {
  await page.evaluate((id) => {
    const root = document.querySelector(`.ctl[data-id="${id}"]`);
    const tab = root.dataset.tab;
    if (tab !== "macros") document.getElementById(`tab-${tab}`).click();
    const pattern = root.closest("[data-page]");
    if (pattern) document.dispatchEvent(new CustomEvent("orvo:pattern", { detail: pattern.dataset.page }));
  }, id);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Whether a control shows the host's plain value: sliders by number (to
// float precision), switches by state, choices by the choice's index.
export function shows(control, value, row) {
  if (control.role === "switch") return (control.checked === "true") === (value >= 0.5);
  if (control.role === "combobox") return control.index === Math.round(value);
  const now = Number(control.now);
  return Math.abs(now - value) <= Math.max(1e-6, Math.abs(value) * 1e-6);
}

// Every control with its shown choice index for choices.
export function readShown(page) {
  return page.evaluate(() => [...document.querySelectorAll(".ctl[data-id]")].map((root) => {
    const id = root.dataset.id;
    const focus = root.querySelector('[role="slider"], [role="switch"], [role="combobox"]');
    const role = focus?.getAttribute("role");
    const out = { id, role, now: focus?.getAttribute("aria-valuenow"), checked: focus?.getAttribute("aria-checked") };
    if (role === "combobox") out.index = window.Juce.getComboBoxState(id).getChoiceIndex();
    return out;
  }));
}

// Waits until every control shows the host's values; answers the ones that do not.
export async function waitForValues(page, values, timeoutMs = 8000) {
  const until = Date.now() + timeoutMs;
  let wrong = [];
  do {
    const shown = await readShown(page);
    wrong = shown.filter((c) => !shows(c, values[c.id])).map((c) => ({ id: c.id, shown: c.now ?? c.checked ?? c.index, host: values[c.id] }));
    if (wrong.length === 0) return [];
    await new Promise((r) => setTimeout(r, 100));
  } while (Date.now() < until);
  return wrong;
}
