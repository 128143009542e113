import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  actionArgs, binary, copyOfFixtureDrive, fileOnceWritten, fixtureProgram, hostPath, isWindows, runTamrik, tempFolder,
} from './harness.mjs';

const catalogMaker = path.join(path.dirname(binary), `tamrik-catalog${isWindows ? '.exe' : ''}`);

const toolFolder = 'app/tools/fixture';
const toolProgram = `record_launch${isWindows ? '.exe' : ''}`;

async function runAction(drive, id, input, executable = fixtureProgram) {
  const { status, stdout } = await runTamrik(actionArgs(drive, id, input), { executable });
  return { status, result: JSON.parse(stdout) };
}

const launchRecord = (file) => fileOnceWritten(file, (text) => text.endsWith('end\n'));

test('tools.catalog lists built-in, portable and library tools with the drive\'s resource counts', async (t) => {
  const drive = copyOfFixtureDrive(t);
  mkdirSync(path.join(drive, 'models'));
  writeFileSync(path.join(drive, 'models/small.gguf'), 'x');
  const { status, result } = await runAction(drive, 'tools.catalog');
  assert.equal(status, 0);
  const catalog = result.data;
  assert.deepEqual(Object.keys(catalog),
    ['builtin_tools', 'portable_tools', 'library_tools', 'resources', 'resource_counts', 'note', 'note_id', 'note_args']);
  assert.deepEqual(catalog.builtin_tools.map((r) => r.id),
    ['task-manager', 'disk-cleanup', 'device-manager', 'system-info', 'resource-monitor', 'event-viewer']);
  for (const row of catalog.builtin_tools) {
    assert.deepEqual(Object.keys(row), ['id', 'name', 'description', 'ready', 'source', 'platform', 'action']);
    if (!isWindows) assert.equal(row.ready, false, row.id);
  }
  assert.deepEqual(catalog.portable_tools.map((r) => [r.id, r.ready]), [['fixture-tool', true], ['foreign-tool', false]]);
  assert.equal(catalog.portable_tools[0].source, '本盘便携工具');
  assert.equal(catalog.library_tools.length, 19);
  assert.equal(catalog.resources.length, 4);
  assert.deepEqual(catalog.resource_counts, { models: 1 });
  assert.equal(catalog.note, '已内置的便携工具可离线打开；扩展清单提供官方入口，未下载的不会显示为已内置。');
});

test('a verified portable tool starts with the drive\'s temporary folder and gets its initial files once', async (t) => {
  const drive = copyOfFixtureDrive(t);
  const tool = path.join(drive, toolFolder);
  const { status, result } = await runAction(drive, 'tools.launch', { tool_id: 'fixture-tool', confirmed: true });
  assert.equal(status, 0, JSON.stringify(result));
  assert.deepEqual(Object.keys(result.data),
    ['tool_id', 'name', 'pid', 'verified', 'launch_requested', 'maintenance_performed', 'note', 'note_id', 'note_args']);
  assert.ok(result.data.pid > 0);

  const report = (await launchRecord(path.join(tool, 'launched.txt'))).split('\n');
  assert.deepEqual(report.filter((l) => l.startsWith('arg\t')), ['arg\t--from-drive', 'arg\ttwo words "quoted"']);
  const temporary = hostPath(path.join(drive, 'data', 'tmp'));
  const seen = report.filter((l) => /^env\t(TMP|TEMP|TMPDIR)=/i.test(l)).map((l) => l.slice(4)).sort();
  assert.deepEqual(seen, [`TEMP=${temporary}`, `TMP=${temporary}`, `TMPDIR=${temporary}`]);
  assert.ok(report.includes(`cwd\t${hostPath(tool)}`));
  assert.equal(readFileSync(path.join(tool, 'settings.ini'), 'utf8'), '[fixture]\nportable=1\n');

  writeFileSync(path.join(tool, 'settings.ini'), 'changed by the tool');
  rmSync(path.join(tool, 'launched.txt'));
  assert.equal((await runAction(drive, 'tools.launch', { tool_id: 'fixture-tool', confirmed: true })).status, 0);
  await launchRecord(path.join(tool, 'launched.txt'));
  assert.equal(readFileSync(path.join(tool, 'settings.ini'), 'utf8'), 'changed by the tool');
});

