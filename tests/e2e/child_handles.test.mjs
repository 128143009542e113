import assert from 'node:assert/strict';
import { cpSync, existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';

import { binary, copyOfFixtureDrive, fileOnceWritten, fixtureProgram, isWindows, tempFolder } from './harness.mjs';
import { runHeldOpen } from './held_request.mjs';
import { portIsClosed, rawRequest } from './http.mjs';
import { startServer } from './server.mjs';

const recordLaunch = path.join(path.dirname(binary), 'fixtures', `record_launch${isWindows ? '.exe' : ''}`);

async function quit(server) {
  const reply = await rawRequest(server.port, { method: 'POST', target: '/api/quit', headers: { 'X-Tamrik-Token': server.token } });
  assert.equal(reply.status, 200);
  assert.equal(await server.exited, 0);
}

test('a launched tool holds nothing of the server: the port closes at quit while the tool runs on', async (t) => {
  const drive = copyOfFixtureDrive(t);
  const record = path.join(drive, 'app/tools/fixture/launched.txt');
  const env = { ...process.env, RECORD_LAUNCH_STAY: '20' };
  const server = await startServer(t, drive, { env, executable: fixtureProgram });

  const launched = await runHeldOpen(server.port, server.token, 'tools.launch', { tool_id: 'fixture-tool', confirmed: true });
  assert.equal(launched.ok, true, JSON.stringify(launched));
  if (!isWindows) t.after(() => { try { process.kill(launched.data.pid); } catch { /* ended already */ } });
  const report = (await fileOnceWritten(record, (text) => text.split('\n').includes('end'))).split('\n');
  if (!isWindows) {
    const descriptors = report.filter((l) => l.startsWith('fd\t')).sort();
    assert.deepEqual(descriptors, ['fd\t0', 'fd\t1', 'fd\t2']);
  }

  await quit(server);
  assert.equal(await portIsClosed(server.port), true);
  assert.equal(readFileSync(record, 'utf8').includes('left'), false, 'the tool still runs');
});

test('a rundll32.exe beside the program is never started to open the browser',
  { skip: !isWindows && 'the Windows opener only' }, async (t) => {
    const folder = tempFolder(t);
    const program = path.join(folder, 'tamrik.exe');
    cpSync(binary, program);
    cpSync(recordLaunch, path.join(folder, 'rundll32.exe'));
    const server = await startServer(t, folder, { extraArgs: [], executable: program, cwd: folder });
    await quit(server);
    await sleep(3000);  // a planted program started at the server's start has long written by now
    assert.equal(existsSync(path.join(folder, 'launched.txt')), false);
  });
