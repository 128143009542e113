// The cloud client of the built program (libcurl on Linux, WinHTTP under Wine) against a TLS
// server with a self-signed certificate and against the cloud stand-in.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, readFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { test } from 'node:test';

import { startCloud } from './cloud_standin.mjs';
import { actionArgs, runTamrik, tempFolder } from './harness.mjs';

const unreachable = '暂时无法连接所选服务；本地工具仍可使用';

async function runAction(drive, id, input, env) {
  const outcome = await runTamrik(actionArgs(drive, id, input), { env: { ...process.env, ...env } });
  return { ...outcome, result: JSON.parse(outcome.stdout) };
}

function newDrive(t) {
  const drive = path.join(tempFolder(t), 'drive');
  mkdirSync(drive);
  return drive;
}

test('an HTTPS service on loopback with a self-signed certificate is refused', async (t) => {
  const folder = tempFolder(t);
  const key = path.join(folder, 'key.pem');
  const cert = path.join(folder, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost'], { stdio: 'ignore' });
  let requests = 0;
  const server = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (request, response) => {
    requests += 1;
    response.setHeader('Content-Type', 'application/json');
    response.end(JSON.stringify({ data: [{ id: 'model-behind-a-bad-certificate' }] }));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  t.after(() => server.close());

  const drive = newDrive(t);
  const { status, result } = await runAction(drive, 'cloud.models', {}, {
    ORVAN_API_BASE_URL: `https://127.0.0.1:${server.address().port}`,
  });
  assert.equal(status, 1);
  assert.deepEqual(result, {
    ok: false, action: 'cloud.models', error: unreachable, error_id: 'error.cloud.unreachable', error_args: {},
  });
  assert.equal(requests, 0);
});

test('the wallet key is shown only by wallet.copy, through a rotation that ensure completes', async (t) => {
  const key = 'sk-e2e-wallet-key-0001';
  const newKey = 'sk-e2e-rotated-key-0002';
  const balance = { status: 200, body: { data: { total_available: 900, total_used: 100 } } };
  const cloud = await startCloud(t, {
    'POST /device/bind': [{ body: { apiKey: key, walletId: 'w-e2e' } }],
    'GET /api/usage/token/': [balance],
    'POST /device/rotate': [{ body: { apiKey: newKey } }],
    'POST /device/rotate/commit': [{ status: 502 }],
    'GET /recharge': [{ status: 302 }],
    'GET /v1/models': [{ body: { data: [{ id: 'deepseek-v4-flash' }] } }],
  });
  const drive = newDrive(t);
  const outputs = [];
  const run = async (id, input) => {
    const outcome = await runAction(drive, id, input, cloud.env);
    outputs.push(outcome.stdout, outcome.stderr);
    return outcome.result;
  };

  const bound = await run('wallet.ensure');
  assert.equal(bound.data.note, '新钱包已创建；余额以实时查询为准，可充值或填入已有钱包');
  assert.equal(bound.data.available_tokens, 900);
  assert.equal((await run('wallet.refresh')).data.masked_key, '••••••••0001');
  assert.equal((await run('cloud.models')).data.selected, 'deepseek-v4-flash');
  assert.deepEqual(await run('wallet.recharge', { check_only: true }),
    { ok: true, action: 'wallet.recharge', data: { status: 302, payment_made: false } });
  assert.equal((await run('wallet.rotate', { confirmed: true })).error, '云端返回 HTTP 502，请稍后重试');
  assert.equal((await run('wallet.copy', {})).ok, false);
  const secrets = outputs.join('');
  for (const secret of [key, newKey]) assert.ok(!secrets.includes(secret.slice(3)), 'no key in any output');

  cloud.script({ 'POST /device/rotate/commit': [{ body: {} }], 'GET /api/usage/token/': [balance] });
  const settled = await run('wallet.ensure');
  assert.equal(settled.data.masked_key, '••••••••0002');
  assert.equal(settled.data.pending, false);
  const copied = await runAction(drive, 'wallet.copy', { confirmed: true }, cloud.env);
  assert.deepEqual(copied.result.data, { api_key: newKey });
  assert.ok(!outputs.join('').includes(newKey.slice(3)));

  const sent = cloud.requests();
  assert.equal(sent.filter((r) => r.target === '/device/rotate').length, 1, 'the pending key was reused');
  assert.equal(sent.find((r) => r.target.startsWith('/recharge')).target, `/recharge?key=${key}`);
  assert.equal(sent.find((r) => r.target === '/v1/models').headers.authorization, `Bearer ${key}`);
});