test('launches that must not start', async (t) => {
  const cases = [
    { name: 'one changed byte in a listed file', change: (tool) => writeFileSync(path.join(tool, 'docs/readme.txt'), 'B'),
      error: 'Fixture Tool 文件校验不符；请重新准备官方工具包' },
    { name: 'a listed file replaced by a folder',
      change: (tool) => { rmSync(path.join(tool, 'docs/readme.txt')); mkdirSync(path.join(tool, 'docs/readme.txt')); },
      error: '工具文件类型或大小异常' },
    { name: 'the program missing', change: (tool) => rmSync(path.join(tool, toolProgram)), error: '此工具未随盘准备完整' },
    { name: 'a link on the way',
      change: (tool) => {
        cpSync(path.join(tool, 'docs'), path.join(tool, '..', 'docs-elsewhere'), { recursive: true });
        rmSync(path.join(tool, 'docs'), { recursive: true });
        symlinkSync(path.join(tool, '..', 'docs-elsewhere'), path.join(tool, 'docs'));
      },
      error: '便携数据路径不能通过链接写入其他目录' },
    { name: 'another platform\'s tool', input: { tool_id: 'foreign-tool', confirmed: true },
      error: '此工具未提供当前系统的便携版本' },
    { name: 'no confirmation', input: { tool_id: 'fixture-tool', confirmed: 'true' }, error: '请先确认打开所选便携工具' },
    { name: 'a system tool without confirmation', input: { tool_id: 'task-manager' }, error: '请先确认打开页面展示的系统工具' },
    { name: 'an unknown tool', input: { tool_id: 'format-c', confirmed: true }, error: '没有该工具的启动适配；未执行' },
    { name: 'an unknown tool without confirmation', input: { tool_id: 'format-c' }, error: '请先确认打开页面展示的系统工具' },
  ];
  for (const c of cases) {
    const drive = copyOfFixtureDrive(t);
    const tool = path.join(drive, toolFolder);
    c.change?.(tool);
    const { status, result } = await runAction(drive, 'tools.launch', c.input ?? { tool_id: 'fixture-tool', confirmed: true });
    assert.equal(status, 1, c.name);
    assert.equal(result.error, c.error, c.name);
    assert.equal(existsSync(path.join(tool, 'settings.ini')), false, `${c.name}: nothing written`);
    assert.equal(existsSync(path.join(tool, 'launched.txt')), false, `${c.name}: nothing started`);
  }
});

test('a built-in system tool starts when this system has it', async (t) => {
  const drive = copyOfFixtureDrive(t);
  const { result: catalog } = await runAction(drive, 'tools.catalog');
  const ready = Object.fromEntries(catalog.data.builtin_tools.map((r) => [r.id, r.ready]));
  for (const id of ['task-manager', 'device-manager']) {
    const { status, result } = await runAction(drive, 'tools.launch', { tool_id: id, confirmed: true });
    if (ready[id]) {
      assert.equal(status, 0, JSON.stringify(result));
      assert.ok(result.data.pid > 0);
      assert.equal(result.data.note, '系统已接受启动请求，后续操作由你在工具中完成。');
    } else {
      assert.equal(result.error, '此平台未检测到该系统工具；未执行', id);
    }
  }
  // Wine carries a task manager but no Microsoft Management Console.
  assert.deepEqual([ready['task-manager'], ready['device-manager']], [isWindows, false]);
});

