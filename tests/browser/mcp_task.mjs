// The shop task through `plovex-cli mcp`, driven by the official MCP client
// SDK the way an agent host does, against a real headless Chromium behind
// the emulator's bridge: open a store, search, read the results, click a
// product by its snapshot ref, sign in, upload a file, take a screenshot,
// run a script, close the store; and one failure as an agent sees it.
//
// Usage: node mcp_task.mjs <plovex-cli> <plovex-emulator>
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { startEmulator } from "../node-support/emulator.mjs";

const [cliPath, emulatorPath] = process.argv.slice(2);
if (!cliPath || !emulatorPath) {
  console.error("usage: node mcp_task.mjs <plovex-cli> <plovex-emulator>");
  process.exit(2);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "plovex-browser-mcp-"));
const configDir = path.join(work, "config");
let emulator = null;
process.on("exit", () => {
  emulator?.kill("SIGTERM");
  fs.rmSync(work, { recursive: true, force: true });
});

// The emulator with the real browser, and the addresses it prints.
const started = startEmulator(
  emulatorPath,
  ["--port", "0", "--bridge", "--bridge-port", "0", "--browser", "chromium", "--write-profile", configDir],
  { wanted: ["platform", "bridge", "shop"], timeoutMs: 60000 },
);
emulator = started.child;
const addr = await started.ready;
const transport = new StdioClientTransport({
  command: cliPath,
  args: ["mcp"],
  env: {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    HOME: work,
    PLOVEX_CLI_CONFIG_DIR: configDir,
    PLOVEX_CLI_NO_UPDATE_CHECK: "1",
    PLOVEX_CLI_TEST_ENV: JSON.stringify({ serverURL: addr.platform, openPlatformURL: addr.platform, bridgeURL: addr.bridge }),
  },
  stderr: "pipe",
});
const client = new Client({ name: "plovex-browser-check", version: "1.0.0" });
await client.connect(transport);

// One tool call; {text, isError}. The cap only keeps a hung call from
// holding the suite: each call is bounded by the program's own limits.
async function call(name, args = {}) {
  const res = await client.callTool({ name, arguments: args }, undefined, { timeout: 60000 });
  assert.equal(res.content.length, 1, `${name}: one content block`);
  return { text: res.content[0].text, isError: res.isError === true };
}
async function ok(name, args) {
  const r = await call(name, args);
  assert.equal(r.isError, false, `${name}: ${r.text}`);
  return r.text === "" ? null : JSON.parse(r.text);
}

const checks = [];
async function check(name, fn) {
  try {
    await fn();
    checks.push(true);
    console.log(`ok - ${name}`);
  } catch (err) {
    checks.push(false);
    console.log(`not ok - ${name}\n  ${String(err.stack ?? err).split("\n").join("\n  ")}`);
  }
}

const store = { "store-id": "s-1001" };
await check("open the store and search the shop", async () => {
  const opened = await ok("store_open", { id: "s-1001", url: `${addr.shop}/` });
  assert.equal(opened.status, "open");
  assert.equal(await ok("page_visit", { ...store, url: `${addr.shop}/search` }), null);
  await ok("page_input", { ...store, selector: "#q", text: "scarf", submit: true });
  const rows = await ok("page_query", { ...store, selector: "#results tbody tr" });
  assert.equal(rows.length, 5);
  assert.ok(rows.every((r) => r.text.includes("Wool Scarf")), JSON.stringify(rows));
});

await check("click a product by its snapshot ref and read it with a script", async () => {
  const snap = await ok("page_snapshot", store);
  const link = snap.elements.find((e) => e.role === "link" && e.name === "Wool Scarf 2");
  assert.ok(link, snap.outline);
  assert.equal(await ok("page_click", { ...store, ref: link.ref, "wait-nav": true }), null);
  const got = await ok("page_exec", { ...store, script: "document.querySelector('#sku').textContent" });
  assert.equal(got.result, "SKU-008");
});

await check("sign in to the shop", async () => {
  await ok("page_visit", { ...store, url: `${addr.shop}/login` });
  await ok("page_input", { ...store, selector: "#username", text: "demo" });
  await ok("page_input", { ...store, selector: "#password", text: "shop-pass-1", submit: true });
  const page = await ok("page_content", store);
  assert.ok(page.content.includes("Signed in as demo"), page.content);
});

await check("upload a file through the form", async () => {
  const file = path.join(work, "photo.bin");
  fs.writeFileSync(file, Buffer.alloc(2048, 7));
  await ok("page_visit", { ...store, url: `${addr.shop}/upload` });
  // A file from outside the bridge's download folder goes up with the token the first call answers with.
  const asked = await call("page_upload", { ...store, file: [file], selector: "#file" });
  assert.equal(asked.isError, true);
  const token = /confirmationToken (\S+)/.exec(asked.text)?.[1];
  assert.ok(token, asked.text);
  const up = await ok("page_upload", { ...store, file: [file], selector: "#file", "confirmation-token": token });
  assert.deepEqual(up.files, [{ name: "photo.bin", size: 2048 }]);
  await ok("page_click", { ...store, selector: "#send", "wait-nav": true });
  const items = await ok("page_query", { ...store, selector: "li.uploaded" });
  assert.equal(items[0].text, "photo.bin (2048 bytes)");
});

await check("a full-page screenshot is a PNG of the page's size", async () => {
  await ok("page_visit", { ...store, url: `${addr.shop}/products` });
  const png = path.join(work, "products.png");
  const shot = await ok("page_screenshot", { ...store, path: png, "full-page": true });
  const head = fs.readFileSync(png).subarray(0, 24);
  assert.equal(head.subarray(1, 4).toString(), "PNG");
  assert.equal(head.readUInt32BE(16), 1280);
  const height = (await ok("page_exec", { ...store, script: "document.documentElement.scrollHeight" })).result;
  assert.equal(head.readUInt32BE(20), height);
  assert.equal(shot.height, height);
});

await check("a bridge failure reaches the agent as an error with its hint", async () => {
  const r = await call("page_click", { ...store, ref: "e424242" });
  assert.equal(r.isError, true);
  assert.ok(r.text.startsWith("Kevra 工具调用失败 [REF_NOT_FOUND]: unknown ref"), r.text);
  assert.ok(r.text.endsWith("\n运行 plovex-cli kevra tools 查看可用工具"), r.text);
});

await check("close the store", async () => {
  assert.equal(await ok("store_close", { id: "s-1001" }), null);
  const stores = await ok("store_list", {});
  assert.ok(stores.every((s) => s.status === "closed"), JSON.stringify(stores));
});

await client.close();
const failed = checks.filter((c) => !c).length;
console.log(`${checks.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
