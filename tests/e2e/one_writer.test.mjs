// Several Tamrik processes on one drive: whatever each one reports as saved is in the file, and a
// second `serve` hands the user to the running server instead of starting another.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { startCloud } from './cloud_standin.mjs';
import { actionArgs, fileOnceWritten, hostPath, isWindows, runTamrik, tempFolder } from './harness.mjs';
import { tradeSecret, startServer } from './server.mjs';

const kProcesses = 6;

async function runAction(drive, id, input, env = {}) {
  const outcome = await runTamrik(actionArgs(drive, id, input), { env: { ...process.env, ...env } });
  return JSON.parse(outcome.stdout);
}

function newDrive(t) {
  const drive = path.join(tempFolder(t), 'drive');
  mkdirSync(drive);
  return drive;
}

// Every process at once, each with its own input.
function atOnce(drive, id, inputOf, env) {
  return Promise.all(Array.from({ length: kProcesses }, (_, i) => runAction(drive, id, inputOf(i), env)));
}

function readJson(drive, relative) {
  return JSON.parse(readFileSync(path.join(drive, relative), 'utf8'));
}

test('processes that send to one conversation at once lose no message they answered ok', async (t) => {
  const drive = newDrive(t);
  const conversation = (await runAction(drive, 'chat.start')).data;
  const replies = await atOnce(drive, 'chat.send', (i) => ({
    session_id: conversation.id, expected_version: conversation.version, message: `/救援 ${i}`, engine: 'guide',
  }));
  const answered = replies.filter((reply) => reply.ok);
  for (const reply of replies.filter((r) => !r.ok)) assert.equal(reply.error_id.startsWith('error.chat.'), true, JSON.stringify(reply));
  assert.equal(answered.length, 1, JSON.stringify(replies));
  const stored = readJson(drive, `data/chat/${conversation.id}.json`);
  assert.deepEqual(stored, answered[0].data);
  assert.deepEqual(stored.messages.filter((m) => m.role === 'user').length, 1);
});

test('twenty starts in separate processes make one empty conversation', async (t) => {
  const drive = newDrive(t);
  const replies = await Promise.all(Array.from({ length: 20 }, () => runAction(drive, 'chat.start')));
  assert.ok(replies.every((reply) => reply.ok), JSON.stringify(replies));
  assert.equal(new Set(replies.map((reply) => reply.data.id)).size, 1);
  assert.equal((await runAction(drive, 'chat.list')).data.length, 1);
});

test('processes that save the settings at once: one save wins, the file is that one', async (t) => {
  const drive = newDrive(t);
  for (const [id, inputOf, file] of [
    ['settings.ui.save', (i) => ({ expected_revision: 'initial', language: i % 2 ? 'en' : 'zh-CN' }), 'data/settings/ui.json'],
    ['settings.model.save', (i) => ({ expected_revision: 'initial', source: 'cloud', model: `model-${i}` }),
      'data/settings/model.json'],
  ]) {
    const replies = await atOnce(drive, id, inputOf);
    const saved = replies.filter((reply) => reply.ok);
    assert.equal(saved.length, 1, JSON.stringify(replies));
    for (const reply of replies.filter((r) => !r.ok)) assert.match(reply.error_id, /\.revision$/, id);
    assert.equal(readJson(drive, file).revision, saved[0].data.revision, id);
  }
});

test('processes that make the wallet at once keep one wallet and all use it', async (t) => {
  const cloud = await startCloud(t, {
    'POST /device/bind': Array.from({ length: kProcesses }, (_, i) => ({ body: { apiKey: `sk-e2e-bound-key-000${i}`, walletId: `w-${i}` } })),
    'GET /api/usage/token/': [{ status: 200, body: { data: { total_available: 900, total_used: 100 } } }],
  });
  const drive = newDrive(t);
  const replies = await atOnce(drive, 'wallet.ensure', () => undefined, cloud.env);
  assert.ok(replies.every((reply) => reply.ok), JSON.stringify(replies));
  const stored = readJson(drive, 'data/wallet/device.json');
  for (const reply of replies) assert.equal(reply.data.wallet_id, stored.walletId);
});

test('a second serve on a served drive opens the browser on the running server', async (t) => {
  const folder = tempFolder(t);
  const drive = path.join(folder, 'drive');
  mkdirSync(drive);
  const bin = path.join(folder, 'bin');
  mkdirSync(bin);
  const opened = path.join(folder, 'opened.txt');
  // The opener is handed a launch file; what it would open is the address that file leads to.
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\ncat "$1" > '${opened}.part' && mv '${opened}.part' '${opened}'\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  const env = { ...process.env, PATH: `${bin}:${process.env.PATH}` };
  const first = await startServer(t, drive, { env });
  if (!isWindows) {
    const record = path.join(drive, 'data/locks/server.json');
    assert.equal(statSync(record).mode & 0o077, 0, 'the relaunch key is the owner\'s alone');
  }

  const quiet = await runTamrik(['serve', '--root', hostPath(drive), '--no-open'], { env });
  assert.equal(quiet.status, 0, quiet.stderr);
  assert.match(quiet.stderr, new RegExp(`127\\.0\\.0\\.1:${first.port}`));
  assert.doesNotMatch(quiet.stderr, /#[0-9a-f]{64}/, 'no secret on standard error');

  if (!isWindows) {  // the Windows opener is rundll32
    const second = await runTamrik(['serve', '--root', hostPath(drive)], { env });
    assert.equal(second.status, 0, second.stderr);
    assert.match(second.stderr, new RegExp(`127\\.0\\.0\\.1:${first.port}`));
    const page = await fileOnceWritten(opened, (text) => text.length > 0);
    const secret = new RegExp(`url=http://127\\.0\\.0\\.1:${first.port}/#([0-9a-f]{64})"`).exec(page)?.[1];
    assert.ok(secret, page);
    assert.equal((await tradeSecret(first.port, secret)).status, 200);
    assert.equal((await tradeSecret(first.port, secret)).status, 403, 'the new launch is spent once used');
  }
  // The first server still serves, and nobody but a holder of the key may ask for a launch.
  assert.equal((await first.run('settings.ui.get', {})).ok, true);
  const { rawRequest } = await import('./http.mjs');
  const forged = await rawRequest(first.port, { method: 'POST', target: '/api/launch', headers: { 'X-Tamrik-Relaunch-Key': 'x' } });
  assert.equal(forged.status, 403);
});
