// The backend's recent log lines: a fixed number of lines, each of bounded
// length, so a long session's log never grows past a few hundred kilobytes.
const MAX_LINE = 400;

export class Logbook {
  constructor(max) {
    this.max = max;
    this.entries = [];
  }

  add(line) {
    const text = line.length > MAX_LINE ? `${line.slice(0, MAX_LINE)}…` : line;
    this.entries.push(`${new Date().toISOString()} ${text}`);
    if (this.entries.length > this.max) this.entries.splice(0, this.entries.length - this.max);
  }

  // The latest `n` lines.
  lines(n) {
    return this.entries.slice(-n);
  }
}
