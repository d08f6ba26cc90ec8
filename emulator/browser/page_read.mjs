// Page tools that navigate, read, capture, run scripts and wait.
import path from "node:path";
import { admitUrl, checkSelector, elementBySelector, int, oneOf, stopScripts, str, timeoutOf, titleOf, within } from "./args.mjs";
import { writeOwnFile } from "./files.mjs";
import { takeSnapshot } from "./snapshot.mjs";
import {
  Fail, INVALID_ARGS, NAVIGATION_FAILED, SCRIPT_ERROR, STORE_NOT_FOUND, TARGET_CRASHED, TIMEOUT,
} from "./stores.mjs";

const MAX_QUERY_ELEMENTS = 500;

export async function listPages(stores, args) {
  const s = stores.openStore(args.storeId);
  const pages = [];
  for (const t of s.tabs) {
    pages.push({
      targetId: t.targetId,
      url: t.page.url(),
      title: t.crashed ? "" : await titleOf(t),
      isDefault: t.targetId === s.defaultTarget,
      crashed: t.crashed,
    });
  }
  return { storeId: s.id, defaultTargetId: s.defaultTarget, pages };
}

export async function selectPage(stores, args) {
  str(args, "targetId", { required: true });
  // Only the default changes: no tab is brought to the front.
  const { store, tab } = await stores.target(args, { allowCrashed: true, front: false });
  store.defaultTarget = tab.targetId;
  return { storeId: store.id, targetId: tab.targetId, url: tab.page.url() };
}

export async function pageSnapshot(stores, args) {
  const { tab } = await stores.target(args);
  return within(takeSnapshot(tab, int(args, "maxItems")), timeoutOf(args, 15000), "the snapshot", tab);
}

const WAIT_UNTIL = { domcontentloaded: "domcontentloaded", load: "load", networkidle: "networkidle0" };

export async function visitPage(stores, args) {
  const { tab, page } = await stores.target(args, { allowCrashed: true });
  let url = str(args, "url", { required: true });
  if (url.startsWith("/") && !url.startsWith("//") && /^https?:/.test(page.url())) url = new URL(url, page.url()).href;
  admitUrl(url);
  const waitUntil = oneOf(args, "waitUntil", Object.keys(WAIT_UNTIL), "load");
  const timeout = timeoutOf(args, 28000);
  let response;
  try {
    response = await page.goto(url, { waitUntil: WAIT_UNTIL[waitUntil], timeout });
  } catch (err) {
    if (tab.crashed || (await crashedSoon(tab, err))) {
      throw new Fail(TARGET_CRASHED, "TARGET_CRASHED", `the tab crashed loading ${url}; visit a URL in it to load it again`);
    }
    if (err?.name === "TimeoutError") {
      await stopScripts(tab);
      await stopLoading(page);
      throw new Fail(TIMEOUT, "NAVIGATION_TIMEOUT", `navigation to ${url} did not reach ${waitUntil} within ${timeout} ms; the load was stopped`);
    }
    throw new Fail(NAVIGATION_FAILED, "NAVIGATION_FAILED", `navigation to ${url} failed: ${err.message}`);
  }
  tab.crashed = false;
  return { targetId: tab.targetId, url: page.url(), status: response ? response.status() : null, title: await titleOf(tab) };
}

// Stops a load that ran out of time, so the tab answers the next call at once.
async function stopLoading(page) {
  const cdp = await page.createCDPSession();
  try {
    await cdp.send("Page.stopLoading");
  } finally {
    await cdp.detach().catch(() => {});
  }
}

// Whether an aborted load crashed the tab: the crash is reported a moment
// after the navigation is aborted, so an abort waits for it (at most 1 s).
async function crashedSoon(tab, err) {
  if (!/ERR_ABORTED/.test(err?.message ?? "")) return false;
  let timer;
  const crashed = await Promise.race([
    new Promise((resolve) => (tab.onCrash = () => resolve(true))),
    new Promise((resolve) => (timer = setTimeout(() => resolve(false), 1000))),
  ]);
  clearTimeout(timer);
  tab.onCrash = null;
  return crashed || tab.crashed;
}

function structured() {
  const text = (el) => (el?.innerText ?? el?.textContent ?? "").trim().replace(/\s+/g, " ");
  const tables = [...document.querySelectorAll("table")].slice(0, 20).map((t) => ({
    id: t.id || null,
    headers: [...t.querySelectorAll("thead th, tr:first-child th")].map(text),
    rows: [...t.querySelectorAll("tbody tr")].slice(0, 200).map((r) => [...r.cells].map(text)),
  }));
  return {
    headings: [...document.querySelectorAll("h1,h2,h3,h4,h5,h6")].slice(0, 100).map((h) => ({ level: +h.tagName[1], text: text(h) })),
    links: [...document.querySelectorAll("a[href]")].slice(0, 300).map((a) => ({ text: text(a), href: a.href })),
    forms: [...document.forms].slice(0, 20).map((f) => ({
      id: f.id || null,
      action: f.action,
      method: (f.method || "get").toLowerCase(),
      fields: [...f.elements].filter((e) => e.name).map((e) => ({ name: e.name, type: e.type, label: text(e.labels?.[0]) })),
    })),
    tables,
  };
}

