// The page by keyboard, in Chromium against the Linux build, in both languages at a narrow and a wide
// window: the focus at start, the skip link, the "/" command list in the message box, the arrow keys
// in the palette, the shortcut labels of this computer and the skills as an English reader sees them.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { fixtureServer, idle, inLanguage, launchBrowser, openPage, started } from './browser.mjs';

const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? '');

const slashMenu = (page) => page.evaluate(() => {
  const menu = document.getElementById('slash-menu');
  const box = document.getElementById('question');
  return {
    shown: !menu.hidden,
    commands: [...menu.querySelectorAll('[role="option"] strong')].map((node) => node.textContent),
    active: document.getElementById(box.getAttribute('aria-activedescendant') ?? '')?.querySelector('strong').textContent ?? null,
  };
});

test('by keyboard in both languages at 375 and 1440 px: focus at start, skip link, "/" commands, palette arrows', async (t) => {
  const server = await fixtureServer(t);
  const context = await launchBrowser(t);
  for (const [language, first, network] of [['zh-CN', '/启动项', '/网络'], ['en', '/startup', '/network']]) {
    for (const width of [375, 1440]) {
      await t.test(`${language} at ${width} px`, async () => {
        const { page, problems } = await openPage(context, server, { width, height: width < 800 ? 812 : 900 });
        await started(page);
        await inLanguage(page, language);
        await page.reload();
        await started(page);
        assert.equal(await focusedId(page), 'question', 'the message box has the focus at start');

        // The first Tab into the page (as from the address bar) reaches the skip link, which leads
        // past the sidebar and the top bar.
        await page.evaluate(() => {
          document.body.tabIndex = -1;
          document.body.focus();
          document.body.removeAttribute('tabindex');
        });
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.className), 'skip-link');
        assert.ok(await page.isVisible('.skip-link'), 'the skip link shows while it has the focus');
        await page.keyboard.press('Enter');
        assert.equal(await focusedId(page), 'question');

        // "/" in the empty box lists every command; typing narrows the list; arrows move; Enter sends.
        await page.keyboard.type('/');
        let menu = await slashMenu(page);
        assert.equal(menu.shown, true);
        assert.equal(menu.commands.length, 11);
        assert.equal(menu.active, first);
        await page.keyboard.press('ArrowUp');
        assert.equal((await slashMenu(page)).active, menu.commands.at(-1), 'the arrows wrap around');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.type(network.slice(1, 3));
        menu = await slashMenu(page);
        assert.deepEqual(menu.commands, [network]);
        assert.equal(menu.active, network);
        await page.keyboard.press('Escape');
        assert.equal((await slashMenu(page)).shown, false);
        assert.equal(await page.inputValue('#question'), network.slice(0, 3), 'Escape keeps what was typed');
        await page.fill('#question', '');
        await page.keyboard.type('/');
        await page.keyboard.press('ArrowDown');
        const before = await page.$$eval('#messages .action-card', (nodes) => nodes.length);
        await page.keyboard.press('Enter');
        await idle(page);
        assert.equal((await slashMenu(page)).shown, false);
        assert.equal(await page.$$eval('#messages .message.user .message-text', (nodes) => nodes.at(-1).textContent),
          language === 'en' ? '/check' : '/体检');
        assert.equal(await page.$$eval('#messages .action-card', (nodes) => nodes.length), before + 1);

        // A message that only begins with a slash after other words is sent as typed.
        await page.fill('#question', 'a / b');
        assert.equal((await slashMenu(page)).shown, false);
        await page.fill('#question', '');

        // The palette: the arrows move through its commands and wrap around.
        await page.keyboard.press('Control+K');
        await page.waitForSelector('#palette[open]');
        const activeCommand = () => page.evaluate(() => document.activeElement.querySelector('strong')?.textContent);
        assert.equal(await activeCommand(), first);
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        assert.equal(await activeCommand(), language === 'en' ? '/processes' : '/进程');
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('ArrowUp');
        assert.equal(await activeCommand(), language === 'en' ? '/rescue' : '/救援');
        await page.keyboard.press('Home');
        assert.equal(await activeCommand(), first);
        await page.keyboard.press('End');
        assert.equal(await activeCommand(), language === 'en' ? '/rescue' : '/救援');
        await page.keyboard.press('Escape');
        assert.equal(await focusedId(page), 'question');

        // A new chat leaves the focus in the message box.
        await page.keyboard.press('Alt+N');
        await page.waitForFunction(() => !document.getElementById('messages').childElementCount);
        assert.equal(await focusedId(page), 'question');
        assert.deepEqual(problems, []);
        await page.close();
      });
    }
  }
});

test('shortcut labels name this computer\'s modifier keys', async (t) => {
  const server = await fixtureServer(t);
  const context = await launchBrowser(t);
  const labels = async (page) => page.evaluate(() => ({
    palette: document.querySelector('#palette-open .key-label').textContent,
    newChat: document.querySelector('#new-chat kbd').textContent,
    keys: [document.getElementById('palette-open').getAttribute('aria-keyshortcuts'),
      document.getElementById('new-chat').getAttribute('aria-keyshortcuts')],
  }));
  const { page } = await openPage(context, server);
  await started(page);
  assert.deepEqual(await labels(page), { palette: 'Ctrl K', newChat: 'Alt N', keys: ['Control+K', 'Alt+N'] });

  // The same page on a Mac.
  const mac = await context.newPage();
  await mac.addInitScript(() => {
    Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' });
    Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => undefined });
  });
  await mac.goto(page.url());
  await started(mac);
  assert.deepEqual(await labels(mac), { palette: '⌘ K', newChat: '⌥ N', keys: ['Meta+K', 'Alt+N'] });
  await mac.keyboard.press('Meta+K');
  await mac.waitForSelector('#palette[open]');
});

test('the skills read in English: an English title and summary, the model\'s own text behind a disclosure', async (t) => {
  const server = await fixtureServer(t);
  for (const [locale, title, summary] of [
    ['en', 'Check-up and maintenance triage', /^Turns the user's description/],
    ['zh-CN', '电脑体检与维护分诊', /^把用户对电脑问题的描述/],
  ]) {
    const context = await launchBrowser(t, { locale });
    const { page, problems } = await openPage(context, server);
    await started(page);
    await page.evaluate(async () => (await import('/resources.js')).skills());
    await page.waitForSelector('#dialog[open] .skill');
    const skills = await page.$$eval('.skill', (nodes) => nodes.map((node) => ({
      id: node.dataset.skillId,
      title: node.querySelector('.skill-title').textContent,
      summary: node.querySelector('.skill-summary').textContent,
      bodyShown: node.querySelector('.skill-text').checkVisibility(),
      bodyLanguage: node.querySelector('.skill-text').lang,
    })));
    assert.equal(skills.length, 6);
    const triage = skills.find((skill) => skill.id === 'pc-triage');
    assert.equal(triage.title, title);
    assert.match(triage.summary, summary);
    for (const skill of skills) {
      assert.equal(skill.bodyShown, false, `${skill.id}: the model's text waits behind its disclosure`);
      assert.equal(skill.bodyLanguage, 'zh-CN');
      if (locale === 'en') assert.doesNotMatch(skill.title + skill.summary, /[\u3400-\u9fff]/, skill.id);
    }
    await page.click('.skill[data-skill-id="pc-triage"] summary');
    assert.match(await page.textContent('.skill[data-skill-id="pc-triage"] .skill-text'), /完成判据：/);
    assert.deepEqual(problems, []);
    await context.close();
  }
});
