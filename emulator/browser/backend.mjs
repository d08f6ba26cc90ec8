// The emulator's real-browser backend. plovex-emulator starts it with
// `--bridge --browser chromium`, checks each bridge call's key itself and
// forwards the call here; this program carries it out in headless Chromium
// and answers in the bridge's shape. It also serves the demo shop.
//
//   node backend.mjs --chromium /usr/bin/chromium [--shop-port N]
//
// Only the emulator talks to it, over its standard input and output: no
// port of its own is opened (the shop serves web pages only) and Chromium
// is driven over a pipe. The first output line is "shop http://127.0.0.1:PORT";
// then each input line "ID\tOP\tBODY" gets one output line "ID\tANSWER":
//   tools                            → {"ret":0,"data":[tool…]}
//   invoke {"tool":…, "args":…}      → the bridge's answer
// Ends (closing Chromium) when its standard input closes, which happens when
// the emulator ends in any way, or on SIGTERM.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

// Standard output carries answers only.
console.log = console.error;
console.info = console.error;

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const chromium = option("--chromium", "/usr/bin/chromium");
const shopPort = Number(option("--shop-port", "0")) || 0;
if (!fs.existsSync(chromium)) {
  console.error(`chromium not found at ${chromium} (Debian: apt-get install chromium)`);
  process.exit(3);
}
let modules;
try {
  modules = {
    ...(await import("./shop.mjs")),
    ...(await import("./stores.mjs")),
    ...(await import("./tools.mjs")),
    ...(await import("./logbook.mjs")),
  };
} catch (err) {
  console.error(`cannot load the browser library (run npm install in ${path.dirname(new URL(import.meta.url).pathname)}): ${err.message}`);
  process.exit(3);
}
const { startShop, Stores, Dispatcher, toolList, Logbook } = modules;

const workDir = fs.mkdtempSync(path.join(os.tmpdir(), "plovex-browser-"));
const logbook = new Logbook(500);
const env = {
  workDir,
  downloadDir: path.join(workDir, "downloads"),
  screenshotDir: path.join(workDir, "screenshots"),
  log: (line) => logbook.add(line),
  logLines: () => logbook.lines(200),
};
fs.mkdirSync(env.downloadDir);
fs.mkdirSync(env.screenshotDir);

const shop = await startShop(shopPort);
const stores = new Stores({ chromium, workDir, downloadDir: env.downloadDir, shopUrl: shop.url, log: env.log });
const dispatcher = new Dispatcher(stores, env);

function write(id, answer) {
  let text;
  try {
    text = JSON.stringify(answer);
  } catch (err) {
    text = JSON.stringify({ ret: 1, error: { code: "BROWSER_ERROR", message: `the answer cannot be sent: ${err.message}` } });
  }
  process.stdout.write(`${id}\t${text}\n`);
}

async function handle(line) {
  const first = line.indexOf("\t");
  const second = line.indexOf("\t", first + 1);
  if (first < 0 || second < 0) return;
  const id = line.slice(0, first);
  const op = line.slice(first + 1, second);
  if (op === "tools") return write(id, { ret: 0, data: toolList() });
  let body;
  try {
    body = JSON.parse(line.slice(second + 1));
  } catch {
    body = undefined;
  }
  if (!body || typeof body !== "object" || typeof body.tool !== "string") {
    return write(id, { ret: 7, error: { code: "INVALID_REQUEST", message: "the body must be {\"tool\": name, \"args\": object}" } });
  }
  write(id, await dispatcher.invoke(body.tool, body.args));
}

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await stores.shutdown();
  shop.server.close();
  fs.rmSync(workDir, { recursive: true, force: true, maxRetries: 3 });
  process.exit(0);
}
const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on("line", (line) => {
  handle(line).catch((err) => console.error(`call failed: ${err?.stack ?? err}`));
});
input.on("close", stop);
process.stdin.on("error", stop);
process.stdout.on("error", stop);
process.on("SIGTERM", stop);
process.on("SIGINT", stop);

process.stdout.write(`shop ${shop.url}\n`);
