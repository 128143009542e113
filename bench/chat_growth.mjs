// Growth of one long conversation: 600 chat.send calls through the server with the guide engine,
// reporting the drive's bytes and the time per send near the start and at the end. Each save
// keeps a backup of the conversation, so the drive must stay within a small multiple of the
// conversation file, and the last sends must not be much slower than the first.
// Usage: node bench/chat_growth.mjs [sends]   (TAMRIK_BINARY=<path> measures another build)
// On a machine shared with other work the wall-clock times vary; on Linux the server's own CPU time
// per send is printed beside them.
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { startServer } from '../tests/e2e/server.mjs';

const sends = Number(process.argv[2] ?? 600);
const window = 20;  // sends averaged at each end
const drive = mkdtempSync(path.join(tmpdir(), 'tamrik-chat-growth-'));
const cleanups = [() => rmSync(drive, { recursive: true, force: true })];
const context = { after: (f) => cleanups.unshift(f) };  // what the e2e helpers expect of a test

function bytesUnder(folder) {
  let total = 0;
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const file = path.join(folder, entry.name);
    total += entry.isDirectory() ? bytesUnder(file) : statSync(file).size;
  }
  return total;
}

// The server's user and system CPU time so far, in milliseconds; null where /proc is missing.
function cpuMs(pid) {
  const file = `/proc/${pid}/stat`;
  if (!existsSync(file)) return null;
  const fields = readFileSync(file, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * 10;  // clock ticks of 10 ms
}

const average = (list) => list.reduce((sum, value) => sum + value, 0) / list.length;
const mib = (bytes) => `${(bytes / 1048576).toFixed(2)} MiB`;

try {
  const server = await startServer(context, drive, { executable: process.env.TAMRIK_BINARY });
  const started = await server.run('chat.start', {});
  let conversation = started.data;
  const times = [];
  const cpu = [];  // the server's CPU time before each send
  const report = (label) => {
    const file = statSync(path.join(drive, 'data', 'chat', `${conversation.id}.json`)).size;
    const total = bytesUnder(path.join(drive, 'data'));
    const recent = times.slice(-window);
    const now = cpuMs(server.child.pid);
    const cpuPerSend = now === null ? '' : `, server CPU ${((now - cpu[cpu.length - window]) / window).toFixed(1)} ms per send`;
    // What reading the reply alone costs this client: the reply carries the whole conversation.
    const text = JSON.stringify(conversation);
    const parseBegin = performance.now();
    for (let i = 0; i < window; ++i) JSON.parse(text);
    const parse = `, ${((performance.now() - parseBegin) / window).toFixed(1)} ms of it to parse the reply`;
    console.log(`${label}: ${conversation.messages.length} messages, conversation ${mib(file)}, drive ${mib(total)} ` +
      `(${(total / file).toFixed(1)}x the conversation), ${average(recent).toFixed(1)} ms per send over the last ` +
      `${recent.length}${parse}${cpuPerSend}`);
    return { file, total, perSend: average(recent) };
  };
  let first;
  for (let i = 1; i <= sends; ++i) {
    cpu.push(cpuMs(server.child.pid));
    const begin = performance.now();
    const reply = await server.run('chat.send', {
      session_id: conversation.id, expected_version: conversation.version, message: `第 ${i} 个问题：电脑有点慢`, engine: 'guide',
    });
    times.push(performance.now() - begin);
    if (!reply.ok) throw new Error(`send ${i}: ${reply.error}`);
    conversation = reply.data;
    if (i === window) first = report('start');
  }
  const last = report('end');
  const driveRatio = last.total / last.file;
  const timeRatio = last.perSend / first.perSend;
  console.log(`drive ${driveRatio.toFixed(1)}x the conversation (target at most 12x); ` +
    `last sends ${timeRatio.toFixed(2)}x the first (target at most 2x)`);
  process.exitCode = driveRatio <= 12 && timeRatio <= 2 ? 0 : 1;
} finally {
  for (const cleanup of cleanups) cleanup();
}
