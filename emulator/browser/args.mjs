// Reading a tool's arguments, and finding the element a tool acts on.
import { ELEMENT_NOT_FOUND, Fail, INVALID_ARGS, INVALID_SELECTOR, TIMEOUT, UNSUPPORTED_URL } from "./stores.mjs";
import { elementForRef } from "./snapshot.mjs";

// Every wait ends before the program's own 30 s request limit, so the answer
// (a timeout included) still reaches it.
export const MAX_WAIT_MS = 28000;

const bad = (message) => new Fail(INVALID_ARGS, "INVALID_ARGS", message);

export function str(args, key, { required = false } = {}) {
  const v = args[key];
  if (v === undefined || v === null || v === "") {
    if (required) throw bad(`${key} is required`);
    return "";
  }
  if (typeof v !== "string") throw bad(`${key} must be a string`);
  return v;
}

export function bool(args, key) {
  const v = args[key];
  if (v === undefined || v === null) return false;
  if (typeof v !== "boolean") throw bad(`${key} must be true or false`);
  return v;
}

export function int(args, key) {
  const v = args[key];
  if (v === undefined || v === null) return 0;
  if (!Number.isInteger(v)) throw bad(`${key} must be an integer`);
  return v;
}

export function oneOf(args, key, allowed, fallback) {
  const v = str(args, key);
  if (v === "") return fallback;
  if (!allowed.includes(v)) throw bad(`${key} must be one of: ${allowed.join(", ")}`);
  return v;
}

// `timeoutMs` (positive, capped) or the tool's default.
export function timeoutOf(args, fallback) {
  const v = int(args, "timeoutMs");
  if (v < 0) throw bad("timeoutMs must not be negative");
  return Math.min(v > 0 ? v : fallback, MAX_WAIT_MS);
}

export function isSelectorError(err) {
  return /is not a valid selector|SyntaxError/.test(err?.message ?? "");
}

const invalidSelector = (selector) => new Fail(INVALID_SELECTOR, "INVALID_SELECTOR", `invalid CSS selector ${JSON.stringify(selector)}`);

// Fails with INVALID_SELECTOR at once when `selector` is not valid CSS, so a
// wait for it never ends as a timeout.
export async function checkSelector(page, selector) {
  const valid = await page.evaluate((s) => {
    try {
      document.createDocumentFragment().querySelector(s);
      return true;
    } catch {
      return false;
    }
  }, selector).catch(() => true);
  if (!valid) throw invalidSelector(selector);
}

// The schemes a store page may be sent to: the stand-in serves web pages,
// never local files or the browser's own pages.
const WEB_SCHEMES = new Set(["http:", "https:", "about:", "data:"]);

// `url` when its scheme is one of the web's; else the failure to report.
export function admitUrl(url) {
  let scheme = "";
  try {
    scheme = new URL(url).protocol;
  } catch {
    throw bad(`${JSON.stringify(url)} is not a URL`);
  }
  if (!WEB_SCHEMES.has(scheme)) {
    throw new Fail(UNSUPPORTED_URL, "UNSUPPORTED_URL", `only http, https, about and data URLs can be opened, not ${scheme} (${JSON.stringify(url)})`);
  }
  return url;
}

// The first element matching `selector`; with a timeout it waits that long
// for one to appear, without one it looks once.
export async function elementBySelector(page, selector, timeout = 0) {
  if (timeout > 0) await checkSelector(page, selector);
  try {
    const handle = timeout > 0 ? await page.waitForSelector(selector, { timeout }) : await page.$(selector);
    if (handle) return handle;
  } catch (err) {
    if (isSelectorError(err)) throw invalidSelector(selector);
    if (err?.name !== "TimeoutError") throw err;
    throw new Fail(TIMEOUT, "TIMEOUT", `no element matched ${JSON.stringify(selector)} within ${timeout} ms`);
  }
  throw new Fail(ELEMENT_NOT_FOUND, "ELEMENT_NOT_FOUND", `no element matches selector ${JSON.stringify(selector)}`);
}

// The element named by `selector` or `ref` (exactly one of them).
export async function elementOf(tab, args, timeout = 0) {
  const selector = str(args, "selector");
  const ref = str(args, "ref");
  if ((selector === "") === (ref === "")) throw bad("exactly one of selector or ref is required");
  return selector ? elementBySelector(tab.page, selector, timeout) : elementForRef(tab, ref);
}

// Races `promise` against a limit; past it, fails with TIMEOUT and `what`.
// With a tab, a script still running in it at the limit (the page's or the
// call's) is stopped, so the tab answers the next call.
export async function within(promise, ms, what, tab = null) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Fail(TIMEOUT, "TIMEOUT", `${what} did not finish within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, limit]);
  } catch (err) {
    if (tab && err instanceof Fail && err.code === "TIMEOUT") {
      await stopScripts(tab);
      err.message += "; the script running in the page was stopped";
    }
    throw err;
  } finally {
    clearTimeout(timer);
  }
}

// The tab's document title; a page whose script is stuck (which would hold
// up reading it from the page) gets it stopped after a second.
export async function titleOf(tab) {
  const read = tab.page.title();
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve(null), 1000)));
  try {
    const title = await Promise.race([read, late]);
    if (title !== null) return title;
    read.catch(() => {});
    await stopScripts(tab);
    return await Promise.race([read, new Promise((resolve) => setTimeout(() => resolve(""), 1000))]);
  } catch {
    return "";
  } finally {
    clearTimeout(timer);
  }
}

// Stops whatever JavaScript the tab runs now (a page stuck in a loop).
export async function stopScripts(tab) {
  await tab.cdp?.send("Runtime.terminateExecution").catch(() => {});
}
