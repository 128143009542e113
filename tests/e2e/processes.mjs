// The processes of this machine that run a program from a folder: natively the program's own file,
// under Wine the path at the start of the command line that Wine shows (the Windows form for a
// program a Windows program started).
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import path from 'node:path';

import { hostPath } from './harness.mjs';

function readOrEmpty(read) {
  try {
    return read();
  } catch {
    return '';
  }
}

// Ids of the running (not ended) processes whose program lies in `folder`.
export function processesRunningFrom(folder) {
  const native = folder + path.sep;
  const windows = hostPath(folder).toLowerCase() + '\\';
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((id) => {
    const stat = readOrEmpty(() => readFileSync(`/proc/${id}/stat`, 'utf8'));
    const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
    if (!stat || state === 'Z' || state === 'X') return false;
    const program = readOrEmpty(() => readlinkSync(`/proc/${id}/exe`));
    const commandLine = readOrEmpty(() => readFileSync(`/proc/${id}/cmdline`, 'utf8')).split('\0')[0].toLowerCase();
    return program.startsWith(native) || commandLine.startsWith(windows) || commandLine.startsWith(native.toLowerCase());
  }).map(Number);
}
