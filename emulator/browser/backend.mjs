// The emulator's real-browser backend. plovex-emulator starts it with
// `--bridge --browser chromium`, checks each bridge call's key itself and
// forwards the call here; this program carries it out in headless Chromium
// and answers in the bridge's shape. It also serves the demo shop.
//
//   node backend.mjs --chromium /usr/bin/chromium
//
// Prints "backend http://127.0.0.1:PORT" and "shop http://127.0.0.1:PORT"
// when ready. Ends (closing Chromium) when its standard input closes, which
// happens when the emulator ends in any way, or on SIGTERM.
//   GET  /tools   {"ret":0,"data":[tool…]}
//   POST /invoke  {"tool":…, "args":…} → the bridge's answer
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const chromium = option("--chromium", "/usr/bin/chromium");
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
  };
} catch (err) {
  console.error(`cannot load the browser library (run npm install in ${path.dirname(new URL(import.meta.url).pathname)}): ${err.message}`);
  process.exit(3);
}
const { startShop, Stores, Dispatcher, toolList } = modules;

const workDir = fs.mkdtempSync(path.join(os.tmpdir(), "plovex-browser-"));
const env = {
  downloadDir: path.join(workDir, "downloads"),
  screenshotDir: path.join(workDir, "screenshots"),
  lines: [],
  log(line) {
    env.lines.push(`${new Date().toISOString()} ${line}`);
    if (env.lines.length > 500) env.lines.splice(0, env.lines.length - 500);
  },
  logLines: () => env.lines.slice(-200),
};
fs.mkdirSync(env.downloadDir);
fs.mkdirSync(env.screenshotDir);

const shop = await startShop();
const stores = new Stores({ chromium, workDir, shopUrl: shop.url, log: env.log });
const dispatcher = new Dispatcher(stores, env);

function readJson(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      try {
        resolve(JSON.parse(Buffer.concat(chunks).toString("utf8")));
      } catch {
        resolve(undefined);
      }
    });
  });
}

const control = http.createServer(async (req, res) => {
  const answer = (body) => {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify(body));
  };
  if (req.method === "GET" && req.url === "/tools") return answer({ ret: 0, data: toolList() });
  if (req.method === "POST" && req.url === "/invoke") {
    const body = await readJson(req);
    if (!body || typeof body !== "object" || typeof body.tool !== "string") {
      return answer({ ret: 7, error: { code: "INVALID_REQUEST", message: "the body must be {\"tool\": name, \"args\": object}" } });
    }
    return answer(await dispatcher.invoke(body.tool, body.args));
  }
  res.writeHead(404);
  res.end();
});
control.keepAliveTimeout = 60000;
await new Promise((resolve) => control.listen(0, "127.0.0.1", resolve));

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await stores.shutdown();
  control.close();
  shop.server.close();
  fs.rmSync(workDir, { recursive: true, force: true, maxRetries: 3 });
  process.exit(0);
}
process.stdin.on("end", stop);
process.stdin.on("error", stop);
process.stdin.resume();
process.on("SIGTERM", stop);
process.on("SIGINT", stop);

process.stdout.write(`backend http://127.0.0.1:${control.address().port}\nshop ${shop.url}\n`);
