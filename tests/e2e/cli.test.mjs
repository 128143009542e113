import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { binary, hostPath, isWindows, runTamrik, tempFolder } from './harness.mjs';

const actionIds = [
  'settings.ui.get', 'settings.ui.save', 'settings.model.get', 'settings.model.save', 'settings.model.test',
  'startup.inspect', 'wallet.ensure', 'wallet.refresh', 'wallet.adopt', 'wallet.copy', 'wallet.rotate',
  'wallet.reset', 'wallet.recharge', 'cloud.models', 'chat.start', 'chat.list', 'chat.read', 'chat.progress',
  'chat.send', 'chat.confirm', 'chat.refuse', 'chat.retry', 'chat.edit', 'chat.rename', 'chat.delete', 'chat.search',
  'processes.inspect', 'network.diagnose', 'drivers.inspect', 'tools.catalog', 'tools.launch', 'system.inspect',
  'network.inspect', 'resources.scan', 'models.inspect', 'models.start', 'models.stop', 'maintenance.plan',
  'tools.install', 'report.create', 'reports.list',
];

function envelope(stdout) {
  assert.ok(stdout.endsWith('\n'), 'one line ending in a newline');
  assert.equal(stdout.indexOf('\n'), stdout.length - 1, 'exactly one line');
  return JSON.parse(stdout);
}

test('version is printed for both spellings and after a -psn_ word', async () => {
  for (const words of [['version'], ['--version'], ['-psn_0_12345', 'version']]) {
    const { status, stdout } = await runTamrik(words);
    assert.equal(status, 0, words.join(' '));
    assert.equal(stdout, '0.4.3-preview\n');
  }
});

test('action and action list print the 41 actions in order', async () => {
  for (const words of [['action'], ['action', 'list', 'extra']]) {
    const { status, stdout } = await runTamrik(words);
    assert.equal(status, 0);
    const result = envelope(stdout);
    assert.deepEqual(Object.keys(result), ['ok', 'action', 'data']);
    assert.equal(result.action, 'action.list');
    assert.deepEqual(result.data.map((a) => a.id), actionIds);
    for (const action of result.data) assert.deepEqual(Object.keys(action), ['id', 'name', 'description', 'writes']);
    assert.deepEqual(result.data[31], {
      id: 'system.inspect', name: '电脑体检', description: '读取系统、内存与磁盘信息', writes: false,
    });
  }
});

test('bad runner words give the usage envelope with exit 2', async () => {
  for (const words of [['action', 'run'], ['action', 'bogus']]) {
    const { status, stdout } = await runTamrik(words);
    assert.equal(status, 2);
    assert.equal(
      stdout,
      '{"ok":false,"action":"","error":"用法：action run \\u003cid\\u003e --json --input-file \\u003cJSON\\u003e --root \\u003c目录\\u003e"}\n',
    );
  }
});

test('exit statuses of the runner', async (t) => {
  const drive = tempFolder(t);
  const root = hostPath(drive);
  const aFile = path.join(drive, 'file.txt');
  writeFileSync(aFile, 'x');
  const cases = [
    { words: ['run', '-root', 'X', 'system.inspect'], status: 1, error: '不支持的动作：-root', action: '-root' },
    { words: ['run', 'foo', '--root', root], status: 1, error: '不支持的动作：foo', action: 'foo' },
    { words: ['run', '', '--root', root], status: 1, error: '不支持的动作：', action: '' },
    { words: ['run', 'System.Inspect', '--root', root], status: 1, error: '不支持的动作：System.Inspect' },
    { words: ['run', 'system.inspect', '--bogus'], status: 2, action: 'system.inspect' },
    { words: ['run', 'system.inspect', '-h'], status: 2 },
    { words: ['run', 'system.inspect', '--root'], status: 2 },
    { words: ['run', 'system.inspect', '--root', hostPath(path.join(drive, 'missing'))], status: 1 },
    { words: ['run', 'system.inspect', '--root', hostPath(aFile)], status: 1, error: '便携根路径必须是目录' },
    { words: ['run', 'system.inspect', '--root', root, '--input-file', hostPath(path.join(drive, 'none.json'))], status: 1 },
    { words: ['run', 'tools.install', '--root', root], status: 1, error: '请先确认安装到本盘，操作不会修改电脑的软件配置' },
  ];
  for (const c of cases) {
    const { status, stdout } = await runTamrik(['action', ...c.words]);
    assert.equal(status, c.status, c.words.join(' '));
    const result = envelope(stdout);
    assert.equal(result.ok, false);
    assert.equal('data' in result, false);
    assert.ok(result.error.length > 0);
    if (c.error) assert.equal(result.error, c.error, c.words.join(' '));
    if ('action' in c) assert.equal(result.action, c.action);
  }
});

