// Page tools that act: click (with the report of what really happened),
// typing, scrolling and file upload.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { bool, elementBySelector, elementOf, int, oneOf, str, timeoutOf } from "./args.mjs";
import { ELEMENT_NOT_FOUND, FILE_NOT_FOUND, Fail, INVALID_ARGS, TIMEOUT } from "./stores.mjs";

// How long an action without an explicit wait is watched for a navigation or
// a new tab to begin (a link's default action starts one at once).
const SETTLE_MS = 300;
const CLICK_EVENT_MS = 1000;

const timer = (ms, value) => new Promise((resolve) => setTimeout(() => resolve(value), ms).unref?.());

// Watches the tab while an action runs: a navigation of its main frame, or a
// tab it opens. stop() ends the watch.
function watchEffects(stores, store, tab) {
  const page = tab.page;
  const abort = new AbortController();
  let signal;
  const started = new Promise((resolve) => (signal = resolve));
  let newTarget = null;
  const onRequest = (req) => {
    if (req.isNavigationRequest() && req.frame() === page.mainFrame()) signal("navigation");
  };
  const onNavigated = (f) => {
    if (f === page.mainFrame()) signal("navigation");
  };
  const onTarget = (t) => {
    if (t.type() === "page" && t.opener() === page.target()) {
      newTarget = t;
      signal("new_tab");
    }
  };
  page.on("request", onRequest);
  page.on("framenavigated", onNavigated);
  store.ctx.on("targetcreated", onTarget);
  const navDone = page
    .waitForNavigation({ waitUntil: "domcontentloaded", timeout: 0, signal: abort.signal })
    .then(() => ({ ok: true }), (error) => ({ ok: false, error }));
  return {
    // What the action did, waiting at most `ms` for it to begin: {effect,
    // navigation status, new tab}.
    async settle(ms, limit) {
      const effect = (await Promise.race([started, timer(ms, "none")])) ?? "none";
      if (effect === "navigation") {
        const r = await Promise.race([navDone, timer(limit, { timeout: true })]);
        const status = r.timeout ? "timeout" : r.ok ? "observed" : "failed";
        return { effect, navigation: { status, url: page.url() } };
      }
      if (effect === "new_tab") {
        const opened = await stores.track(store, newTarget);
        if (opened.page.url() === "about:blank") {
          await opened.page.waitForNavigation({ waitUntil: "domcontentloaded", timeout: limit }).catch(() => {});
        }
        return {
          effect,
          navigation: { status: "observed", url: opened.page.url() },
          newTab: { targetId: opened.targetId, url: opened.page.url() },
        };
      }
      return { effect, navigation: null };
    },
    stop() {
      page.off("request", onRequest);
      page.off("framenavigated", onNavigated);
      store.ctx.off("targetcreated", onTarget);
      abort.abort();
    },
  };
}

export async function clickElement(stores, args) {
  const { store, tab, page } = await stores.target(args);
  const waitNav = bool(args, "waitForNavigation");
  const limit = timeoutOf(args, 10000);
  const failed = { click: { dispatch: "failed" } };
  let handle;
  try {
    handle = await elementOf(tab, args, int(args, "timeoutMs") > 0 ? limit : 0);
  } catch (err) {
    if (err instanceof Fail) err.data = failed;
    throw err;
  }
  // The element's document reports the next click event it sees: whether it
  // was trusted (real input) and whether it reached this element.
  const token = crypto.randomBytes(8).toString("hex");
  const seen = new Promise((resolve) => {
    tab.clickSeen = (e) => e?.token === token && resolve(e);
  });
  await handle.evaluate((el, t) => {
    const doc = el.ownerDocument;
    const on = (e) => {
      doc.removeEventListener("click", on, true);
      const hit = e.target === el || (e.target instanceof Node && el.contains(e.target));
      window.__plovexClickSeen?.(JSON.stringify({ token: t, isTrusted: e.isTrusted, targetMatched: hit }));
    };
    doc.addEventListener("click", on, true);
  }, token);
  const effects = watchEffects(stores, store, tab);
  try {
    try {
      await handle.click();
    } catch (err) {
      throw new Fail(ELEMENT_NOT_FOUND, "ELEMENT_NOT_CLICKABLE", `the element cannot be clicked: ${err.message}`, failed);
    }
    const event = await Promise.race([seen, timer(CLICK_EVENT_MS, null)]);
    const report = {
      click: {
        dispatch: "succeeded",
        event: event
          ? { status: event.isTrusted && event.targetMatched ? "confirmed" : "rejected", isTrusted: event.isTrusted, targetMatched: event.targetMatched }
          : { status: "not_observed", isTrusted: false, targetMatched: false },
      },
    };
    const outcome = await effects.settle(waitNav ? limit : SETTLE_MS, limit);
    report.effect = outcome.effect;
    if (outcome.navigation) report.navigation = outcome.navigation;
    else if (waitNav) report.navigation = { status: "timeout", url: page.url() };
    if (outcome.newTab) report.newTab = outcome.newTab;
    report.targetId = tab.targetId;
    report.url = page.url();
    if (waitNav && report.navigation.status !== "observed") {
      const why = report.navigation.status === "timeout" ? `no navigation within ${limit} ms` : "the navigation failed";
      throw new Fail(TIMEOUT, report.navigation.status === "timeout" ? "NAVIGATION_TIMEOUT" : "NAVIGATION_FAILED",
        `clicked, but ${why}`, report);
    }
    return report;
  } finally {
    effects.stop();
    tab.clickSeen = null;
  }
}

