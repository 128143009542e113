import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';
import { test } from 'node:test';

import { isWindows, tempFolder } from './harness.mjs';
import { parseResponse, portIsClosed, rawRequest } from './http.mjs';
import { startServer, tradeSecret } from './server.mjs';

const securityHeaders = {
  'x-content-type-options': 'nosniff',
  'cache-control': 'no-store',
  'content-security-policy':
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'",
};

// The page's own files are kept by the browser and asked about again on each load.
function assertSecurityHeaders(reply, present = true, cache = 'no-store') {
  for (const [name, value] of Object.entries({ ...securityHeaders, 'cache-control': cache })) {
    if (present) assert.equal(reply.headers[name], value, name);
    else assert.equal(reply.headers[name], undefined, name);
  }
}

test('the server serves the page, guards the API and quits cleanly', async (t) => {
  const drive = tempFolder(t);
  const server = await startServer(t, drive);
  const { port, token } = server;
  const secret = server.launchAddress.split('#')[1];
  assert.equal(server.startLine, `Tamrik已启动：http://127.0.0.1:${port}/#${secret} · 关闭此进程可停止服务`);

  await t.test('the served HTML carries no token, and no credential changes which page is served', async () => {
    // A navigation carries no header: the address the program gives is always the launch page.
    const credentials = [{}, { Cookie: `tamrik-${port}=${token}` }, { 'X-Tamrik-Token': token }];
    for (const [target, script] of [['/', '/launch.js'], ['/launch.html', '/launch.js'], ['/index.html', '/app.js']]) {
      for (const headers of credentials) {
        const reply = await rawRequest(port, { target, headers });
        assert.equal(reply.status, 200);
        assert.equal(reply.headers['content-type'], 'text/html; charset=utf-8');
        assert.ok(!reply.body.includes(token));
        assert.match(reply.body, new RegExp(`<script type="module" src="${script}"`), `${target} ${JSON.stringify(headers)}`);
        assertSecurityHeaders(reply, true, 'no-cache');
      }
    }
    const script = await rawRequest(port, { target: '/app.js?v=1' });
    assert.equal(script.status, 200);
    assert.equal(script.headers['content-type'], 'text/javascript; charset=utf-8');
    assert.ok(script.body.includes('async function start()'));
    assert.equal((await rawRequest(port, { target: '/style.css' })).headers['content-type'], 'text/css; charset=utf-8');
  });

  await t.test('a file named by its tag comes back as 304 without a body, and compressed when the client takes gzip', async () => {
    const plain = await rawRequest(port, { target: '/style.css' });
    assert.match(plain.headers.etag, /^"[0-9a-f]+"$/);
    for (const tag of [plain.headers.etag, `"stale", ${plain.headers.etag}`]) {
      const again = await rawRequest(port, { target: '/style.css', headers: { 'If-None-Match': tag } });
      assert.deepEqual([again.status, again.body, again.headers.etag], [304, '', plain.headers.etag]);
      assertSecurityHeaders(again, true, 'no-cache');
    }
    assert.equal((await rawRequest(port, { target: '/style.css', headers: { 'If-None-Match': '"stale"' } })).body, plain.body);
    // Node's fetch asks for gzip and unpacks it.
    const packed = await fetch(`http://127.0.0.1:${port}/style.css`);
    assert.equal(packed.headers.get('content-encoding'), 'gzip');
    assert.notEqual(packed.headers.get('etag'), plain.headers.etag);
    assert.equal(await packed.text(), plain.body);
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
      { method: 'GET', target: '/api/actions', headers: {}, status: 403, body: '需要本机Tamrik会话\n' },
      { method: 'GET', target: '/api/skills', headers: { Cookie: `tamrik-${port}=${token}` }, status: 403, body: '需要本机Tamrik会话\n' },
      { method: 'POST', target: '/api/run', headers: { Cookie: `tamrik-${port}=${token}; tamrik=${token}` }, status: 403, body: '请从本机Tamrik界面发起操作\n' },
      { method: 'POST', target: '/api/quit', headers: { Cookie: `tamrik-${port}=${token}` }, status: 403, body: '需要本机Tamrik会话\n' },
      { method: 'POST', target: '/api/session', headers: {}, status: 403, body: '启动地址已使用或无效\n' },
      { method: 'GET', target: '/api/session', headers: {}, status: 405, body: 'method\n' },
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
    const malformed = { ok: false, action: '', error: '请求格式不正确', error_id: 'error.request.malformed', error_args: {} };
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
    assert.deepEqual(await server.run('foo', {}), {
      ok: false, action: 'foo', error: '不支持的动作：foo', error_id: 'error.action.unsupported', error_args: { action: 'foo' },
    });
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

  await t.test('actions and skills with the session', async () => {
    const actions = JSON.parse((await rawRequest(port, { target: '/api/actions', headers: { 'X-Tamrik-Token': token } })).body);
    assert.equal(actions.ok, true);
    assert.equal(actions.action, '');
    assert.equal(actions.data.length, 41);
    const skills = JSON.parse((await rawRequest(port, { target: '/api/skills', headers: { 'X-Tamrik-Token': token } })).body);
    assert.deepEqual(skills.data.map((s) => s.id), [
      'pc-boot-recovery', 'pc-data-rescue', 'pc-local-model', 'pc-network-care', 'pc-offline-install', 'pc-triage',
    ]);
    for (const skill of skills.data) {
      assert.deepEqual(Object.keys(skill), ['content', 'id']);
      assert.ok(skill.content.startsWith(`---\nname: ${skill.id}\n`));
    }
  });

  await t.test('a repeated Host or Origin is refused, not settled by the first one', async () => {
    const own = `http://127.0.0.1:${port}`;
    const cases = [
      [['Host', `127.0.0.1:${port}`]],
      [['Host', `localhost:${port}`]],
      [['HOST', `127.0.0.1:${port}`]],
      [['Origin', own], ['Origin', own]],
      [['Origin', own], ['Origin', 'http://evil.example']],
      [['Origin', 'http://evil.example'], ['origin', own]],
    ];
    for (const extra of cases) {
      const reply = await rawRequest(port, { target: '/api/actions', headers: [['X-Tamrik-Token', token], ...extra] });
      assert.deepEqual([reply.status, reply.body], [400, '400 Bad Request\n'], JSON.stringify(extra));
    }
    const single = await rawRequest(port, { target: '/api/actions', headers: [['X-Tamrik-Token', token], ['Origin', own]] });
    assert.equal(single.status, 200);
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
    const actions = await rawRequest(port, { target: '/api/actions', headers: { 'X-Tamrik-Token': token } });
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

test('the launch secret is traded once for a session token, in the reply and in no cookie', async (t) => {
  const server = await startServer(t, tempFolder(t), { exchange: false });
  const { port } = server;
  const secret = server.launchAddress.split('#')[1];
  const actions = (headers) => rawRequest(port, { target: '/api/actions', headers });
  assert.equal((await actions({})).status, 403);

  const foreign = await rawRequest(port, {
    method: 'POST', target: '/api/session', headers: { Origin: 'http://evil.example' }, body: secret,
  });
  assert.deepEqual([foreign.status, foreign.body], [403, '不接受跨站请求\n'], 'the guard keeps the secret unused');
  assert.equal((await tradeSecret(port, secret.slice(1))).status, 403);

  const traded = await tradeSecret(port, secret);
  assert.equal(traded.status, 200);
  assert.equal(traded.headers['content-type'], 'application/json; charset=utf-8');
  assert.equal(traded.headers['set-cookie'], undefined);
  assertSecurityHeaders(traded);
  const { token } = JSON.parse(traded.body);
  assert.match(token, /^[0-9a-f]{64}$/);
  assert.deepEqual(Object.keys(JSON.parse(traded.body)), ['token']);
  assert.notEqual(token, secret);

  const again = await tradeSecret(port, secret);
  assert.deepEqual([again.status, again.body, again.headers['set-cookie']], [403, '启动地址已使用或无效\n', undefined]);

  assert.equal((await actions({ 'X-Tamrik-Token': token })).status, 200);
  // A cookie of this port's name, planted by a page on any other port, is no credential and no obstacle.
  assert.equal((await actions({ Cookie: `tamrik-${port}=${token}` })).status, 403);
  assert.equal((await actions({ Cookie: `tamrik-${port}=00`, 'X-Tamrik-Token': token })).status, 200);
  const ran = await rawRequest(port, {
    method: 'POST', target: '/api/run', headers: { 'X-Tamrik-Token': token, Origin: `http://127.0.0.1:${port}`, Cookie: `tamrik-${port}=00` },
    body: '{"action":"settings.ui.get"}',
  });
  assert.equal(JSON.parse(ran.body).ok, true);
});

test('another account on this computer gets nothing but the launch page', { skip: isWindows && 'Wine runs as one account' }, async (t) => {
  const server = await startServer(t, tempFolder(t), { exchange: false });
  // What a user who can reach the port can try: the page, every API route, a guess at the secret.
  const probe = `
    const port = process.argv[1];
    const seen = {};
    for (const [method, path] of [['GET', '/'], ['GET', '/api/actions'], ['GET', '/api/skills'], ['POST', '/api/run'],
      ['POST', '/api/quit'], ['POST', '/api/session']]) {
      const reply = await fetch('http://127.0.0.1:' + port + path, { method, body: method === 'POST' ? '{}' : undefined });
      seen[method + ' ' + path] = [reply.status, await reply.text()];
    }
    console.log(JSON.stringify(seen));`;
  const child = spawn(process.execPath, ['--input-type=module', '-e', probe, String(server.port)], {
    uid: 65534, gid: 65534, cwd: '/', stdio: ['ignore', 'pipe', 'inherit'],
  });
  t.after(() => child.kill('SIGKILL'));
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  assert.equal(await new Promise((resolve) => child.on('exit', resolve)), 0);
  const seen = JSON.parse(output);
  const [pageStatus, page] = seen['GET /'];
  assert.equal(pageStatus, 200);
  assert.ok(page.includes('<script type="module" src="/launch.js"'));
  delete seen['GET /'];
  assert.deepEqual(seen, {
    'GET /api/actions': [403, '需要本机Tamrik会话\n'],
    'GET /api/skills': [403, '需要本机Tamrik会话\n'],
    'POST /api/run': [403, '请从本机Tamrik界面发起操作\n'],
    'POST /api/quit': [403, '需要本机Tamrik会话\n'],
    'POST /api/session': [403, '启动地址已使用或无效\n'],
  });
  await server.signIn();  // the secret is still there for its own user
  assert.equal((await server.run('settings.ui.get', {})).ok, true);
});

test('600 clients stuck in a request head do not lock the page out', async (t) => {
  const server = await startServer(t, tempFolder(t));
  const cap = 256;
  const slow = [];
  t.after(() => slow.forEach((socket) => socket.destroy()));
  // Each connection beyond the cap makes the server close one: once that many have closed, it
  // has taken them all.
  const madeRoom = new Promise((resolve) => {
    let closed = 0;
    for (let i = 0; i < 600; i++) {
      const socket = net.connect(server.port, '127.0.0.1', () => socket.write('G'));
      socket.on('error', () => {});
      socket.on('close', () => { if (++closed === 600 - cap) resolve(); });
      slow.push(socket);
    }
  });
  await madeRoom;
  const reply = await rawRequest(server.port, { target: '/api/actions', headers: { 'X-Tamrik-Token': server.token } });
  assert.equal(reply.status, 200);
  assert.equal(JSON.parse(reply.body).ok, true);
});

test('every page request is answered while clients stalled in a request head churn at the cap', async (t) => {
  const server = await startServer(t, tempFolder(t));
  const cap = 256;
  const open = new Set();
  t.after(() => open.forEach((socket) => socket.destroy()));
  const stall = () => {
    const socket = net.connect(server.port, '127.0.0.1', () => socket.write('GET / HTTP/1.1\r\nHost: 127.0.0.1'));
    socket.on('error', () => {});
    socket.on('close', () => open.delete(socket));
    open.add(socket);
  };
  for (let i = 0; i < 300; i++) stall();
  while (open.size > cap) await sleep(10);

  // New stalled clients keep coming while the page is asked for (bounded in count): five every
  // 5 ms, or one under Wine, whose slower server would otherwise not even read a head in time.
  const perTick = isWindows ? 1 : 5;
  let churning = true;
  const churn = (async () => {
    for (let opened = 0; churning && opened < 20000; opened += perTick) {
      for (let i = 0; i < perTick; i++) stall();
      await sleep(5);
    }
  })();
  // Ten at a time, as a page loads its files.
  const answers = [];
  for (let batch = 0; batch < 10; batch++) {
    const replies = await Promise.all(Array.from({ length: 10 },
      () => rawRequest(server.port, { target: '/' }).catch((error) => ({ status: error.code }))));
    answers.push(...replies.map((reply) => reply.status));
  }
  churning = false;
  await churn;
  assert.deepEqual(answers, Array(100).fill(200));
});

test('a taken port is a fatal error with exit status 1', async (t) => {
  const drive = tempFolder(t);
  const first = await startServer(t, drive);
  const { runTamrik, hostPath } = await import('./harness.mjs');
  // Another drive: a second start on the same drive hands over to the running server instead.
  const second = await runTamrik(['serve', '--root', hostPath(tempFolder(t)), '--port', String(first.port), '--no-open']);
  assert.equal(second.status, 1);
  assert.match(second.stderr, new RegExp(`127\\.0\\.0\\.1:${first.port}`));
});
