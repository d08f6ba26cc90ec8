// The bridge's tools on a real browser: the catalogue and one dispatcher
// that turns every outcome into the bridge's answer shape
// ({"ret":0,"data":…} or {"ret":N,"error":{"code","message"},"data"?}).
import path from "node:path";
import { admitUrl, bool, int, MAX_WAIT_MS, str, within } from "./args.mjs";
import { writeOwnFile } from "./files.mjs";
import { clickElement, inputText, scrollPage, uploadFiles } from "./page_act.mjs";
import {
  executeScript, extractData, getPageContent, listPages, pageSnapshot, queryElements, selectPage, takeScreenshot,
  visitPage, waitForElement, waitForNavigation,
} from "./page_read.mjs";
import {
  BROWSER_CLOSED, DIALOG_RULE, Fail, INVALID_ARGS, NAVIGATION_FAILED, STEP_FAILED, STORE_NOT_FOUND, TARGET_CRASHED, TIMEOUT,
} from "./stores.mjs";

const storeJson = (s) => ({ storeId: s.id, storeName: s.name, platform: s.platform, status: s.ctx ? "open" : "closed", tabs: s.tabs.length });

function findStore(stores, args) {
  const id = str(args, "storeId");
  const name = str(args, "storeName");
  const s = stores.stores.find((x) => (id ? x.id === id : name !== "" && x.name === name));
  if (!s) throw new Fail(STORE_NOT_FOUND, "STORE_NOT_FOUND", `store not found: ${id || name || "(no id or name)"}`);
  const expected = str(args, "expectedName");
  if (expected && s.name !== expected) {
    throw new Fail(STORE_NOT_FOUND, "NAME_MISMATCH", `store ${s.id} is named ${JSON.stringify(s.name)}, not ${JSON.stringify(expected)}`);
  }
  return s;
}

function listStores(stores, args) {
  const kw = str(args, "filterKeyword");
  let list = stores.stores.filter((s) => !kw || s.name.includes(kw) || s.id.includes(kw)).map(storeJson);
  const limit = int(args, "limit");
  const page = Math.max(1, int(args, "page"));
  if (limit > 0 && !bool(args, "all")) list = list.slice((page - 1) * limit, page * limit);
  return list;
}

// Opens the store (once, however many calls ask at the same time) at its
// launch URL; an open store with a launch URL goes to that URL. A URL that
// does not load fails the call; the store stays open.
async function openStore(stores, args) {
  const s = findStore(stores, args);
  const launchUrl = str(args, "launchUrl");
  if (launchUrl) admitUrl(launchUrl);
  const alreadyOpen = Boolean(s.ctx) && !s.opening;
  const opened = await stores.open(s, { launchUrl, windowRatio: str(args, "windowRatio") });
  let tab = s.tabs.find((t) => t.targetId === s.defaultTarget);
  let loadError = opened?.error;
  if (alreadyOpen && launchUrl && tab) {
    await stores
      .exclusive(tab, () => tab.page.goto(launchUrl, { waitUntil: "load", timeout: 28000 }))
      .catch((err) => (loadError = err));
  }
  tab = s.tabs.find((t) => t.targetId === s.defaultTarget);
  const answer = {
    ...storeJson(s),
    alreadyOpen,
    targetId: s.defaultTarget,
    url: tab ? tab.page.url() : "",
    headless: true,
    browser: stores.browser?.info ?? null,
  };
  if (loadError) {
    const url = launchUrl || `${stores.shopUrl}/`;
    throw new Fail(NAVIGATION_FAILED, "NAVIGATION_FAILED", `store ${s.id} is open, but ${url} did not load: ${loadError.message.split("\n")[0]}`, answer);
  }
  return answer;
}

async function closeStore(stores, args) {
  const s = findStore(stores, { storeId: str(args, "storeId", { required: true }) });
  await stores.close(s);
  return { storeId: s.id, closed: true };
}

function downloadFile(env, args) {
  const content = typeof args.content === "string" ? args.content : str(args, "content", { required: true });
  const filename = str(args, "filename", { required: true });
  if (filename !== path.basename(filename) || filename === "." || filename === ".." || filename.includes("\\")) {
    throw new Fail(INVALID_ARGS, "INVALID_FILENAME", `filename must be a plain file name: ${JSON.stringify(filename)}`);
  }
  const file = path.join(env.downloadDir, filename);
  const bytes = Buffer.from(content, "utf8");
  writeOwnFile(file, bytes);
  return { filename, path: file, bytes: bytes.length };
}

