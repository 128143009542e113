import assert from 'node:assert/strict';
import { readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';

import { copyOfFixtureDrive, fixtureProgram, freePort, isWindows, tempFolder } from './harness.mjs';
import { runHeldOpen } from './held_request.mjs';
import { rawRequest } from './http.mjs';
import { startServer } from './server.mjs';

const versionChanged = '对话已经更新，请刷新后重试；未执行操作';
const stillAnswering = '上一条回答还在生成，请稍候或先停止';

// A server on a drive of its own; every call keeps its connection open until the reply, as the
// page does, so that no request counts as abandoned.
async function chatServer(t, { drive = tempFolder(t), executable } = {}) {
  // No model service of this computer takes part.
  const env = { ...process.env, TAMRIK_TEST_LOCAL_BACKENDS: `ollama=${await freePort()},llamacpp=${await freePort()}` };
  const server = await startServer(t, drive, { executable, env });
  const run = (action, input = {}) => runHeldOpen(server.port, server.token, action, input);
  const quit = async () => {
    await rawRequest(server.port, { method: 'POST', target: '/api/quit', headers: { 'X-Tamrik-Token': server.token } });
    assert.equal(await server.exited, 0);
  };
  return { drive, run, quit };
}

function chatFile(drive, id) {
  return path.join(drive, 'data/chat', `${id}.json`);
}

async function started(run) {
  const reply = await run('chat.start');
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.data;
}

function send(run, conversation, message, engine = 'guide') {
  return run('chat.send', { session_id: conversation.id, expected_version: conversation.version, message, engine });
}

test('a new conversation is stored with version 1; a send answers with version + 2; /体检 runs the inspection', async (t) => {
  const { drive, run, quit } = await chatServer(t);
  const conversation = await started(run);
  const stored = JSON.parse(readFileSync(chatFile(drive, conversation.id), 'utf8'));
  assert.deepEqual(stored, conversation);
  assert.equal(stored.version, 1);
  // Only the Windows build ships an agent that runs here; elsewhere the conversation starts with the guide.
  const engine = isWindows ? 'pico' : 'guide';
  assert.deepEqual([stored.title, stored.engine, stored.messages, stored.pending], ['新对话', engine, [], []]);

  const reply = await send(run, conversation, '/体检 顺便');
  assert.equal(reply.ok, true, JSON.stringify(reply));
  assert.equal(reply.data.version, 3);
  assert.deepEqual(reply.data.messages.map((m) => [m.role, m.action]), [['user', undefined], ['action', 'system.inspect']]);
  assert.equal(reply.data.messages[1].text, '电脑体检 · 实际执行完成');
  assert.ok(Array.isArray(reply.data.messages[1].data.volumes));
  assert.deepEqual((await run('chat.read', { session_id: conversation.id })).data, reply.data);
  assert.deepEqual((await run('chat.list')).data,
    [{ id: conversation.id, title: '新对话', title_id: 'text.chat.untitled', updated_at: reply.data.updated_at, version: 3 }]);
  await quit();
});

test('/报告 twice leaves one proposal; a failing confirmation changes nothing; a good one runs report.create', async (t) => {
  const { drive, run, quit } = await chatServer(t);
  let conversation = await started(run);
  for (const message of ['/报告', '/report']) {
    const reply = await send(run, conversation, message);
    assert.equal(reply.ok, true, JSON.stringify(reply));
    conversation = reply.data;
  }
  assert.equal(conversation.pending.length, 1);
  assert.deepEqual(conversation.pending[0].input, {});
  assert.equal(conversation.messages.filter((m) => m.role === 'proposal').length, 1);
  const confirm = {
    session_id: conversation.id, expected_version: conversation.version,
    proposal_id: conversation.pending[0].id, confirmed: true,
  };

  // data/reports is a file: the report cannot be written.
  writeFileSync(path.join(drive, 'data/reports'), 'not a folder');
  const before = readFileSync(chatFile(drive, conversation.id));
  const failed = await run('chat.confirm', confirm);
  assert.equal(failed.ok, false);
  assert.ok(failed.error.length > 0);
  assert.deepEqual(readFileSync(chatFile(drive, conversation.id)), before);
  assert.equal((await run('chat.read', { session_id: conversation.id })).data.pending.length, 1);

  rmSync(path.join(drive, 'data/reports'));
  const confirmed = await run('chat.confirm', confirm);
  assert.equal(confirmed.ok, true, JSON.stringify(confirmed));
  assert.equal(confirmed.data.version, conversation.version + 1);
  assert.deepEqual(confirmed.data.pending, []);
  const messages = confirmed.data.messages;
  assert.equal(messages.find((m) => m.role === 'proposal').completed, true);
  const action = messages.at(-2);
  assert.deepEqual([action.role, action.action, action.text], ['action', 'report.create', '保存体检报告 · 实际执行完成']);
  assert.deepEqual(readdirSync(path.join(drive, 'data/reports')), [`${action.data.id}.json`]);
  assert.equal(messages.at(-1).text, '这一步已实际执行并验证，结果保存在本盘。');
  const again = await run('chat.confirm', { ...confirm, expected_version: confirmed.data.version });
  assert.equal(again.error, '此操作已经完成或不属于当前对话');
  await quit();
});

test('while a slow answer runs, progress grows, a second send is refused at once, and progress ends with the answer', async (t) => {
  const drive = copyOfFixtureDrive(t);
  // The fixture drive's model server, the llama-server stand-in, answers every request late, so
  // the local engine's answer is slow.
  writeFileSync(path.join(drive, 'app/fixture-model/standin-mode.txt'), 'slow 1500');
  const { run, quit } = await chatServer(t, { drive, executable: fixtureProgram });
  const conversation = await started(run);
  const progress = () => run('chat.progress', { session_id: conversation.id });
  assert.deepEqual(await progress(), { ok: true, action: 'chat.progress' });

  let firstSettled = false;
  const first = send(run, conversation, '电脑体检', 'local').finally(() => { firstSettled = true; });
  const snapshots = [];
  let refused;
  while (!firstSettled) {
    const snapshot = await progress();
    assert.equal(snapshot.ok, true);
    if (snapshot.data) snapshots.push(snapshot.data);
    // Once the first send holds the conversation, a second one is answered before the first ends.
    if (snapshot.data && !refused) {
      refused = await send(run, conversation, '你好');
      assert.equal(firstSettled, false, 'the second send was answered while the first was running');
    }
    await sleep(100);
  }
  const answered = await first;
  assert.equal(answered.ok, true, JSON.stringify(answered));
  assert.equal(answered.data.version, 3);
  assert.deepEqual(refused,
    { ok: false, action: 'chat.send', error: stillAnswering, error_id: 'error.chat.answering', error_args: {} });

  const roles = (c) => c.messages.map((m) => m.role);
  assert.deepEqual(roles(answered.data), ['user', 'action', 'assistant']);
  assert.equal(answered.data.messages[2].text, '请先点击体检按钮，确认内存和磁盘空间。\n\n这是本地小模型的说明，需结合上方实测结果判断。');
  assert.ok(snapshots.length > 0);
  // Every snapshot is the answer so far: each one extends the one before and the stored start
  // (the model's words while they stream come as a last, partial message).
  let seen = 0;
  for (const snapshot of snapshots) {
    const whole = snapshot.messages.filter((m) => !m.partial);
    assert.ok(whole.length >= Math.max(seen, 1));
    assert.deepEqual(whole, answered.data.messages.slice(0, whole.length));
    seen = whole.length;
  }
  assert.ok(seen >= 2, 'the inspection was published before the answer was done');
  assert.deepEqual(await progress(), { ok: true, action: 'chat.progress' });
  await quit();
});

test('50 concurrent senders, each retrying with the version it last saw, store every message exactly once', async (t) => {
  const { run, quit } = await chatServer(t);
  const conversation = await started(run);
  const sender = async (i) => {
    let version = conversation.version;
    for (;;) {
      const reply = await run('chat.send',
        { session_id: conversation.id, expected_version: version, message: `消息 ${i}`, engine: 'guide' });
      if (reply.ok) return;
      // Another sender's answer either moved the version on or is still being written.
      assert.ok([versionChanged, stillAnswering].includes(reply.error), reply.error);
      if (reply.error === stillAnswering) await sleep(20);
      version = (await run('chat.read', { session_id: conversation.id })).data.version;
    }
  };
  await Promise.all(Array.from({ length: 50 }, (_, i) => sender(i)));
  const stored = (await run('chat.read', { session_id: conversation.id })).data;
  const users = stored.messages.filter((m) => m.role === 'user').map((m) => m.text);
  assert.deepEqual(users.toSorted(), Array.from({ length: 50 }, (_, i) => `消息 ${i}`).toSorted());
  assert.equal(stored.version, 1 + 2 * 50);
  await quit();
});
