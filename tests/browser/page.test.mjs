// The page in Chromium against the Linux build on a fixture drive: shell, views, dialogs, keyboard,
// translation, accessibility and screenshots.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  axeViolations, dialogText, enter, fixtureServer, launchBrowser, openPage, pageOnFixture, screenshot, started, viewShown,
} from './browser.mjs';

function putFile(drive, relative, size) {
  mkdirSync(path.dirname(path.join(drive, relative)), { recursive: true });
  writeFileSync(path.join(drive, relative), Buffer.alloc(size, 1));
}

test('the shell starts, names the computer and the drive, and keeps the sidebar out of reach while it is a closed drawer', async (t) => {
  const server = await fixtureServer(t);
  const context = await launchBrowser(t);

  await t.test('wide window', async () => {
    const { page, problems } = await openPage(context, server);
    await started(page);
    assert.match(await page.textContent('#computer-tag'), /^Linux x64 · \d+\.\d GB$/);
    assert.equal(await page.textContent('#drive-status'), server.drive);
    assert.equal(await page.getAttribute('#drive-status', 'title'), server.drive);
    assert.equal(await page.evaluate(() => document.getElementById('sidebar').inert), false);
    await page.click('.starter >> nth=1');
    assert.equal(await page.inputValue('#question'), '帮我检查网卡、驱动、DNS 和Tamrik云的连通性。');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'question');
    assert.deepEqual(problems, [], 'no script error and nothing refused by the content policy');
    await page.close();
  });

  await t.test('every page file is served with its content type', async () => {
    const files = [
      ['/', 'text/html; charset=utf-8'], ['/i18n.js', 'text/javascript; charset=utf-8'],
      ['/settings.js', 'text/javascript; charset=utf-8'], ['/tools.js', 'text/javascript; charset=utf-8'],
      ['/app.js', 'text/javascript; charset=utf-8'], ['/style.css', 'text/css; charset=utf-8'],
      ['/locales.json', 'application/json; charset=utf-8'], ['/launch.js', 'text/javascript; charset=utf-8'],
      ['/launch.css', 'text/css; charset=utf-8'],
    ];
    for (const [file, type] of files) {
      const reply = await fetch(`http://127.0.0.1:${server.port}${file}`);
      assert.deepEqual([file, reply.status, reply.headers.get('content-type')], [file, 200, type]);
    }
  });

  await t.test('narrow window: the drawer opens from the history button and closes with a view', async () => {
    const { page } = await openPage(context, server, { width: 375, height: 800 });
    await started(page);
    const inert = () => page.evaluate(() => document.getElementById('sidebar').inert);
    assert.equal(await inert(), true);
    await page.click('#history-open');
    assert.equal(await inert(), false);
    assert.equal(await page.getAttribute('#history-open', 'aria-expanded'), 'true');
    await page.click('.nav-item[data-view="rescue"]');
    await viewShown(page, 'rescue');
    assert.equal(await inert(), true);
    await page.close();
  });

  await t.test('the collapsed sidebar is remembered in the browser', async () => {
    const { page } = await openPage(context, server);
    await started(page);
    await page.click('#sidebar-toggle');
    assert.equal(await page.evaluate(() => localStorage.getItem('tamrik.sidebar.collapsed')), '1');
    await page.reload();
    await started(page);
    assert.equal(await page.evaluate(() => document.body.classList.contains('sidebar-collapsed')), true);
    await page.click('#sidebar-toggle');
    assert.equal(await page.evaluate(() => localStorage.getItem('tamrik.sidebar.collapsed')), '0');
    await page.close();
  });
});

