// Headless Chromium and the emulator's stores. The browser starts on the
// first store that opens, with its own temporary profile (its HOME and XDG
// folders inside it too, so nothing lands in the user's real home), driven
// over a pipe: no DevTools port is opened, and Chromium ends when this
// process does. Each open store is one browser context (cookies and storage
// apart) whose pages are the store's tabs; its downloads go to the
// backend's download folder. When Chromium goes away every store reads as
// closed and the next open starts a new browser.
import fs from "node:fs";
import path from "node:path";
import puppeteer from "puppeteer-core";

// A failure the bridge reports: `ret`, `error.code`, `error.message`, and
// the `data` the answer still carries (a click report, steps run so far).
export class Fail extends Error {
  constructor(ret, code, message, data = undefined) {
    super(message);
    this.ret = ret;
    this.code = code;
    this.data = data;
  }
}

export const STORE_NOT_OPEN = 2;
export const STORE_NOT_FOUND = 3;
export const TARGET_NOT_FOUND = 4;
export const TIMEOUT = 5;
export const ELEMENT_NOT_FOUND = 6;
export const INVALID_ARGS = 7;
export const SCRIPT_ERROR = 8;
export const NAVIGATION_FAILED = 9;
export const BROWSER_CLOSED = 10;
export const TARGET_CRASHED = 11;
export const REF_NOT_FOUND = 12;
export const FILE_NOT_FOUND = 13;
export const STEP_FAILED = 14;
export const INVALID_SELECTOR = 15;
export const BROWSER_START_FAILED = 16;
export const UNSUPPORTED_URL = 17;
export const CONFIRMATION_REQUIRED = 18;

// How each kind of JavaScript dialog is answered: alerts and beforeunload are
// accepted (the page goes on, the navigation happens), confirm and prompt are
// dismissed (nothing is agreed to on the user's behalf). The call during
// which a dialog appeared lists it in its answer.
export const DIALOG_RULE = { alert: "accepted", beforeunload: "accepted", confirm: "dismissed", prompt: "dismissed" };
const MAX_DIALOGS = 50;

const SEED_STORES = [
  { id: "s-1001", name: "Acme 旗舰店", platform: "amazon" },
  { id: "s-1002", name: "Bolt 专营店", platform: "shopee" },
  { id: "s-1003", name: "Cedar 海外店", platform: "tiktok" },
];
const DEFAULT_VIEWPORT = { width: 1280, height: 800 };

// Flags that keep Chromium off the network and out of first-run work; the
// sandbox is left on unless this process runs as root, where it cannot start.
function chromiumArgs() {
  const args = [
    "--disable-gpu",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-quic",
    "--disable-default-apps",
    "--disable-extensions",
    "--metrics-recording-only",
    "--password-store=basic",
  ];
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  return args;
}

// "16:9" or "1280x720" → a viewport 1280 wide; anything else → the default.
function viewportFor(ratio) {
  const m = /^\s*(\d{1,5})\s*[:x]\s*(\d{1,5})\s*$/.exec(ratio ?? "");
  if (!m || +m[1] === 0 || +m[2] === 0) return { ...DEFAULT_VIEWPORT };
  const [w, h] = [+m[1], +m[2]];
  if (w >= 320 && h >= 240 && w <= 4096 && h <= 4096) return { width: w, height: h };
  return { width: 1280, height: Math.max(240, Math.min(4096, Math.round((1280 * h) / w))) };
}

export class Stores {
  constructor({ chromium, workDir, downloadDir, shopUrl, log }) {
    this.chromium = chromium;
    this.workDir = workDir;
    this.downloadDir = downloadDir;
    this.dialogSeq = 0;
    this.shopUrl = shopUrl;
    this.log = log;
    this.browser = null;
    this.launching = null;
    this.generation = 0; // bumped whenever a browser goes away
    this.stores = SEED_STORES.map((s) => ({ ...s, ctx: null, tabs: [], defaultTarget: "", tracking: new Map(), dialogs: [], opening: null }));
    this.downloads = new Map(); // guid → {frameId, url, suggestedFilename, state, receivedBytes}
    fs.mkdirSync(path.join(downloadDir, ".incoming"), { recursive: true, mode: 0o700 });
    this.downloadListeners = new Set();
  }

  find(id) {
    return this.stores.find((s) => s.id === id);
  }