const schema = (properties, required = []) => ({ type: "object", properties, ...(required.length ? { required } : {}) });
const S = { type: "string" };
const I = { type: "integer" };
const B = { type: "boolean" };
const page = (extra = {}, required = []) => schema({ storeId: S, ...extra, timeoutMs: I, targetId: S }, ["storeId", ...required]);

// name → [description, input schema, run(stores, args, env)]
const TOOLS = {
  list_stores: ["List the stores and which are open", schema({ page: I, limit: I, all: B, filterKeyword: S, storeListType: S }), listStores],
  resolve_store: ["Resolve a store by name or id", schema({ storeName: S, storeId: S, expectedName: S }), (st, a) => storeJson(findStore(st, a))],
  open_store: ["Open a store: a browser context of its own, its first tab at the launch URL", schema({ storeName: S, storeId: S, expectedName: S, launchUrl: S, isHeadless: B, privacyMode: B, windowRatio: S }), openStore],
  close_store: ["Close a store's browser context and its tabs", schema({ storeId: S }, ["storeId"]), closeStore],
  prepare_agent: ["Prepare agent resources", schema({}), (st, a, env) => ({ prepared: true, shopUrl: st.shopUrl, downloadDir: env.downloadDir })],
  list_pages: ["List a store's tabs and its default tab", page(), listPages],
  select_page: ["Make a tab the store's default tab", page({}, ["targetId"]), selectPage],
  page_snapshot: ["Semantic outline (roles, names and states as the accessibility tree gives them, frames included), with refs for interactive elements; maxItems cuts it early and marks it truncated", page({ maxItems: I }), pageSnapshot],
  visit_page: ["Navigate a tab to a URL", page({ url: S, waitUntil: { type: "string", enum: ["domcontentloaded", "load", "networkidle"] } }, ["url"]), visitPage],
  get_page_content: ["Read the page as text, HTML or a structured summary", page({ format: { type: "string", enum: ["text", "html", "structured"] } }), getPageContent],
  query_elements: ["Elements matching a CSS selector, with their text and attributes", page({ selector: S }, ["selector"]), queryElements],
  click_element: ["Click an element by selector or snapshot ref and report what happened (navigation, new tab, download)", page({ selector: S, ref: S, waitForNavigation: B }), clickElement],
  input_text: ["Type text into a field (optionally clearing it first and submitting)", page({ selector: S, text: S, clear: B, submit: B }, ["selector", "text"]), inputText],
  scroll_page: ["Scroll the page or an element into view", page({ x: I, y: I, selector: S, behavior: { type: "string", enum: ["auto", "smooth"] } }), scrollPage],
  take_screenshot: ["Capture the tab as a PNG file", page({ fullPage: B, path: S }), takeScreenshot],
  execute_script: ["Evaluate JavaScript in the page and return its JSON result", page({ script: S }, ["script"]), executeScript],
  extract_data: ["Extract data: running stores, store records, plugins, or a page's tables, links and forms", schema({ storeId: S, mode: { type: "string", enum: ["store", "running", "plugin", "page"] }, payload: {} }), extractData],
  wait_for_element: ["Wait until an element matches a selector", page({ selector: S }, ["selector"]), waitForElement],
  wait_for_navigation: ["Wait for the tab's next navigation to load", page(), waitForNavigation],
  upload_files: ["Put local files into a file input; files outside the download directory need the confirmationToken the first call answers with", page({ purpose: S, sources: { type: "array" }, selector: S, triggerRef: S, triggerSelector: S, hint: S, confirmationToken: S }, ["sources"]), uploadFiles],
  run_automation: ["Run bridge tool steps in order, stopping at the first failure", schema({ steps: { type: "array" } }, ["steps"]), null],
  download_file: ["Write content into the download directory", schema({ content: S, filename: S }, ["content", "filename"]), (st, a, env) => downloadFile(env, a)],
  debug_compare_lists: ["Compare the account list with the store list", schema({ limit: I }), (st, a) => st.stores.slice(0, int(a, "limit") || undefined).map((s) => ({ storeId: s.id, storeName: s.name, inAccountList: true, inStoreList: true }))],
  get_logs: ["Read the bridge's recent log lines", schema({}), (st, a, env) => ({ lines: env.logLines() })],
};

// Tools that act on one tab: calls naming the same tab run one after another.
const TAB_TOOLS = new Set([
  "page_snapshot", "visit_page", "get_page_content", "query_elements", "click_element", "input_text", "scroll_page",
  "take_screenshot", "execute_script", "wait_for_element", "wait_for_navigation", "upload_files",
]);

const dialogNote = `JavaScript dialogs are answered by a fixed rule (${Object.entries(DIALOG_RULE).map(([k, v]) => `${k}: ${v}`).join(", ")}) and listed under "dialogs" in the answer of the call during which they appeared.`;