test('the language switch translates labels and known server texts, is stored on the drive and survives a reload', async (t) => {
  const { server, page, problems } = await pageOnFixture(t);
  assert.equal(await page.textContent('#new-chat .label'), '＋ 新对话');

  await page.selectOption('#language-select', 'en');
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  assert.equal(await page.textContent('#toast'), 'Language saved to this drive');
  assert.equal(await page.textContent('#new-chat .label'), '＋ New chat');
  assert.equal(await page.getAttribute('#question', 'placeholder'), 'What would you like to talk about, or how can I help?');
  assert.equal(await page.title(), 'Tamrik · Your pocket PC-maintenance assistant');
  const stored = JSON.parse(readFileSync(path.join(server.drive, 'data/settings/ui.json'), 'utf8'));
  assert.equal(stored.language, 'en');

  await page.reload();
  await started(page);
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  assert.equal(await page.inputValue('#language-select'), 'en');
  assert.equal(await page.textContent('#expert-toggle'), 'Expert mode');

  // A server text the dictionary knows (the model inspection's advice) arrives in English.
  await page.click('#local-ai-open');
  await page.waitForSelector('#dialog[open]');
  const offline = await dialogText(page);
  assert.match(offline, /Offline first aid/);
  assert.doesNotMatch(offline, /[\u3400-\u9fff]{4}/, 'no untranslated Chinese sentence');
  await page.keyboard.press('Escape');

  await page.selectOption('#language-select', 'zh-CN');
  await page.waitForFunction(() => document.documentElement.lang === 'zh-CN');
  assert.equal(await page.textContent('#expert-toggle'), '专业模式');
  assert.deepEqual(problems, []);
});

test('light or dark follows the system until the switch is flipped, and the choice is kept in this browser', async (t) => {
  const { page, problems } = await pageOnFixture(t);
  const look = () => page.evaluate(() => ({
    theme: document.documentElement.dataset.theme ?? 'system',
    background: getComputedStyle(document.body).backgroundColor,
    pressed: document.getElementById('theme-toggle').getAttribute('aria-pressed'),
    stored: localStorage.getItem('tamrik.theme'),
  }));
  const [light, dark] = ['rgb(245, 247, 246)', 'rgb(16, 20, 23)'];
  // The page hears of the system's change by an event, a moment after it.
  const systemIs = async (scheme) => {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((pressed) => document.getElementById('theme-toggle').getAttribute('aria-pressed') === pressed,
      String(scheme === 'dark'));
  };
  await systemIs('dark');
  assert.deepEqual(await look(), { theme: 'system', background: dark, pressed: 'true', stored: null });
  await systemIs('light');
  assert.deepEqual(await look(), { theme: 'system', background: light, pressed: 'false', stored: null });

  await page.click('#theme-toggle');
  assert.deepEqual(await look(), { theme: 'dark', background: dark, pressed: 'true', stored: 'dark' });
  await page.reload();
  await started(page);
  assert.deepEqual(await look(), { theme: 'dark', background: dark, pressed: 'true', stored: 'dark' });
  // Back to what the system prefers: the page follows the system again.
  await page.click('#theme-toggle');
  assert.deepEqual(await look(), { theme: 'system', background: light, pressed: 'false', stored: null });
  await systemIs('dark');
  assert.equal((await look()).background, dark);
  assert.deepEqual(problems, []);
});

test('the page language follows the drive\'s setting, else the browser, and stays Chinese without the dictionary', async (t) => {
  const server = await fixtureServer(t);
  const settings = path.join(server.drive, 'data/settings');
  mkdirSync(settings, { recursive: true });
  const cases = [
    { browser: 'en-US', stored: null, expected: 'en', label: '＋ New chat' },
    { browser: 'zh-TW', stored: null, expected: 'zh-CN', label: '＋ 新对话' },
    { browser: 'en-US', stored: 'auto', expected: 'en', label: '＋ New chat' },
    { browser: 'en-US', stored: 'zh-CN', expected: 'zh-CN', label: '＋ 新对话' },
    { browser: 'zh-CN', stored: 'en', expected: 'en', label: '＋ New chat' },
    { browser: 'en-US', stored: 'en', dictionary: false, expected: 'zh-CN', label: '＋ 新对话' },
  ];
  for (const c of cases) {
    rmSync(path.join(settings, 'ui.json'), { force: true });
    if (c.stored) writeFileSync(path.join(settings, 'ui.json'), JSON.stringify({ revision: 'r1', language: c.stored }));
    const context = await launchBrowser(t, { locale: c.browser });
    const page = await context.newPage();
    if (c.dictionary === false) await page.route('**/locales.json', (route) => route.abort());
    await enter(page, server);
    await started(page);
    assert.deepEqual({
      lang: await page.evaluate(() => document.documentElement.lang),
      select: await page.inputValue('#language-select'),
      label: await page.textContent('#new-chat .label'),
    }, { lang: c.expected, select: c.expected, label: c.label }, JSON.stringify(c));
    await context.close();
  }
});

