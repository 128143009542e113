// However the server ends, the model server and the agent it started end with it, and a tool the
// user launched keeps running.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import {
  agentDrive, fileOnceWritten, fixtureProgram, freePort, hostPath, isWindows, runTamrik, spawnTamrik, tempFolder,
} from './harness.mjs';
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

// Model servers of the drive's engine that this Tamrik did not start. A start ends only those that
// a Tamrik recorded in data/locks and that outlived it (one killed before it could end them, or an
// older version): a server the user started by hand keeps running and is listed by models.inspect,
// and the model server of a Tamrik that still runs on the drive is left alone.
test('a start ends the model server a gone Tamrik recorded, not the user\'s own nor a running Tamrik\'s', async (t) => {
  const drive = agentDrive(t);
  const userPort = await freePort();
  const env = { ...process.env, TAMRIK_TEST_LOCAL_BACKENDS: `ollama=${await freePort()},llamacpp=${userPort}` };
  const running = await startServer(t, drive, { executable: fixtureProgram, env });
  const run = (action, input) => runHeldOpen(running.port, running.token, action, input);
  const start = await run('models.start', { confirmed: true });
  assert.equal(start.ok, true, JSON.stringify(start));
  const engineFolder = path.join(drive, modelFolder);
  const ours = JSON.parse(readFileSync(path.join(engineFolder, 'standin-received.txt'), 'utf8').split('\n')[0]);
  const record = (pid) => path.join(drive, `data/locks/model-server-${pid}.json`);
  assert.ok(existsSync(record(ours.pid)), 'the running Tamrik recorded its server');

  // The drive's engine started by hand in a folder of its own, where it reads its mode and writes
  // what it was given and its own process id and start time.
  const engine = path.join(engineFolder, `llama_server_standin${isWindows ? '.exe' : ''}`);
  async function startEngine(mode, port) {
    const folder = tempFolder(t);
    writeFileSync(path.join(folder, 'standin-mode.txt'), mode);
    const args = [...ours.arguments];
    args[7] = String(port);
    const child = spawnTamrik(args, { executable: engine, cwd: folder, env: { ...process.env, LLAMA_API_KEY: ours.api_key } });
    let ended = false;
    const exited = new Promise((resolve) => child.on('exit', () => resolve(ended = true)));
    t.after(() => child.kill('SIGKILL'));
    const text = await fileOnceWritten(path.join(folder, 'standin-received.txt'), (written) => written.includes('\n'));
    return { exited, ended: () => ended, ...JSON.parse(text.split('\n')[0]) };
  }
  const gone = await startEngine('exit', await freePort());  // stands for a Tamrik that has ended
  await gone.exited;
  const users = await startEngine('open', userPort);
  const leftover = await startEngine('', await freePort());
  const recorded = (server, tamrik) => JSON.stringify({
    pid: server.pid, started: server.started, tamrik_pid: tamrik.pid, tamrik_started: tamrik.started, root: hostPath(drive),
  });
  writeFileSync(record(leftover.pid), recorded(leftover, gone));
  writeFileSync(record(gone.pid), recorded(gone, gone));  // a server that has ended since
  // Listening before the clean-up, so that the clean-up would meet it.
  const usersModels = `http://127.0.0.1:${userPort}/v1/models`;
  for (const deadline = Date.now() + 30000; !(await fetch(usersModels).then((reply) => reply.ok, () => false));) {
    if (Date.now() > deadline) assert.fail('the user\'s server listening within 30 s');
    await sleep(50);
  }

  // A second start on a served drive cleans up, then hands over to the running server.
  const second = await runTamrik(['serve', '--root', hostPath(drive), '--no-open'], { executable: fixtureProgram, env });
  assert.equal(second.status, 0, second.stderr);
  await until(leftover.ended, 10, 'the recorded leftover server ended');
  assert.equal(existsSync(record(leftover.pid)), false);
  assert.equal(existsSync(record(gone.pid)), false, 'the record of an ended server is removed');

  assert.ok(existsSync(record(ours.pid)), 'the running Tamrik keeps its record');
  assert.equal((await fetch(`http://127.0.0.1:${start.data.port}/v1/models`)).status, 401, 'and its model server');
  assert.equal(users.ended(), false, 'the user\'s server keeps running');
  const inspected = await run('models.inspect');
  assert.equal(inspected.ok, true, JSON.stringify(inspected));
  assert.deepEqual(inspected.data.services.filter((service) => service.kind === 'llamacpp'),
    [{ kind: 'llamacpp', model: 'Fixture-Model-Q4_0', available: true }]);
});