// The answer's data with the dialogs of the call added.
function withDialogs(data, dialogs) {
  if (dialogs.length === 0) return data;
  if (data === undefined || data === null) return { dialogs };
  if (typeof data === "object" && !Array.isArray(data)) return { ...data, dialogs };
  return data;
}

export function toolList() {
  return Object.entries(TOOLS).map(([name, [description, inputSchema]]) => ({
    name,
    description: TAB_TOOLS.has(name) || name === "open_store" ? `${description}. ${dialogNote}` : description,
    inputSchema,
  }));
}

export class Dispatcher {
  constructor(stores, env) {
    this.stores = stores;
    this.env = env;
  }

  // One tool call → the bridge's answer body.
  async invoke(tool, args) {
    const generation = this.stores.generation;
    const a = args && typeof args === "object" ? args : {};
    const store = typeof a.storeId === "string" ? this.stores.find(a.storeId) : null;
    const tab = TAB_TOOLS.has(tool) ? this.stores.tabOf(a) : null;
    const seq = this.stores.dialogSeq;
    const dialogs = () => (store ? this.stores.dialogsSince(store, seq, tab?.targetId) : []);
    try {
      // A call on a tab ends before the caller's own 30 s limit whatever the
      // page does; a script still running in it then is stopped.
      const run = () => (tab ? within(this.run(tool, args), MAX_WAIT_MS + 1000, `the ${tool} call`, tab) : this.run(tool, args));
      const data = await (tab ? this.stores.exclusive(tab, run) : run());
      return { ret: 0, data: withDialogs(data === undefined ? null : data, dialogs()) };
    } catch (err) {
      const f = this.failure(err, generation, args);
      this.env.log(`${tool}: [${f.code}] ${f.message}`);
      const data = withDialogs(f.data, dialogs());
      return { ret: f.ret, error: { code: f.code, message: f.message }, ...(data !== undefined ? { data } : {}) };
    }
  }

  async run(tool, args) {
    const entry = Object.hasOwn(TOOLS, tool) ? TOOLS[tool] : null;
    if (!entry) throw new Fail(404, "TOOL_NOT_FOUND", `unknown tool: ${tool}`);
    if (args === undefined || args === null) args = {};
    if (typeof args !== "object" || Array.isArray(args)) throw new Fail(INVALID_ARGS, "INVALID_ARGS", "args must be a JSON object");
    this.env.log(`invoke ${tool}`);
    if (tool === "run_automation") return this.automation(args);
    return entry[2](this.stores, args, this.env);
  }

  async automation(args) {
    const steps = args.steps;
    if (!Array.isArray(steps) || steps.length === 0) throw new Fail(INVALID_ARGS, "INVALID_ARGS", "steps must be a non-empty array");
    const results = [];
    for (const [i, step] of steps.entries()) {
      const n = i + 1;
      const tool = step?.tool;
      if (typeof tool !== "string" || tool === "run_automation" || !Object.hasOwn(TOOLS, tool)) {
        throw new Fail(STEP_FAILED, "STEP_FAILED", `step ${n}: ${JSON.stringify(tool ?? null)} is not a tool a step can run`, { completed: false, failedStep: n, steps: results });
      }
      const answer = await this.invoke(tool, step.args ?? {});
      results.push({ step: n, tool, ok: answer.ret === 0, ...(answer.ret === 0 ? { data: answer.data } : { error: answer.error }) });
      if (answer.ret !== 0) {
        throw new Fail(STEP_FAILED, "STEP_FAILED", `step ${n} (${tool}) failed: [${answer.error.code}] ${answer.error.message}`, { completed: false, failedStep: n, steps: results });
      }
    }
    return { completed: true, steps: results };
  }

  // Any error of a call as the failure the bridge reports.
  failure(err, generation, args) {
    if (this.stores.generation !== generation) {
      return { ret: BROWSER_CLOSED, code: "BROWSER_CLOSED", message: "the browser went away during the call; open the store again", data: err?.data };
    }
    if (err instanceof Fail) return err;
    const tab = this.stores.find(args?.storeId)?.tabs.find((t) => t.crashed);
    if (tab) return { ret: TARGET_CRASHED, code: "TARGET_CRASHED", message: `tab ${tab.targetId} crashed during the call` };
    if (err?.name === "TimeoutError") return { ret: TIMEOUT, code: "TIMEOUT", message: err.message };
    return { ret: 1, code: "BROWSER_ERROR", message: (err?.message ?? String(err)).split("\n")[0] };
  }
}
