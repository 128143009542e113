// The chat view in Chromium against the Linux build: start-up, the guide engine, progress while an
// answer is pending, palette proposals and their confirmation, the trace panel.
import assert from 'node:assert/strict';
import { readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { fixtureServer, idle, launchBrowser, openPage, pageOnFixture, started } from './browser.mjs';

async function conversationShown(page) {
  await page.waitForFunction(() => document.querySelector('#session-list .session-item.active'));
}

const cards = (page) => page.$$eval('#messages > *', (nodes) => nodes.map((n) => n.dataset.actionId
  ? `${n.classList.contains('proposal-card') ? 'proposal' : 'action'}:${n.dataset.actionId}` : n.className));

test('start-up opens the newest conversation, or starts one on an empty drive', async (t) => {
  await t.test('empty drive', async (tt) => {
    const { server, page, problems } = await pageOnFixture(tt);
    await conversationShown(page);
    assert.equal(await page.textContent('#task-title'), '新对话');
    assert.equal(await page.isVisible('#welcome'), true);
    assert.equal(readdirSync(path.join(server.drive, 'data/chat')).length, 1);
    assert.deepEqual(problems, []);
  });

  await t.test('a drive with a conversation', async (tt) => {
    const server = await fixtureServer(tt);
    const made = (await server.run('chat.start', {})).data;
    const sent = await server.run('chat.send', {
      session_id: made.id, expected_version: made.version, message: '/救援', engine: 'guide',
    });
    assert.equal(sent.ok, true, JSON.stringify(sent));
    const context = await launchBrowser(tt);
    const { page } = await openPage(context, server);
    await started(page);
    await conversationShown(page);
    assert.equal(await page.textContent('#task-title'), '新对话', 'a command names no conversation');
    assert.equal(await page.isVisible('#welcome'), false);
    assert.deepEqual(await page.$$eval('.message-label', (n) => n.map((x) => x.textContent)), ['你', 'Tamrik']);
    assert.equal(await page.textContent('.session-item.active'), '新对话');
  });
});

test('a guide answer shows the user bubble, the action cards by id and the answer', async (t) => {
  const { server, page, problems } = await pageOnFixture(t);
  await conversationShown(page);
  await page.selectOption('#engine-select', 'guide');
  assert.equal(await page.textContent('#engine-note'), '本地工具 · 无需模型');

  await page.fill('#question', '电脑很慢，帮我看看内存和磁盘');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.message.user');
  assert.equal(await page.inputValue('#question'), '');
  await idle(page);
  assert.deepEqual(await cards(page), ['message user', 'action:system.inspect', 'action:processes.inspect', 'message assistant']);
  assert.equal(await page.textContent('.action-card h2'), '✓ 电脑体检');
  const info = (await server.run('system.inspect', {})).data;
  const named = ['Linux', info.os_version, 'x64'].filter(Boolean).join(' ') + (info.cpu_model ? ` · ${info.cpu_model}` : '');
  assert.equal(await page.textContent('.action-card .stat'), `${named} · ${info.cpu_threads} 个逻辑处理器`);
  assert.match(await page.textContent('.message.assistant .message-text'), /^我读了上方的检测结果：/);
  assert.equal(await page.textContent('#task-title'), '电脑很慢，帮我看看内存和磁盘');

  // Memory and every sized volume as a labelled meter.
  const meters = await page.$$eval('.action-card [role="meter"]', (nodes) => nodes.map((n) => ({
    now: Number(n.getAttribute('aria-valuenow')),
    label: document.getElementById(n.getAttribute('aria-labelledby')).textContent,
  })));
  assert.ok(meters.length >= 1);
  assert.match(meters[0].label, /^内存：已用 \d+\.\d GB \/ 共 \d+\.\d GB$/);
  for (const m of meters) assert.ok(m.now >= 0 && m.now <= 100, JSON.stringify(m));

  // Shift+Enter makes a new line, a message typed while busy stays in the box.
  await page.fill('#question', 'line one');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('line two');
  assert.equal(await page.inputValue('#question'), 'line one\nline two');
  assert.deepEqual(problems, []);
});

test('while the offline model answers slowly, progress snapshots show the finished checks before the reply', async (t) => {
  const server = await fixtureServer(t);
  writeFileSync(path.join(server.drive, 'app/fixture-model/standin-mode.txt'), 'slow 1500\n');
  const context = await launchBrowser(t);
  const { page } = await openPage(context, server);
  await started(page);
  await conversationShown(page);
  await page.selectOption('#engine-select', 'local');
  await page.evaluate(() => {
    window.seenWhileBusy = [];
    new MutationObserver(() => {
      if (document.getElementById('busy-status').hidden) return;
      const shown = [...document.querySelectorAll('#messages > *')].map((n) => n.dataset.actionId || n.className);
      window.seenWhileBusy.push(shown.join(','));
    }).observe(document.getElementById('messages'), { childList: true });
  });
  await page.fill('#question', '电脑很慢');
  await page.click('#send');
  assert.equal(await page.textContent('#busy-status'), '● 本盘离线 AI：校验与启动可能需要几十秒…');
  await idle(page);
  const seen = await page.evaluate(() => window.seenWhileBusy);
  assert.ok(seen.some((s) => s.includes('system.inspect') && !s.includes('assistant')),
    `a snapshot with the check and without the reply was shown: ${JSON.stringify(seen)}`);
  assert.match((await cards(page)).join(), /system\.inspect.*message assistant/);
});

test('a palette command makes a proposal card that runs when confirmed; the trace lists the actions', async (t) => {
  const { server, page } = await pageOnFixture(t);
  await conversationShown(page);

  await page.focus('#question');
  await page.keyboard.press('Control+K');
  await page.click('.palette-item:has-text("/报告")');
  await page.waitForSelector('.proposal-card button[data-action-id="chat.confirm"]');
  await idle(page);
  assert.equal(await page.textContent('.proposal-card h2'), '等待你确认');
  assert.equal(await page.textContent('.proposal-card p'), '保存一份新的本盘体检报告');

  await page.click('.proposal-card button[data-action-id="chat.confirm"]');
  await page.waitForSelector('.action-card[data-action-id="report.create"]');
  await idle(page);
  assert.equal(await page.textContent('.proposal-card h2'), '✓ 已完成');
  assert.equal(await page.$('.proposal-card button'), null);
  assert.equal(readdirSync(path.join(server.drive, 'data/reports')).length, 1);

  await page.click('#expert-toggle');
  assert.equal(await page.isVisible('#trace-panel'), true);
  assert.equal(await page.textContent('#expert-toggle'), '关闭专业模式');
  assert.equal(await page.textContent('#trace-count'), '1 项动作');
  assert.deepEqual(await page.$$eval('#trace-content summary', (n) => n.map((x) => x.textContent)), ['report.create']);

  await page.selectOption('#language-select', 'en');
  await page.waitForFunction(() => document.querySelector('.proposal-card h2')?.textContent === '✓ Completed');
  assert.equal(await page.textContent('#trace-count'), '1 actions');
});

test('a confirmation refused for a changed conversation leaves the page usable and shows the stored conversation', async (t) => {
  const { server, page } = await pageOnFixture(t);
  await conversationShown(page);
  await page.selectOption('#engine-select', 'guide');
  await page.fill('#question', '/报告');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.proposal-card button');
  await idle(page);

  // Another page answers in the same conversation meanwhile.
  const id = await page.evaluate(async () => (await import('/state.js')).state.session.id);
  const stored = (await server.run('chat.read', { session_id: id })).data;
  const other = await server.run('chat.send', { session_id: id, expected_version: stored.version, message: '/救援', engine: 'guide' });
  assert.equal(other.ok, true, JSON.stringify(other));

  await page.click('.proposal-card button');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '对话已经更新，请刷新后重试；未执行操作');
  await idle(page);
  assert.equal(await page.isEnabled('#question'), true);
  assert.equal(await page.isEnabled('.proposal-card button'), true);
  assert.equal(await page.$$eval('.message.user', (n) => n.length), 2, 'the other page\'s message is shown');

  await page.click('.proposal-card button');
  await page.waitForSelector('.action-card[data-action-id="report.create"]');
  await idle(page);
});

test('Enter while an input method is composing does not send; a plain Enter does', async (t) => {
  const { page } = await pageOnFixture(t);
  await conversationShown(page);
  await page.selectOption('#engine-select', 'guide');
  await page.fill('#question', '/救援');
  await page.dispatchEvent('#question', 'keydown', { key: 'Enter', isComposing: true });
  assert.equal(await page.$$eval('.message.user', (n) => n.length), 0);
  assert.equal(await page.inputValue('#question'), '/救援');
  await page.focus('#question');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.message.assistant');
  await idle(page);
  assert.equal(await page.$$eval('.message.user', (n) => n.length), 1);
});
