// Disk-full run (Linux build, as root): a drive on a small tmpfs is prepared with a wallet, both
// settings files, a conversation with a pending report and a report; then the file system is
// filled and every write action runs through the program's command line against the cloud
// stand-in. Each must fail with a clear error and leave every file on the drive as it was.
// Usage: node bench/disk_full.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { closeSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync, writeSync }
  from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { startCloud } from '../tests/e2e/cloud_standin.mjs';
import { runTamrik } from '../tests/e2e/harness.mjs';

const scratch = mkdtempSync(path.join(tmpdir(), 'tamrik-disk-full-'));
const cleanups = [() => rmSync(scratch, { recursive: true, force: true })];
const context = { after: (f) => cleanups.unshift(f) };  // what the e2e helpers expect of a test

const mount = path.join(scratch, 'mount');
mkdirSync(mount);
execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=4m', 'tmpfs', mount]);
cleanups.unshift(() => execFileSync('umount', [mount]));
const drive = path.join(mount, 'drive');
mkdirSync(drive);

async function run(id, input = {}) {
  const file = path.join(scratch, 'input.json');
  writeFileSync(file, JSON.stringify(input));
  const outcome = await runTamrik(['action', 'run', id, '--root', drive, '--input-file', file], { env: { ...process.env, ...cloud.env } });
  return JSON.parse(outcome.stdout);
}

async function ok(id, input) {
  const reply = await run(id, input);
  assert.equal(reply.ok, true, `${id}: ${JSON.stringify(reply)}`);
  return reply.data;
}

function snapshot(folder = drive, into = new Map()) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const file = path.join(folder, entry.name);
    if (entry.isDirectory()) snapshot(file, into);
    else into.set(path.relative(drive, file), createHash('sha256').update(readFileSync(file)).digest('hex'));
  }
  return into;
}

function changes(before, after) {
  const names = new Set([...before.keys(), ...after.keys()]);
  return [...names].filter((name) => before.get(name) !== after.get(name))
    .map((name) => `${name} ${before.has(name) ? (after.has(name) ? 'changed' : 'lost') : 'added'}`);
}

// Fills the file system to the last byte, in smaller and smaller writes.
function fill() {
  const fd = openSync(path.join(mount, 'filler'), 'w');
  for (let size = 1 << 16; size >= 1; size >>= 1) {
    const block = Buffer.alloc(size, 0x5a);
    try { for (;;) writeSync(fd, block); } catch (error) { if (error.code !== 'ENOSPC') throw error; }
  }
  closeSync(fd);
}

const key = 'sk-disk-full-key-0001';
const cloud = await startCloud(context, {
  'POST /device/bind': [{ body: { apiKey: key, walletId: 'w-disk-full' } }],
  'GET /api/usage/token/': [{ body: { data: { total_available: 900, total_used: 100 } } }],
  'POST /device/rotate': [{ body: { apiKey: 'sk-disk-full-key-0002' } }],
  'POST /device/rotate/commit': [{ body: {} }],
  'GET /v1/models': [{ body: { data: [{ id: 'deepseek-v4-flash' }] } }],
});

let exitCode = 0;
try {
  await ok('wallet.ensure');
  const ui = await ok('settings.ui.get');
  await ok('settings.ui.save', { expected_revision: ui.revision, language: 'en' });
  const model = await ok('settings.model.get');
  await ok('settings.model.save', { expected_revision: model.revision, source: 'cloud', model: 'deepseek-v4-flash' });
  await ok('report.create');
  let conversation = await ok('chat.start');
  conversation = await ok('chat.send',
    { session_id: conversation.id, expected_version: conversation.version, message: '/报告', engine: 'guide' });
  const uiNow = await ok('settings.ui.get');
  const modelNow = await ok('settings.model.get');

  const writes = [
    ['settings.ui.save', { expected_revision: uiNow.revision, language: 'zh-CN' }],
    ['settings.model.save', { expected_revision: modelNow.revision, source: 'cloud', model: 'other-model' }],
    ['wallet.adopt', { api_key: 'sk-disk-full-key-0003' }],
    ['wallet.rotate', { confirmed: true }],
    ['chat.start', {}],
    ['chat.send', { session_id: conversation.id, expected_version: conversation.version, message: '/体检', engine: 'guide' }],
    ['chat.confirm', { session_id: conversation.id, expected_version: conversation.version,
      proposal_id: conversation.pending[0].id, confirmed: true }],
    ['report.create', {}],
    ['tools.install', { confirmed: true, package_id: 'portable-check' }],
  ];
  const before = snapshot();
  fill();
  console.log(`${'action'.padEnd(22)}${'files lost or changed'.padEnd(24)}error`);
  for (const [id, input] of writes) {
    const reply = await run(id, input);
    const changed = changes(before, snapshot());
    console.log(`${id.padEnd(22)}${String(changed.length).padEnd(24)}${reply.ok ? 'none: it succeeded' : reply.error}`);
    if (reply.ok || changed.length > 0) {
      exitCode = 1;
      for (const name of changed) console.log(`    ${name}`);
    }
  }
} finally {
  for (const cleanup of cleanups) cleanup();
}
process.exit(exitCode);
