// The semantic outline of a page, from Chromium's accessibility tree: one
// line per meaningful node, and a temporary ref on each interactive element.
// Refs count on across snapshots of a tab, so a ref from an earlier snapshot
// is unknown instead of naming some other element; the tab forgets them on
// its next snapshot and on every navigation.
import { Fail, REF_NOT_FOUND } from "./stores.mjs";

const INTERACTIVE = new Set([
  "button", "checkbox", "combobox", "link", "listbox", "menuitem", "menuitemcheckbox", "menuitemradio",
  "option", "radio", "searchbox", "slider", "spinbutton", "switch", "tab", "textbox", "treeitem",
]);
// Wrappers whose children stand in their place.
const HOISTED = new Set(["generic", "none", "rowgroup", "LineBreak", "InlineTextBox", "ListMarker", "strong",
  "emphasis", "LabelText", "Section", "paragraph"]);

const quote = (s) => JSON.stringify(s);

function onlyText(node) {
  return (node.children ?? []).every((c) => c.role === "StaticText" || (HOISTED.has(c.role) && onlyText(c)));
}

// Builds the outline of `root` into `out` (lines and elements), at most `max` lines.
function walk(node, depth, out, max, parentName) {
  if (out.lines.length >= max) {
    out.truncated = true;
    return;
  }
  const role = node.role;
  if (HOISTED.has(role) || role === "RootWebArea") {
    for (const c of node.children ?? []) walk(c, role === "RootWebArea" ? depth : depth, out, max, parentName);
    return;
  }
  if (role === "StaticText") {
    const text = (node.name ?? "").trim();
    if (text && text !== parentName) out.lines.push(`${"  ".repeat(depth)}- text ${quote(text)}`);
    return;
  }
  const name = (node.name ?? "").trim();
  let line = `${"  ".repeat(depth)}- ${role}${name ? ` ${quote(name)}` : ""}`;
  if (node.level) line += ` [level=${node.level}]`;
  if (node.value !== undefined && node.value !== "") line += ` [value=${quote(String(node.value))}]`;
  if (node.checked !== undefined) line += ` [checked=${node.checked}]`;
  if (node.disabled) line += " [disabled]";
  if (INTERACTIVE.has(role) && !node.disabled) {
    const ref = `e${out.tab.nextRef++}`;
    out.tab.refs.set(ref, node);
    out.elements.push({ ref, role, name });
    line += ` [ref=${ref}]`;
  }
  out.lines.push(line);
  if (name && onlyText(node)) return; // its text is its name
  for (const c of node.children ?? []) walk(c, depth + 1, out, max, name);
}

// Takes a snapshot of the tab's page; `maxItems` caps the outline's lines.
export async function takeSnapshot(tab, maxItems) {
  const root = await tab.page.accessibility.snapshot({ interestingOnly: false });
  tab.refs.clear();
  const out = { tab, lines: [], elements: [], truncated: false };
  if (root) walk(root, 0, out, maxItems > 0 ? maxItems : 2000, "");
  return {
    targetId: tab.targetId,
    url: tab.page.url(),
    title: await tab.page.title(),
    outline: out.lines.join("\n"),
    elements: out.elements,
    truncated: out.truncated,
  };
}

// The element a ref of the tab's latest snapshot names.
export async function elementForRef(tab, ref) {
  const node = tab.refs.get(ref);
  const handle = node ? await node.elementHandle() : null;
  if (!handle) {
    throw new Fail(
      REF_NOT_FOUND,
      "REF_NOT_FOUND",
      `unknown ref ${quote(ref)}: refs last until the next snapshot or navigation; take a new page snapshot`,
    );
  }
  return handle;
}