  // The open store `id`, or the failure to report.
  openStore(id) {
    if (typeof id !== "string" || id === "") throw new Fail(INVALID_ARGS, "INVALID_ARGS", "storeId is required");
    const s = this.find(id);
    if (!s) throw new Fail(STORE_NOT_FOUND, "STORE_NOT_FOUND", `store not found: ${id}`);
    if (!s.ctx) throw new Fail(STORE_NOT_OPEN, "STORE_NOT_OPEN", `store ${id} is not open (store open --id ${id})`);
    return s;
  }

  // The running browser, started when there is none.
  async ensureBrowser() {
    if (this.browser?.connected) return this.browser;
    if (!this.launching) {
      this.launching = this.launch().finally(() => {
        this.launching = null;
      });
    }
    return this.launching;
  }

  async launch() {
    const profile = fs.mkdtempSync(path.join(this.workDir, "chromium-profile-"));
    const home = path.join(profile, "home");
    const xdg = { XDG_CONFIG_HOME: ".config", XDG_CACHE_HOME: ".cache", XDG_DATA_HOME: ".local/share", XDG_STATE_HOME: ".local/state" };
    const env = { ...process.env, HOME: home };
    for (const [k, v] of Object.entries(xdg)) env[k] = path.join(home, v);
    for (const dir of [home, ...Object.values(xdg).map((v) => path.join(home, v))]) fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    let browser;
    try {
      browser = await puppeteer.launch({
        executablePath: this.chromium,
        headless: true,
        pipe: true,
        env,
        userDataDir: profile,
        args: chromiumArgs(),
        defaultViewport: DEFAULT_VIEWPORT,
        protocolTimeout: 30000,
        handleSIGINT: false,
        handleSIGTERM: false,
        handleSIGHUP: false,
        timeout: 30000,
      });
    } catch (err) {
      fs.rmSync(profile, { recursive: true, force: true });
      throw new Fail(BROWSER_START_FAILED, "BROWSER_START_FAILED", `chromium did not start: ${err.message}`);
    }
    const version = await browser.version();
    const pid = browser.process()?.pid ?? 0;
    this.log(`chromium started (${version}, pid ${pid})`);
    browser.on("disconnected", () => {
      this.log(`chromium (pid ${pid}) went away; every store is closed`);
      if (this.browser === browser) this.browser = null;
      this.generation++;
      for (const s of this.stores) this.forget(s);
      fs.rm(profile, { recursive: true, force: true, maxRetries: 3 }, () => {});
    });
    browser.info = { version, pid };
    browser.cdp = await browser.target().createCDPSession();
    browser.cdp.on("Browser.downloadWillBegin", (e) => {
      this.downloads.set(e.guid, { ...e, state: "inProgress", receivedBytes: 0 });
      for (const l of this.downloadListeners) l(e.guid);
    });
    browser.cdp.on("Browser.downloadProgress", (e) => {
      const d = this.downloads.get(e.guid);
      if (!d) return;
      d.state = e.state;
      d.receivedBytes = e.receivedBytes;
      if (e.state !== "inProgress") for (const l of this.downloadListeners) l(e.guid);
    });
    this.browser = browser;
    return browser;
  }

  forget(s) {
    s.ctx = null;
    s.tabs = [];
    s.defaultTarget = "";
    s.tracking = new Map();
    s.front = "";
    s.dialogs = [];
  }

  // Opens the store once: parallel opens of one store share the first one's
  // browser context.
  open(s, options) {
    if (s.ctx) return Promise.resolve(null);
    if (!s.opening) {
      s.opening = this.openNow(s, options).finally(() => {
        s.opening = null;
      });
    }
    return s.opening;
  }

  async openNow(s, { launchUrl, windowRatio }) {
    const browser = await this.ensureBrowser();
    const ctx = await browser.createBrowserContext();
    await browser.cdp.send("Browser.setDownloadBehavior", {
      behavior: "allowAndName",
      downloadPath: path.join(this.downloadDir, ".incoming"),
      browserContextId: ctx.id,
      eventsEnabled: true,
    });
    s.ctx = ctx;
    s.viewport = viewportFor(windowRatio);
    ctx.on("targetcreated", (t) => {
      if (t.type() === "page") this.track(s, t).catch((err) => this.log(`tab not tracked: ${err.message}`));
    });
    const page = await ctx.newPage();
    const tab = await this.track(s, page.target());
    s.defaultTarget = tab.targetId;
    const url = launchUrl || `${this.shopUrl}/`;
    try {
      await page.goto(url, { waitUntil: "load", timeout: 28000 });
    } catch (err) {
      this.log(`open_store ${s.id}: ${url}: ${err.message}`);
      return { tab, error: err };
    }
    return { tab };
  }

