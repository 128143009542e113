import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { actionArgs, agentDrive, fixtureProgram, runTamrik } from './harness.mjs';

const runFailed = 'PicoClaw 本次对话未完成，请在模型设置中测试服务地址、密钥与模型；本地工具仍可使用';

async function run(drive, id, input) {
  const result = await runTamrik(actionArgs(drive, id, input), { executable: fixtureProgram });
  assert.equal(result.status, 0, result.stdout + result.stderr);
  return JSON.parse(result.stdout).data;
}

async function send(drive, message) {
  const session = await run(drive, 'chat.start', {});
  return run(drive, 'chat.send', {
    session_id: session.id, expected_version: session.version, message, engine: 'pico', locale: 'en',
  });
}

function runDirectories(drive) {
  const runs = path.join(drive, 'data/pico/runs');
  return existsSync(runs) ? readdirSync(runs) : [];
}

test('the agent calls the maintenance tool and answers in the conversation', async (t) => {
  const drive = agentDrive(t);
  const session = await send(drive, 'Check this PC and save a report.\nCALL system.inspect\nCALL report.create');

  const messages = session.messages.map((m) => [m.role, m.action ?? '']);
  assert.deepEqual(messages, [['user', ''], ['action', 'system.inspect'], ['proposal', 'report.create'],
    ['assistant', '']]);
  assert.equal(session.messages.at(-1).text, 'Hello system.inspect report.create');
  assert.equal(session.pending.length, 1);
  assert.equal(existsSync(path.join(drive, 'data/reports')), false);
  assert.deepEqual(runDirectories(drive), []);

  const record = JSON.parse(readFileSync(path.join(drive, 'data/pico/standin-record.json'), 'utf8'));
  const calls = record.answers.slice(3).map((a) => JSON.parse(a.body.result.content[0].text));
  assert.equal(calls[0].ok, true);
  assert.equal(calls[1].status, 'requires_user_confirmation');
  assert.equal(record.config.model_list[0].provider, 'openai');
  assert.deepEqual(record.keys.model_list['tamrik-maintenance:0'].api_keys, []);
});

test('an agent that hangs is stopped at the turn limit and leaves a notice', async (t) => {
  const drive = agentDrive(t);
  const session = await send(drive, 'HANG');
  assert.deepEqual(session.messages.map((m) => m.role), ['user', 'notice']);
  assert.ok(session.messages[1].text.startsWith(runFailed), session.messages[1].text);
  assert.deepEqual(runDirectories(drive), []);
});
