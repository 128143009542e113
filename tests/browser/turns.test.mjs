// Answering a card and redoing a turn, in Chromium against the Linux build, in both languages: a
// card declined by its button or by a typed "no" stays declined after a reload; Stop (and Escape)
// keeps the words already written; copy puts a message or a code block on the clipboard; retry and
// edit replace the last turn.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  axeViolations, fixtureServer, idle, inLanguage, launchBrowser, openPage, screenshot, started,
} from './browser.mjs';

const size = (width) => ({ width, height: width < 800 ? 812 : 900 });
const languages = ['zh-CN', 'en'];

async function say(page, text) {
  await page.fill('#question', text);
  await page.keyboard.press('Enter');
}

// A page on a conversation of its own, in `language`, answering with `engine`.
async function freshPage(context, server, { width, language, engine = 'guide' }) {
  const { page, problems } = await openPage(context, server, size(width));
  await started(page);
  await inLanguage(page, language);
  const empty = await page.evaluate(async () => !((await import('/state.js')).state.session.messages ?? []).length);
  if (!empty) {
    // The sidebar's button is in the closed drawer on a narrow page; the shortcut works at every width.
    await page.keyboard.press('Alt+N');
    await page.waitForFunction(() => !document.getElementById('welcome').hidden);
  }
  await page.selectOption('#engine-select', engine);
  return { page, problems };
}

const sessionId = (page) => page.evaluate(async () => (await import('/state.js')).state.session.id);
const stored = (server, id) => JSON.parse(readFileSync(path.join(server.drive, 'data/chat', `${id}.json`), 'utf8'));

async function noViolations(page, what) {
  assert.deepEqual(await axeViolations(page), [], what);
}

