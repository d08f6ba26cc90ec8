// Files the backend writes for a caller (screenshots, the utility download):
// only a regular file or a new one is ever replaced, through a temporary made
// with O_EXCL beside it (a link planted at that name makes the write fail
// instead of being followed), then renamed into place.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { Fail, INVALID_ARGS } from "./stores.mjs";

const badPath = (code, message) => new Fail(INVALID_ARGS, code, message);

// Writes `bytes` to the absolute path `file` (mode 0644).
export function writeOwnFile(file, bytes) {
  if (!path.isAbsolute(file)) throw badPath("PATH_NOT_ABSOLUTE", `${JSON.stringify(file)} is not an absolute path`);
  const dir = path.dirname(file);
  let st;
  try {
    st = fs.statSync(dir);
  } catch {
    throw badPath("INVALID_PATH", `the directory of ${file} does not exist`);
  }
  if (!st.isDirectory()) throw badPath("INVALID_PATH", `${dir} is not a directory`);
  const refuseOther = () => {
    let cur;
    try {
      cur = fs.lstatSync(file);
    } catch {
      return; // a new file
    }
    if (!cur.isFile()) throw badPath("NOT_A_REGULAR_FILE", `${file} exists and is not a regular file; only a regular file is replaced`);
  };
  refuseOther();
  const tmp = path.join(dir, `.${path.basename(file)}.${crypto.randomBytes(8).toString("hex")}.tmp`);
  let fd;
  let created = false;
  try {
    fd = fs.openSync(tmp, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | fs.constants.O_NOFOLLOW, 0o644);
    created = true;
    fs.writeSync(fd, bytes);
    fs.fsyncSync(fd);
    fs.closeSync(fd);
    fd = undefined;
    refuseOther();
    fs.renameSync(tmp, file);
  } catch (err) {
    if (fd !== undefined) fs.closeSync(fd);
    if (created) fs.rmSync(tmp, { force: true });
    if (err instanceof Fail) throw err;
    throw badPath("INVALID_PATH", `cannot write ${file}: ${err.message}`);
  }
}
