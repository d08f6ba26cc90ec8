// Page tools that act: click (with the report of what really happened),
// typing, scrolling and file upload.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { bool, elementBySelector, elementOf, int, oneOf, str, timeoutOf } from "./args.mjs";
import { watchEffects } from "./effects.mjs";
import { CONFIRMATION_REQUIRED, ELEMENT_NOT_FOUND, FILE_NOT_FOUND, Fail, INVALID_ARGS, TIMEOUT } from "./stores.mjs";

// The DOM click event a click caused, observed from puppeteer's isolated
// world of the element's frame and reported over a DevTools binding that
// exists only in that world: the page's own scripts can neither see nor
// forge the receipt, and it arrives even when the click navigates away at
// once. Only a trusted event counts as the click sent (a page's synthetic
// clicks do not); shadow DOM is seen through the composed path.
const RECEIPT = "__plovexClickReceipt";
const RECEIPT_WAIT_MS = 300;
const UTILITY_WORLD = `__puppeteer_utility_world__${JSON.parse(fs.readFileSync(new URL("./node_modules/puppeteer-core/package.json", import.meta.url))).version}`;

async function receiptsOf(client) {
  if (!client.plovexReceipts) {
    client.plovexReceipts = new Map();
    client.on("Runtime.bindingCalled", (e) => {
      if (e.name !== RECEIPT) return;
      try {
        const r = JSON.parse(e.payload);
        client.plovexReceipts.get(r.token)?.(r);
      } catch {
        // not ours
      }
    });
    await client.send("Runtime.addBinding", { name: RECEIPT, executionContextName: UTILITY_WORLD });
  }
  return client.plovexReceipts;
}

async function armReceipt(handle) {
  const frame = handle.frame;
  const receipts = await receiptsOf(frame.client);
  const token = crypto.randomBytes(8).toString("hex");
  let trusted;
  const seen = new Promise((resolve) => (trusted = resolve));
  let untrusted = false;
  receipts.set(token, (r) => (r.untrusted ? (untrusted = true) : trusted(r)));
  const el = await frame.isolatedRealm().adoptHandle(handle);
  const armed = await el
    .evaluate(
      (target, token, binding) => {
        if (typeof globalThis[binding] !== "function") return false;
        const send = (r) => globalThis[binding](JSON.stringify({ token, ...r }));
        const on = (e) => {
          if (!e.isTrusted) return send({ untrusted: true });
          window.removeEventListener("click", on, true);
          send({ isTrusted: true, targetMatched: e.composedPath().includes(target) });
        };
        window.addEventListener("click", on, true);
        globalThis.__plovexReceiptOff = () => window.removeEventListener("click", on, true);
        return true;
      },
      token,
      RECEIPT,
    )
    .catch(() => false);
  await el.dispose().catch(() => {});
  return {
    // The receipt of the click just sent.
    async read() {
      let timer;
      const r = armed ? await Promise.race([seen, new Promise((resolve) => (timer = setTimeout(resolve, RECEIPT_WAIT_MS)))]) : null;
      clearTimeout(timer);
      receipts.delete(token);
      await frame.isolatedRealm().evaluate(() => globalThis.__plovexReceiptOff?.()).catch(() => {});
      if (!armed) return { status: "unknown", isTrusted: false, targetMatched: false };
      if (r) return { status: r.targetMatched ? "confirmed" : "rejected", isTrusted: true, targetMatched: r.targetMatched };
      if (untrusted) return { status: "rejected", isTrusted: false, targetMatched: false };
      return { status: "not_observed", isTrusted: false, targetMatched: false };
    },
  };
}

// A link that downloads instead of navigating (`<a download>`).
const isDownloadLink = (h) => h.evaluate((el) => Boolean(el.closest?.("a[download]"))).catch(() => false);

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
  const receipt = await armReceipt(handle);
  const effects = watchEffects(stores, store, tab, { expectDownload: await isDownloadLink(handle) });
  try {
    try {
      await handle.click();
    } catch (err) {
      await receipt.read();
      throw new Fail(ELEMENT_NOT_FOUND, "ELEMENT_NOT_CLICKABLE", `the element cannot be clicked: ${err.message}`, failed);
    }
    // The trusted click event is dispatched before the input command returns.
    const event = await receipt.read();
    const report = { click: { dispatch: "succeeded", event } };
    const outcome = await effects.settle(waitNav, limit);
    report.effect = outcome.effect;
    if (outcome.navigation) report.navigation = outcome.navigation;
    else if (waitNav) report.navigation = { status: "timeout", url: page.url() };
    if (outcome.newTab) report.newTab = outcome.newTab;
    if (outcome.download) report.download = outcome.download;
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
  }
}