  async close(s) {
    if (s.opening) await s.opening.catch(() => {});
    const ctx = s.ctx;
    this.forget(s);
    if (ctx && this.browser?.connected) await ctx.close().catch(() => {});
  }

  // Follows one page target of the store as a tab (once per target).
  track(s, target) {
    if (!s.tracking.has(target)) s.tracking.set(target, this.makeTab(s, target));
    return s.tracking.get(target);
  }

  async makeTab(s, target) {
    const page = await target.page();
    const tab = { targetId: "", page, cdp: null, crashed: false, refs: new Map(), holders: [], nextRef: 1, onCrash: null, queue: Promise.resolve() };
    // First of all: a dialog left open freezes the tab.
    page.on("dialog", (d) => {
      const type = d.type();
      const action = DIALOG_RULE[type] ?? "dismissed";
      (action === "accepted" ? d.accept() : d.dismiss()).catch(() => {});
      s.dialogs.push({ seq: ++this.dialogSeq, targetId: tab.targetId, type, message: d.message(), action });
      if (s.dialogs.length > MAX_DIALOGS) s.dialogs.shift();
      this.log(`tab ${tab.targetId}: ${type} dialog ${action}`);
    });
    // The tab's own DevTools session: stopping runaway scripts, observing clicks.
    const cdp = await page.createCDPSession();
    const { targetInfo } = await cdp.send("Target.getTargetInfo");
    tab.targetId = targetInfo.targetId;
    tab.cdp = cdp;
    await cdp.send("Page.enable");
    const forgetRefs = () => {
      tab.refs.clear();
      for (const h of tab.holders.splice(0)) h.dispose().catch(() => {});
    };
    page.on("error", () => {
      tab.crashed = true;
      forgetRefs();
      tab.onCrash?.();
      this.log(`tab ${tab.targetId} of ${s.id} crashed`);
    });
    page.on("framenavigated", (f) => {
      if (f === page.mainFrame()) forgetRefs();
    });
    page.on("close", () => {
      s.tabs = s.tabs.filter((t) => t !== tab);
      if (s.defaultTarget === tab.targetId) s.defaultTarget = s.tabs[0]?.targetId ?? "";
    });
    await page.setViewport(s.viewport ?? DEFAULT_VIEWPORT);
    if (s.ctx && !page.isClosed()) {
      s.tabs.push(tab);
      s.front = tab.targetId; // a new tab opens in front
    }
    return tab;
  }

  // The store, tab and page a page tool acts on: `targetId` or the default
  // tab. A tab behind another one of its store (a tab it opened) is brought
  // to the front first: a hidden page runs no animation frames, and real
  // input (scrolling into view, clicking) waits for them.
  async target(args, { allowCrashed = false, front = true } = {}) {
    const s = this.openStore(args.storeId);
    const id = typeof args.targetId === "string" && args.targetId !== "" ? args.targetId : s.defaultTarget;
    const tab = s.tabs.find((t) => t.targetId === id);
    if (!tab) throw new Fail(TARGET_NOT_FOUND, "TARGET_NOT_FOUND", `target not found: ${id || "(no tab)"}`);
    if (tab.crashed && !allowCrashed) {
      throw new Fail(
        TARGET_CRASHED,
        "TARGET_CRASHED",
        `tab ${tab.targetId} crashed; visit a URL in it to load it again, or use another tab`,
      );
    }
    if (front && !tab.crashed && s.front !== tab.targetId) {
      await tab.page.bringToFront().catch(() => {});
      s.front = tab.targetId;
    }
    return { store: s, tab, page: tab.page };
  }

  // Dialogs of the store that appeared after `seq` (on tab `targetId`, or on
  // any of its tabs when none is given).
  dialogsSince(s, seq, targetId) {
    return s.dialogs
      .filter((d) => d.seq > seq && (!targetId || d.targetId === targetId))
      .map(({ type, message, action }) => ({ type, message, action }));
  }

  // Runs `fn` alone on the tab: calls on one tab never overlap.
  exclusive(tab, fn) {
    const run = tab.queue.then(fn, fn);
    tab.queue = run.catch(() => {});
    return run;
  }

  // The tab a call names (targetId or the default tab), without waiting; null
  // when there is none.
  tabOf(args) {
    const s = typeof args?.storeId === "string" ? this.find(args.storeId) : null;
    if (!s?.ctx) return null;
    const id = typeof args.targetId === "string" && args.targetId !== "" ? args.targetId : s.defaultTarget;
    return s.tabs.find((t) => t.targetId === id) ?? null;
  }

  async shutdown() {
    const b = this.browser;
    this.browser = null;
    if (b) await b.close().catch(() => {});
  }
}
