// Managing conversations on the page, in Chromium against the Linux build: History shows the list at
// every width; a conversation is renamed, found, exported as Markdown and deleted (after a
// confirmation, its file kept as a backup), also right after a turn that changed it; drafts stay with
// their conversation; a toast shows above an open dialog; a failure notice offers an engine that
// answers on this drive.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  axeViolations, fixtureServer, idle, inLanguage, launchBrowser, openPage, pageState, screenshot, started,
} from './browser.mjs';

const size = (width) => ({ width, height: width < 800 ? 812 : 900 });
const narrow = (width) => width <= 780;

// A conversation made through the server, with the user's messages sent to the guide.
async function conversationWith(server, messages) {
  let conversation = (await server.run('chat.start', {})).data;
  for (const message of messages) {
    conversation = (await server.run('chat.send', {
      session_id: conversation.id, expected_version: conversation.version, message, engine: 'guide',
    })).data;
  }
  return conversation;
}

// Waits until the page shows conversation `id` or, with `shown` false, another one.
async function sessionShown(page, id, shown = true) {
  await page.waitForFunction(([state, wanted, same]) => (state.session?.id === wanted) === same, [await pageState(page), id, shown]);
}

// The conversation list shown, brought into view the way a user does at this width.
async function showHistory(page, width) {
  if (narrow(width) && !(await page.evaluate(() => document.body.classList.contains('drawer-open')))) {
    await page.click('#history-open');
    await page.waitForTimeout(250);
  }
}

async function rowTitles(page) {
  return page.$$eval('#session-list .session-item', (items) => items.map((item) => item.firstChild?.textContent ?? ''));
}

// The menu of the row whose title is `title`, opened unless it is open.
async function rowMenu(page, title) {
  const index = (await rowTitles(page)).indexOf(title);
  assert.ok(index >= 0, `a row titled ${title} in ${JSON.stringify(await rowTitles(page))}`);
  const row = page.locator('#session-list .session-row').nth(index);
  if ((await row.locator('.session-more').getAttribute('aria-expanded')) !== 'true') await row.locator('.session-more').click();
  return row.locator('.session-menu');
}

// The element at the middle of the box of `selector`, seen from the top of the page: it is there
// and nothing lies over it.
async function onTop(page, selector) {
  return page.evaluate((css) => {
    const node = document.querySelector(css);
    const box = node?.getBoundingClientRect();
    if (!box || !box.width) return false;
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return Boolean(hit && node.contains(hit));
  }, selector);
}

