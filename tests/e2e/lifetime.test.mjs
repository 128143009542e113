// However the server ends, the model server and the agent it started end with it, and a tool the
// user launched keeps running.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { agentDrive, fileOnceWritten, fixtureProgram, hostPath, isWindows, runTamrik, spawnTamrik } from './harness.mjs';
import { runHeldOpen } from './held_request.mjs';
import { processesRunningFrom } from './processes.mjs';
import { startServer } from './server.mjs';

const modelFolder = 'app/fixture-model';
const agentFolder = 'app/fixture-agent';
const toolFolder = 'app/tools/fixture';

async function until(condition, seconds, what) {
  const deadline = Date.now() + seconds * 1000;
  while (!condition()) {
    if (Date.now() > deadline) assert.fail(`${what} within ${seconds} s`);
    await sleep(50);
  }
}

// Starts what the server's children are in `work`, ends the server with `signal`, and checks what
// is left: nothing of Tamrik's own, the launched tool still running.
async function endServerDuring(t, signal, work) {
  const drive = agentDrive(t);
  const server = await startServer(t, drive, { executable: fixtureProgram, env: { ...process.env, RECORD_LAUNCH_STAY: '60' } });
  const launched = await runHeldOpen(server.port, server.token, 'tools.launch', { tool_id: 'fixture-tool', confirmed: true });
  assert.equal(launched.ok, true, JSON.stringify(launched));
  await fileOnceWritten(path.join(drive, toolFolder, 'launched.txt'), (text) => text.includes('end\n'));
  const tool = processesRunningFrom(path.join(drive, toolFolder));
  t.after(() => tool.forEach((id) => { try { process.kill(id, 'SIGKILL'); } catch {} }));
  assert.equal(tool.length, 1);

  const ours = await work(drive, server);
  assert.ok(ours.length > 0);
  server.child.kill(signal);
  const status = await server.exited;
  if (signal !== 'SIGKILL') assert.equal(status, 0, `the server leaves as on quit after ${signal}`);
  const left = () => [modelFolder, agentFolder].flatMap((folder) => processesRunningFrom(path.join(drive, folder)));
  // Sanitizer builds start and end slowly; the behaviour is what counts here.
  await until(() => left().length === 0, 10, `no model server or agent left after ${signal}`);
  assert.deepEqual(processesRunningFrom(path.join(drive, toolFolder)), tool, 'the launched tool keeps running');
}

async function startModel(drive, server) {
  const start = await runHeldOpen(server.port, server.token, 'models.start', { confirmed: true });
  assert.equal(start.ok, true, JSON.stringify(start));
  return processesRunningFrom(path.join(drive, modelFolder));
}

async function startAgentTurn(drive, server) {
  const session = await runHeldOpen(server.port, server.token, 'chat.start', {});
  runHeldOpen(server.port, server.token, 'chat.send', {
    session_id: session.data.id, expected_version: session.data.version, message: 'HANG', engine: 'pico', locale: 'en',
  }).catch(() => {});  // the server ends before it answers
  // The turn is under way once the agent has written its record.
  await until(() => existsSync(path.join(drive, 'data/pico/standin-record.json')), 30, 'the agent running');
  return processesRunningFrom(path.join(drive, agentFolder));
}

// Wine hands no signal to a Windows program; killing its Wine process ends it as Task Manager would.
for (const signal of isWindows ? ['SIGKILL'] : ['SIGTERM', 'SIGHUP', 'SIGKILL']) {
  test(`${signal} of the server ends the model server it started`, async (t) => {
    await endServerDuring(t, signal, startModel);
  });
  test(`${signal} of the server during an agent turn ends the agent`, async (t) => {
    await endServerDuring(t, signal, startAgentTurn);
  });
}

async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// A Tamrik killed before this one could end its children (an older version, or a system without
// the means) left the drive's model server running: the next start stops it, and leaves alone the
// model server of a Tamrik that still runs on the same drive.
test('a start stops the model server a killed Tamrik left, not that of a running one', async (t) => {
  const drive = agentDrive(t);
  const running = await startServer(t, drive, { executable: fixtureProgram });
  const start = await runHeldOpen(running.port, running.token, 'models.start', { confirmed: true });
  assert.equal(start.ok, true, JSON.stringify(start));
  const [kept] = processesRunningFrom(path.join(drive, modelFolder));

  // The model server as Tamrik starts it, but with a parent that is no Tamrik.
  const engineFolder = path.join(drive, modelFolder);
  const received = JSON.parse(readFileSync(path.join(engineFolder, 'standin-received.txt'), 'utf8').split('\n')[0]);
  const args = [...received.arguments];
  args[7] = String(await freePort());
  const engine = path.join(engineFolder, `llama_server_standin${isWindows ? '.exe' : ''}`);
  const left = spawnTamrik(args, { executable: engine, cwd: engineFolder, env: { ...process.env, LLAMA_API_KEY: received.api_key } });
  t.after(() => left.kill('SIGKILL'));
  let leftover = [];
  await until(() => (leftover = processesRunningFrom(engineFolder).filter((id) => id !== kept)).length > 0, 30,
    'the left model server started');

  // A second start on a served drive cleans up, then hands over to the running server.
  const second = await runTamrik(['serve', '--root', hostPath(drive), '--no-open'], { executable: fixtureProgram });
  assert.equal(second.status, 0, second.stderr);
  await until(() => !leftover.some((id) => processesRunningFrom(engineFolder).includes(id)), 10,
    'the left model server stopped');
  assert.deepEqual(processesRunningFrom(engineFolder), [kept], 'the running Tamrik keeps its model server');
});