test('a card declined by its button or by a typed "no" stays declined after a reload and cannot be confirmed', async (t) => {
  const server = await fixtureServer(t);
  const context = await launchBrowser(t);
  const texts = {
    'zh-CN': { confirm: '确认执行', refuse: '不执行', declined: '已拒绝 · 未执行', no: '不要', ack: /^好的，不执行「保存体检报告」。/ },
    en: { confirm: 'Confirm and run', refuse: "Don't run", declined: 'Declined · not run', no: 'no, cancel that', ack: /^OK, “Save check report” will not run\./ },
  };
  for (const language of languages) {
    for (const width of [375, 800, 1024, 1440]) {
      await t.test(`${language} at ${width} px`, async () => {
        const text = texts[language];
        const { page, problems } = await freshPage(context, server, { width, language });
        await say(page, '/报告');
        await page.waitForSelector('.proposal-card .proposal-button');
        await idle(page);
        assert.deepEqual(await page.$$eval('.proposal-card .proposal-actions button', (n) => n.map((b) => b.textContent)),
          [text.confirm, text.refuse]);
        await noViolations(page, 'a card that waits');
        await screenshot(page, `${language}-${width}-card-waiting`);

        await page.click('.proposal-card button[data-action-id="chat.refuse"]');
        await page.waitForFunction((heading) => document.querySelector('.proposal-card h2')?.textContent === heading, text.declined);
        await idle(page);
        assert.equal(await page.$$eval('.proposal-card button', (n) => n.length), 0);
        assert.match(await page.textContent('#messages > :last-child .message-text'), text.ack);
        const focused = await page.evaluate(() => Boolean(document.activeElement?.closest('#messages')));
        assert.equal(focused, true, 'focus stays with the card or the answer under it');

        // The same card again, declined by a typed refusal: no engine answers it.
        await say(page, '/报告');
        await page.waitForFunction(() => document.querySelectorAll('.proposal-card').length === 2
          && document.querySelectorAll('.proposal-card .proposal-button').length === 2);
        await idle(page);
        await say(page, text.no);
        await page.waitForFunction((heading) => [...document.querySelectorAll('.proposal-card h2')].every((h) => h.textContent === heading), text.declined);
        await idle(page);
        assert.match(await page.textContent('#messages > :last-child .message-text'), text.ack);
        assert.equal(await page.$$eval('.action-card', (n) => n.length), 0);

        const id = await sessionId(page);
        const file = stored(server, id);
        assert.deepEqual(file.messages.filter((m) => m.role === 'proposal').map((m) => m.refused), [true, true]);
        assert.deepEqual(file.pending, []);
        const cards = file.messages.filter((m) => m.role === 'proposal');
        const refusedConfirm = await server.run('chat.confirm', {
          session_id: id, expected_version: file.version, proposal_id: cards[0].proposal_id, confirmed: true,
        });
        assert.equal(refusedConfirm.ok, false);
        assert.equal(refusedConfirm.error_id, 'error.chat.proposal_refused');

        await page.reload();
        await started(page);
        await page.waitForSelector('.proposal-card');
        assert.deepEqual(await page.$$eval('.proposal-card h2', (n) => n.map((h) => h.textContent)), [text.declined, text.declined]);
        assert.equal(await page.$$eval('.proposal-card button', (n) => n.length), 0);
        await noViolations(page, 'declined cards');
        await screenshot(page, `${language}-${width}-card-declined`);
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});

test('a card declined in another tab shows as declined there once it is back in view, and cannot be confirmed from it', async (t) => {
  const server = await fixtureServer(t);
  const context = await launchBrowser(t);
  const { page } = await freshPage(context, server, { width: 1440, language: 'zh-CN' });
  await say(page, '/报告');
  await page.waitForSelector('.proposal-card .proposal-button');
  await idle(page);
  const other = await context.newPage();
  await other.goto(page.url());
  await started(other);
  await other.click('.proposal-card button[data-action-id="chat.refuse"]');
  await other.waitForFunction(() => document.querySelector('.proposal-card h2')?.textContent === '已拒绝 · 未执行');
  await other.close();

  // The first tab, still showing the card, cannot run it; then it shows what the drive holds.
  await page.click('.proposal-card button[data-action-id="chat.confirm"]');
  await page.waitForFunction(() => document.querySelector('.proposal-card h2')?.textContent === '已拒绝 · 未执行');
  await idle(page);
  assert.equal(await page.$$eval('.proposal-card button', (n) => n.length), 0);
  assert.equal(await page.$$eval('.action-card', (n) => n.length), 0);
  assert.equal(stored(server, await sessionId(page)).messages.some((m) => m.role === 'action'), false);

  // Coming back into view is enough to see a change made elsewhere.
  await say(page, '/报告');
  await page.waitForSelector('.proposal-card .proposal-button');
  await idle(page);
  const id = await sessionId(page);
  const file = stored(server, id);
  const refused = await server.run('chat.refuse', {
    session_id: id, expected_version: file.version, proposal_id: file.pending[0].id,
  });
  assert.equal(refused.ok, true, JSON.stringify(refused));
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForFunction(() => !document.querySelector('.proposal-card .proposal-button'));
});

test('Stop and Escape keep the words already written, marked as stopped, across a reload', async (t) => {
  const server = await fixtureServer(t);
  // The drive's model server streams its reply in twenty pieces, one every 600 ms.
  writeFileSync(path.join(server.drive, 'app/fixture-model/standin-mode.txt'), 'stream 600 20\n');
  const context = await launchBrowser(t);
  const marks = {
    'zh-CN': '（已停止：你中止了本次回答，以上是停止前已写出的部分。）',
    en: '(Stopped: you ended this answer; above is what was written before it stopped.)',
  };
  for (const language of languages) {
    for (const width of [375, 1440]) {
      const key = width === 375 ? 'Escape' : 'the Stop button';
      await t.test(`${language} at ${width} px, by ${key}`, async () => {
        const { page, problems } = await freshPage(context, server, { width, language, engine: 'local' });
        await say(page, '你好');
        await page.waitForSelector('.message.in-progress', { timeout: 60000 });
        await page.waitForFunction(() => document.querySelector('.message.in-progress .message-text')?.textContent.length >= 4);
        if (width === 375) await page.keyboard.press('Escape');
        else await page.click('#stop');
        await page.waitForFunction(() => document.getElementById('busy-status').hidden, null, { timeout: 5000 });
        await idle(page);
        const last = await page.textContent('#messages > :last-child .message-text');
        assert.ok(last.endsWith(marks[language]), last);
        const words = last.slice(0, -marks[language].length).trim();
        assert.ok(words.length >= 4 && '请先点击体检按钮，确认内存和磁盘空间。'.startsWith(words), words);
        const file = stored(server, await sessionId(page));
        assert.equal(file.messages.at(-1).text_id, 'text.chat.stopped_answer');
        assert.equal(file.messages.at(-1).text_args.reply, words);

        await page.reload();
        await started(page);
        await page.waitForSelector('.message.assistant');
        assert.equal(await page.textContent('#messages > :last-child .message-text'), last);
        await noViolations(page, 'a stopped answer');
        await screenshot(page, `${language}-${width}-answer-stopped`);
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});

test('copy puts a message and a code block on the clipboard as shown', async (t) => {
  const server = await fixtureServer(t);
  const made = (await server.run('chat.start', {})).data;
  const file = path.join(server.drive, 'data/chat', `${made.id}.json`);
  const conversation = JSON.parse(readFileSync(file, 'utf8'));
  conversation.title = 'Copy';
  const code = 'chkdsk C: /scan\nsfc /scannow';
  conversation.messages = [
    { id: 'm1', role: 'user', text: '怎么检查磁盘？\n第二行' },
    { id: 'm2', role: 'assistant', text: `先运行：\n\n\`\`\`\n${code}\n\`\`\`\n\n再看结果。` },
    { id: 'm3', role: 'assistant', text: '这一步已实际执行并验证，结果保存在本盘。', text_id: 'text.chat.confirmed', text_args: {} },
  ];
  writeFileSync(file, JSON.stringify(conversation));
  const context = await launchBrowser(t);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: `http://127.0.0.1:${server.port}` });
  for (const language of languages) {
    for (const width of [375, 1440]) {
      await t.test(`${language} at ${width} px`, async () => {
        const { page, problems } = await openPage(context, server, size(width));
        await started(page);
        await inLanguage(page, language);
        await page.waitForSelector('.message.assistant .code-block');
        const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
        const copied = language === 'en' ? 'Copied' : '已复制';

        assert.deepEqual(await page.$$eval('.copy-button', (n) => n.map((b) => b.getAttribute('aria-label'))),
          language === 'en' ? ['Copy this message', 'Copy the code', 'Copy this message', 'Copy this message']
            : ['复制这条消息', '复制代码', '复制这条消息', '复制这条消息']);
        await page.click('.message.user .copy-button');
        assert.equal(await clipboard(), '怎么检查磁盘？\n第二行');
        assert.equal(await page.textContent('.message.user .copy-button'), copied);
        assert.equal(await page.getAttribute('.message.user .copy-button', 'aria-label'), copied, 'its name says so too');
        await page.click('.message.assistant .code-block .copy-button');
        assert.equal(await clipboard(), code);
        // The program's own words are copied in the page's language.
        await page.click('#messages > :last-child .message-tools .copy-button');
        assert.equal(await clipboard(), language === 'en'
          ? 'This step was actually run and verified; the result is saved on this drive.'
          : '这一步已实际执行并验证，结果保存在本盘。');
        await noViolations(page, 'copy buttons');
        await screenshot(page, `${language}-${width}-copy`);
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});

test('retry answers the last message again, also after a failed answer, and edit replaces the last message', async (t) => {
  const server = await fixtureServer(t);
  const context = await launchBrowser(t);
  const labels = {
    'zh-CN': { retry: '重试', edit: '编辑', save: '发送修改' },
    en: { retry: 'Retry', edit: 'Edit', save: 'Send edit' },
  };
  for (const language of languages) {
    for (const width of [375, 1440]) {
      await t.test(`${language} at ${width} px`, async () => {
        const label = labels[language];
        const { page, problems } = await freshPage(context, server, { width, language });
        // A failed answer: the cloud engine without a wallet leaves a notice.
        const id = await sessionId(page);
        const start = stored(server, id);
        const failed = await server.run('chat.send', { session_id: id, expected_version: start.version, message: '/救援 ', engine: 'guide' });
        assert.equal(failed.ok, true);
        const cloud = await server.run('chat.send', {
          session_id: id, expected_version: failed.data.version, message: '电脑很慢', engine: 'cloud',
        });
        assert.equal(cloud.data.messages.at(-1).role, 'notice', JSON.stringify(cloud.data.messages.at(-1)));
        await page.reload();
        await started(page);
        await page.waitForSelector('.message.notice');
        await page.selectOption('#engine-select', 'guide');
        // Only the last turn offers Retry and Edit.
        assert.deepEqual(await page.$$eval('.turn-button:not([hidden])', (n) => n.map((b) => b.textContent)), [label.edit, label.retry]);
        assert.equal(await page.$$eval('.message.notice .turn-button:not([hidden])', (n) => n.length), 1);
        await noViolations(page, 'retry and edit');
        await screenshot(page, `${language}-${width}-retry-edit`);

        await page.click('.message.notice .turn-button[data-action-id="chat.retry"]');
        await page.waitForSelector('.action-card[data-action-id="system.inspect"]');
        await idle(page);
        assert.equal(await page.$$eval('.message.notice', (n) => n.length), 0, 'the failed answer was replaced');
        assert.equal(await page.$$eval('.message.user', (n) => n.length), 2);
        const retried = stored(server, id);
        assert.deepEqual(retried.messages.map((m) => m.role), ['user', 'assistant', 'user', 'action', 'action', 'assistant']);

        // Retry again: the same message, a new answer in place of the last.
        const lastAnswer = retried.messages.at(-1).id;
        await page.click('#messages > :last-child .turn-button[data-action-id="chat.retry"]');
        const deadline = Date.now() + 20000;
        while (stored(server, id).messages.at(-1).id === lastAnswer) {
          assert.ok(Date.now() < deadline, 'the answer was replaced');
          await page.waitForTimeout(100);
        }
        await idle(page);
        const again = stored(server, id);
        assert.equal(again.messages.length, retried.messages.length);
        assert.equal(await page.$$eval('.message.user', (n) => n.length), 2);

        // Edit: Escape leaves the message as it was; a sent edit replaces it and its answer.
        const lastUser = page.locator('.message.user').last();
        await lastUser.locator('.turn-button[data-action-id="chat.edit"]').click();
        await page.waitForSelector('.edit-form textarea');
        await noViolations(page, 'editing');
        await screenshot(page, `${language}-${width}-editing`);
        await page.keyboard.press('Escape');
        assert.equal(await page.$('.edit-form'), null);
        assert.equal(await lastUser.locator('.message-text').isVisible(), true);
        await lastUser.locator('.turn-button[data-action-id="chat.edit"]').click();
        await page.fill('.edit-form textarea', '/救援');
        await page.click(`.edit-form button:has-text("${label.save}")`);
        await page.waitForFunction(() => !document.querySelector('.action-card'));
        await idle(page);
        const edited = stored(server, id);
        assert.deepEqual(edited.messages.map((m) => `${m.role}:${m.role === 'user' ? m.text : ''}`),
          ['user:/救援', 'assistant:', 'user:/救援', 'assistant:']);
        assert.deepEqual(await page.$$eval('.message.user .message-text', (n) => n.map((x) => x.textContent)), ['/救援', '/救援']);
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});
