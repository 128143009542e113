// A local model's answer in a conversation while it streams: the progress snapshots carry the
// answer so far as their last message, what is saved equals a non-streamed answer, a broken stream
// saves no half answer, and a client that leaves keeps the words written so far, marked as stopped.
// How the drive's model server ends its stream is kept, and so is the answer Tamrik's end cuts short;
// an answer being written is read at once by another client, whose send is refused at once.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';

import { copyOfFixtureDrive, fixtureProgram, freePort, isWindows, tempFolder } from './harness.mjs';
import { runHeldOpen } from './held_request.mjs';
import { rawRequest } from './http.mjs';
import { startOllama } from './ollama_standin.mjs';
import { startServer } from './server.mjs';

const reply = '先查看启用的网卡和地址，再区分 DNS 与代理问题。';
const note = '\n\n这是本地小模型的说明，需结合上方实测结果判断。';
// No keyword of the local engine's checks: the model's answer is all that is added.
const question = '请帮我看看这台机器';

// A server on a fresh drive whose only local service is an Ollama stand-in started with `args`.
async function streamServer(t, args) {
  const ollama = await startOllama(t, ['--models', 'm1', ...args]);
  const env = { ...process.env, TAMRIK_TEST_LOCAL_BACKENDS: `ollama=${ollama.port},llamacpp=${await freePort()}` };
  const server = await startServer(t, tempFolder(t), { env });
  const run = (action, input = {}) => runHeldOpen(server.port, server.token, action, input);
  const conversation = (await run('chat.start')).data;
  const send = () => run('chat.send',
    { session_id: conversation.id, expected_version: conversation.version, message: question, engine: 'local' });
  return { ollama, server, run, conversation, send };
}

// The snapshots seen while `pending` runs, polled as fast as the server answers.
async function snapshotsWhile(run, conversation, pending) {
  let settled = false;
  const reply = pending.finally(() => { settled = true; });
  const snapshots = [];
  while (!settled) {
    const snapshot = await run('chat.progress', { session_id: conversation.id });
    assert.equal(snapshot.ok, true, JSON.stringify(snapshot));
    if (snapshot.data) snapshots.push(snapshot.data);
    await sleep(40);
  }
  return { reply: await reply, snapshots };
}

// A saved conversation without what differs from run to run.
const comparable = (c) => ({
  title: c.title, version: c.version, engine: c.engine, pending: c.pending,
  messages: c.messages.map(({ id, ...rest }) => rest),
});

test('the answer grows across progress snapshots and is saved as a non-streamed answer would be', async (t) => {
  const streamed = await streamServer(t, ['--chunk-ms', '300', '--pieces', '6']);
  const { reply: answered, snapshots } = await snapshotsWhile(streamed.run, streamed.conversation, streamed.send());
  assert.equal(answered.ok, true, JSON.stringify(answered));
  assert.deepEqual(answered.data.messages.map((m) => [m.role, m.text]), [['user', question], ['assistant', reply + note]]);

  const partials = [];
  for (const snapshot of snapshots) {
    const last = snapshot.messages.at(-1);
    const whole = snapshot.messages.filter((m) => !m.partial);
    assert.deepEqual(whole, answered.data.messages.slice(0, whole.length), 'only the last message is partial');
    if (!last.partial) continue;
    assert.deepEqual(Object.keys(last), ['id', 'role', 'text', 'partial']);
    assert.deepEqual([last.id, last.role], ['partial', 'assistant']);
    if (partials.at(-1) !== last.text) partials.push(last.text);
  }
  assert.ok(partials.length >= 3, `the answer grew in at least three snapshots: ${JSON.stringify(partials)}`);
  partials.forEach((text, i) => assert.ok(reply.startsWith(text) && (i === 0 || text.length > partials[i - 1].length)));
  assert.deepEqual(await streamed.run('chat.progress', { session_id: streamed.conversation.id }),
    { ok: true, action: 'chat.progress' });

  const chat = streamed.ollama.requests().find((r) => r.target === '/v1/chat/completions');
  const body = JSON.parse(chat.body);
  assert.equal(body.stream, true);
  assert.deepEqual(body.stream_options, { include_usage: true });
  assert.equal(body.max_tokens, 384);

  const plain = await streamServer(t, ['--plain']);
  const plainAnswer = await plain.send();
  assert.equal(plainAnswer.ok, true, JSON.stringify(plainAnswer));
  const stored = async ({ run, conversation }) => comparable((await run('chat.read', { session_id: conversation.id })).data);
  assert.deepEqual(await stored(streamed), await stored(plain));
});

test('a stream cut after its first words saves a notice and no half answer', async (t) => {
  const { run, conversation, send } = await streamServer(t, ['--chunk-ms', '600', '--stream-fault', 'cut']);
  const { reply: answered, snapshots } = await snapshotsWhile(run, conversation, send());
  assert.equal(answered.ok, true, JSON.stringify(answered));
  assert.ok(snapshots.some((s) => s.messages.at(-1).partial), 'the first words were shown');
  assert.deepEqual(answered.data.messages.map((m) => m.role), ['user', 'notice']);
  assert.match(answered.data.messages[1].text, /^本地模型响应失败：/);
  assert.deepEqual((await run('chat.read', { session_id: conversation.id })).data, answered.data);
});

