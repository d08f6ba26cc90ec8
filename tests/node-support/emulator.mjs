// Starting plovex-emulator from the Node test clients (tests/mcp-client,
// tests/browser): no dependencies, imported by relative path.
import { spawn } from "node:child_process";

// The addresses the emulator prints as it starts, by the name a client uses.
export const ADDRESSES = {
  platform: /plovex-emulator listening on (\S+)/,
  bridge: /plovex-emulator bridge listening on (\S+)/,
  shop: /plovex-emulator shop \(headless chromium\) at (\S+)/,
};

// Starts the emulator with `args`; `child` is the process, `ready` resolves
// with {name: address} once every name in `wanted` has been printed, and
// rejects when the emulator exits first or `timeoutMs` passes.
export function startEmulator(emulatorPath, args, { wanted, timeoutMs }) {
  const child = spawn(emulatorPath, args, { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`emulator did not start: ${out}`)), timeoutMs);
    child.on("exit", (code) => reject(new Error(`emulator exited with ${code}: ${out}`)));
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const found = {};
      for (const name of wanted) {
        const m = ADDRESSES[name].exec(out);
        if (!m) return;
        found[name] = m[1];
      }
      clearTimeout(timer);
      resolve(found);
    });
  });
  return { child, ready };
}