export async function getPageContent(stores, args) {
  const { tab, page } = await stores.target(args);
  const format = oneOf(args, "format", ["text", "html", "structured"], "text");
  // The text of every frame, same-origin or not, each under a line naming it.
  const frameText = async () => {
    const parts = [];
    for (const f of page.frames()) {
      if (f.detached) continue;
      const text = await f.evaluate(() => document.body?.innerText ?? "").catch(() => "");
      parts.push(f === page.mainFrame() ? text : `\n--- frame ${f.url()} ---\n${text}`);
    }
    return parts.join("\n");
  };
  const read = format === "html" ? page.content() : format === "text" ? frameText() : page.evaluate(structured);
  const content = await within(read, timeoutOf(args, 15000), "reading the page", tab);
  return { targetId: tab.targetId, url: page.url(), title: await titleOf(tab), format, content };
}

// The elements matching `selector`, read in one evaluation of the page; past
// MAX_QUERY_ELEMENTS a last entry {truncated: true, count, shown} says how
// many matched in all.
export async function queryElements(stores, args) {
  const { tab, page } = await stores.target(args);
  const selector = str(args, "selector", { required: true });
  await checkSelector(page, selector);
  const timeout = int(args, "timeoutMs") > 0 ? timeoutOf(args, 0) : 0;
  if (timeout > 0) await page.waitForSelector(selector, { timeout }).catch(() => {});
  const inFrame = (frame, max) => frame.evaluate(
    (sel, max) => {
      const all = document.querySelectorAll(sel);
      const out = [];
      for (let index = 0; index < all.length && index < max; index++) {
        const el = all[index];
        const r = el.getBoundingClientRect();
        out.push({
          index,
          tag: el.tagName.toLowerCase(),
          text: (el.innerText ?? el.textContent ?? "").trim(),
          attributes: Object.fromEntries([...el.attributes].map((a) => [a.name, a.value])),
          visible: r.width > 0 && r.height > 0,
        });
      }
      if (all.length > max) out.push({ truncated: true, count: all.length, shown: max });
      return out;
    },
    selector,
    max,
  );
  // Every frame's matches, the main frame's first; matches in a frame name it.
  const read = async () => {
    const items = [];
    let count = 0;
    let cut = false;
    for (const f of page.frames()) {
      if (f.detached) continue;
      const got = await inFrame(f, MAX_QUERY_ELEMENTS - items.length).catch((err) => {
        if (f === page.mainFrame()) throw err;
        return [];
      });
      for (const e of got) {
        if (e.truncated) {
          cut = true;
          count += e.count;
        } else {
          items.push(f === page.mainFrame() ? e : { ...e, frame: f.url() });
        }
      }
      if (!got.some((e) => e.truncated)) count += got.length;
    }
    if (cut) items.push({ truncated: true, count, shown: items.length });
    return items;
  };
  return within(read(), timeoutOf(args, 15000), "the query", tab);
}

// Width and height from a PNG's header.
function pngSize(buf) {
  return { width: buf.readUInt32BE(16), height: buf.readUInt32BE(20) };
}

export async function takeScreenshot(stores, args, env) {
  const { tab, page } = await stores.target(args);
  const fullPage = args.fullPage === true;
  const file = str(args, "path") || path.join(env.screenshotDir, `${tab.targetId}-${Date.now()}.png`);
  if (!path.isAbsolute(file)) {
    throw new Fail(INVALID_ARGS, "PATH_NOT_ABSOLUTE", `${JSON.stringify(file)} is not an absolute path`);
  }
  const png = Buffer.from(await within(page.screenshot({ type: "png", fullPage }), timeoutOf(args, 20000), "the screenshot", tab));
  writeOwnFile(file, png);
  return { targetId: tab.targetId, path: file, format: "png", fullPage, ...pngSize(png), bytes: png.length };
}

