// What the program itself writes, shown on the English page: replies, cards, notices and errors
// come in English by their message ids, and the Chinese page shows the same stored texts unchanged.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { fixtureServer, launchBrowser, openPage, started } from './browser.mjs';

const han = /[\u3400-\u9fff]/;

async function pageIn(t, locale) {
  const server = await fixtureServer(t);
  const context = await launchBrowser(t, { locale });
  const { page, problems } = await openPage(context, server);
  await started(page);
  await page.waitForFunction(() => document.querySelector('#session-list .session-item.active'));
  await page.selectOption('#engine-select', 'guide');
  return { server, page, problems };
}

async function send(page, text) {
  const before = await page.$$eval('#messages > *', (nodes) => nodes.length);
  await page.fill('#question', text);
  await page.keyboard.press('Enter');
  await page.waitForFunction((count) => document.getElementById('busy-status').hidden
    && document.querySelectorAll('#messages > *').length > count, before);
}

// Everything in the conversation but the user's own messages.
const written = (page) => page.$$eval('#messages > :not(.message.user)', (nodes) => nodes.map((n) => n.innerText));

test('the guide\'s replies, a waiting card and a repeated request read in English', async (t) => {
  const { page, problems } = await pageIn(t, 'en');
  for (const command of ['/help', '/rescue', '/report', '/report']) await send(page, command);
  const texts = await written(page);
  assert.deepEqual(texts.filter((text) => han.test(text)), []);
  assert.match(texts.at(-1), /already waiting/);
  assert.deepEqual(problems, []);
});

test('the same conversation in Chinese shows the stored texts', async (t) => {
  const { page } = await pageIn(t, 'zh-CN');
  await send(page, '/报告');
  await send(page, '/报告');
  const texts = await written(page);
  assert.match(texts.at(-1), /同样的确认卡片已在上方等待你确认，无需重复申请。/);
});

test('a server error reads in English', async (t) => {
  const { server, page } = await pageIn(t, 'en');
  await send(page, '/help');
  // Another tab answers first, so the page's version is stale.
  const [row] = (await server.run('chat.list', {})).data;
  const other = await server.run('chat.send', {
    session_id: row.id, expected_version: row.version, message: '/rescue', engine: 'guide',
  });
  assert.equal(other.ok, true, JSON.stringify(other));
  await page.fill('#question', '/help');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('toast').classList.contains('error'));
  assert.equal(await page.textContent('#toast'), 'The conversation was updated; refresh and try again. Nothing was done.');
});
