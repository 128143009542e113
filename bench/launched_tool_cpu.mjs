// CPU time that the server spends while a launched tool runs: starts the fixture catalog program
// in server mode, launches the fixture tool (which stays for the given seconds), and reads the
// server's user and system time from /proc before and after. Under Wine (TAMRIK_TARGET=windows)
// the figure is that of the Wine process running tamrik.
// Usage: [TAMRIK_TARGET=windows] node bench/launched_tool_cpu.mjs [seconds]
import { cpSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { binary, hostPath, isWindows, spawnTamrik } from '../tests/e2e/harness.mjs';
import { runHeldOpen } from '../tests/e2e/held_request.mjs';
import { rawRequest } from '../tests/e2e/http.mjs';
import { tradeSecret } from '../tests/e2e/server.mjs';

const seconds = Number(process.argv[2] ?? 60);
const ticksPerSecond = 100;  // USER_HZ on Linux
const folder = mkdtempSync(path.join(tmpdir(), 'tamrik-bench-'));
const drive = path.join(folder, 'drive');
cpSync(path.join(path.dirname(binary), 'fixture-drive'), drive, { recursive: true });
const program = path.join(path.dirname(binary), `tamrik-fixture-catalog${isWindows ? '.exe' : ''}`);

const server = spawnTamrik(['serve', '--root', hostPath(drive), '--port', '0', '--no-open'], {
  executable: program, env: { ...process.env, RECORD_LAUNCH_STAY: String(seconds) },
});
const [port, secret] = await new Promise((resolve) => {
  let text = '';
  server.stderr.on('data', (chunk) => {
    text += chunk;
    const found = /127\.0\.0\.1:(\d+)\/#([0-9a-f]{64})/.exec(text);
    if (found) resolve([Number(found[1]), found[2]]);
  });
});
const { token } = JSON.parse((await tradeSecret(port, secret)).body);
const headers = { 'X-Tamrik-Token': token, 'Content-Type': 'application/json' };

const cpuTicks = () => {
  const stat = readFileSync(`/proc/${server.pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
};
const launched = await runHeldOpen(port, token, 'tools.launch', { tool_id: 'fixture-tool', confirmed: true });
console.log('launch:', JSON.stringify(launched));
await sleep(2000);  // past the start-up of the tool
const before = cpuTicks();
await sleep(seconds * 1000 - 4000);
const after = cpuTicks();
console.log(`server CPU while the tool ran ${seconds - 4} s: ${((after - before) / ticksPerSecond).toFixed(2)} s`);
await rawRequest(port, { method: 'POST', target: '/api/quit', headers });
await new Promise((resolve) => server.on('exit', resolve));
await sleep(4000);
rmSync(folder, { recursive: true, force: true });