test('a client that leaves while the answer streams closes the stream to the model', async (t) => {
  const { ollama, server, run, conversation } = await streamServer(t, ['--chunk-ms', '300', '--tokens', '60']);
  const body = Buffer.from(JSON.stringify({
    action: 'chat.send',
    input: { session_id: conversation.id, expected_version: conversation.version, message: question, engine: 'local' },
  }));
  const socket = net.connect(server.port, '127.0.0.1');
  socket.on('error', () => {});
  socket.write(`POST /api/run HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nConnection: close\r\n` +
    `X-Tamrik-Token: ${server.token}\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n`);
  socket.write(body);
  for (;;) {
    const snapshot = await run('chat.progress', { session_id: conversation.id });
    if (snapshot.data?.messages.at(-1).partial) break;
    await sleep(40);
  }
  socket.destroy();
  const deadline = Date.now() + 30000;
  while (!ollama.requests().some((r) => r.event === 'closed')) {
    assert.ok(Date.now() < deadline, 'the stand-in saw the connection close');
    await sleep(100);
  }
  // The send ends with the words written so far, marked as stopped; its snapshot goes with it.
  for (;;) {
    const snapshot = await run('chat.progress', { session_id: conversation.id });
    if (!snapshot.data) break;
    await sleep(100);
  }
  const stored = (await run('chat.read', { session_id: conversation.id })).data;
  assertStoppedAnswer(stored.messages);
});

// The words an answer had when it was stopped, and the stop's mark after them.
function assertStoppedAnswer(messages) {
  assert.deepEqual(messages.map((m) => m.role), ['user', 'assistant'], JSON.stringify(messages));
  const { text, text_id: id, text_args: args } = messages[1];
  assert.equal(id, 'text.chat.stopped_answer');
  assert.ok(args.reply.length > 0);
  assert.equal(text, `${args.reply}\n\n（已停止：你中止了本次回答，以上是停止前已写出的部分。）`);
}

// The fixture program on a copy of the fixture drive, whose model server (the llama-server
// stand-in, started by the first local answer) runs in `mode`; no other local service takes part.
// Returns once the conversation's progress shows the answer's first words.
async function firstWords(run, conversation) {
  const deadline = Date.now() + 60000;
  for (;;) {
    const snapshot = await run('chat.progress', { session_id: conversation.id });
    if (snapshot.data?.messages.at(-1).partial) return;
    assert.ok(Date.now() < deadline, 'the answer\'s first words were shown');
    await sleep(50);
  }
}

async function driveModelServer(t, mode) {
  const drive = copyOfFixtureDrive(t);
  writeFileSync(path.join(drive, 'app/fixture-model/standin-mode.txt'), `${mode}\n`);
  const env = { ...process.env, TAMRIK_TEST_LOCAL_BACKENDS: `ollama=${await freePort()},llamacpp=${await freePort()}` };
  const server = await startServer(t, drive, { executable: fixtureProgram, env });
  const run = (action, input = {}) => runHeldOpen(server.port, server.token, action, input);
  const conversation = (await run('chat.start')).data;
  const send = () => run('chat.send',
    { session_id: conversation.id, expected_version: conversation.version, message: question, engine: 'local' });
  const quit = () => rawRequest(server.port,
    { method: 'POST', target: '/api/quit', headers: { 'X-Tamrik-Token': server.token } });
  const stored = () => JSON.parse(readFileSync(path.join(drive, 'data/chat', `${conversation.id}.json`), 'utf8'));
  return { server, run, conversation, send, quit, stored };
}

const driveReply = '请先点击体检按钮，确认内存和磁盘空间。';
// The offline AI failed: the notice offers the guide alone.
const noticeSuffix = '。你可以切换维护向导，继续使用本地工具。';