export async function inputText(stores, args) {
  const { store, tab, page } = await stores.target(args);
  const selector = str(args, "selector", { required: true });
  const text = typeof args.text === "string" ? args.text : str(args, "text", { required: true });
  const limit = timeoutOf(args, 10000);
  const handle = await elementBySelector(page, selector, int(args, "timeoutMs") > 0 ? limit : 0);
  const editable = await handle.evaluate((el) => {
    if (el.isContentEditable) return true;
    const tag = el.tagName.toLowerCase();
    if (tag === "textarea") return !el.disabled && !el.readOnly;
    const kinds = ["text", "search", "email", "password", "tel", "url", "number", ""];
    return tag === "input" && kinds.includes((el.getAttribute("type") ?? "").toLowerCase()) && !el.disabled && !el.readOnly;
  });
  if (!editable) throw new Fail(INVALID_ARGS, "NOT_EDITABLE", `${JSON.stringify(selector)} is not a field that takes text`);
  if (bool(args, "clear")) {
    await handle.evaluate((el) => {
      if (el.isContentEditable) el.textContent = "";
      else el.value = "";
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }
  await handle.focus();
  await handle.evaluate((el) => {
    if (!el.isContentEditable && typeof el.value === "string" && el.setSelectionRange) {
      try {
        el.setSelectionRange(el.value.length, el.value.length);
      } catch {
        // number fields have no selection; typing still appends
      }
    }
  });
  await page.keyboard.type(text);
  const submit = bool(args, "submit");
  const out = { targetId: tab.targetId, selector, typed: [...text].length, cleared: bool(args, "clear"), submitted: submit };
  if (submit) {
    const effects = watchEffects(stores, store, tab);
    try {
      await page.keyboard.press("Enter");
      const outcome = await effects.settle(SETTLE_MS, limit);
      out.effect = outcome.effect;
      if (outcome.navigation) out.navigation = outcome.navigation;
    } finally {
      effects.stop();
    }
  } else {
    out.value = await handle.evaluate((el) => (el.isContentEditable ? el.textContent : el.type === "password" ? "" : el.value));
  }
  out.url = page.url();
  return out;
}

export async function scrollPage(stores, args) {
  const { tab, page } = await stores.target(args);
  const behavior = oneOf(args, "behavior", ["auto", "smooth"], "auto");
  const selector = str(args, "selector");
  const [x, y] = [int(args, "x"), int(args, "y")];
  const handle = selector ? await elementBySelector(page, selector, int(args, "timeoutMs") > 0 ? timeoutOf(args, 0) : 0) : null;
  const pos = await page.evaluate(
    (el, dx, dy, how) =>
      new Promise((resolve) => {
        const done = () => resolve({ scrollX: window.scrollX, scrollY: window.scrollY, scrollHeight: document.documentElement.scrollHeight, viewportHeight: window.innerHeight });
        const before = [window.scrollX, window.scrollY];
        let finished = false;
        const finish = () => !finished && ((finished = true), done());
        window.addEventListener("scrollend", finish, { once: true });
        if (el) el.scrollIntoView({ behavior: how, block: "center" });
        else window.scrollBy({ left: dx, top: dy, behavior: how });
        // Nothing moved (already there, or at an edge): no scrollend will come.
        requestAnimationFrame(() => requestAnimationFrame(() => {
          if (how !== "smooth" || (window.scrollX === before[0] && window.scrollY === before[1])) finish();
        }));
        setTimeout(finish, 3000);
      }),
    handle,
    x,
    y,
    behavior,
  );
  return { targetId: tab.targetId, ...pos };
}

// Local files named by `sources`: absolute paths of regular files.
function sourceFiles(args) {
  const sources = args.sources;
  if (!Array.isArray(sources) || sources.length === 0) throw new Fail(INVALID_ARGS, "INVALID_ARGS", "sources must be a non-empty list");
  return sources.map((s, i) => {
    if (!s || typeof s !== "object" || s.type !== "path" || typeof s.path !== "string" || s.path === "") {
      throw new Fail(INVALID_ARGS, "INVALID_ARGS", `sources[${i}] must be {"type":"path","path":...}`);
    }
    if (!path.isAbsolute(s.path)) {
      throw new Fail(INVALID_ARGS, "PATH_NOT_ABSOLUTE", `${JSON.stringify(s.path)} is not an absolute path`);
    }
    let st;
    try {
      st = fs.statSync(s.path);
    } catch {
      throw new Fail(FILE_NOT_FOUND, "FILE_NOT_FOUND", `no such file: ${s.path}`);
    }
    if (!st.isFile()) throw new Fail(FILE_NOT_FOUND, "FILE_NOT_FOUND", `not a regular file: ${s.path}`);
    return s.path;
  });
}

const isFileInput = (h) => h.evaluate((el) => el.tagName === "INPUT" && el.type === "file");

export async function uploadFiles(stores, args) {
  const { tab, page } = await stores.target(args);
  const files = sourceFiles(args);
  const limit = timeoutOf(args, 10000);
  const selector = str(args, "selector");
  const triggerSelector = str(args, "triggerSelector");
  const triggerRef = str(args, "triggerRef");
  let input = null;
  if (selector) {
    input = await elementBySelector(page, selector);
    if (!(await isFileInput(input))) throw new Fail(INVALID_ARGS, "NOT_FILE_INPUT", `${JSON.stringify(selector)} is not an <input type=file>`);
  } else if (triggerSelector || triggerRef) {
    const trigger = await elementOf(tab, triggerRef ? { ref: triggerRef } : { selector: triggerSelector });
    if (await isFileInput(trigger)) input = trigger;
    else {
      const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: limit }), trigger.click()]).catch((err) => {
        throw new Fail(TIMEOUT, "NO_FILE_CHOOSER", `the trigger opened no file chooser within ${limit} ms: ${err.message}`);
      });
      if (files.length > 1 && !chooser.isMultiple()) throw new Fail(INVALID_ARGS, "SINGLE_FILE_INPUT", "the file chooser takes one file");
      await chooser.accept(files);
    }
  } else {
    const hint = str(args, "hint").toLowerCase();
    const inputs = await page.$$("input[type=file]");
    for (const h of inputs) {
      const text = await h.evaluate((el) => [el.id, el.name, el.accept, el.labels?.[0]?.textContent ?? ""].join(" ").toLowerCase());
      if (!hint || text.includes(hint)) {
        input = h;
        break;
      }
    }
    input ??= inputs[0] ?? null;
    if (!input) throw new Fail(ELEMENT_NOT_FOUND, "ELEMENT_NOT_FOUND", "the page has no file input");
  }
  if (input) {
    const multiple = await input.evaluate((el) => el.multiple);
    if (files.length > 1 && !multiple) throw new Fail(INVALID_ARGS, "SINGLE_FILE_INPUT", "the file input takes one file");
    await input.uploadFile(...files);
  }
  const chosen = input
    ? await input.evaluate((el) => [...el.files].map((f) => ({ name: f.name, size: f.size })))
    : files.map((f) => ({ name: path.basename(f), size: fs.statSync(f).size }));
  return { targetId: tab.targetId, purpose: str(args, "purpose") || "image", uploaded: chosen.length, files: chosen };
}
