// Headless Chromium and the emulator's stores. The browser starts on the
// first store that opens, with its own temporary profile; each open store is
// a browser context of its own (cookies and storage apart) whose pages are
// the store's tabs. When Chromium goes away every store reads as closed and
// the next open starts a new browser.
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
  constructor({ chromium, workDir, shopUrl, log }) {
    this.chromium = chromium;
    this.workDir = workDir;
    this.shopUrl = shopUrl;
    this.log = log;
    this.browser = null;
    this.launching = null;
    this.generation = 0; // bumped whenever a browser goes away
    this.stores = SEED_STORES.map((s) => ({ ...s, ctx: null, tabs: [], defaultTarget: "", tracking: new Map() }));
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
    let browser;
    try {
      browser = await puppeteer.launch({
        executablePath: this.chromium,
        headless: true,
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
    this.browser = browser;
    return browser;
  }

  forget(s) {
    s.ctx = null;
    s.tabs = [];
    s.defaultTarget = "";
    s.tracking = new Map();
    s.front = "";
  }

  async open(s, { launchUrl, windowRatio }) {
    const browser = await this.ensureBrowser();
    const ctx = await browser.createBrowserContext();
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
    }
    return tab;
  }

  async close(s) {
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
    const cdp = await page.createCDPSession();
    const { targetInfo } = await cdp.send("Target.getTargetInfo");
    await cdp.detach().catch(() => {});
    const tab = { targetId: targetInfo.targetId, page, crashed: false, refs: new Map(), nextRef: 1, clickSeen: null, onCrash: null };
    page.on("error", () => {
      tab.crashed = true;
      tab.refs.clear();
      tab.onCrash?.();
      this.log(`tab ${tab.targetId} of ${s.id} crashed`);
    });
    page.on("framenavigated", (f) => {
      if (f === page.mainFrame()) tab.refs.clear();
    });
    page.on("close", () => {
      s.tabs = s.tabs.filter((t) => t !== tab);
      if (s.defaultTarget === tab.targetId) s.defaultTarget = s.tabs[0]?.targetId ?? "";
    });
    // Clicks report their DOM event here (see click.mjs).
    await page.exposeFunction("__plovexClickSeen", (json) => {
      try {
        tab.clickSeen?.(JSON.parse(json));
      } catch {
        // a page calling the binding with something else is ignored
      }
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

  async shutdown() {
    const b = this.browser;
    this.browser = null;
    if (b) await b.close().catch(() => {});
  }
}
