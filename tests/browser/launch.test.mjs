// Getting into the page: the address the program gives lets its browser in once, a reload and a
// second tab keep the session, and any other browser gets the launch page's explanation.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { axeViolations, fixtureServer, launchBrowser, openPage, screenshot, started } from './browser.mjs';

const base = (server) => `http://127.0.0.1:${server.port}/`;

async function refusalShown(page) {
  await page.waitForFunction(() => !document.getElementById('launch-refused').hidden);
  return page.evaluate(() => ({
    opening: document.getElementById('launch-opening').hidden,
    text: document.getElementById('launch-refused').innerText,
  }));
}

test('the launch address lets its browser in once; reloads and tabs keep the session; other browsers are told how to get in', async (t) => {
  const server = await fixtureServer(t);
  const context = await launchBrowser(t);
  const { page, problems } = await openPage(context, server);
  await started(page);

  await t.test('the secret leaves the address bar and the page carries no token', async () => {
    assert.equal(page.url(), base(server));
    assert.ok(!(await page.content()).includes(server.token));
    const cookie = (await context.cookies()).find((c) => c.name === `tamrik-${server.port}`);
    assert.deepEqual([cookie.httpOnly, cookie.sameSite, cookie.path], [true, 'Strict', '/']);
  });

  await t.test('a reload and a second tab keep working', async () => {
    await page.reload();
    await started(page);
    const tab = await context.newPage();
    await tab.goto(base(server));
    await started(tab);
    await tab.close();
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
});