// The script's value in a faithful JSON form: Date as its ISO text, BigInt
// as its decimal text, Map as an object, Set and typed arrays as arrays,
// NaN and the infinities as text, DOM nodes as a short description; a value
// that contains itself fails with the path where it does.
function toJsonInPage(value) {
  const seen = new Set();
  const describe = (n) =>
    n.nodeType === 1 ? `<${n.tagName.toLowerCase()}${n.id ? `#${n.id}` : ""}>` : `#${n.nodeName.replace(/^#/, "")}`;
  const walk = (v, at) => {
    if (v === null || typeof v === "boolean" || typeof v === "string") return v;
    if (typeof v === "number") return Number.isFinite(v) ? v : String(v);
    if (typeof v === "bigint") return v.toString();
    if (v === undefined || typeof v === "function" || typeof v === "symbol") return null;
    if (v instanceof Date) return Number.isNaN(v.getTime()) ? null : v.toISOString();
    if (typeof Node !== "undefined" && v instanceof Node) return describe(v);
    if (seen.has(v)) throw new Error(`the result is circular: ${at} refers back to a value that contains it`);
    seen.add(v);
    try {
      if (v instanceof Map) return Object.fromEntries([...v].map(([k, x]) => [String(k), walk(x, `${at}[${JSON.stringify(String(k))}]`)]));
      if (v instanceof Set || Array.isArray(v) || ArrayBuffer.isView(v)) return [...v].map((x, i) => walk(x, `${at}[${i}]`));
      if (v instanceof RegExp) return String(v);
      if (v instanceof Error) return { name: v.name, message: v.message };
      if (typeof v.toJSON === "function") return walk(v.toJSON(), at);
      const out = {};
      for (const k of Object.keys(v)) {
        const x = v[k];
        if (x === undefined || typeof x === "function" || typeof x === "symbol") continue;
        out[k] = walk(x, `${at}.${k}`);
      }
      return out;
    } finally {
      seen.delete(v);
    }
  };
  return walk(value, "$");
}

async function evaluateToJson(page, script) {
  const handle = await page.evaluateHandle(script);
  try {
    return await handle.evaluate(toJsonInPage);
  } finally {
    await handle.dispose().catch(() => {});
  }
}

export async function executeScript(stores, args) {
  const { tab, page } = await stores.target(args);
  const script = str(args, "script", { required: true });
  let result;
  try {
    result = await within(evaluateToJson(page, script), timeoutOf(args, 10000), "the script", tab);
  } catch (err) {
    if (err instanceof Fail || tab.crashed) throw err;
    const message = (err?.message ?? String(err)).split("\n")[0];
    throw new Fail(SCRIPT_ERROR, "SCRIPT_ERROR", `the script threw: ${message}`);
  }
  return { targetId: tab.targetId, result: result === undefined ? null : result };
}

export async function waitForElement(stores, args) {
  const { tab, page } = await stores.target(args);
  const selector = str(args, "selector", { required: true });
  const start = Date.now();
  const handle = await elementBySelector(page, selector, timeoutOf(args, 10000));
  const found = await handle.evaluate((el) => ({ tag: el.tagName.toLowerCase(), text: (el.innerText ?? "").trim() }));
  return { targetId: tab.targetId, selector, found: true, ...found, elapsedMs: Date.now() - start };
}

export async function waitForNavigation(stores, args) {
  const { tab, page } = await stores.target(args);
  const timeout = timeoutOf(args, 10000);
  let response;
  try {
    response = await page.waitForNavigation({ waitUntil: "load", timeout });
  } catch (err) {
    if (err?.name === "TimeoutError") throw new Fail(TIMEOUT, "NAVIGATION_TIMEOUT", `no navigation within ${timeout} ms`);
    throw err;
  }
  return { targetId: tab.targetId, url: page.url(), status: response ? response.status() : null, title: await titleOf(tab) };
}

export async function extractData(stores, args) {
  const mode = oneOf(args, "mode", ["store", "running", "plugin", "page"], "running");
  const payload = args.payload ?? null;
  const wanted = str(args, "storeId");
  const chosen = stores.stores.filter((s) => !wanted || s.id === wanted);
  if (wanted && chosen.length === 0) throw new Fail(STORE_NOT_FOUND, "STORE_NOT_FOUND", `store not found: ${wanted}`);
  if (mode === "store") {
    return { mode, items: chosen.map((s) => ({ storeId: s.id, storeName: s.name, platform: s.platform, status: s.ctx ? "open" : "closed" })) };
  }
  if (mode === "running") {
    const items = [];
    for (const s of chosen.filter((x) => x.ctx)) {
      items.push({ storeId: s.id, storeName: s.name, tabs: s.tabs.map((t) => ({ targetId: t.targetId, url: t.page.url() })) });
    }
    return { mode, items };
  }
  if (mode === "plugin") return { mode, items: [] };
  const { tab, page } = await stores.target({ storeId: wanted, targetId: payload?.targetId });
  const selector = typeof payload?.selector === "string" ? payload.selector : "";
  const data = await page.evaluate(structured);
  if (selector) {
    const handle = await elementBySelector(page, selector);
    data.selected = await handle.evaluate((el) => (el.innerText ?? "").trim());
  }
  return { mode, targetId: tab.targetId, url: page.url(), title: await titleOf(tab), ...data };
}