test('tools.install copies the running program, verified, into a new folder each time', async (t) => {
  const drive = path.join(tempFolder(t), 'drive');
  mkdirSync(drive);
  const digest = createHash('sha256').update(readFileSync(binary)).digest('hex');
  const paths = [];
  for (let i = 0; i < 2; i++) {
    const { status, result } = await runAction(drive, 'tools.install', { confirmed: true, package_id: 'portable-check' }, binary);
    assert.equal(status, 0, JSON.stringify(result));
    assert.equal(result.data.sha256, digest);
    assert.equal(result.data.version, '0.4.3-preview');
    assert.match(result.data.path, /^data\/tools\/\d{8}-\d{6}-[0-9a-f]{12}\/tamrik-check\.exe$/);
    paths.push(result.data.path);
  }
  assert.notEqual(paths[0], paths[1]);
  assert.equal(readdirSync(path.join(drive, 'data/tools')).length, 2);

  const refused = await runAction(drive, 'tools.install', { confirmed: true, package_id: 'other' }, binary);
  assert.equal(refused.result.error, '当前只支持内置便携体检工具；不会执行资源目录里的未知安装程序');
  const occupied = path.join(tempFolder(t), 'drive');
  mkdirSync(path.join(occupied, 'data'), { recursive: true });
  writeFileSync(path.join(occupied, 'data/tools'), 'x');
  const blocked = await runAction(occupied, 'tools.install', { confirmed: true, package_id: 'portable-check' }, binary);
  assert.equal(blocked.result.error, '便携数据目录被文件占用');
});

test('a FIFO in place of a listed tool file is refused at once, not waited on', { skip: isWindows && 'no FIFOs on Windows' }, async (t) => {
  const drive = copyOfFixtureDrive(t);
  const tool = path.join(drive, toolFolder);
  rmSync(path.join(tool, 'docs/readme.txt'));
  execFileSync('mkfifo', [path.join(tool, 'docs/readme.txt')]);
  const { status, result } = await runAction(drive, 'tools.launch', { tool_id: 'fixture-tool', confirmed: true });
  assert.equal(status, 1);
  assert.equal(result.error, '工具文件类型或大小异常');
  assert.equal(existsSync(path.join(tool, 'launched.txt')), false);
});

test('the catalog maker leaves out the launch files and lists unexpected files only when told', async (t) => {
  const drive = copyOfFixtureDrive(t);
  const tool = path.join(drive, toolFolder);
  const made = path.join(tempFolder(t), 'catalog');
  const make = (base, ...extra) => runTamrik(
    ['--drive', hostPath(drive), '--base', hostPath(base), '--out', hostPath(made), ...extra], { executable: catalogMaker });
  const firstBase = path.join(path.dirname(binary), 'fixture-catalog-base');

  // What a first launch leaves behind: the initial file, then the tool's own log.
  writeFileSync(path.join(tool, 'settings.ini'), 'changed by the tool');
  const first = await make(firstBase);
  assert.equal(first.status, 0, first.stderr);
  const listed = (catalog) => Object.keys(JSON.parse(readFileSync(path.join(catalog, 'portable-tools.json'), 'utf8'))[0].files);
  assert.deepEqual(listed(made), ['docs/readme.txt', toolProgram]);
  assert.match(first.stdout, /left out, written at launch and then the tool's own: settings\.ini/);

  // From that catalog on, a file the tool wrote since is news.
  const previous = path.join(tempFolder(t), 'previous');
  cpSync(made, previous, { recursive: true });
  rmSync(made, { recursive: true });
  writeFileSync(path.join(tool, 'trial.log'), 'written by the tool');
  const refused = await make(previous);
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /--accept-extra/);
  assert.ok(refused.stderr.includes('\n  app/tools/fixture/trial.log'), refused.stderr);
  assert.equal(existsSync(made), false);
  const accepted = await make(previous, '--accept-extra');
  assert.equal(accepted.status, 0, accepted.stderr);
  assert.deepEqual(listed(made), ['docs/readme.txt', toolProgram, 'trial.log']);
});
