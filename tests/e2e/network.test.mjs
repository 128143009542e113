import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import { hostPath, runTamrik, tempFolder } from './harness.mjs';

async function runAction(t, id, apiBase) {
  const drive = path.join(tempFolder(t), 'drive');
  mkdirSync(drive);
  const env = { ...process.env, ORVAN_API_BASE_URL: apiBase };
  const { status, stdout } = await runTamrik(['action', 'run', id, '--root', hostPath(drive)], { env });
  return { status, result: JSON.parse(stdout) };
}

// A stand-in cloud service: /<status>/v1/models answers with that status; a redirect points to
// /followed, which records that it was reached.
async function standInCloud(t) {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push({ method: request.method, url: request.url, authorization: request.headers.authorization });
    const status = Number(request.url.split('/')[1]);
    if (status >= 300 && status < 400) response.setHeader('Location', '/followed');
    response.statusCode = Number.isInteger(status) && status >= 200 ? status : 404;
    response.end('{"data":[]}');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  t.after(() => server.close());
  return { base: `http://127.0.0.1:${server.address().port}`, seen };
}

test('network.diagnose reaches the cloud address without a credential and without following redirects', async (t) => {
  const cloud = await standInCloud(t);
  for (const [status, ok] of [[200, true], [401, true], [302, true], [404, true], [503, false]]) {
    const { status: exit, result } = await runAction(t, 'network.diagnose', `${cloud.base}/${status}/`);
    assert.equal(exit, 0, JSON.stringify(result));
    const [dns, https] = result.data.checks;
    assert.deepEqual(Object.keys(dns), ['name', 'ok', 'addresses', 'elapsed_ms']);
    assert.equal(dns.name, 'Tamrik云 DNS');
    assert.equal(dns.ok, true);
    assert.deepEqual(dns.addresses, ['127.0.0.1']);
    assert.deepEqual(Object.keys(https), ['name', 'ok', 'elapsed_ms', 'status']);
    assert.equal(https.name, 'Tamrik云 HTTPS');
    assert.deepEqual([https.status, https.ok], [status, ok]);
    assert.ok(Number.isInteger(https.elapsed_ms) && https.elapsed_ms >= 0);
  }
  assert.deepEqual(cloud.seen.map((r) => r.url), ['/200', '/401', '/302', '/404', '/503'].map((p) => `${p}/v1/models`));
  for (const request of cloud.seen) {
    assert.equal(request.method, 'GET');
    assert.equal(request.authorization, undefined);
  }
});

test('network.diagnose result carries the whole network.inspect object and its note', async (t) => {
  const cloud = await standInCloud(t);
  const { result } = await runAction(t, 'network.diagnose', `${cloud.base}/200`);
  // Each note comes with its message id and values, for the page's other language.
  assert.deepEqual(Object.keys(result.data), ['interfaces', 'checks', 'note', 'note_id', 'note_args']);
  assert.deepEqual(Object.keys(result.data.interfaces), ['interfaces', 'internet_verified', 'note', 'note_id', 'note_args']);
  assert.equal(result.data.note_id, 'text.network.diagnose_note');
  assert.equal(result.data.interfaces.internet_verified, false);
  assert.equal(result.data.note, '只证明这些检查目标的 DNS/HTTPS 状态，不代表所有网站可用；未更改 DNS、代理或防火墙。');
  for (const adapter of result.data.interfaces.interfaces) {
    assert.deepEqual(Object.keys(adapter), ['name', 'up', 'addresses', 'gateways']);
    assert.ok(adapter.addresses.every((a) => /^[0-9a-f.:]+\/\d+$/i.test(a)), adapter.addresses.join());
  }
});

test('a plain-HTTP cloud address elsewhere than this computer fails the diagnosis only', async (t) => {
  const diagnosis = await runAction(t, 'network.diagnose', 'http://cloud.example.invalid');
  assert.equal(diagnosis.status, 1);
  assert.deepEqual(diagnosis.result, {
    ok: false, action: 'network.diagnose', error: '云端地址需要 HTTPS', error_id: 'error.cloud.needs_https', error_args: {},
  });
  const broken = await runAction(t, 'network.diagnose', 'https://bad host');
  assert.equal(broken.result.error, '云端地址配置异常');

  const inspection = await runAction(t, 'network.inspect', 'http://cloud.example.invalid');
  assert.equal(inspection.status, 0);
  assert.equal(inspection.result.ok, true);
  assert.ok(Array.isArray(inspection.result.data.interfaces));
  assert.equal(inspection.result.data.note, '网卡启用不代表互联网可用；本次只读检查，不修改 DNS、代理或防火墙。');
});

test('with no resolvable host both checks fail and the action still succeeds', async (t) => {
  const { status, result } = await runAction(t, 'network.diagnose', 'https://nothing.invalid');
  assert.equal(status, 0, JSON.stringify(result));
  const [dns, https] = result.data.checks;
  assert.deepEqual([dns.ok, dns.addresses], [false, null]);
  assert.equal(https.ok, false);
  assert.equal('status' in https, false);
});