export async function inputText(stores, args) {
  const { store, tab, page } = await stores.target(args);
  const selector = str(args, "selector", { required: true });
  const text = typeof args.text === "string" ? args.text : str(args, "text", { required: true });
  const limit = timeoutOf(args, 10000);
  const handle = await elementBySelector(page, selector, int(args, "timeoutMs") > 0 ? limit : 0);
  const kind = await handle.evaluate((el) => {
    if (el.isContentEditable) return "typed";
    const tag = el.tagName.toLowerCase();
    if (el.disabled || el.readOnly) return "locked";
    if (tag === "textarea") return "typed";
    if (tag === "select") return "select";
    if (tag !== "input") return "other";
    const type = (el.getAttribute("type") ?? "").toLowerCase();
    if (["text", "search", "email", "password", "tel", "url", "number", ""].includes(type)) return "typed";
    if (["date", "time", "datetime-local", "month", "week", "color", "range"].includes(type)) return "value";
    if (["checkbox", "radio"].includes(type)) return "check";
    return "other";
  });
  if (kind === "other" || kind === "locked") {
    throw new Fail(INVALID_ARGS, "NOT_EDITABLE", `${JSON.stringify(selector)} is not a field that takes text${kind === "locked" ? " (it is disabled or read-only)" : ""}`);
  }
  if (kind === "typed") {
    await handle.focus();
    if (bool(args, "clear")) {
      // As a user clears a field: select everything, then delete it.
      await handle.evaluate((el) => (el.isContentEditable ? document.execCommand("selectAll") : el.select?.()));
      await page.keyboard.press("Backspace");
    } else {
      await handle.evaluate((el) => {
        if (!el.isContentEditable && typeof el.value === "string" && el.setSelectionRange) {
          try {
            el.setSelectionRange(el.value.length, el.value.length);
          } catch {
            // number fields have no selection; typing still appends
          }
        }
      });
    }
    await page.keyboard.type(text);
  } else {
    // Chosen, not typed: an option of a select (by value or by its text), a
    // date, time, colour or range value in the field's own format, a box
    // checked or not ("true"/"false"); the page sees input and change events.
    const problem = await handle.evaluate((el, kind, text) => {
      const fire = () => {
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new Event("change", { bubbles: true }));
      };
      if (kind === "check") {
        const want = !["false", "0", "off", "no", "unchecked", ""].includes(text.trim().toLowerCase());
        if (el.checked !== want) el.click();
        return el.checked === want ? "" : `the box stayed ${el.checked ? "checked" : "unchecked"}`;
      }
      if (kind === "select") {
        const opt = [...el.options].find((o) => o.value === text) ?? [...el.options].find((o) => o.label.trim() === text.trim() || o.text.trim() === text.trim());
        if (!opt) return `no option has the value or text ${JSON.stringify(text)} (options: ${[...el.options].map((o) => JSON.stringify(o.text.trim())).join(", ")})`;
        if (opt.disabled) return `the option ${JSON.stringify(opt.text.trim())} is disabled`;
        opt.selected = true;
        fire();
        return "";
      }
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      setter.call(el, text);
      if (el.value !== text && !(el.type === "color" && el.value === text.toLowerCase())) {
        const formats = { date: "YYYY-MM-DD", time: "HH:MM", "datetime-local": "YYYY-MM-DDTHH:MM", month: "YYYY-MM", week: "YYYY-Www", color: "#rrggbb", range: "a number in its range" };
        return `${JSON.stringify(text)} is not a value a ${el.type} field takes (${formats[el.type]})`;
      }
      fire();
      return "";
    }, kind, text);
    if (problem) throw new Fail(INVALID_ARGS, "INVALID_VALUE", problem);
  }
  const submit = bool(args, "submit");
  const out = { targetId: tab.targetId, selector, typed: [...text].length, cleared: bool(args, "clear"), submitted: submit };
  if (submit) {
    const effects = watchEffects(stores, store, tab);
    try {
      await page.keyboard.press("Enter");
      const outcome = await effects.settle(false, limit);
      out.effect = outcome.effect;
      if (outcome.navigation) out.navigation = outcome.navigation;
    } finally {
      effects.stop();
    }
  } else {
    out.value = await handle.evaluate((el) =>
      el.isContentEditable ? el.textContent : el.type === "password" ? "" : el.type === "checkbox" || el.type === "radio" ? el.checked : el.value);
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

// Files from outside the download directory go into a page only with the
// confirmation token that a first call without one answers (in its message
// and its data). The token is bound to the store and the exact files and
// lasts ten minutes; only this backend run can make one.
const TOKEN_KEY = crypto.randomBytes(32);
const TOKEN_TTL_MS = 10 * 60 * 1000;

const tokenMac = (storeId, files, expiry) =>
  crypto.createHmac("sha256", TOKEN_KEY).update([storeId, String(expiry), ...files].join("\0")).digest("hex");

function confirmUpload(args, files, downloadDir) {
  const home = fs.realpathSync(downloadDir) + path.sep;
  const real = files.map((f) => fs.realpathSync(f));
  const outside = real.filter((f) => !f.startsWith(home));
  if (outside.length === 0) return;
  const storeId = str(args, "storeId");
  const token = str(args, "confirmationToken");
  if (token) {
    const [expiry, mac] = token.split(".");
    const want = tokenMac(storeId, real, expiry);
    if (Number(expiry) > Date.now() && mac?.length === want.length && crypto.timingSafeEqual(Buffer.from(mac), Buffer.from(want))) return;
    throw new Fail(CONFIRMATION_REQUIRED, "CONFIRMATION_INVALID", "the confirmation token does not match these files or has expired; call again without it for a new one");
  }
  const expiry = Date.now() + TOKEN_TTL_MS;
  const fresh = `${expiry}.${tokenMac(storeId, real, expiry)}`;
  throw new Fail(
    CONFIRMATION_REQUIRED,
    "CONFIRMATION_REQUIRED",
    `uploading files from outside the download directory needs confirmation (${outside.join(", ")}): call again with confirmationToken ${fresh}`,
    { confirmationToken: fresh, paths: outside },
  );
}

const isFileInput = (h) => h.evaluate((el) => el.tagName === "INPUT" && el.type === "file");

export async function uploadFiles(stores, args) {
  const { tab, page } = await stores.target(args);
  const files = sourceFiles(args);
  confirmUpload(args, files, stores.downloadDir);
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