test('the tools view filters by search, category and state and opens a ready tool', async (t) => {
  const { server, page } = await pageOnFixture(t);
  await page.click('.nav-item[data-view="tools"]');
  await page.waitForSelector('#tool-search');
  const shown = async () => (await page.textContent('.tool-count')).trim();
  const names = () => page.$$eval('.tool-row .tool-name', (nodes) => nodes.map((n) => n.textContent));
  assert.equal(await shown(), '显示 31 / 31 项');
  assert.equal((await page.textContent('.tool-summary')).trim(), '1 款已内置 · 0 项系统工具 · 23 项选装资源');

  const cases = [
    { search: 'FIXTURE', category: 'all', state: 'all', names: ['Fixture Tool'] },
    { search: '', category: '测试', state: 'all', names: ['Fixture Tool', 'Foreign Tool'] },
    { search: '', category: 'all', state: 'ready', names: ['Fixture Tool'] },
    { search: '', category: 'all', state: 'portable', names: ['Fixture Tool'] },
    { search: '', category: '测试', state: 'download', names: ['Foreign Tool'] },
    { search: '', category: '启动与救援', state: 'all', names: ['Rufus Portable', 'TestDisk', 'PhotoRec / QPhotoRec', 'Ventoy 多镜像启动', 'SystemRescue', 'Hiren’s BootCD PE'] },
    { search: '设备管理器', category: 'all', state: 'download', names: ['Windows 设备管理器'] },
    { search: 'no such tool', category: 'all', state: 'all', names: [] },
  ];
  for (const c of cases) {
    await page.fill('#tool-search', c.search);
    await page.selectOption('#tool-category', c.category);
    await page.selectOption('#tool-state', c.state);
    assert.deepEqual(await names(), c.names, JSON.stringify(c));
    assert.equal(await shown(), `显示 ${c.names.length} / 31 项`);
  }
  assert.equal((await page.textContent('.tool-list')).trim(), '没有匹配的工具，试试其他名称或分类。');

  // Statuses follow the row kind and this computer's system.
  await page.fill('#tool-search', '');
  await page.selectOption('#tool-category', 'all');
  await page.selectOption('#tool-state', 'all');
  const status = (id) => page.textContent(`.tool-row[data-tool-id="${id}"] .tool-status`);
  assert.equal(await status('fixture-tool'), '已内置');
  assert.equal(await status('foreign-tool'), '未准备');
  assert.equal(await status('device-manager'), '此系统不可用');
  assert.equal(await status('autoruns'), 'Windows 专用');
  assert.equal(await status('network-driver'), '需另行准备');
  assert.equal(await page.textContent('.tool-row[data-tool-id="network-driver"] .tool-category'), '网络与连接');

  // After a language switch the categories are shown in English and the filter still works.
  await page.selectOption('#language-select', 'en');
  await page.waitForFunction(() => document.querySelector('.tool-count')?.textContent.startsWith('Showing'));
  await page.selectOption('#tool-category', '启动与救援');
  assert.equal(await shown(), 'Showing 6 of 31');
  assert.equal(await page.textContent('#tool-category option:checked'), 'Boot and rescue');
  await page.selectOption('#tool-category', 'all');
  await page.selectOption('#language-select', 'zh-CN');
  await page.waitForFunction(() => document.querySelector('.tool-count')?.textContent.startsWith('显示'));

  await page.click('.tool-row[data-tool-id="fixture-tool"] button[data-action-id="tools.launch"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Fixture Tool 已提交启动');
  // The tool writes its record on the drive; the drive is removed only once it has.
  const record = path.join(server.drive, 'app/tools/fixture/launched.txt');
  for (let waited = 0; !(existsSync(record) && readFileSync(record, 'utf8').endsWith('end\n')); waited += 50) {
    assert.ok(waited < 20000, 'the tool started');
    await new Promise((resolve) => { setTimeout(resolve, 50); });
  }
});

test('the resources view lists the drive\'s files by kind', async (t) => {
  const { server, page } = await pageOnFixture(t);
  putFile(server.drive, 'models/small.gguf', 3 * 1048576);
  putFile(server.drive, 'drivers/windows-amd64/acme-nic/nic.inf', 2048);
  putFile(server.drive, 'images/rescue.iso', 1048576);
  await page.click('.nav-item[data-view="resources"]');
  await page.waitForSelector('.resource-card');
  const cards = await page.$$eval('.resource-card', (nodes) => nodes.map((card) => ({
    title: card.querySelector('h3').textContent,
    files: [...card.querySelectorAll('.file-line')].map((row) => row.innerText.replace(/\s+/g, ' ')),
  })));
  assert.deepEqual(cards, [
    { title: '模型 · 1 项', files: ['models/small.gguf 3.0 MB'] },
    { title: '镜像 · 1 项', files: ['images/rescue.iso 1.0 MB'] },
    { title: '驱动 · 1 项', files: ['drivers/windows-amd64/acme-nic/nic.inf 0.0 MB'] },
  ]);
});

