// About Orvo: its name and version, and the licences of every part it ships.
import { registerDialog, openDialog } from "../core/registry.js";
import { call } from "../core/bridge.js";
import { el, setText } from "../core/dom.js";
import { t } from "../core/i18n.js";
import { addMoreItem } from "./more.js";

registerDialog({
  id: "about", title: "About Orvo", titleKey: "about.title",
  build(body) {
    const name = el("div", { class: "about-name", id: "aboutName" });
    const licences = el("pre", { class: "about-licenses", id: "aboutLicenses", tabindex: 0 });
    body.append(name,
                el("div", { class: "feedback-row" },
                   el("button", { type: "button", class: "link-button", id: "aboutWhatsNew", onclick: () => openDialog("whatsNew") }, t("whatsNew.open"))),
                el("h3", { text: t("about.licenses") }), licences);
    call("about").then((about) => {
      if (!about || typeof about !== "object") return;
      setText(name, t("about.line", { name: String(about.name || "Orvo").slice(0, 40), version: String(about.version || "").slice(0, 16),
                                      company: String(about.company || "").slice(0, 40) }));
    });
    fetch("licenses.txt", { cache: "no-store" }).then((r) => (r.ok ? r.text() : "")).then((text) => setText(licences, text)).catch(() => {});
  },
});

addMoreItem({ order: 50, key: "about.open", english: "About Orvo", open: () => openDialog("about") });
