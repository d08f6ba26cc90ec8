// The semantic outline of a page: one line per meaningful node (its role,
// name and state, as the accessibility tree would give them), and a
// temporary ref on each interactive element. Each frame is read in one
// evaluation inside an isolated world of its own (the page's scripts can
// neither see nor disturb it), which stops as soon as `maxItems` lines are
// written; frames, same-origin or not, are nested under their iframe line,
// and open shadow roots are read in place. Refs count on across snapshots of
// a tab, so a ref from an earlier snapshot is unknown instead of naming some
// other element; the tab forgets them on its next snapshot and on every
// navigation.
import { titleOf } from "./args.mjs";
import { Fail, REF_NOT_FOUND } from "./stores.mjs";

const DEFAULT_MAX = 2000;
const FRAME_MARK = "\u0000frame:";

// Runs inside the page: walks the document and returns the lines, the
// elements given refs and the nodes behind them (kept by the caller's handle).
function walkDocument({ max, depth: baseDepth, firstRef }) {
  const INTERACTIVE = new Set(["button", "checkbox", "combobox", "link", "listbox", "menuitem", "menuitemcheckbox",
    "menuitemradio", "option", "radio", "searchbox", "slider", "spinbutton", "switch", "tab", "textbox", "treeitem"]);
  const NAME_FROM_CONTENT = new Set(["button", "cell", "checkbox", "columnheader", "heading", "link", "menuitem",
    "menuitemcheckbox", "menuitemradio", "option", "radio", "rowheader", "switch", "tab", "treeitem", "tooltip"]);
  const SKIP = new Set(["SCRIPT", "STYLE", "TEMPLATE", "NOSCRIPT", "HEAD", "META", "LINK", "TITLE"]);
  const INPUT_ROLE = { "": "textbox", text: "textbox", email: "textbox", tel: "textbox", url: "textbox", password: "textbox",
    search: "searchbox", number: "spinbutton", checkbox: "checkbox", radio: "radio", range: "slider", submit: "button",
    button: "button", reset: "button", image: "button", file: "button", date: "textbox", time: "textbox",
    "datetime-local": "textbox", month: "textbox", week: "textbox", color: "button" };
  const TAG_ROLE = { A: (e) => (e.hasAttribute("href") ? "link" : ""), BUTTON: "button", TEXTAREA: "textbox",
    SELECT: (e) => (e.multiple || e.size > 1 ? "listbox" : "combobox"), OPTION: "option", IMG: (e) => (e.getAttribute("alt") === "" ? "" : "img"),
    H1: "heading", H2: "heading", H3: "heading", H4: "heading", H5: "heading", H6: "heading", UL: "list", OL: "list",
    LI: "listitem", TABLE: "table", TR: "row", TD: "cell", TH: (e) => (e.getAttribute("scope") === "row" ? "rowheader" : "columnheader"),
    NAV: "navigation", MAIN: "main", ASIDE: "complementary", DIALOG: "dialog", IFRAME: "Iframe", FRAME: "Iframe",
    INPUT: (e) => (e.type === "hidden" ? "" : INPUT_ROLE[e.type] ?? "textbox"), FORM: (e) => (e.getAttribute("aria-label") || e.getAttribute("name") ? "form" : ""),
    HEADER: (e) => (e.closest("article,aside,main,nav,section") ? "" : "banner"), FOOTER: (e) => (e.closest("article,aside,main,nav,section") ? "" : "contentinfo") };
  const squash = (s) => (s ?? "").replace(/\s+/g, " ").trim();
  const roleOf = (e) => {
    const explicit = squash(e.getAttribute("role")).split(" ")[0];
    if (explicit && explicit !== "none" && explicit !== "presentation") return explicit;
    if (explicit) return "";
    const r = TAG_ROLE[e.tagName];
    return typeof r === "function" ? r(e) : r ?? "";
  };
  const textOf = (n) => squash(n.textContent);
  const nameOf = (e, role) => {
    const by = e.getAttribute("aria-labelledby");
    if (by) {
      const t = by.split(/\s+/).map((id) => e.ownerDocument.getElementById(id)).filter(Boolean).map(textOf).join(" ");
      if (t) return t;
    }
    const label = squash(e.getAttribute("aria-label"));
    if (label) return label;
    if (e.tagName === "IMG") return squash(e.getAttribute("alt")) || squash(e.getAttribute("title"));
    if (e.tagName === "INPUT" && ["submit", "button", "reset"].includes(e.type)) return squash(e.value) || (e.type === "submit" ? "Submit" : "");
    if (e.labels?.length) return [...e.labels].map(textOf).join(" ");
    if (NAME_FROM_CONTENT.has(role) || (role === "heading")) {
      const t = e.shadowRoot ? squash(e.shadowRoot.textContent) || textOf(e) : textOf(e);
      if (t) return t;
    }
    if (e.tagName === "IFRAME") return squash(e.getAttribute("title"));
    return squash(e.getAttribute("title")) || squash(e.getAttribute("placeholder"));
  };
  const hidden = (e) =>
    e.hidden || e.getAttribute("aria-hidden") === "true" || (e.checkVisibility ? !e.checkVisibility({ visibilityProperty: true }) && e.tagName !== "OPTION" : false);
  const onlyText = (e) => [...e.childNodes].every((c) => c.nodeType === 3 || (c.nodeType === 1 && !roleOf(c) && onlyText(c)));

  const out = { lines: [], elements: [], nodes: [], iframes: [], truncated: false };
  let ref = firstRef;
  const pad = (d) => "  ".repeat(d);
  const push = (line) => {
    if (out.lines.length >= max) {
      out.truncated = true;
      return false;
    }
    out.lines.push(line);
    return true;
  };
  const children = (n) => {
    if (n.shadowRoot) return [...n.shadowRoot.childNodes];
    if (n.tagName === "SLOT") {
      const assigned = n.assignedNodes({ flatten: true });
      return assigned.length ? assigned : [...n.childNodes];
    }
    return [...n.childNodes];
  };
  const walk = (n, depth, parentName) => {
    if (out.truncated) return;
    if (n.nodeType === 3) {
      const t = squash(n.data);
      if (t && t !== parentName) push(`${pad(depth)}- text ${JSON.stringify(t)}`);
      return;
    }
    if (n.nodeType !== 1 || SKIP.has(n.tagName) || hidden(n)) return;
    const role = roleOf(n);
    if (!role) {
      for (const c of children(n)) walk(c, depth, parentName);
      return;
    }
    const name = nameOf(n, role);
    let line = `${pad(depth)}- ${role}${name ? ` ${JSON.stringify(name)}` : ""}`;
    if (role === "heading") line += ` [level=${/^H[1-6]$/.test(n.tagName) ? n.tagName[1] : n.getAttribute("aria-level") ?? 2}]`;
    const valued = ["textbox", "searchbox", "spinbutton", "slider", "combobox"].includes(role) && n.tagName !== "SELECT";
    if (valued && typeof n.value === "string" && n.value !== "" && n.type !== "password") line += ` [value=${JSON.stringify(n.value)}]`;
    if (n.tagName === "SELECT" && n.selectedOptions?.length) line += ` [value=${JSON.stringify(squash(n.selectedOptions[0].text))}]`;
    if (role === "checkbox" || role === "radio" || role === "switch") line += ` [checked=${n.checked ?? n.getAttribute("aria-checked") === "true"}]`;
    if (role === "option" && n.selected) line += " [selected]";
    const disabled = n.disabled === true || n.getAttribute("aria-disabled") === "true";
    if (disabled) line += " [disabled]";
    if (INTERACTIVE.has(role) && !disabled) {
      const r = `e${ref++}`;
      out.nodes.push(n);
      out.elements.push({ ref: r, role, name });
      line += ` [ref=${r}]`;
    }
    if (!push(line)) return;
    if (role === "Iframe") {
      out.iframes.push(n);
      out.lines.push(`${"\u0000frame:"}${out.iframes.length - 1}:${depth + 1}`);
      return;
    }
    if (n.tagName === "SELECT") {
      for (const o of n.options) walk(o, depth + 1, name);
      return;
    }
    if (name && onlyText(n)) return; // its text is its name
    for (const c of children(n)) walk(c, depth + 1, name);
  };
  if (document.body) walk(document.body, baseDepth, "");
  out.refsUsed = ref - firstRef;
  return out;
}

