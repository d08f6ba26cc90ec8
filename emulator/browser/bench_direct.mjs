// The anchor of the real-browser benchmark: the Chromium work the bridge does
// for `page snapshot`, `page screenshot` and `page click`, made straight from
// puppeteer-core in one warm process (the same outline code on a bare tab,
// a plain page.screenshot, a plain ElementHandle.click), against the same
// shop pages in a Chromium started over a pipe with the backend's flags.
//
//   node bench_direct.mjs <list page URL> <click page URL> <click selector> <runs> <screenshot file>
// Prints "snapshot_ms M", "screenshot_ms M" and "click_ms M" (medians).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";
import { takeSnapshot } from "./snapshot.mjs";

const [url, clickUrl, clickSelector, runsText, shotFile] = process.argv.slice(2);
const runs = Number(runsText) || 15;
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "plovex-bench-chromium-"));
const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--disable-quic"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, pipe: true, userDataDir: profile, args,
  defaultViewport: { width: 1280, height: 800 } });
try {
  const ctx = await browser.createBrowserContext();
  const page = await ctx.newPage();
  await page.goto(url, { waitUntil: "load" });
  const median = async (fn) => {
    const times = [];
    for (let i = 0; i < runs; i++) {
      const start = process.hrtime.bigint();
      await fn();
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length / 2)];
  };
  const tab = { page, targetId: "bench", refs: new Map(), holders: [], nextRef: 1, cdp: null };
  const snapshot = await median(() => takeSnapshot(tab, 0));
  const screenshot = await median(async () => fs.writeFileSync(shotFile, await page.screenshot({ type: "png" })));
  await page.goto(clickUrl, { waitUntil: "load" });
  const click = await median(async () => (await page.$(clickSelector)).click());
  console.log(`snapshot_ms ${snapshot.toFixed(1)}`);
  console.log(`screenshot_ms ${screenshot.toFixed(1)}`);
  console.log(`click_ms ${click.toFixed(1)}`);
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