test('History shows the conversation list at every width, however often it is pressed', async (t) => {
  const server = await fixtureServer(t);
  await conversationWith(server, ['电脑很慢']);
  const context = await launchBrowser(t);
  for (const language of ['zh-CN', 'en']) {
    for (const width of [375, 800, 1024, 1440]) {
      await t.test(`${language} at ${width} px`, async () => {
        const { page, problems } = await openPage(context, server, size(width));
        await started(page);
        await inLanguage(page, language);
        // Pressed twice above the narrow width, and with the rail collapsed first.
        for (const collapsedFirst of narrow(width) ? [false] : [false, true]) {
          if (collapsedFirst) await page.click('#sidebar-toggle');
          for (let press = 0; press < (narrow(width) ? 1 : 2); press++) await page.click('#history-open');
          await page.waitForTimeout(250);
          const shown = await page.evaluate(() => {
            const box = document.querySelector('#session-list .session-item').getBoundingClientRect();
            return box.width > 40 && box.left >= 0 && box.right <= window.innerWidth && !document.getElementById('sidebar').inert;
          });
          assert.equal(shown, true, `the list is shown${collapsedFirst ? ' after collapsing' : ''}`);
          assert.equal(await page.getAttribute('#history-open', 'aria-expanded'), 'true');
          // Above the narrow width the focus goes to the list; the drawer takes it to its first control.
          if (!narrow(width)) {
            assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('#session-list'))), true,
              'the focus is in the list');
          }
        }
        await page.locator('#session-list .session-more').first().click();
        await screenshot(page, `${language}-${width}-conversation-list`);
        assert.deepEqual(await axeViolations(page), []);
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});

test('a conversation is renamed, found, exported as Markdown and deleted after a confirmation', async (t) => {
  const server = await fixtureServer(t);
  const context = await launchBrowser(t);
  for (const language of ['zh-CN', 'en']) {
    for (const width of [375, 1440]) {
      await t.test(`${language} at ${width} px`, async () => {
        const tag = `${language}-${width}`;
        const older = await conversationWith(server, [`打印机连不上了 ${tag}`, '/体检']);
        const newer = await conversationWith(server, ['/救援', `wifi 老是掉线 ${tag}`]);
        const printer = `Printer ${tag}`;
        const { page, problems } = await openPage(context, server, size(width));
        await started(page);
        await inLanguage(page, language);
        await showHistory(page, width);
        // A command names nothing; the first message that is no command does.
        const titles = await rowTitles(page);
        assert.ok(titles.includes(`wifi 老是掉线 ${tag}`) && titles.includes(`打印机连不上了 ${tag}`), JSON.stringify(titles));
        const updated = await page.locator('#session-list .session-item').nth(titles.indexOf(`wifi 老是掉线 ${tag}`)).getAttribute('title');
        const local = new Date(newer.updated_at).toLocaleString(language);
        assert.equal(updated, language === 'en' ? `Updated ${local}` : `更新于 ${local}`);

        // Rename.
        const menu = await rowMenu(page, `打印机连不上了 ${tag}`);
        await menu.locator('button[data-action-id="chat.rename"]').click();
        await page.waitForSelector('#dialog[open] input');
        await screenshot(page, `${language}-${width}-conversation-rename`);
        assert.deepEqual(await axeViolations(page), []);
        await page.fill('#dialog input', `  ${printer}  `);
        await page.keyboard.press('Enter');
        await page.waitForFunction((title) => [...document.querySelectorAll('#session-list .session-item')]
          .some((item) => item.textContent === title), printer);
        assert.equal(await page.evaluate(() => document.getElementById('dialog').open), false);
        const renamed = (await server.run('chat.read', { session_id: older.id })).data;
        assert.equal(renamed.title, printer);

        // Search, over the messages' text (shown under the title) and the titles.
        await page.fill('#session-search', `打印机连不上了 ${tag.toUpperCase()}`);
        await page.waitForFunction(() => document.querySelectorAll('#session-list .session-item').length === 1
          && document.querySelector('#session-list .session-snippet'));
        assert.equal(await page.textContent('#session-list .session-snippet'), `打印机连不上了 ${tag}`);
        await screenshot(page, `${language}-${width}-conversation-search`);
        await page.fill('#session-search', `WIFI 老是掉线 ${tag.toUpperCase()}`);
        await page.waitForFunction(() => document.querySelectorAll('#session-list .session-item').length === 1
          && !document.querySelector('#session-list .session-snippet'));
        await page.fill('#session-search', 'nothing-like-this');
        await page.waitForSelector('#session-list .session-empty');
        assert.equal(await page.textContent('#session-list .session-empty'), language === 'en' ? 'No chat matches' : '没有找到匹配的对话');
        await page.fill('#session-search', '');
        await page.waitForFunction(() => document.querySelectorAll('#session-list .session-item').length > 1);

        // Export: the browser saves a Markdown file of the conversation.
        const downloading = page.waitForEvent('download');
        await (await rowMenu(page, printer)).locator('button', { hasText: language === 'en' ? 'Export Markdown' : '导出 Markdown' }).click();
        const download = await downloading;
        assert.equal(download.suggestedFilename(), `${printer}.md`);
        const markdown = readFileSync(await download.path(), 'utf8');
        assert.ok(markdown.startsWith(`# ${printer}\n`), markdown.slice(0, 80));
        assert.match(markdown, /打印机连不上了/);
        assert.match(markdown, language === 'en' ? /\*\*You\*\*/ : /\*\*你\*\*/);
        assert.match(markdown, /```json\n/);

        // Delete: a confirmation first; cancelling keeps it.
        await (await rowMenu(page, printer)).locator('button[data-action-id="chat.delete"]').click();
        await page.waitForSelector('#dialog[open] button.danger');
        await screenshot(page, `${language}-${width}-conversation-delete`);
        assert.deepEqual(await axeViolations(page), []);
        assert.equal(await page.evaluate(() => document.activeElement?.textContent), language === 'en' ? 'Cancel' : '取消');
        await page.keyboard.press('Enter');
        assert.equal(await page.evaluate(() => document.getElementById('dialog').open), false);
        assert.equal((await server.run('chat.read', { session_id: older.id })).ok, true);
        const stored = readFileSync(path.join(server.drive, 'data/chat', `${older.id}.json`), 'utf8');
        await (await rowMenu(page, printer)).locator('button[data-action-id="chat.delete"]').click();
        await page.click('#dialog[open] button.danger');
        await page.waitForFunction((title) => ![...document.querySelectorAll('#session-list .session-item')]
          .some((item) => item.textContent === title), printer);
        assert.equal((await server.run('chat.read', { session_id: older.id })).ok, false);
        const backups = readdirSync(path.join(server.drive, 'data/backups')).filter((name) => name.endsWith(`-${older.id}.json`));
        assert.ok(backups.some((name) => readFileSync(path.join(server.drive, 'data/backups', name), 'utf8') === stored),
          'the deleted file is kept as a backup');
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});

// The open conversation's row in the list, and its menu opened.
async function openRowMenu(page) {
  const row = page.locator('#session-list .session-row:has(.session-item.active)');
  if ((await row.locator('.session-more').getAttribute('aria-expanded')) !== 'true') await row.locator('.session-more').click();
  return row.locator('.session-menu');
}

// The open dialog closed, or an error shown in it.
async function dialogDone(page, what) {
  await page.waitForFunction(() => !document.getElementById('dialog').open || document.querySelector('#dialog #toast.error:not([hidden])'));
  const left = await page.evaluate(() => (document.getElementById('dialog').open ? document.getElementById('toast').textContent : null));
  assert.equal(left, null, `${what}: the dialog closed`);
}

async function hideHistory(page) {
  if (await page.evaluate(() => document.body.classList.contains('drawer-open'))) await page.keyboard.press('Escape');
}

async function say(page, text) {
  await page.fill('#question', text);
  await page.keyboard.press('Enter');
}

// A card asked for with "/报告" and answered by its button (left waiting without one).
async function answerCard(page, action) {
  const card = page.locator('.proposal-card').nth(await page.locator('.proposal-card').count());
  await say(page, '/报告');
  await card.locator('.proposal-button').first().waitFor();
  await idle(page);
  if (!action) return;
  await card.locator(`button[data-action-id="${action}"]`).click();
  await card.locator('.proposal-button').first().waitFor({ state: 'detached' });
  await idle(page);
}

// Turns that save the open conversation after the list was last read.
const turns = {
  declined: (page) => answerCard(page, 'chat.refuse'),
  confirmed: (page) => answerCard(page, 'chat.confirm'),
  async stopped(page) {
    await page.selectOption('#engine-select', 'local');
    await say(page, '你好');
    await page.waitForSelector('.message.in-progress', { timeout: 60000 });
    await page.click('#stop');
    await idle(page);
    await page.selectOption('#engine-select', 'guide');
  },
};

test('rename and delete work at once after a stop, a declined card and a confirmed one; an export says what each card became and closes the menu', async (t) => {
  const server = await fixtureServer(t);
  // The drive's model server streams its reply slowly, so that Stop comes while it writes.
  writeFileSync(path.join(server.drive, 'app/fixture-model/standin-mode.txt'), 'stream 600 20\n');
  const context = await launchBrowser(t);
  const texts = {
    'zh-CN': { declined: '已拒绝 · 未执行', done: '已完成', waiting: '等待你确认', card: '保存一份新的本盘体检报告', export: '导出 Markdown' },
    en: { declined: 'Declined · not run', done: 'Completed', waiting: 'Waiting for your confirmation', card: 'Save a new check report on this drive', export: 'Export Markdown' },
  };
  for (const [language, width] of [['zh-CN', 1440], ['en', 375]]) {
    await t.test(`${language} at ${width} px`, async () => {
      const text = texts[language];
      await conversationWith(server, []);  // a fresh conversation, which the page opens
      const { page, problems } = await openPage(context, server, size(width));
      await started(page);
      await inLanguage(page, language);
      await page.selectOption('#engine-select', 'guide');
      for (const [name, turn] of Object.entries(turns)) {
        await turn(page);
        const id = await page.evaluate(async () => (await import('/state.js')).state.session.id);
        await showHistory(page, width);
        await (await openRowMenu(page)).locator('button[data-action-id="chat.rename"]').click();
        await page.waitForSelector('#dialog[open] input');
        await page.fill('#dialog input', `${name} ${language}`);
        await page.keyboard.press('Enter');
        await dialogDone(page, `rename after a ${name} turn`);
        await page.waitForFunction((title) => document.querySelector('#session-list .session-item.active')?.textContent === title,
          `${name} ${language}`);
        assert.equal((await server.run('chat.read', { session_id: id })).data.title, `${name} ${language}`);
        await hideHistory(page);

        await turn(page);
        await showHistory(page, width);
        await (await openRowMenu(page)).locator('button[data-action-id="chat.delete"]').click();
        await page.click('#dialog[open] button.danger');
        await dialogDone(page, `delete after a ${name} turn`);
        await page.waitForFunction(([state, gone]) => state.session && state.session.id !== gone, [await pageState(page), id]);
        assert.equal((await server.run('chat.read', { session_id: id })).ok, false);
        await hideHistory(page);
        // The next turn in a conversation of its own.
        await page.keyboard.press('Alt+N');
        await page.waitForFunction(() => !document.getElementById('welcome').hidden);
        await page.selectOption('#engine-select', 'guide');
      }

      // A card declined, one confirmed and one waiting, exported as the page shows them.
      await answerCard(page, 'chat.refuse');
      await answerCard(page, 'chat.confirm');
      await answerCard(page, null);
      await showHistory(page, width);
      const menu = await openRowMenu(page);
      const downloading = page.waitForEvent('download');
      await menu.locator('button', { hasText: text.export }).click();
      const markdown = readFileSync(await (await downloading).path(), 'utf8');
      const cardLines = markdown.split('\n').filter((line) => line.startsWith('> '));
      assert.deepEqual(cardLines, [text.declined, text.done, text.waiting].map((state) => `> ${state}: ${text.card}`));
      assert.equal(await menu.isHidden(), true, 'the menu closes after an export');
      const more = page.locator('#session-list .session-row:has(.session-item.active) .session-more');
      assert.equal(await more.getAttribute('aria-expanded'), 'false');
      assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('session-more')), true, 'the focus is back on the menu button');
      await screenshot(page, `${language}-${width}-conversation-exported`);
      assert.deepEqual(await axeViolations(page), []);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

test('a new chat keeps an empty conversation the user named and starts another', async (t) => {
  const server = await fixtureServer(t);
  const named = await conversationWith(server, []);
  const context = await launchBrowser(t);
  const { page, problems } = await openPage(context, server, size(1440));
  await started(page);
  await sessionShown(page, named.id);
  await (await openRowMenu(page)).locator('button[data-action-id="chat.rename"]').click();
  await page.fill('#dialog input', '打印机');
  await page.keyboard.press('Enter');
  await dialogDone(page, 'rename');
  await page.click('#new-chat');
  await sessionShown(page, named.id, false);
  await page.waitForFunction(() => document.querySelector('#session-list .session-item.active')?.textContent === '新对话');
  assert.deepEqual(await rowTitles(page), ['新对话', '打印机']);
  assert.deepEqual(problems, []);
});

test('deleting the open conversation opens the newest one left', async (t) => {
  const server = await fixtureServer(t);
  const kept = await conversationWith(server, ['留下的对话']);
  const gone = await conversationWith(server, ['要删除的对话']);
  const context = await launchBrowser(t);
  const { page, problems } = await openPage(context, server, size(1440));
  await started(page);
  await page.locator('#session-list .session-item').nth((await rowTitles(page)).indexOf('要删除的对话')).click();
  await sessionShown(page, gone.id);
  await (await rowMenu(page, '要删除的对话')).locator('button[data-action-id="chat.delete"]').click();
  await page.click('#dialog[open] button.danger');
  await sessionShown(page, kept.id);
  await page.waitForFunction(() => document.getElementById('task-title').textContent === '留下的对话');
  assert.deepEqual(await rowTitles(page), ['留下的对话']);
  assert.deepEqual(problems, []);
});

test('a draft stays with its own conversation across reloads and a new chat', async (t) => {
  const server = await fixtureServer(t);
  for (const width of [375, 1440]) {
    await t.test(`at ${width} px`, async () => {
      const first = await conversationWith(server, [`第一段对话 ${width}`]);
      const context = await launchBrowser(t);
      const { page, problems } = await openPage(context, server, size(width));
      await started(page);
      const shownId = () => page.evaluate(async () => (await import('/state.js')).state.session.id);
      assert.equal(await shownId(), first.id);
      await page.fill('#question', `还没发出去的草稿 ${width}`);
      await page.reload();
      await started(page);
      assert.equal(await page.inputValue('#question'), `还没发出去的草稿 ${width}`, 'kept across a reload');

      if (narrow(width)) await page.click('#history-open');
      await page.click('#new-chat');
      await sessionShown(page, first.id, false);
      assert.equal(await page.inputValue('#question'), '', 'a new chat starts empty');
      await page.fill('#question', '新对话里的草稿');
      await page.reload();
      await started(page);
      assert.equal(await page.inputValue('#question'), '新对话里的草稿');

      await showHistory(page, width);
      await page.locator('#session-list .session-item').nth((await rowTitles(page)).indexOf(`第一段对话 ${width}`)).click();
      await sessionShown(page, first.id);
      assert.equal(await page.inputValue('#question'), `还没发出去的草稿 ${width}`, 'the old draft is back with its conversation');

      // Sending empties the draft for good.
      await page.selectOption('#engine-select', 'guide');
      await page.focus('#question');
      await page.keyboard.press('Enter');
      await page.waitForFunction(([state, text]) => state.session?.messages?.some((m) => m.role === 'user' && m.text === text && m.id !== 'local'),
        [await pageState(page), `还没发出去的草稿 ${width}`]);
      await idle(page);
      await page.reload();
      await started(page);
      assert.equal(await shownId(), (await server.run('chat.list', {})).data[0].id);
      await showHistory(page, width);
      await page.locator('#session-list .session-item').nth((await rowTitles(page)).indexOf(`第一段对话 ${width}`)).click();
      await sessionShown(page, first.id);
      assert.equal(await page.inputValue('#question'), '');
      assert.deepEqual(problems, []);
    });
  }
});

test('a toast shows above an open dialog, and goes back to the page when it closes', async (t) => {
  const server = await fixtureServer(t);
  await conversationWith(server, ['电脑很慢']);
  const context = await launchBrowser(t);
  for (const language of ['zh-CN', 'en']) {
    for (const width of [375, 1440]) {
      await t.test(`${language} at ${width} px`, async () => {
        const { page, problems } = await openPage(context, server, size(width));
        await started(page);
        await inLanguage(page, language);
        await showHistory(page, width);
        await (await rowMenu(page, '电脑很慢')).locator('button[data-action-id="chat.rename"]').click();
        await page.waitForSelector('#dialog[open] input');
        await page.fill('#dialog input', '   ');
        await page.keyboard.press('Enter');
        await page.waitForSelector('#toast.error:not([hidden])');
        assert.equal(await page.textContent('#toast'), language === 'en' ? 'Enter a name for the chat' : '请输入对话名称');
        assert.equal(await onTop(page, '#toast'), true, 'nothing covers the toast');
        assert.equal(await page.evaluate(() => document.getElementById('toast').closest('dialog')?.id), 'dialog');
        await screenshot(page, `${language}-${width}-toast-over-dialog`);
        assert.deepEqual(await axeViolations(page), []);
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => document.getElementById('toast').parentElement === document.body);
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});

test('a failed answer\'s notice offers only an engine that answers here, and switches to it in one click', async (t) => {
  // The drive's offline model fails to load: the guide is the way on, and the offline AI is not offered.
  const server = await fixtureServer(t);
  writeFileSync(path.join(server.drive, 'app/fixture-model/standin-mode.txt'), 'exit\n');
  const context = await launchBrowser(t);
  for (const language of ['zh-CN', 'en']) {
    for (const width of [375, 1440]) {
      await t.test(`${language} at ${width} px`, async () => {
        await conversationWith(server, []);  // a fresh conversation, which the page opens
        const { page, problems } = await openPage(context, server, size(width));
        await started(page);
        await inLanguage(page, language);
        await page.selectOption('#engine-select', 'local');
        await page.fill('#question', 'hello');
        await page.keyboard.press('Enter');
        await page.waitForSelector('#messages .message.notice button[data-engine]');
        await idle(page);
        const offered = await page.$$eval('#messages .message.notice button[data-engine]', (nodes) => nodes.map((n) => [n.dataset.engine, n.textContent]));
        assert.deepEqual(offered, [['guide', language === 'en' ? 'Use the maintenance guide' : '使用维护向导']]);
        const notice = await page.textContent('#messages .message.notice .message-text');
        assert.doesNotMatch(notice, /离线 AI|offline AI/, 'the offline AI that failed is not offered');
        await screenshot(page, `${language}-${width}-notice-way-on`);
        await page.click('#messages .message.notice button[data-engine="guide"]');
        assert.equal(await page.inputValue('#engine-select'), 'guide');
        assert.equal(await page.evaluate(() => document.activeElement?.id), 'question');
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});
