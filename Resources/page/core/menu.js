// In-page menus: a list of choices under the button that opened it.
import { el } from "./dom.js";

let open = null;

export function closeMenu() {
  if (!open) return;
  const { node, onClose } = open;
  open = null;
  node.remove();
  document.removeEventListener("pointerdown", outside, true);
  if (onClose) onClose();
}

function outside(e) {
  if (open && !open.node.contains(e.target) && !open.anchor.contains(e.target)) closeMenu();
}

export function openMenu(anchor, choices, selected, onChoose, onClose) {
  closeMenu();
  const stage = document.getElementById("stage");
  const layer = document.getElementById("menus");
  const node = el("div", { class: "menu", role: "listbox", tabindex: -1 });
  choices.forEach((text, index) => {
    node.appendChild(el("div", { role: "option", "aria-selected": index === selected ? "true" : "false", "data-index": String(index),
                                 onclick: () => { closeMenu(); onChoose(index); anchor.focus(); } }, String(text)));
  });
  layer.appendChild(node);
  // Place it in stage coordinates (the stage is scaled).
  const scale = window.__orvoScale || 1;
  const s = stage.getBoundingClientRect(), a = anchor.getBoundingClientRect();
  const width = stage.offsetWidth, height = stage.offsetHeight;
  let left = (a.left - s.left) / scale, top = (a.bottom - s.top) / scale + 2;
  const w = node.offsetWidth, h = node.offsetHeight;
  if (left + w > width - 4) left = Math.max(4, width - 4 - w);
  if (top + h > height - 4) top = Math.max(4, (a.top - s.top) / scale - h - 2);
  node.style.left = `${left}px`;
  node.style.top = `${top}px`;
  node.style.minWidth = `${Math.max(80, a.width / scale)}px`;
  open = { node, anchor, onClose };
  let active = Math.max(0, selected);
  const mark = () => node.querySelectorAll('[role="option"]').forEach((o, i) => o.classList.toggle("active", i === active));
  mark();
  const current = node.children[active];
  if (current) current.scrollIntoView({ block: "nearest" });
  node.focus({ preventScroll: true });
  node.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      active = Math.min(choices.length - 1, Math.max(0, active + (e.key === "ArrowDown" ? 1 : -1)));
      mark();
      node.children[active]?.scrollIntoView({ block: "nearest" });
      e.preventDefault();
    } else if (e.key === "Enter" || e.key === " ") {
      closeMenu(); onChoose(active); anchor.focus(); e.preventDefault();
    } else if (e.key === "Escape" || e.key === "Tab") {
      closeMenu(); anchor.focus(); e.preventDefault(); e.stopPropagation();
    }
  });
  setTimeout(() => document.addEventListener("pointerdown", outside, true), 0);
}