// Outlines `frame` (and the frames inside it) into `acc`.
async function outlineFrame(tab, frame, depth, acc, max) {
  const holder = await frame
    .isolatedRealm()
    .evaluateHandle(walkDocument, { max: Math.max(0, max - acc.lines.length), depth, firstRef: tab.nextRef });
  tab.holders.push(holder);
  const got = await holder.evaluate((o) => ({ lines: o.lines, elements: o.elements, truncated: o.truncated, refsUsed: o.refsUsed }));
  got.elements.forEach((e, index) => tab.refs.set(e.ref, { holder, index }));
  tab.nextRef += got.refsUsed;
  acc.elements.push(...got.elements);
  acc.truncated ||= got.truncated;
  for (const line of got.lines) {
    if (!line.startsWith(FRAME_MARK)) {
      acc.lines.push(line);
      continue;
    }
    const [k, d] = line.slice(FRAME_MARK.length).split(":").map(Number);
    const el = (await holder.evaluateHandle((o, i) => o.iframes[i], k)).asElement();
    const child = el ? await el.contentFrame().catch(() => null) : null;
    await el?.dispose().catch(() => {});
    if (child && !child.detached) await outlineFrame(tab, child, d, acc, max).catch(() => {});
  }
}

// Forgets the tab's refs (and the page handles behind them).
export function forgetRefs(tab) {
  tab.refs.clear();
  for (const h of tab.holders.splice(0)) h.dispose().catch(() => {});
}

// Takes a snapshot of the tab's page; `maxItems` caps the outline's lines.
export async function takeSnapshot(tab, maxItems) {
  forgetRefs(tab);
  const acc = { lines: [], elements: [], truncated: false };
  await outlineFrame(tab, tab.page.mainFrame(), 0, acc, maxItems > 0 ? maxItems : DEFAULT_MAX);
  return {
    targetId: tab.targetId,
    url: tab.page.url(),
    title: await titleOf(tab),
    outline: acc.lines.join("\n"),
    elements: acc.elements,
    truncated: acc.truncated,
    ...(acc.truncated ? { shown: acc.lines.length } : {}),
  };
}

// The element a ref of the tab's latest snapshot names.
export async function elementForRef(tab, ref) {
  const r = tab.refs.get(ref);
  const handle = r ? (await r.holder.evaluateHandle((o, i) => o.nodes[i], r.index).catch(() => null))?.asElement() : null;
  if (!handle || !(await handle.evaluate((e) => e.isConnected).catch(() => false))) {
    throw new Fail(
      REF_NOT_FOUND,
      "REF_NOT_FOUND",
      `unknown ref ${JSON.stringify(ref)}: refs last until the next snapshot or navigation; take a new page snapshot`,
    );
  }
  return handle;
}
