// The offline AI's answer on the page while the drive's model still writes it (Chromium, Linux
// build): the words that have arrived are on the page before the answer ends, in one block that
// grows where it stands and stays in view above the composer; another tab shows it too, and follows it.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { fixtureServer, launchBrowser, openPage, screenshot, started } from './browser.mjs';

const reply = '请先点击体检按钮，确认内存和磁盘空间。';

for (const width of [375, 1440]) {
  test(`the partial answer grows in place and in view before the answer ends (${width} px)`, async (t) => {
    const server = await fixtureServer(t);
    // The fixture drive's model server streams its reply in eight pieces, one every 600 ms.
    writeFileSync(path.join(server.drive, 'app/fixture-model/standin-mode.txt'), 'stream 600 8\n');
    const context = await launchBrowser(t);
    const { page, problems } = await openPage(context, server, { width, height: width < 800 ? 812 : 900 });
    await started(page);
    await page.selectOption('#engine-select', 'local');
    // Each text the growing block shows, whether it is still the first such block, and where it is.
    await page.evaluate(() => {
      const box = document.getElementById('messages');
      window.growing = { first: null, same: true, texts: [], outOfView: [] };
      new MutationObserver(() => {
        const node = box.querySelector('.message.in-progress');
        if (!node) return;
        const seen = window.growing;
        seen.first ??= node;
        seen.same &&= node === seen.first;
        const text = node.querySelector('.message-text').textContent;
        if (text === seen.texts.at(-1)) return;
        seen.texts.push(text);
        const r = node.getBoundingClientRect();
        const composer = document.querySelector('.composer').getBoundingClientRect();
        const topbar = document.querySelector('.topbar').getBoundingClientRect();
        if (r.top < topbar.bottom - 0.5 || r.bottom > composer.top + 0.5 || r.left < 0 || r.right > window.innerWidth + 0.5) {
          seen.outOfView.push({ text, top: r.top, bottom: r.bottom, composer: composer.top, topbar: topbar.bottom });
        }
      }).observe(box, { childList: true, subtree: true, characterData: true });
    });
    await page.fill('#question', '你好');
    await page.click('#send');

    // Some of the reply, not all of it, while the answer is still pending.
    const shown = await page.waitForFunction((whole) => {
      const text = document.getElementById('messages').textContent;
      const busy = !document.getElementById('busy-status').hidden;
      return busy && text.includes(whole.slice(0, 2)) && !text.includes(whole) ? text : false;
    }, reply, { timeout: 60000, polling: 50 });
    assert.ok((await shown.jsonValue()).includes(reply.slice(0, 2)));
    // The status says the answer is being written, and the list already shows the new title.
    await page.waitForFunction(() => document.getElementById('busy-status').textContent === '● 正在写回答…');
    await page.waitForFunction(() => [...document.querySelectorAll('#session-list button')].some((b) => b.textContent.includes('你好')));
    await screenshot(page, `zh-CN-${width}-conversation-partial-answer`);

    await page.waitForFunction(() => document.getElementById('busy-status').hidden && !document.getElementById('send').disabled,
      null, { timeout: 60000 });
    const growing = await page.evaluate(() => ({ ...window.growing, first: undefined }));
    assert.ok(growing.texts.length >= 2, `the answer grew across snapshots: ${JSON.stringify(growing.texts)}`);
    for (let i = 1; i < growing.texts.length; i++) {
      assert.ok(growing.texts[i].startsWith(growing.texts[i - 1]), `it grows: ${JSON.stringify(growing.texts)}`);
    }
    assert.equal(growing.same, true, 'one block grows; no new message for each snapshot');
    assert.deepEqual(growing.outOfView, [], 'the growing answer stays between the top bar and the composer');
    const messages = await page.textContent('#messages');
    assert.equal(messages.split(reply).length - 1, 1, `the whole answer is shown once: ${messages}`);
    assert.equal(await page.$$eval('#messages .message.assistant', (n) => n.length), 1);
    assert.deepEqual(problems, []);
  });
}

// A second tab opened while the answer is written (or the same tab reloaded) shows it as far as it
// has come and follows it to the saved answer; a send from there is refused at once, and its text
// waits in the input box.
test('a second tab shows the answer being written, follows it to its end and cannot send meanwhile', async (t) => {
  const server = await fixtureServer(t);
  writeFileSync(path.join(server.drive, 'app/fixture-model/standin-mode.txt'), 'stream 700 16\n');
  const context = await launchBrowser(t);
  const first = await openPage(context, server);
  await started(first.page);
  await first.page.selectOption('#engine-select', 'local');
  await first.page.fill('#question', '你好');
  await first.page.click('#send');
  await first.page.waitForSelector('#messages .message.in-progress', { timeout: 60000 });

  const second = await openPage(context, server);
  await started(second.page);
  const writing = () => first.page.evaluate(() => !document.getElementById('busy-status').hidden);
  await second.page.waitForSelector('#messages .message.in-progress');
  assert.ok(await writing(), 'the second tab showed the answer while it was still being written');
  await screenshot(second.page, 'zh-CN-1440-conversation-answer-in-another-tab');

  await second.page.fill('#question', '还有吗');
  await second.page.click('#send');
  await second.page.waitForFunction(() => document.getElementById('toast').textContent.includes('上一条回答还在生成，请稍候或先停止'));
  assert.ok(await writing(), 'the send was refused before the answer ended');
  await second.page.waitForFunction(() => document.getElementById('question').value === '还有吗');

  await first.page.waitForFunction(() => document.getElementById('busy-status').hidden, null, { timeout: 60000 });
  // The second tab reads the saved answer once the answer has ended, without a reload or a click.
  await second.page.waitForFunction((whole) => {
    const box = document.getElementById('messages');
    return !box.querySelector('.in-progress') && box.textContent.includes(whole);
  }, reply, { timeout: 30000 });
  assert.equal(await second.page.$$eval('#messages .message.assistant', (n) => n.length), 1);
  assert.deepEqual([...first.problems, ...second.problems], []);
});
