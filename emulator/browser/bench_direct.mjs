// The anchor of the real-browser benchmark: the same calls the bridge makes
// for `page snapshot` and `page screenshot`, straight over the DevTools
// protocol from puppeteer-core in one warm process, against the same shop
// page in a Chromium started with the backend's flags.
//
//   node bench_direct.mjs <page URL> <runs> <screenshot file>
// Prints "snapshot_ms M" and "screenshot_ms M" (medians).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const [url, runsText, shotFile] = process.argv.slice(2);
const runs = Number(runsText) || 15;
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "plovex-bench-chromium-"));
const args = ["--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
  "--disable-sync", "--disable-quic"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, userDataDir: profile, args,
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
  const snapshot = await median(() => page.accessibility.snapshot({ interestingOnly: false }));
  const screenshot = await median(async () => fs.writeFileSync(shotFile, await page.screenshot({ type: "png" })));
  console.log(`snapshot_ms ${snapshot.toFixed(1)}`);
  console.log(`screenshot_ms ${screenshot.toFixed(1)}`);
} finally {
  await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
