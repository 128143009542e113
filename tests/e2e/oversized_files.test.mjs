// Files of the drive grown to gigabytes by damage are never loaded: each is refused with its
// record's own error, or, where an adoption overwrites the damaged wallet, kept unread as a backup.
// Sparse files keep the test quick; the resident memory of the whole run is measured.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, statSync, truncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { startCloud } from './cloud_standin.mjs';
import { actionArgs, runTamrik, tempFolder } from './harness.mjs';

const huge = 2 * 1024 ** 3;
// A sanitizer build keeps shadow memory of its own besides what the program uses.
const residentLimitMB = process.env.TAMRIK_BUILD ? 400 : 100;
const conversation = '20260101-000000-0123456789ab';
const oldBackup = '20200101-000000-000000000000-device.json';

function hugeFile(file, start = '') {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, start);
  truncateSync(file, huge);
}

// The action's envelope and the peak resident memory of the process that ran it.
async function measured(t, drive, id, input, env) {
  const usage = path.join(tempFolder(t), 'usage');
  const started = Date.now();
  const outcome = await runTamrik(actionArgs(drive, id, input), {
    env: { ...process.env, ...env }, prefix: ['/usr/bin/time', '-o', usage, '-f', '%M'],
  });
  const residentMB = Number(readFileSync(usage, 'utf8').trim().split('\n').at(-1)) / 1024;
  t.diagnostic(`${id}: ${Date.now() - started} ms, ${residentMB.toFixed(1)} MB resident at most`);
  return { result: JSON.parse(outcome.stdout), residentMB };
}

test('an oversized record is refused with its own error, without being loaded', async (t) => {
  const cases = [
    { file: 'data/wallet/device.json', id: 'wallet.copy', input: { confirmed: true }, error: 'error.wallet.damaged' },
    { file: `data/chat/${conversation}.json`, id: 'chat.read', input: { session_id: conversation },
      error: 'error.chat.damaged' },
    { file: 'data/settings/model.json', id: 'settings.model.get', error: 'error.model_settings.damaged' },
    { file: 'data/settings/ui.json', id: 'settings.ui.get', error: 'error.ui_settings.damaged' },
  ];
  for (const c of cases) {
    const drive = path.join(tempFolder(t), 'drive');
    hugeFile(path.join(drive, c.file), '{');
    const { result, residentMB } = await measured(t, drive, c.id, c.input);
    assert.equal(result.error_id, c.error, c.file);
    assert.ok(residentMB < residentLimitMB, `${c.file}: ${residentMB} MB`);
    assert.equal(statSync(path.join(drive, c.file)).size, huge, `${c.file} is left as it was`);
  }
});

// Adopting a wallet is the one way past a damaged wallet file: the damaged file is kept as a backup
// without reading it, and the backups scrubbed of the replaced key are read only up to the limit.
test('adopting a wallet over an oversized wallet or beside an oversized backup stays small', async (t) => {
  const key = 'sk-e2e-adopted-key-0001';
  const balance = { status: 200, body: { data: { total_available: 900, total_used: 100 } } };
  const cloud = await startCloud(t, { 'GET /api/usage/token/': [balance, balance] });
  const cases = [
    // The oversized wallet is kept unread as its backup; a replaced key is kept beside an old backup.
    { name: 'an oversized wallet', plant: (drive) => hugeFile(path.join(drive, 'data/wallet/device.json'), '{'), backups: [huge] },
    {
      name: 'an oversized backup of the wallet',
      plant: (drive) => {
        mkdirSync(path.join(drive, 'data/wallet'), { recursive: true });
        writeFileSync(path.join(drive, 'data/wallet/device.json'), JSON.stringify({ apiKey: 'sk-e2e-replaced-0002' }));
        hugeFile(path.join(drive, 'data/backups', oldBackup), JSON.stringify({ apiKey: 'sk-e2e-replaced-0002' }));
      },
      backups: [huge, JSON.stringify({ apiKey: 'sk-e2e-replaced-0002' }).length],
    },
  ];
  for (const c of cases) {
    const drive = path.join(tempFolder(t), 'drive');
    c.plant(drive);
    const { result, residentMB } = await measured(t, drive, 'wallet.adopt', { api_key: key }, cloud.env);
    assert.equal(result.ok, true, `${c.name}: ${JSON.stringify(result)}`);
    assert.ok(residentMB < residentLimitMB, `${c.name}: ${residentMB} MB`);
    assert.equal(JSON.parse(readFileSync(path.join(drive, 'data/wallet/device.json'), 'utf8')).apiKey, key);
    const backups = readdirSync(path.join(drive, 'data/backups')).sort();
    assert.deepEqual(backups.map((name) => statSync(path.join(drive, 'data/backups', name)).size), c.backups, c.name);
  }
});
