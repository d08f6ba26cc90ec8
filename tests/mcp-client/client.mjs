// Drives `plovex-cli mcp` with the official MCP client SDK over stdio, the
// way an agent host does: initialize, list the tools, sign in through the
// `login` tool, approve the request in the emulator, call browser tools
// against the emulator's bridge, and check that no answer carries the key.
//
// Usage: node client.mjs <plovex-cli> <plovex-emulator>
// Exits 77 (skipped) when the SDK is not installed, unless CI=true.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

import { startEmulator as launchEmulator } from "../node-support/emulator.mjs";

const [cliPath, emulatorPath] = process.argv.slice(2);
if (!cliPath || !emulatorPath) {
  console.error("usage: node client.mjs <plovex-cli> <plovex-emulator>");
  process.exit(2);
}

let sdk;
try {
  const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
  const { StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js");
  sdk = { Client, StdioClientTransport };
} catch (err) {
  if (process.env.CI === "true") throw err;
  console.log(`skipped: MCP client SDK not installed (${err.code ?? err.message})`);
  process.exit(77);
}

const NOT_SIGNED_IN = "未登录。请先调用 login 获取授权链接。";
const OPEN_LINK = "请在浏览器中打开以下链接完成授权：\n";
const WAITING = "申请仍在审核，请在浏览器中完成授权后重试。\n";

const work = fs.mkdtempSync(path.join(os.tmpdir(), "plovex-mcp-sdk-"));
const configDir = path.join(work, "config");
const children = [];
const cleanup = () => {
  for (const c of children) c.kill("SIGTERM");
  fs.rmSync(work, { recursive: true, force: true });
};
process.on("exit", cleanup);

// Starts the emulator and waits for the addresses it prints.
async function startEmulator() {
  const { child, ready } = launchEmulator(
    emulatorPath,
    ["--port", "0", "--bridge", "--bridge-port", "0", "--sign-in-polls", "1000"],
    { wanted: ["platform", "bridge"], timeoutMs: 15000 },
  );
  children.push(child);
  return ready;
}

// A bridge of our own that refuses every call and echoes the key it was given.
async function startEchoBridge() {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      const auth = req.headers.authorization ?? "";
      res.writeHead(401, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ ret: 1, error: { code: "E_AUTH", message: `rejected ${auth}` } }));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}` };
}

// Connects an SDK client to a fresh `plovex-cli mcp` with these addresses.
async function connect(addr) {
  const transport = new sdk.StdioClientTransport({
    command: cliPath,
    args: ["mcp"],
    env: {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      HOME: work,
      PLOVEX_CLI_CONFIG_DIR: configDir,
      PLOVEX_CLI_NO_UPDATE_CHECK: "1",
      PLOVEX_CLI_TEST_ENV: JSON.stringify({
        serverURL: addr.platform,
        openPlatformURL: addr.platform,
        bridgeURL: addr.bridge,
      }),
    },
    stderr: "pipe",
  });
  const client = new sdk.Client({ name: "plovex-sdk-check", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

const answers = [];
async function call(client, name, args = {}) {
  const res = await client.callTool({ name, arguments: args });
  assert.equal(res.content.length, 1, `${name}: one content block`);
  assert.equal(res.content[0].type, "text");
  const text = res.content[0].text;
  answers.push(text);
  return { text, isError: res.isError === true };
}

const checks = [];
async function check(name, fn) {
  try {
    await fn();
    checks.push([name, true]);
    console.log(`ok - ${name}`);
  } catch (err) {
    checks.push([name, false]);
    console.log(`not ok - ${name}\n  ${String(err.stack ?? err).split("\n").join("\n  ")}`);
  }
}

const addr = await startEmulator();
const client = await connect(addr);
const pendingFile = path.join(configDir, "pending-mcp-auth.json");

await check("initialize names the server and the protocol", async () => {
  assert.equal(client.getServerVersion().name, "plovex-cli");
  assert.ok(client.getServerVersion().version.length > 0);
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
});

await check("ping is answered with an empty result", async () => {
  assert.deepEqual(await client.ping(), {});
});

await check("tools/list: login first, then the browser tools with their schemas", async () => {
  const { tools } = await client.listTools();
  assert.equal(tools[0].name, "login");
  assert.equal(tools[0].description, "开始或继续千问的Plovex授权，并返回浏览器链接。已有有效 API Key 时不会新建应用。");
  assert.deepEqual(tools[0].inputSchema, { type: "object", properties: {} });
  const names = tools.map((t) => t.name);
  const groups = names.slice(1).map((n) => n.split("_")[0]);
  const order = ["store", "page", "automation", "utility"];
  assert.deepEqual([...new Set(groups)], order, "groups in order, each one block");
  for (let i = 1; i < groups.length; i++) assert.ok(order.indexOf(groups[i]) >= order.indexOf(groups[i - 1]));
  assert.deepEqual(names.filter((n) => n.startsWith("automation_")), ["automation_run"]);
  for (const t of tools) {
    assert.equal(t.inputSchema.type, "object", t.name);
    if ("required" in t.inputSchema) assert.ok(t.inputSchema.required.length > 0, `${t.name}: required not empty`);
    if (t.name !== "login") assert.ok(t.description.includes("Plovex浏览器已启动"), t.name);
  }
  const exec = tools.find((t) => t.name === "page_exec");
  assert.ok(exec.description.endsWith("。会在店铺页面里执行脚本。需要本机Plovex浏览器已启动"), exec.description);
  const run = tools.find((t) => t.name === "automation_run");
  assert.deepEqual(run.inputSchema, {
    type: "object",
    properties: { steps: { type: "string", description: "步骤 JSON 数组" } },
    required: ["steps"],
  });
});

await check("a tool call before signing in says how to sign in", async () => {
  const r = await call(client, "page_list", { "store-id": "s1" });
  assert.deepEqual(r, { text: NOT_SIGNED_IN, isError: true });
});

let link = "";
await check("login returns the link and leaves the pending file", async () => {
  const r = await call(client, "login");
  assert.equal(r.isError, false, r.text);
  assert.ok(r.text.startsWith(OPEN_LINK), r.text);
  link = r.text.slice(OPEN_LINK.length);
  assert.ok(link.startsWith(`${addr.platform}/memberAuth?cliRequestId=`), link);
  assert.ok(link.endsWith("&from=cli"), link);
  assert.ok(fs.existsSync(pendingFile));
  const again = await call(client, "login");
  assert.deepEqual(again, { text: WAITING + link, isError: false });
});

await check("after approval in the emulator a page tool runs with the new key", async () => {
  const opened = await fetch(link);
  assert.equal(opened.status, 200);
  const login = await call(client, "login");
  assert.deepEqual(login, { text: "已登录", isError: false });
  assert.ok(!fs.existsSync(pendingFile), "pending file removed once stored");
  assert.ok(fs.existsSync(path.join(configDir, "config.json")));

  const stores = await call(client, "store_list");
  assert.equal(stores.isError, false, stores.text);
  const list = JSON.parse(stores.text);
  // The envelope's data on its own, written once: none of the envelope's indentation.
  assert.equal(stores.text, JSON.stringify(list));
  const first = Array.isArray(list) ? list[0] : (list.stores ?? list.list ?? [])[0];
  assert.ok(first, stores.text);
  const storeId = String(first.storeId ?? first.id);
  const opened2 = await call(client, "store_open", { id: storeId });
  assert.equal(opened2.isError, false, opened2.text);
  const pages = await call(client, "page_list", { "store-id": storeId });
  assert.equal(pages.isError, false, pages.text);
  JSON.parse(pages.text);
});

await check("arguments of the wrong type get the validation text", async () => {
  assert.deepEqual(await call(client, "page_list", { "store-id": 5 }), { text: "store-id 需要字符串", isError: true });
  assert.deepEqual(await call(client, "automation_run", {}), { text: "缺少参数 steps", isError: true });
  assert.deepEqual(await call(client, "nope"), { text: "未知工具 nope", isError: true });
});
await client.close();

await check("a bridge that echoes the key never gets it into an answer", async () => {
  const echo = await startEchoBridge();
  let key = "";
  echo.server.on("request", (req) => {
    key = (req.headers.authorization ?? "").replace(/^Bearer /, "");
  });
  const c = await connect({ platform: addr.platform, bridge: echo.url });
  try {
    const r = await call(c, "page_list", { "store-id": "s1" });
    assert.ok(key.length > 0, "the bridge was called with the key");
    assert.equal(r.isError, true);
    assert.ok(r.text.includes("[redacted]"), r.text);
    for (const text of answers) assert.ok(!text.includes(key), `answer carries the key: ${text}`);
  } finally {
    await c.close();
    echo.server.close();
  }
});

const failed = checks.filter(([, ok]) => !ok).length;
console.log(`${checks.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