test('the input file is read as the first JSON value of at most 65,537 bytes', async (t) => {
  const drive = tempFolder(t);
  const confirmation = '请先确认安装到本盘，操作不会修改电脑的软件配置';
  const cases = [
    // A confirmed install gets past the confirmation check, which proves the input was read.
    { name: 'trailing.json', body: '{"confirmed":true}' + 'x'.repeat(70000), status: 1, notError: confirmation },
    { name: 'null.json', body: 'null', status: 1, error: confirmation },
    { name: 'text-true.json', body: '{"confirmed":"true"}', status: 1, error: confirmation },
    { name: 'late.json', body: ' '.repeat(65530) + '{"confirmed":true}', status: 2 },
    { name: 'broken.json', body: '{"confirmed":', status: 2 },
    { name: 'array.json', body: '[1,2]', status: 2 },
    { name: 'deep.json', body: `{"confirmed":${'['.repeat(30000)}${']'.repeat(30000)}}`, status: 2 },
  ];
  for (const c of cases) {
    writeFileSync(path.join(drive, c.name), c.body);
    const { status, stdout } = await runTamrik([
      'action', 'run', 'tools.install', '--root', hostPath(drive), '--input-file', hostPath(path.join(drive, c.name)),
    ]);
    const result = envelope(stdout);
    assert.equal(status, c.status, c.name);
    assert.equal(result.action, 'tools.install');
    if (c.error) assert.equal(result.error, c.error, c.name);
    if (c.notError) assert.notEqual(result.error, c.notError, c.name);
  }
});

test('system.inspect prints the SystemInfo keys in order, with and without --json', async (t) => {
  const drive = path.join(tempFolder(t), '维护盘');
  mkdirSync(drive);
  const outputs = [];
  for (const extra of [[], ['--json', '--no-input']]) {
    const { status, stdout } = await runTamrik(['action', 'run', 'system.inspect', '--root', hostPath(drive), ...extra]);
    assert.equal(status, 0);
    outputs.push(envelope(stdout));
  }
  const [plain, withJson] = outputs;
  assert.deepEqual(Object.keys(plain), ['ok', 'action', 'data']);
  assert.deepEqual(Object.keys(plain.data), Object.keys(withJson.data));
  const info = plain.data;
  const optional = new Set(['os_version', 'hardware_model', 'cpu_model', 'available_memory_bytes']);
  const order = ['os', 'os_version', 'hardware_model', 'cpu_model', 'arch', 'cpu_threads', 'memory_bytes',
    'available_memory_bytes', 'portable_root', 'version', 'volumes', 'notes'];
  assert.deepEqual(Object.keys(info), order.filter((k) => k in info));
  for (const key of order) if (!optional.has(key)) assert.ok(key in info, key);
  assert.equal(info.os, isWindows ? 'windows' : 'linux');
  assert.equal(info.arch, 'amd64');
  assert.equal(info.version, '0.4.3-preview');
  assert.equal(info.portable_root, hostPath(drive));
  assert.ok(info.cpu_threads >= 1);
  assert.ok(info.memory_bytes > 0);
  assert.ok(Array.isArray(info.volumes) && info.volumes.length > 0);
  assert.ok(Array.isArray(info.notes));
  for (const volume of info.volumes) {
    assert.deepEqual(Object.keys(volume), ['path', 'label', 'file_system', 'removable', 'size_bytes', 'free_bytes']);
    if (isWindows) assert.match(volume.path, /^[A-Z]:\\$/);
  }
  if (isWindows) {
    for (const key of ['os_version', 'hardware_model', 'cpu_model']) assert.equal(key in info, false, key);
  }
});

test('without --root the program folder is the root, and a bundle folder its parent', async (t) => {
  const base = tempFolder(t);
  const name = path.basename(binary);
  const cases = [
    { dir: 'plain', root: 'plain' },
    { dir: 'X.app/Contents/MacOS', root: '' },
    { dir: 'Y.APP/Contents/MacOS', root: '' },
    { dir: 'Z.app/contents/MacOS', root: 'Z.app/contents/MacOS' },
  ];
  for (const c of cases) {
    const dir = path.join(base, c.dir);
    mkdirSync(dir, { recursive: true });
    copyFileSync(binary, path.join(dir, name));
    const { status, stdout } = await runTamrik(['action', 'run', 'system.inspect'], { executable: path.join(dir, name) });
    assert.equal(status, 0, c.dir);
    assert.equal(envelope(stdout).data.portable_root, hostPath(path.join(base, c.root)).replace(/[\\/]$/, ''), c.dir);
  }
});

test('server options: help, unknown options and a bad root', async (t) => {
  const drive = tempFolder(t);
  const aFile = path.join(drive, 'file.txt');
  writeFileSync(aFile, 'x');
  const help = await runTamrik(['-h']);
  assert.equal(help.status, 0);
  assert.match(help.stderr, /本机端口，0为自动选择/);
  for (const words of [['-version'], ['serve', '--port', 'abc'], ['--no-open=maybe']]) {
    const { status, stderr } = await runTamrik(words);
    assert.equal(status, 2, words.join(' '));
    assert.match(stderr, /便携目录，默认程序所在目录/);
  }
  const badRoot = await runTamrik(['serve', '--root', hostPath(aFile), '--no-open']);
  assert.equal(badRoot.status, 1);
  assert.equal(badRoot.stderr, '便携根路径必须是目录\n');
});

test('a root given through a link is resolved to the folder it leads to', async (t) => {
  const base = tempFolder(t);
  const real = path.join(base, 'real', '维护盘');
  mkdirSync(real, { recursive: true });
  // Under Wine a host link to a folder is a reparse point, as a junction is on Windows.
  symlinkSync(path.join(base, 'real'), path.join(base, 'link'));
  for (const root of [path.join(base, 'link', '维护盘'), path.join(base, 'link', '维护盘', '..', '维护盘')]) {
    const { status, stdout } = await runTamrik(['action', 'run', 'system.inspect', '--root', hostPath(root)]);
    assert.equal(status, 0, root);
    assert.equal(envelope(stdout).data.portable_root, hostPath(real), root);
  }
});
