import assert from 'node:assert/strict';
import { once } from 'node:events';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  actionArgs, copyOfFixtureDrive, fixtureProgram, freePort, isWindows, runTamrik, spawnTamrik,
} from './harness.mjs';
import { runHeldOpen } from './held_request.mjs';
import { rawRequest } from './http.mjs';
import { startOllama } from './ollama_standin.mjs';
import { startServer } from './server.mjs';

// The fixture program's model runtime is the llama-server stand-in.
const modelFolder = 'app/fixture-model';

function logFiles(drive) {
  const folder = path.join(drive, 'data/logs');
  return existsSync(folder) ? readdirSync(folder) : [];
}

test('a changed model byte starts nothing, and models.stop then has nothing to stop', async (t) => {
  const drive = copyOfFixtureDrive(t);
  const model = path.join(drive, modelFolder, 'fixture.gguf');
  const bytes = readFileSync(model);
  bytes[0] ^= 1;
  writeFileSync(model, bytes);
  const start = await runTamrik(actionArgs(drive, 'models.start', { confirmed: true }), { executable: fixtureProgram });
  assert.equal(start.status, 1, start.stdout);
  assert.deepEqual(JSON.parse(start.stdout),
    {
      ok: false, action: 'models.start', error: `本地资源校验不通过：${modelFolder}/fixture.gguf`,
      error_id: 'error.local.resource_digest', error_args: { file: `${modelFolder}/fixture.gguf` },
    });
  assert.deepEqual(logFiles(drive), []);
  assert.equal(existsSync(path.join(drive, modelFolder, 'standin-received.txt')), false);

  const stop = await runTamrik(actionArgs(drive, 'models.stop'), { executable: fixtureProgram });
  assert.equal(stop.status, 0, stop.stdout);
  assert.deepEqual(JSON.parse(stop.stdout).data,
    {
      stopped: false, note: '本程序没有在此目录启动模型，不会停止其他本地服务',
      note_id: 'text.model.not_ours', note_args: {},
    });
});

// Wine hands a console's Ctrl+C to its programs, not a signal sent to the wine process.
test('the runner keeps the started model until Ctrl+C, then stops it', { skip: isWindows }, async (t) => {
  const drive = copyOfFixtureDrive(t);
  const child = spawnTamrik(actionArgs(drive, 'models.start', { confirmed: true }), { executable: fixtureProgram });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = once(child, 'exit');
  while (!(stderr.includes('\n') && stdout.includes('\n')) && child.exitCode === null) {
    await Promise.race([once(child.stderr, 'data'), once(child.stdout, 'data'), exited]);
  }
  assert.equal(stderr, '本地模型运行中；终止本进程会停止本次模型服务。\n');
  const result = JSON.parse(stdout);
  assert.equal(result.ok, true, stdout);
  assert.equal(result.data.model, 'Fixture-Model-Q4_0');
  const received = JSON.parse(readFileSync(path.join(drive, modelFolder, 'standin-received.txt'), 'utf8').split('\n')[0]);
  const url = `http://127.0.0.1:${result.data.port}/v1/models`;
  const listed = await (await fetch(url, { headers: { Authorization: `Bearer ${received.api_key}` } })).json();
  assert.deepEqual(listed.data.map((m) => m.id), ['Fixture-Model-Q4_0']);

  child.kill('SIGINT');
  const [status] = await exited;
  assert.equal(status, 0, stderr);
  await assert.rejects(fetch(url), 'the server ended with the runner');
  assert.throws(() => process.kill(result.data.pid, 0), { code: 'ESRCH' });
  const logs = logFiles(drive);
  assert.equal(logs.length, 1);
  assert.match(readFileSync(path.join(drive, 'data/logs', logs[0]), 'utf8'), /loading model/);
});

test('quitting the page stops the model the server started', async (t) => {
  const drive = copyOfFixtureDrive(t);
  const server = await startServer(t, drive, { executable: fixtureProgram });
  const start = await runHeldOpen(server.port, server.token, 'models.start', { confirmed: true });
  assert.equal(start.ok, true, JSON.stringify(start));
  const url = `http://127.0.0.1:${start.data.port}/v1/models`;
  assert.equal((await fetch(url)).status, 401, 'the model server runs and wants its key');

  const quit = await rawRequest(server.port, { method: 'POST', target: '/api/quit', headers: { 'X-Tamrik-Token': server.token } });
  assert.deepEqual(JSON.parse(quit.body), { ok: true, action: 'app.quit' });
  assert.equal(await server.exited, 0);
  await assert.rejects(fetch(url), 'the model server ended with the program');
  if (!isWindows) assert.throws(() => process.kill(start.data.pid, 0), { code: 'ESRCH' });
});

// Loopback is shared by every account of a computer. Linux only: under Wine every program is one
// Windows user's, and Wine names no owner of any listener.
test('a model service of another user is listed with the reason and never asked; the drive\'s model answers',
  { skip: isWindows || process.getuid() !== 0 ? 'needs the Linux build and root, to run a service as nobody' : false },
  async (t) => {
    const foreign = await startOllama(t, ['--models', 'foreign-model'], { uid: 65534, gid: 65534 });
    const env = { ...process.env, TAMRIK_TEST_LOCAL_BACKENDS: `ollama=${foreign.port},llamacpp=${await freePort()}` };
    const server = await startServer(t, copyOfFixtureDrive(t), { executable: fixtureProgram, env });
    const run = (action, input = {}) => runHeldOpen(server.port, server.token, action, input);

    const inspected = await run('models.inspect');
    assert.equal(inspected.ok, true, JSON.stringify(inspected));
    assert.deepEqual(inspected.data.services, [{
      kind: 'ollama', model: '', available: false,
      reason: `端口 ${foreign.port} 上的本地模型服务不属于当前用户，未使用`,
      reason_id: 'error.local.other_account', reason_args: { port: String(foreign.port) },
    }]);
    assert.equal(inspected.data.ready, false);

    // As with no service at all, the local engine starts the drive's model (the llama-server stand-in).
    const conversation = (await run('chat.start')).data;
    const answered = await run('chat.send', {
      session_id: conversation.id, expected_version: conversation.version, message: '请帮我看看这台机器', engine: 'local',
    });
    assert.equal(answered.ok, true, JSON.stringify(answered));
    assert.equal(answered.data.messages.at(-1).text,
      '请先点击体检按钮，确认内存和磁盘空间。\n\n这是本地小模型的说明，需结合上方实测结果判断。');
    assert.deepEqual(foreign.requests(), [], 'the other user\'s service got no request');
  });