test('the rescue view links out without a referrer and plans in the chat', async (t) => {
  const { server, page } = await pageOnFixture(t);
  await page.click('.nav-item[data-view="rescue"]');
  await viewShown(page, 'rescue');
  const links = await page.$$eval('#rescue-view a', (nodes) => nodes.map((a) => [a.textContent, a.target, a.rel, a.href.startsWith('https://')]));
  assert.deepEqual(links, [
    ['官方说明 ↗', '_blank', 'noopener noreferrer', true],
    ['SystemRescue ↗', '_blank', 'noopener noreferrer', true],
  ]);
  assert.equal(await page.getAttribute('#rescue-view .text-button', 'data-command'), '/救援');
  assert.equal(await page.$$eval('#rescue-view .card', (nodes) => nodes.length), 3);
});

test('the offline dialog offers the local paths and switches the engine to the guide', async (t) => {
  const { server, page } = await pageOnFixture(t);
  await page.click('#local-ai-open');
  await page.waitForSelector('#dialog[open]');
  const buttons = await page.$$eval('#dialog-content button', (nodes) => nodes.map((b) => b.textContent));
  assert.deepEqual(buttons, ['识别网卡与驱动', '检查网络', '查看工具集合', '启动并使用本盘离线 AI', '使用维护向导']);
  assert.match(await dialogText(page), /查看真实结果 JSON/);
  await page.click('#dialog-content button:has-text("使用维护向导")');
  await page.waitForFunction(() => !document.getElementById('dialog').open);
  assert.equal(await page.inputValue('#engine-select'), 'guide');
  assert.equal(await page.textContent('#engine-note'), '本地工具 · 无需模型');
  await viewShown(page, 'chat');
});

test('the reports and skills dialogs show what the drive and the program hold', async (t) => {
  const { server, page } = await pageOnFixture(t);
  const made = await server.run('report.create', { confirmed: true });
  assert.equal(made.ok, true, JSON.stringify(made));
  await page.click('.nav-item[data-view="tools"]');
  await page.click('.tiles-section summary');
  await page.click('#reports-open');
  await page.waitForSelector('#dialog[open] .report-card');
  assert.equal(await page.textContent('#dialog-title'), '本盘维护记录');
  assert.equal(await page.textContent('.dialog-note'), '共 1 份报告。');
  assert.match(await page.textContent('.report-card h3'), /\d{4}/);

  await page.keyboard.press('Escape');
  await page.click('#skills-open');
  await page.waitForSelector('#dialog[open] .skill');
  assert.deepEqual(await page.$$eval('.skill summary code', (nodes) => nodes.map((n) => n.textContent)), [
    'pc-boot-recovery', 'pc-data-rescue', 'pc-local-model', 'pc-network-care', 'pc-offline-install', 'pc-triage',
  ]);
  // A skill is read as text: its front matter is left out.
  assert.doesNotMatch(await page.textContent('.skill .skill-text'), /^---|name: pc-/);
});

test('keyboard alone: the palette opens with its shortcut, Escape closes dialogs and focus returns', async (t) => {
  const { server, page } = await pageOnFixture(t);
  const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.className);

  await page.focus('#question');
  await page.keyboard.press('Control+K');
  await page.waitForSelector('#palette[open]');
  assert.equal(await page.evaluate(() => document.activeElement.closest('#palette') !== null), true);
  assert.equal(await page.$$eval('.palette-item strong', (nodes) => nodes.length), 11);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('palette').open);
  assert.equal(await focused(), 'question');

  await page.click('.nav-item[data-view="tools"]');
  await page.focus('#skills-open');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#dialog[open] .skill');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('dialog').open);
  assert.equal(await focused(), 'skills-open');
  await page.waitForFunction(() => document.getElementById('dialog-content').childElementCount === 0);

  await page.focus('#palette-open');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#palette[open]');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Escape');
  assert.equal(await focused(), 'palette-open');
});

