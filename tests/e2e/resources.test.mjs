import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { hostPath, isWindows, runTamrik, tempFolder } from './harness.mjs';

async function runAction(drive, id, env = process.env) {
  const { status, stdout } = await runTamrik(['action', 'run', id, '--root', hostPath(drive)], { env });
  assert.equal(status, 0, stdout);
  const result = JSON.parse(stdout);
  assert.equal(result.ok, true);
  return result.data;
}

function write(file, bytes) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, bytes);
}

// A drive folder beside a folder "elsewhere" that links on the drive point into.
function newDrive(t) {
  const folder = tempFolder(t);
  const drive = path.join(folder, 'drive');
  write(path.join(folder, 'elsewhere/model.gguf'), 'model');
  mkdirSync(drive);
  return { drive, elsewhere: path.join(folder, 'elsewhere') };
}

test('resources.scan reports a linked models folder without scanning it', async (t) => {
  const { drive, elsewhere } = newDrive(t);
  // Under Wine a host link to a folder is a reparse point, as a junction is on Windows.
  symlinkSync(elsewhere, path.join(drive, 'models'));
  write(path.join(drive, 'packages/tool.zip'), 'tool!');
  symlinkSync(elsewhere, path.join(drive, 'packages/linked'));
  write(path.join(drive, 'packages/._tool.zip'), 'x');
  write(path.join(drive, 'app/runtime/bin/llama-server.exe'), 'exe');

  assert.deepEqual(await runAction(drive, 'resources.scan'), {
    files: [
      { kind: 'runtime', path: 'app/runtime/bin/llama-server.exe', size_bytes: 3, name: 'llama-server.exe' },
      { kind: 'packages', path: 'packages/tool.zip', size_bytes: 5, name: 'tool.zip' },
    ],
    warnings: ['models 路径不是普通目录，未扫描'],
    warnings_ids: ['text.resources.not_folder'],
    warnings_args: [{ folder: 'models' }],
    truncated: false,
  });
});

test('saved reports are listed newest first, damaged and oversized files left out', async (t) => {
  const { drive, elsewhere } = newDrive(t);
  write(path.join(drive, 'packages/tool.zip'), 'tool!');
  const created = [];
  for (let i = 0; i < 2; i++) {
    const data = await runAction(drive, 'report.create');
    assert.deepEqual(Object.keys(data), ['id', 'path', 'report']);
    assert.match(data.id, /^\d{8}-\d{6}-[0-9a-f]{12}$/);
    assert.equal(data.path, `data/reports/${data.id}.json`);
    const { report } = data;
    assert.deepEqual(Object.keys(report), ['id', 'created_at', 'system', 'resources', 'scope']);
    assert.equal(report.id, data.id);
    assert.equal(report.system.portable_root, hostPath(drive));
    assert.deepEqual(report.resources.files, [
      { kind: 'packages', path: 'packages/tool.zip', size_bytes: 5, name: 'tool.zip' },
    ]);
    assert.equal(report.scope, '本机只读检测；未执行修复、格式化、重装或云端模型调用。');
    const stored = readFileSync(path.join(drive, data.path), 'utf8');
    assert.ok(stored.startsWith(`{\n  "id": "${data.id}",\n  "created_at": "`), 'indented by two spaces');
    assert.deepEqual(JSON.parse(stored), report);
    created.push(report);
  }
  assert.notEqual(created[0].id, created[1].id);

  // Names greater than any id: listed first were they not skipped.
  const reports = path.join(drive, 'data/reports');
  write(path.join(reports, 'zz-damaged.json'), '{"id": "damaged", "system": {');
  write(path.join(reports, 'zz-oversized.json'), `{"id": "oversized"}${' '.repeat(3_000_000)}`);
  write(path.join(elsewhere, 'linked.json'), '{"id": "linked"}');
  if (!isWindows) symlinkSync(path.join(elsewhere, 'linked.json'), path.join(reports, 'zz-linked.json'));  // Wine shows a link to a file as the file

  const newestFirst = created.toSorted((a, b) => (a.id < b.id ? 1 : -1));
  assert.deepEqual(await runAction(drive, 'reports.list'), newestFirst);
});

test('created_at is the local time with the zone offset', async (t) => {
  const { drive } = newDrive(t);
  // Wine takes its zone from the host when its server starts, so the Windows build runs in that zone.
  const zones = isWindows
    ? [[undefined, /(Z|[+-]\d\d:\d\d)$/]]
    : [['UTC0', /T\d\d:\d\d:\d\dZ$/], ['<+0530>-5:30', /\+05:30$/], ['<-04>4', /-04:00$/]];
  for (const [zone, offset] of zones) {
    const env = zone === undefined ? process.env : { ...process.env, TZ: zone };
    const before = Math.floor(Date.now() / 1000) * 1000;
    const { report } = await runAction(drive, 'report.create', env);
    const after = Date.now();
    assert.match(report.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$/);
    assert.match(report.created_at, offset, zone);
    const instant = Date.parse(report.created_at);
    assert.ok(instant >= before && instant <= after, `${report.created_at} names the moment it was made`);
  }
});
