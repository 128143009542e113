import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';

import { fileOnceWritten, isWindows, tempFolder } from './harness.mjs';
import { parseResponse, portIsClosed, rawRequest } from './http.mjs';
import { startServer } from './server.mjs';

const securityHeaders = {
  'x-content-type-options': 'nosniff',
  'cache-control': 'no-store',
  'content-security-policy':
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'",
};

function assertSecurityHeaders(reply, present = true) {
  for (const [name, value] of Object.entries(securityHeaders)) {
    if (present) assert.equal(reply.headers[name], value, name);
    else assert.equal(reply.headers[name], undefined, name);
  }
}

test('the server serves the page, guards the API and quits cleanly', async (t) => {
  const drive = tempFolder(t);
  const server = await startServer(t, drive);
  const { port, token } = server;
  assert.equal(server.startLine, `Tamrik已启动：http://127.0.0.1:${port} · 关闭此进程可停止服务`);

  await t.test('the page carries the token, never the placeholder', async () => {
    for (const target of ['/', '/index.html']) {
      const reply = await rawRequest(port, { target });
      assert.equal(reply.status, 200);
      assert.equal(reply.headers['content-type'], 'text/html; charset=utf-8');
      assert.ok(reply.body.includes(token));
      assert.ok(!reply.body.includes('__TAMRIK_TOKEN__'));
      assertSecurityHeaders(reply);
    }
    const script = await rawRequest(port, { target: '/app.js?v=1' });
    assert.equal(script.status, 200);
    assert.equal(script.headers['content-type'], 'text/javascript; charset=utf-8');
    assert.ok(script.body.includes('X-Tamrik-Token'));
    assert.equal((await rawRequest(port, { target: '/style.css' })).headers['content-type'], 'text/css; charset=utf-8');
  });

  await t.test('only this server\'s own Host and Origin are served', async () => {
    const byName = await rawRequest(port, { host: `localhost:${port}` });
    assert.equal(byName.status, 403);
    assert.equal(byName.body, '仅接受本机Tamrik请求\n');
    assert.equal(byName.headers['content-type'], 'text/plain; charset=utf-8');
    assertSecurityHeaders(byName, false);

    const crossSite = await server.run('settings.ui.get', {}, { Origin: `http://127.0.0.1:${port + 1}` }).catch(() => null);
    assert.equal(crossSite, null, 'a refusal is no JSON envelope');
    const refused = await rawRequest(port, {
      method: 'POST', target: '/api/run', headers: { Origin: 'http://evil.example', 'X-Tamrik-Token': token },
      body: '{"action":"settings.ui.get"}',
    });
    assert.equal(refused.status, 403);
    assert.equal(refused.body, '不接受跨站请求\n');
    const sameOrigin = await server.run('settings.ui.get', {}, { Origin: `http://127.0.0.1:${port}` });
    assert.equal(sameOrigin.ok, true);
  });

  await t.test('tokens and methods', async () => {
    const cases = [
      { method: 'POST', target: '/api/run', headers: {}, status: 403, body: '请从本机Tamrik界面发起操作\n' },
      { method: 'POST', target: '/api/run', headers: { 'X-Tamrik-Token': 'f'.repeat(64) }, status: 403, body: '请从本机Tamrik界面发起操作\n' },
      { method: 'POST', target: '/api/quit', headers: {}, status: 403, body: '需要本机Tamrik会话\n' },
      { method: 'POST', target: '/api/quit', headers: { 'X-Tamrik-Token': token.slice(1) }, status: 403, body: '需要本机Tamrik会话\n' },
      { method: 'GET', target: '/api/run', headers: {}, status: 405, body: 'method\n' },
      { method: 'GET', target: '/api/quit', headers: {}, status: 405, body: 'method\n' },
      { method: 'POST', target: '/api/actions', headers: {}, status: 405, body: 'method\n' },
      { method: 'POST', target: '/api/skills', headers: {}, status: 405, body: 'method\n' },
      { method: 'POST', target: '/', headers: {}, status: 405, body: 'method\n' },
      { method: 'DELETE', target: '/index.html', headers: {}, status: 405, body: 'method\n' },
    ];
    for (const c of cases) {
      const reply = await rawRequest(port, c);
      assert.equal(reply.status, c.status, `${c.method} ${c.target}`);
      assert.equal(reply.body, c.body, `${c.method} ${c.target}`);
      assertSecurityHeaders(reply);
    }
    const head = await rawRequest(port, { method: 'HEAD', target: '/' });
    assert.equal(head.status, 405);
  });

  await t.test('malformed and oversized requests, unknown actions', async () => {
    const malformed = { ok: false, action: '', error: '请求格式不正确' };
    const bodies = [
      JSON.stringify({ action: 'settings.ui.get', input: { pad: 'x'.repeat(70000) } }),
      '{"action":"settings.ui.get"',
      '[]',
      '{"action":"settings.ui.get","input":[1]}',
      '{"action":"settings.ui.get","input":"x"}',
      '{"action":7}',
      // Nested far past the reader's limit of 64 levels: refused while parsing, never built.
      `{"action":"settings.ui.get","input":{"x":${'['.repeat(30000)}${']'.repeat(30000)}}}`,
    ];
    for (const body of bodies) {
      const reply = await rawRequest(port, { method: 'POST', target: '/api/run', headers: { 'X-Tamrik-Token': token }, body });
      assert.equal(reply.status, 200);
      assert.equal(reply.headers['content-type'], 'application/json; charset=utf-8');
      assert.deepEqual(JSON.parse(reply.body), malformed, body.slice(0, 60));
    }
    assert.deepEqual(await server.run('foo', {}), { ok: false, action: 'foo', error: '不支持的动作：foo' });
    assert.deepEqual(await server.run('settings.ui.get'), {
      ok: true, action: 'settings.ui.get', data: { revision: 'initial', language: 'auto' },
    });
  });

  await t.test('catalogs and skills are never served as files', async () => {
    const targets = [
      '/catalog/cloud.json', '/../catalog/cloud.json', '/%2e%2e/catalog/cloud.json', '/..%2fcatalog/cloud.json',
      '/..\\catalog\\cloud.json', '/web/../catalog/cloud.json', '/skills/pc-triage/SKILL.md', '/index.html/',
      '/api/run/', '/api/unknown', '/missing.js',
    ];
    for (const target of targets) {
      const reply = await rawRequest(port, { target });
      assert.notEqual(reply.status, 200, target);
      assert.ok(!reply.body.includes('api_base_url'), target);
      if (reply.status === 404) assert.equal(reply.body, '404 page not found\n');
    }
  });

  await t.test('actions and skills need no token', async () => {
    const actions = JSON.parse((await rawRequest(port, { target: '/api/actions' })).body);
    assert.equal(actions.ok, true);
    assert.equal(actions.action, '');
    assert.equal(actions.data.length, 35);
    const skills = JSON.parse((await rawRequest(port, { target: '/api/skills' })).body);
    assert.deepEqual(skills.data.map((s) => s.id), [
      'pc-boot-recovery', 'pc-data-rescue', 'pc-local-model', 'pc-network-care', 'pc-offline-install', 'pc-triage',
    ]);
    for (const skill of skills.data) {
      assert.deepEqual(Object.keys(skill), ['content', 'id']);
      assert.ok(skill.content.startsWith(`---\nname: ${skill.id}\n`));
    }
  });

  await t.test('a slow request does not hold up another', async () => {
    // A client that sends its headers and only part of its body keeps one request open.
    const slow = net.connect(port, '127.0.0.1');
    const slowReply = new Promise((resolve) => {
      const chunks = [];
      slow.on('data', (c) => chunks.push(c));
      slow.on('end', () => resolve(parseResponse(Buffer.concat(chunks))));
    });
    const body = JSON.stringify({ action: 'settings.ui.get' });
    slow.write(`POST /api/run HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Tamrik-Token: ${token}\r\n` +
      `Connection: close\r\nContent-Length: ${body.length}\r\n\r\n${body.slice(0, 5)}`);
    await sleep(200);
    const actions = await rawRequest(port, { target: '/api/actions' });
    assert.equal(actions.status, 200);
    slow.end(body.slice(5));
    assert.equal(JSON.parse((await slowReply).body).ok, true);
  });

  await t.test('quit answers whole, then the port closes and the process ends', async () => {
    const reply = await rawRequest(port, { method: 'POST', target: '/api/quit', headers: { 'X-Tamrik-Token': token } });
    assert.equal(reply.status, 200);
    assert.equal(reply.body, '{"ok":true,"action":"app.quit"}\n');
    assert.equal(await server.exited, 0);
    assert.equal(await portIsClosed(port), true);
  });
});

test('a taken port is a fatal error with exit status 1', async (t) => {
  const drive = tempFolder(t);
  const first = await startServer(t, drive);
  const { runTamrik, hostPath } = await import('./harness.mjs');
  const second = await runTamrik(['serve', '--root', hostPath(drive), '--port', String(first.port), '--no-open']);
  assert.equal(second.status, 1);
  assert.match(second.stderr, new RegExp(`127\\.0\\.0\\.1:${first.port}`));
});

test('the browser is opened on the address unless --no-open', { skip: isWindows && 'the Windows opener is rundll32' }, async (t) => {
  const folder = tempFolder(t);
  const bin = path.join(folder, 'bin');
  mkdirSync(bin);
  const record = path.join(folder, 'opened.txt');
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${record}'\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  const env = { ...process.env, PATH: `${bin}:${process.env.PATH}` };
  const server = await startServer(t, folder, { extraArgs: [], env });
  assert.equal(await fileOnceWritten(record, (text) => text.length > 0), `http://127.0.0.1:${server.port}`);
});
