// The offline AI's answer on the page while the drive's model still writes it (Chromium, Linux
// build): the words that have arrived are on the page before the answer ends.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { fixtureServer, launchBrowser, openPage, started } from './browser.mjs';

const reply = '请先点击体检按钮，确认内存和磁盘空间。';

test('the partial answer shows on the page before the answer ends', async (t) => {
  const server = await fixtureServer(t);
  // The fixture drive's model server streams its reply in eight pieces, one every 600 ms.
  writeFileSync(path.join(server.drive, 'app/fixture-model/standin-mode.txt'), 'stream 600 8\n');
  const context = await launchBrowser(t);
  const { page, problems } = await openPage(context, server);
  await started(page);
  await page.waitForFunction(() => document.querySelector('#session-list .session-item.active'));
  await page.selectOption('#engine-select', 'local');
  await page.fill('#question', '你好');
  await page.click('#send');

  // Some of the reply, not all of it, while the answer is still pending.
  const shown = await page.waitForFunction((whole) => {
    const text = document.getElementById('messages').textContent;
    const busy = !document.getElementById('busy-status').hidden;
    return busy && text.includes(whole.slice(0, 2)) && !text.includes(whole) ? text : false;
  }, reply, { timeout: 60000, polling: 50 });
  assert.ok((await shown.jsonValue()).includes(reply.slice(0, 2)));

  await page.waitForFunction(() => document.getElementById('busy-status').hidden && !document.getElementById('send').disabled,
    null, { timeout: 60000 });
  const messages = await page.textContent('#messages');
  assert.equal(messages.split(reply).length - 1, 1, `the whole answer is shown once: ${messages}`);
  assert.deepEqual(problems, []);
});
