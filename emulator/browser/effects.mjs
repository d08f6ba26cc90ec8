// What an action (a click, Enter in a form) did to its tab: a navigation of
// the main frame, a tab it opened, a download, or nothing. The watch settles
// on what actually happens instead of a fixed wait: the page's own DevTools
// events say at once whether a navigation or a new window was requested, and
// one rendering step of the page (capped) tells that nothing was.
import fs from "node:fs";
import path from "node:path";

const QUIET_CAP_MS = 100;

const timer = (ms, value) => new Promise((resolve) => setTimeout(() => resolve(value), ms));

// Resolves once the page has run its pending tasks and one animation frame
// (at most QUIET_CAP_MS), or at once when its document goes away.
function quiet(tab) {
  // The page's own timers may be replaced by its scripts: the cap holds here too.
  const asked = tab.cdp
    .send("Runtime.evaluate", {
      expression: `new Promise((r) => { const t = setTimeout(r, ${QUIET_CAP_MS}); requestAnimationFrame(() => setTimeout(() => { clearTimeout(t); r(); }, 0)); })`,
      awaitPromise: true,
    })
    .then(() => "none", () => "none");
  return Promise.race([asked, timer(QUIET_CAP_MS + 50, "none")]);
}

// A plain file name for a download's suggested name.
function plainName(name) {
  const base = path.basename(String(name ?? "").replace(/\\/g, "/")).replace(/[\x00-\x1f\x7f]/g, "_");
  return base === "" || base === "." || base === ".." ? "download" : base;
}

// Moves a finished download from its temporary name to its own name in the
// download folder, never over an existing file ("name (2).ext" instead).
function keepDownload(dir, d) {
  const src = path.join(dir, ".incoming", d.guid);
  const name = plainName(d.suggestedFilename);
  const ext = path.extname(name);
  const stem = name.slice(0, name.length - ext.length);
  for (let n = 1; n < 1000; n++) {
    const file = path.join(dir, n === 1 ? name : `${stem} (${n})${ext}`);
    try {
      fs.linkSync(src, file);
      fs.rmSync(src, { force: true });
      return { filename: path.basename(file), path: file, bytes: fs.statSync(file).size, url: d.url };
    } catch (err) {
      if (err.code !== "EEXIST") throw err;
    }
  }
  return { filename: d.guid, path: src, bytes: fs.statSync(src).size, url: d.url };
}

// Watches `tab` of `store` from now on; stop() ends the watch.
export function watchEffects(stores, store, tab, { expectDownload = false } = {}) {
  const page = tab.page;
  const abort = new AbortController();
  let signal;
  const started = new Promise((resolve) => (signal = resolve));
  let newTarget = null;
  let opening = false;
  let download = null;
  let downloadBegan;
  const downloadBegun = new Promise((resolve) => (downloadBegan = resolve));
  const onRequested = (e) => {
    if (e.frameId === tab.targetId) signal("navigation");
  };
  const onWindowOpen = () => {
    opening = true;
  };
  const onTarget = (t) => {
    if (t.type() === "page" && t.opener() === page.target()) {
      newTarget = t;
      signal("new_tab");
    }
  };
  const frameIds = () => new Set(page.frames().map((f) => f._id));
  const onDownload = (guid) => {
    const d = stores.downloads.get(guid);
    if (d && frameIds().has(d.frameId)) {
      download = d;
      signal("download");
      downloadBegan();
    }
  };
  tab.cdp.on("Page.frameRequestedNavigation", onRequested);
  tab.cdp.on("Page.windowOpen", onWindowOpen);
  store.ctx.on("targetcreated", onTarget);
  stores.downloadListeners.add(onDownload);
  const navDone = page
    .waitForNavigation({ waitUntil: "domcontentloaded", timeout: 0, signal: abort.signal })
    .then(() => ({ ok: true }), (error) => ({ ok: false, error }));

  // Waits for a finished download (at most `limit`) and keeps it.
  const finish = async (limit) => {
    const deadline = Date.now() + limit;
    while (download.state === "inProgress" && Date.now() < deadline) {
      await new Promise((resolve) => {
        const l = (guid) => guid === download.guid && download.state !== "inProgress" && resolve();
        stores.downloadListeners.add(l);
        setTimeout(() => {
          stores.downloadListeners.delete(l);
          resolve();
        }, Math.max(0, deadline - Date.now()));
      });
    }
    if (download.state !== "completed") return { filename: plainName(download.suggestedFilename), state: download.state === "inProgress" ? "timeout" : download.state };
    return { ...keepDownload(stores.downloadDir, download), state: "completed" };
  };

  return {
    // What the action did: {effect, navigation, newTab?, download?}. With
    // `wait` the watch waits up to `limit` for an effect to begin; without,
    // only until the page is quiet.
    async settle(wait, limit) {
      const until = wait || expectDownload ? timer(limit, "none") : quiet(tab).then(() => (opening ? timer(limit, "none") : "none"));
      let effect = await Promise.race([started, until]);
      if (effect === "navigation") {
        const r = await Promise.race([navDone, downloadBegun.then(() => ({ download: true })), timer(limit, { timeout: true })]);
        if (download) effect = "download";
        else {
          const status = r.timeout ? "timeout" : r.ok ? "observed" : "failed";
          return { effect, navigation: { status, url: page.url() } };
        }
      }
      if (effect === "download") {
        return { effect, navigation: { status: "observed", url: page.url() }, download: await finish(limit) };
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
      return { effect: "none", navigation: null };
    },
    stop() {
      tab.cdp.off("Page.frameRequestedNavigation", onRequested);
      tab.cdp.off("Page.windowOpen", onWindowOpen);
      store.ctx.off("targetcreated", onTarget);
      stores.downloadListeners.delete(onDownload);
      abort.abort();
    },
  };
}
