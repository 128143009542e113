import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { actionArgs, isWindows, runTamrik, tempFolder } from './harness.mjs';

async function runAction(drive, id, input) {
  const { status, stdout } = await runTamrik(actionArgs(drive, id, input));
  return { status, result: JSON.parse(stdout) };
}

function newDrive(t) {
  const drive = path.join(tempFolder(t), 'drive');
  mkdirSync(drive);
  return drive;
}

test('a fresh drive reads the defaults, a save writes the file, a stale revision is refused', async (t) => {
  const drive = newDrive(t);
  const fresh = await runAction(drive, 'settings.ui.get');
  assert.equal(fresh.status, 0);
  assert.deepEqual(fresh.result, { ok: true, action: 'settings.ui.get', data: { revision: 'initial', language: 'auto' } });

  const saved = await runAction(drive, 'settings.ui.save', { expected_revision: 'initial', language: 'en', locale: 'zh-CN' });
  assert.equal(saved.status, 0);
  const { revision } = saved.result.data;
  assert.match(revision, /^\d{8}-\d{6}-[0-9a-f]{12}$/);
  const file = path.join(drive, 'data/settings/ui.json');
  assert.equal(readFileSync(file, 'utf8'), `{\n  "revision": "${revision}",\n  "language": "en"\n}`);

  const stale = await runAction(drive, 'settings.ui.save', { expected_revision: 'initial', language: 'zh-CN' });
  assert.equal(stale.status, 1);
  assert.equal(stale.result.error, '界面语言设置已变化，请刷新后重试');

  const before = statSync(file).mtimeMs;
  const same = await runAction(drive, 'settings.ui.save', { expected_revision: revision, language: 'en' });
  assert.equal(same.status, 0);
  assert.equal(same.result.data.revision, revision);
  assert.equal(statSync(file).mtimeMs, before);
  assert.equal(existsSync(path.join(drive, 'data/backups')), false);

  const changed = await runAction(drive, 'settings.ui.save', { expected_revision: revision, language: 'zh-CN' });
  assert.equal(changed.status, 0);
  assert.notEqual(changed.result.data.revision, revision);
  const backups = path.join(drive, 'data/backups');
  assert.equal(readFileSync(path.join(backups, readdirSync(backups)[0]), 'utf8').includes('"en"'), true);
});

test('a damaged file blocks both actions and stays as it was', async (t) => {
  const drive = newDrive(t);
  const file = path.join(drive, 'data/settings/ui.json');
  mkdirSync(path.dirname(file), { recursive: true });
  const damaged = '{"revision":"r1","language":"fr"}';
  writeFileSync(file, damaged);
  for (const [id, input] of [['settings.ui.get'], ['settings.ui.save', { expected_revision: 'r1', language: 'en' }]]) {
    const { status, result } = await runAction(drive, id, input);
    assert.equal(status, 1);
    assert.equal(result.error, '界面语言设置损坏，原文件已保留');
  }
  assert.equal(readFileSync(file, 'utf8'), damaged);
});

test('a link or a file on the way to the settings is refused', async (t) => {
  const linked = newDrive(t);
  const elsewhere = path.join(linked, '..', 'elsewhere');
  mkdirSync(elsewhere);
  mkdirSync(path.join(linked, 'data'));
  // Under Wine a host symbolic link is a reparse point, as a junction is on Windows.
  symlinkSync(elsewhere, path.join(linked, 'data/settings'));
  const occupied = newDrive(t);
  mkdirSync(path.join(occupied, 'data'));
  writeFileSync(path.join(occupied, 'data/settings'), 'x');

  for (const [drive, message] of [
    [linked, '便携数据路径不能通过链接写入其他目录'],
    [occupied, '便携数据目录被文件占用'],
  ]) {
    for (const [id, input] of [['settings.ui.get'], ['settings.ui.save', { expected_revision: 'initial', language: 'en' }]]) {
      const { status, result } = await runAction(drive, id, input);
      assert.equal(status, 1);
      assert.equal(result.error, message);
    }
  }
  assert.deepEqual(readdirSync(elsewhere), []);
});

test('a FIFO in place of the settings file is unreadable at once, not waited on', { skip: isWindows && 'no FIFOs on Windows' }, async (t) => {
  const drive = newDrive(t);
  mkdirSync(path.join(drive, 'data/settings'), { recursive: true });
  execFileSync('mkfifo', [path.join(drive, 'data/settings/ui.json')]);
  for (const [id, input] of [['settings.ui.get'], ['settings.ui.save', { expected_revision: 'initial', language: 'en' }]]) {
    const { status, result } = await runAction(drive, id, input);
    assert.equal(status, 1, id);
    assert.equal(result.error, '无法读取界面语言设置', id);
  }
  assert.equal(statSync(path.join(drive, 'data/settings/ui.json')).isFIFO(), true);
});