// How the drive's model server ends an answer is kept: a cut at the length limit, and its own error
// after the words it wrote (in the current and the older form), which stay, marked as broken off,
// before the notice; a prompt longer than its context, refused before any words, is said in words
// that offer a new conversation and the other engine. No notice doubles a full stop.
test('the end of the drive model\'s stream is kept: the length limit, the server\'s own error and a refusal of a long prompt', async (t) => {
  const broken = (reason) => [
    { role: 'assistant', textId: 'text.guide.local_model_broken', words: true,
      text: '\n\n（已中断：本地模型报告了错误，以上是中断前已写出的部分。）' },
    { role: 'notice', textId: 'text.chat.notice_guide', text: `本地模型报告错误：${reason}${noticeSuffix}`,
      args: { detail: `本地模型报告错误：${reason}`, detail_id: 'error.local.server_error', 'detail.message': reason } },
  ];
  const tooLong = '这段对话对本地模型来说太长，超出了它的上下文大小；请新建对话再问';
  const refused = [{ role: 'notice', textId: 'text.chat.notice_guide', text: `${tooLong}${noticeSuffix}`,
    args: { detail: tooLong, detail_id: 'error.local.context_full' } }];
  const cases = [
    { mode: 'stream 0 3 length', messages: [{ role: 'assistant', textId: 'text.guide.local_model_cut',
      text: `${driveReply}\n\n（回答达到长度上限，到此截断。）这是本地小模型的说明，需结合上方实测结果判断。`,
      args: { reply: driveReply } }] },
    { mode: 'stream 0 3 error', messages: broken('Failed to parse input at pos 42: <tool_call>') },
    { mode: 'stream 0 3 error-line', messages: broken('Context size has been exceeded') },
    { mode: 'too-long', messages: refused },
    { mode: 'too-long-old', messages: refused },
  ];
  for (const c of cases) {
    const { server, send, quit, stored } = await driveModelServer(t, c.mode);
    const answered = await send();
    assert.equal(answered.ok, true, JSON.stringify(answered));
    const saved = stored().messages;
    assert.deepEqual(saved.map((m) => m.role), ['user', ...c.messages.map((m) => m.role)], c.mode);
    c.messages.forEach((expected, i) => {
      const message = saved[i + 1];
      if (expected.words) {
        // The words the page showed before the error: the start of the reply, however much of it came.
        const words = message.text_args.reply;
        assert.ok(words && driveReply.startsWith(words), `${c.mode}: ${words}`);
        assert.deepEqual([message.text, message.text_id], [words + expected.text, expected.textId], c.mode);
        return;
      }
      assert.deepEqual([message.text, message.text_id, message.text_args], [expected.text, expected.textId, expected.args], c.mode);
      assert.doesNotMatch(message.text, /[.。][.。]/, c.mode);
    });
    // A failure notice offers the engine that can answer instead.
    assert.deepEqual(saved.at(-1).choices ?? null, saved.at(-1).role === 'notice' ? [{ engine: 'guide' }] : null, c.mode);
    await quit();
    assert.equal(await server.exited, 0);
  }
});

// A second client while the drive's model is still writing: it reads the conversation at once, as
// far as the answer has come, lists it at once, and a send of its own is refused at once rather
// than after the answer.
test('while an answer is written another client reads it at once and its send is refused at once', async (t) => {
  const { server, run, conversation, send, quit, stored } = await driveModelServer(t, 'stream 400 60');
  let settled = false;
  const pending = send().finally(() => { settled = true; });
  await firstWords(run, conversation);
  const read = await run('chat.read', { session_id: conversation.id });
  const listed = await run('chat.list');
  const second = await run('chat.send', { session_id: conversation.id, expected_version: read.data?.version, message: '还有别的吗', engine: 'local' });
  assert.equal(settled, false, 'all three were answered while the answer was still being written');

  assert.equal(read.ok, true, JSON.stringify(read));
  assert.equal(read.data.answering, true);
  assert.equal(read.data.version, conversation.version + 1);
  assert.deepEqual(read.data.messages.map((m) => [m.role, m.partial ?? false]), [['user', false], ['assistant', true]]);
  assert.ok(driveReply.startsWith(read.data.messages[1].text), read.data.messages[1].text);
  assert.equal(listed.ok, true, JSON.stringify(listed));
  assert.equal(listed.data.find((row) => row.id === conversation.id)?.version, read.data.version);
  assert.deepEqual([second.ok, second.error_id, second.error], [false, 'error.chat.answering', '上一条回答还在生成，请稍候或先停止']);

  const answered = await pending;
  assert.equal(answered.ok, true, JSON.stringify(answered));
  assert.deepEqual(answered.data.messages.map((m) => m.role), ['user', 'assistant']);
  const after = await run('chat.read', { session_id: conversation.id });
  assert.deepEqual(after.data, answered.data);
  assert.deepEqual(stored().messages, answered.data.messages);
  await quit();
  assert.equal(await server.exited, 0);
});

// Quit gives requests in progress a grace period, a signal none; either way the answer in progress
// is cancelled before the model server is stopped, so its end is the user's stop and not a model
// that went away. Wine hands no signal to a Windows program.
for (const ending of isWindows ? ['quit'] : ['quit', 'SIGTERM', 'SIGHUP']) {
  test(`ending Tamrik by ${ending} in the middle of an answer saves what was written, marked as stopped`, async (t) => {
    const { server, run, conversation, send, quit, stored } = await driveModelServer(t, 'stream 400 60');
    const pending = send().catch(() => null);  // the server may end before it answers
    await firstWords(run, conversation);
    if (ending === 'quit') await quit();
    else server.child.kill(ending);
    assert.equal(await server.exited, 0);
    await pending;
    const saved = stored();
    assertStoppedAnswer(saved.messages);
    assert.ok(driveReply.startsWith(saved.messages[1].text_args.reply), saved.messages[1].text_args.reply);
  });
}
