// The header's "More" menu: the dialogs that need no place of their own.
import { addHeaderTool } from "../core/registry.js";
import { t } from "../core/i18n.js";
import { openMenu } from "../core/menu.js";

const items = [];

// item: { order, key (ui text), english, open() }
export function addMoreItem(item) {
  items.push(item);
  items.sort((a, b) => a.order - b.order);
}

const button = addHeaderTool({ id: "moreButton", label: "More", labelKey: "more.open",
  onClick: () => openMenu(button, items.map((i) => t(i.key, null, i.english)), -1, (index) => items[index].open()) });
button.setAttribute("aria-haspopup", "listbox");
