// Getting into the page: the address the program gives lets its browser in once, a reload and a
// second tab keep the session, nothing another port sets or serves touches it, and any other
// browser gets the launch page's explanation.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import http from 'node:http';
import { test } from 'node:test';

import { axeViolations, fixtureServer, launchBrowser, openPage, screenshot, started, tokenKey } from './browser.mjs';

const base = (server) => `http://127.0.0.1:${server.port}/`;

async function secondTabWorks(context, server) {
  const tab = await context.newPage();
  await tab.goto(base(server));
  await started(tab);
  await tab.close();
}

async function refusalShown(page) {
  await page.waitForFunction(() => !document.getElementById('launch-refused').hidden);
  return page.evaluate(() => ({
    opening: document.getElementById('launch-opening').hidden,
    text: document.getElementById('launch-refused').innerText,
  }));
}

// A page on another loopback port, as any other program or account may serve: it plants cookies
// with the names a session cookie had, reads what the browser keeps for its own origin, and records
// the cookies the browser sends it.
async function otherPort(t, tamrikPort) {
  const received = [];
  const server = http.createServer((request, response) => {
    received.push(request.headers.cookie ?? '');
    response.setHeader('Set-Cookie', [`tamrik-${tamrikPort}=00; Path=/api`, `tamrik-${tamrikPort}=00; Path=/`, 'tamrik=00; Path=/']);
    response.setHeader('Content-Type', 'text/html');
    response.end('<!doctype html><title>other</title>');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  t.after(() => server.close());
  return { address: `http://127.0.0.1:${server.address().port}/`, received };
}

test('the launch address lets its browser in once; reloads and tabs keep the session; other browsers are told how to get in', async (t) => {
  const server = await fixtureServer(t);
  const context = await launchBrowser(t);
  const { page, problems } = await openPage(context, server);
  await started(page);

  await t.test('the secret leaves the address bar, the page carries no token and no cookie holds it', async () => {
    assert.equal(page.url(), `${base(server)}index.html`);
    assert.ok(!(await page.content()).includes(server.token));
    assert.match(server.token, /^[0-9a-f]{64}$/);
    assert.deepEqual(await context.cookies(), []);
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), tokenKey), server.token);
  });

  await t.test('a reload and a second tab keep working', async () => {
    await page.reload();
    await started(page);
    await secondTabWorks(context, server);
    assert.deepEqual(problems, []);
  });

  await t.test('a page on another port can neither read the session nor disturb it with cookies', async () => {
    const other = await otherPort(t, server.port);
    const tab = await context.newPage();
    await tab.goto(other.address);
    await tab.goto(other.address);
    assert.equal(await tab.evaluate((key) => localStorage.getItem(key), tokenKey), null);
    await tab.close();
    // The browser does send this port's cookies to every port: the planted ones came back.
    assert.ok(other.received.some((cookie) => cookie.includes(`tamrik-${server.port}=00`)), JSON.stringify(other.received));
    assert.ok(other.received.every((cookie) => !cookie.includes(server.token)));
    assert.ok((await context.cookies()).some((c) => c.name === `tamrik-${server.port}` && c.path === '/api'));

    await page.reload();
    await started(page);
    await secondTabWorks(context, server);
    // The interface's calls still go through with the planted cookies in the jar.
    const reply = await page.evaluate(async () => (await import('/api.js')).run('settings.ui.get', {}));
    assert.equal(typeof reply.revision, 'string');
    assert.deepEqual(problems, []);
  });

  await t.test('the used address in a browser of its own shows the bilingual launch page', async () => {
    const other = await launchBrowser(t);
    for (const [address, width] of [[server.launchAddress, 1440], [base(server), 375]]) {
      const stranger = await other.newPage();
      await stranger.setViewportSize({ width, height: width < 800 ? 812 : 900 });
      await stranger.goto(address);
      const shown = await refusalShown(stranger);
      assert.equal(shown.opening, true);
      assert.match(shown.text, /请从 U 盘重新启动Tamrik/);
      assert.match(shown.text, /Start Tamrik from the drive again/);
      assert.equal(stranger.url(), base(server));
      assert.deepEqual(await axeViolations(stranger), []);
      await screenshot(stranger, `launch-refused-${width}`);
      await stranger.close();
    }
  });

  await t.test('a token kept from an earlier run is refused and forgotten, and the interface sends the browser back', async () => {
    const other = await launchBrowser(t);
    const stranger = await other.newPage();
    await stranger.goto(`${base(server)}launch.css`);
    await stranger.evaluate((key) => localStorage.setItem(key, 'f'.repeat(64)), tokenKey);
    await stranger.goto(base(server));
    await refusalShown(stranger);
    assert.equal(await stranger.evaluate((key) => localStorage.getItem(key), tokenKey), null);
    await stranger.goto(`${base(server)}index.html`);
    await refusalShown(stranger);
    assert.equal(stranger.url(), base(server));
  });
});