test('a newer toast is not hidden by the timer of the one before it', async (t) => {
  const server = await fixtureServer(t);
  const context = await launchBrowser(t);
  const page = await context.newPage();
  await page.clock.install();
  await enter(page, server);
  await started(page);
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
  const toastState = () => page.evaluate(() => ({ hidden: document.getElementById('toast').hidden, text: document.getElementById('toast').textContent }));

  await page.evaluate(async () => (await import('/dom.js')).toast('退出未完成'));
  await page.clock.runFor(3000);
  await page.evaluate(async () => (await import('/dom.js')).toast('语言已保存到本盘'));
  await page.clock.runFor(1500);
  assert.deepEqual(await toastState(), { hidden: false, text: '语言已保存到本盘' });
  await page.clock.runFor(3000);
  assert.equal((await toastState()).hidden, true);
});

const views = ['chat', 'tools', 'resources', 'rescue'];
const dialogs = {
  offline: async () => (await import('/offline.js')).offline(),
  wallet: async () => (await import('/wallet.js')).walletView(),
  modelSettings: async () => (await import('/settings.js')).modelSettingsView(),
  reports: async () => (await import('/resources.js')).reports(),
  skills: async () => (await import('/resources.js')).skills(),
};

test('every view and dialog passes the accessibility check and is photographed at four widths in both languages and both themes', async (t) => {
  const server = await fixtureServer(t);
  putFile(server.drive, 'models/small.gguf', 3 * 1048576);
  putFile(server.drive, 'images/a-rather-long-rescue-image-name-for-narrow-screens.iso', 1048576);
  await server.run('report.create', { confirmed: true });
  // The conversation the chat view opens holds an action card and a proposal waiting for its click.
  let conversation = (await server.run('chat.start', {})).data;
  for (const message of ['/体检', '/报告']) {
    conversation = (await server.run('chat.send', {
      session_id: conversation.id, expected_version: conversation.version, message, engine: 'guide',
    })).data;
  }
  const context = await launchBrowser(t);
  for (const language of ['zh-CN', 'en']) {
    for (const [theme, width] of ['light', 'dark'].flatMap((scheme) => [375, 800, 1024, 1440].map((w) => [scheme, w]))) {
      await t.test(`${language}, ${theme}, at ${width} px`, async () => {
        const { page, problems } = await openPage(context, server, { width, height: width < 800 ? 812 : 900 });
        // The page follows the system's choice of light or dark.
        await page.emulateMedia({ colorScheme: theme });
        await started(page);
        if ((await page.inputValue('#language-select')) !== language) {
          await page.selectOption('#language-select', language);
          await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
        }
        const shots = `${language}-${theme}-${width}`;
        const failures = [];
        const overflow = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        for (const view of views) {
          await page.evaluate(async (name) => (await import('/layout.js')).showView(name), view);
          await viewShown(page, view);
          if (view === 'chat') await page.waitForSelector('#messages .action-card ~ .proposal-card .proposal-button');
          if (view === 'tools') await page.waitForSelector('#tool-search');
          if (view === 'resources') await page.waitForSelector('.resource-card');
          await page.waitForTimeout(250);
          await screenshot(page, `${shots}-view-${view}`);
          for (const v of await axeViolations(page)) failures.push({ view, ...v });
          assert.equal(await overflow(), 0, `${view} fits the window`);
        }
        await page.evaluate(async () => (await import('/layout.js')).showView('chat'));
        for (const [name, open] of Object.entries(dialogs)) {
          await page.evaluate(open);
          await page.waitForSelector('#dialog[open]');
          await page.waitForTimeout(200);
          await screenshot(page, `${shots}-dialog-${name}`);
          for (const v of await axeViolations(page)) failures.push({ dialog: name, ...v });
          await page.keyboard.press('Escape');
          await page.waitForFunction(() => !document.getElementById('dialog').open);
        }
        await page.evaluate(async () => (await import('/palette.js')).openPalette());
        await screenshot(page, `${shots}-dialog-palette`);
        for (const v of await axeViolations(page)) failures.push({ dialog: 'palette', ...v });
        await page.keyboard.press('Escape');
        if (width < 800) {
          await page.click('#history-open');
          await page.waitForTimeout(250);
          await screenshot(page, `${shots}-drawer`);
          for (const v of await axeViolations(page)) failures.push({ view: 'drawer', ...v });
        }
        assert.deepEqual(failures, []);
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});
