// The user's messages to the maker (tickets), with the maker's replies. The
// news they carry is marked until the list has been shown.
import { registerDialog, openDialog } from "../core/registry.js";
import { call, on } from "../core/bridge.js";
import { el, setText } from "../core/dom.js";
import { t, onLanguageChange } from "../core/i18n.js";
import { newsCount, setNews } from "./feedback.js";
import { addMoreItem } from "./more.js";

const asText = (value, limit = 4000) => (typeof value === "string" ? value.slice(0, limit) : "");
const kinds = ["problem", "idea", "love"];

function sentText(iso) {
  const time = Date.parse(asText(iso, 40));
  return Number.isFinite(time) ? new Date(time).toLocaleString() : "";
}

function ticketItem(ticket, isNews) {
  const code = asText(ticket.code, 40);
  const kind = kinds.includes(ticket.kind) ? ticket.kind : "problem";
  const reply = asText(ticket.reply);
  const fixedIn = asText(ticket.fixedIn);
  return el("li", { class: isNews ? "ticket news" : "ticket", dataset: { code } },
    el("div", { class: "ticket-head" },
       el("span", { class: "ticket-code", text: code }),
       el("span", { class: "ticket-kind", text: t(`feedback.kind.${kind}`) }),
       el("span", { class: "ticket-status", text: asText(ticket.status, 60) }),
       isNews ? el("span", { class: "ticket-new", text: t("tickets.new") }) : null,
       el("span", { class: "ticket-sent", text: sentText(ticket.sent) }),
       el("button", { type: "button", class: "link-button ticket-follow", onclick: () => call("report", "follow", code) }, t("tickets.follow"))),
    reply ? el("p", { class: "ticket-reply", text: reply }) : null,
    fixedIn ? el("p", { class: "ticket-fixed", text: t("tickets.fixedIn", { version: fixedIn }) }) : null);
}

registerDialog({
  id: "tickets", title: "Your messages", titleKey: "tickets.title",
  build(body) {
    let tickets = [];
    let newsCodes = new Set();
    const list = el("ul", { class: "tickets", id: "ticketList" });
    const status = el("div", { class: "tickets-status", id: "ticketsStatus", role: "status" });
    const render = () => {
      const shown = tickets.slice().reverse();
      list.replaceChildren(...shown.map((ticket) => ticketItem(ticket, newsCodes.has(ticket.code))));
      setText(status, shown.length ? "" : t("tickets.none"));
    };
    const take = (answer) => {
      if (answer && Array.isArray(answer.tickets)) tickets = answer.tickets.filter((x) => x && typeof x === "object");
      render();
    };
    // What is news stays marked in this view; it is read once shown.
    const markRead = async () => {
      const answer = await call("report", "news");
      const fresh = answer && Array.isArray(answer.news) ? answer.news : [];
      for (const item of fresh) if (item && typeof item.code === "string") newsCodes.add(item.code);
      render();
      if (fresh.length || newsCount()) {
        await call("report", "newsSeen");
        setNews([]);
      }
    };
    body.append(el("p", { class: "tickets-intro", text: t("tickets.intro") }), status, list,
                el("div", { class: "feedback-row feedback-actions" },
                   el("button", { type: "button", id: "ticketsRefresh", onclick: async () => {
                     setText(status, t("tickets.asking"));
                     await call("report", "refresh");
                     setTimeout(render, 4000);
                   } }, t("tickets.refresh"))));
    call("report", "tickets").then((answer) => { take(answer); markRead(); });
    const stops = [
      on("centralTickets", (list) => take({ tickets: Array.isArray(list) ? list : [] })),
      on("centralNews", () => markRead()),
      onLanguageChange(render),
    ];
    return () => stops.forEach((stop) => stop());
  },
});

addMoreItem({ order: 10, key: "tickets.open", english: "Your messages", open: () => openDialog("tickets") });
