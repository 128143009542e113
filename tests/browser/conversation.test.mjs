// Living in the conversation, in Chromium against the Linux build: what just happened stays in view
// above the composer at every width, long work shows its time and can be stopped, errors look like
// errors and keep what was typed, and the page answers repeated or impossible requests.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { agentDrive } from '../e2e/harness.mjs';
import {
  contrast, enter, fixtureServer, idle, inLanguage, launchBrowser, openPage, pageOnFixture, processesOf, screenshot,
  started,
} from './browser.mjs';

const widths = [375, 800, 1024, 1440];
const size = (width) => ({ width, height: width < 800 ? 812 : 900 });

// Boxes of the first element for each selector, with the window's height.
function boxes(page, selectors) {
  return page.evaluate((list) => {
    const found = {};
    for (const selector of list) {
      const node = document.querySelector(selector);
      const box = node?.getBoundingClientRect();
      found[selector] = box ? { top: box.top, bottom: box.bottom, left: box.left, right: box.right } : null;
    }
    return { found, height: window.innerHeight, width: window.innerWidth };
  }, ['.composer', '.topbar', ...selectors]);
}

// Each named box lies inside the window, below the top bar and above the composer.
async function assertInView(page, selectors, what) {
  const { found, height } = await boxes(page, selectors);
  const composer = found['.composer'];
  assert.ok(composer.bottom <= height + 0.5, `${what}: the composer is inside the window ${JSON.stringify(composer)}`);
  for (const selector of selectors) {
    const box = found[selector];
    assert.ok(box, `${what}: ${selector} is shown`);
    assert.ok(box.bottom <= composer.top + 0.5, `${what}: ${selector} ${JSON.stringify(box)} is above the composer ${JSON.stringify(composer)}`);
    assert.ok(box.top >= found['.topbar'].bottom - 0.5, `${what}: ${selector} ${JSON.stringify(box)} is below the top bar`);
  }
}

// Runs `body` as a subtest on a fresh page that has started, in each language at each width.
async function atEveryLayout(t, context, server, body) {
  for (const language of ['zh-CN', 'en']) {
    for (const width of widths) {
      await t.test(`${language} at ${width} px`, async () => {
        const { page, problems } = await openPage(context, server, size(width));
        await started(page);
        await inLanguage(page, language);
        await body({ page, problems, language, width });
        await page.close();
      });
    }
  }
}

async function say(page, text) {
  await page.fill('#question', text);
  await page.keyboard.press('Enter');
}

test('the last message, a proposal and the confirmed result stay above the composer at every width', async (t) => {
  const server = await fixtureServer(t);
  let conversation = (await server.run('chat.start', {})).data;
  for (const message of ['/救援', '/体检', '/救援', '/救援']) {
    conversation = (await server.run('chat.send', {
      session_id: conversation.id, expected_version: conversation.version, message, engine: 'guide',
    })).data;
  }
  const context = await launchBrowser(t);
  await atEveryLayout(t, context, server, async ({ page, problems, language, width }) => {
    await page.waitForSelector('.message.assistant');
    await page.waitForTimeout(200);
    await assertInView(page, ['#messages > :last-child'], 'after reload');

    await page.selectOption('#engine-select', 'guide');
    await say(page, '/报告');
    await page.waitForSelector('.proposal-card:last-child .proposal-button');
    await idle(page);
    await assertInView(page, ['.proposal-card:last-child', '.proposal-card:last-child .proposal-button'], 'after a proposal');

    await page.focus('.proposal-card:last-child .proposal-button');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#messages > .action-card[data-action-id="report.create"]:nth-last-child(2)');
    await idle(page);
    const focus = await page.evaluate(() => ({
      inMessages: Boolean(document.activeElement?.closest('#messages')), tag: document.activeElement?.tagName,
    }));
    assert.equal(focus.inMessages, true, `focus after confirming is on the card or its result: ${JSON.stringify(focus)}`);
    await assertInView(page, ['#messages > :last-child'], 'after the confirmation');
    await screenshot(page, `${language}-${width}-conversation`);
    assert.deepEqual(problems, []);
  });
});

test('the top bar stays one row from 800 to 1024 px, and history and expert mode work at every width', async (t) => {
  const server = await fixtureServer(t);
  const context = await launchBrowser(t);
  await atEveryLayout(t, context, server, async ({ page, width }) => {
    if (width >= 800) {
      const bar = await page.evaluate(() => ({
        height: document.querySelector('.topbar').getBoundingClientRect().height,
        room: document.querySelector('.crumbs').getBoundingClientRect().width,
        title: document.getElementById('task-title').scrollWidth - document.getElementById('task-title').clientWidth,
      }));
      assert.ok(bar.height <= 73, `one row: ${JSON.stringify(bar)}`);
      assert.ok(bar.room >= 100 && bar.title === 0, `the title keeps its room: ${JSON.stringify(bar)}`);
    }
    // With the rail collapsed too, "History" brings the conversation list into reach.
    if (width > 780) await page.click('#sidebar-toggle');
    await page.click('#history-open');
    await page.waitForTimeout(250);
    assert.equal(await page.getAttribute('#history-open', 'aria-expanded'), 'true');
    assert.equal(await page.isVisible('#session-list .session-item'), true);
    const item = await page.evaluate(() => {
      const box = document.querySelector('#session-list .session-item').getBoundingClientRect();
      return box.left >= 0 && box.right <= window.innerWidth && !document.getElementById('sidebar').inert;
    });
    assert.equal(item, true);
    if (width <= 780) await page.keyboard.press('Escape');

    assert.equal(await page.isVisible('#expert-toggle'), true);
    await page.click('#expert-toggle');
    assert.equal(await page.isVisible('#trace-panel'), true);
  });
});

test('while an answer is slow: a placeholder under the question, the status row counting seconds, blocks only added', async (t) => {
  const server = await fixtureServer(t);
  writeFileSync(path.join(server.drive, 'app/fixture-model/standin-mode.txt'), 'slow 2500\n');
  const context = await launchBrowser(t);
  await atEveryLayout(t, context, server, async ({ page, problems, language, width }) => {
    await page.selectOption('#engine-select', 'local');
    // Every change of the list while busy: nothing is taken away but the placeholder, which
    // only ever sits right under the user's newest message.
    await page.evaluate(() => {
      const box = document.getElementById('messages');
      window.watched = { removed: [], misplaced: [], placeholderSeen: false };
      new MutationObserver((records) => {
        for (const record of records) for (const node of record.removedNodes) window.watched.removed.push(node.className);
        const placeholder = box.querySelector('.answer-placeholder');
        if (!placeholder) return;
        window.watched.placeholderSeen = true;
        const users = box.querySelectorAll('.message.user');
        if (placeholder !== box.lastElementChild || placeholder.previousElementSibling !== users[users.length - 1]) {
          window.watched.misplaced.push([...box.children].map((n) => n.className).join(' | '));
        }
      }).observe(box, { childList: true });
    });
    await say(page, '电脑很慢');
    await page.waitForSelector('#busy-row:not([hidden])');
    assert.equal(await page.isVisible('#stop'), true);
    assert.equal(await page.evaluate(() => Boolean(document.getElementById('busy-row').closest('.composer'))), true);

    // Measured in one go while the placeholder is there.
    const seen = await (await page.waitForFunction(() => {
      const box = document.getElementById('messages');
      const placeholder = box.querySelector('.answer-placeholder');
      if (!placeholder) return false;
      const users = box.querySelectorAll('.message.user');
      const rect = (node) => {
        const r = node.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
      };
      return {
        user: rect(users[users.length - 1]), placeholder: rect(placeholder),
        status: rect(document.getElementById('busy-row')), composer: rect(document.querySelector('.composer')),
        topbar: rect(document.querySelector('.topbar')), width: window.innerWidth, height: window.innerHeight,
      };
    }, null, { polling: 50 })).jsonValue();
    const inside = (box) => box.top >= 0 && box.left >= 0 && box.bottom <= seen.height + 0.5 && box.right <= seen.width + 0.5;
    assert.ok(inside(seen.status), `the status row is in the window: ${JSON.stringify(seen)}`);
    for (const name of ['user', 'placeholder']) {
      const box = seen[name];
      assert.ok(inside(box) && box.top >= seen.topbar.bottom - 0.5, `${name} is in view: ${JSON.stringify(seen)}`);
      assert.ok(box.bottom <= seen.composer.top + 0.5, `${name} is above the composer: ${JSON.stringify(seen)}`);
    }
    await screenshot(page, `${language}-${width}-conversation-busy`);
    await page.waitForFunction(() => /[1-9]\d* (秒|s)$/.test(document.getElementById('busy-elapsed').textContent));
    await idle(page);
    const watched = await page.evaluate(() => window.watched);
    assert.equal(watched.placeholderSeen, true);
    assert.deepEqual(watched.misplaced, [], 'the placeholder goes as soon as anything newer shows');
    assert.deepEqual(watched.removed, ['message assistant answer-placeholder'], 'only the placeholder is taken away, once');
    assert.equal(await page.$$eval('#messages .answer-placeholder', (n) => n.length), 0);
    await assertInView(page, ['#messages > :last-child'], 'after the answer');

    // Neither kind of toast covers the composer at this width.
    const toasts = await page.evaluate(async () => {
      const { toast } = await import('/dom.js');
      const bottom = () => document.getElementById('toast').getBoundingClientRect().bottom;
      toast('退出未完成', undefined, { error: true });
      const error = bottom();
      toast('语言已保存到本盘');
      return { error, note: bottom(), composer: document.querySelector('.composer').getBoundingClientRect().top };
    });
    assert.ok(toasts.error <= toasts.composer && toasts.note <= toasts.composer, JSON.stringify(toasts));
    assert.deepEqual(problems, []);
  });
});

test('Stop ends a slow model answer and a hanging agent within 2 s, with a notice and nothing half-written', async (t) => {
  const cases = [
    { name: 'slow local model', engine: 'local', mode: 'slow-answer 60000', message: '电脑很慢' },
    { name: 'hanging agent', engine: 'pico', drive: agentDrive, message: 'HANG' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const server = await fixtureServer(tt, c.drive ? { drive: c.drive(tt) } : {});
      if (c.mode) writeFileSync(path.join(server.drive, 'app/fixture-model/standin-mode.txt'), `${c.mode}\n`);
      // What the model server was asked, one JSON object a line (the last one may still be written).
      const received = path.join(server.drive, 'app/fixture-model/standin-received.txt');
      const modelRequests = () => (existsSync(received) ? readFileSync(received, 'utf8').split('\n') : [])
        .filter((line) => line.endsWith('}')).map((line) => JSON.parse(line));
      const context = await launchBrowser(tt);
      const { page } = await openPage(context, server);
      await started(page);
      await page.selectOption('#engine-select', c.engine);
      await say(page, c.message);
      await page.waitForSelector('#stop:not([hidden])');
      const agent = path.join(server.drive, 'app/fixture-agent/agent_standin');
      if (c.engine === 'pico') {
        const deadline = Date.now() + 15000;
        while (!processesOf(agent).length && Date.now() < deadline) await new Promise((r) => { setTimeout(r, 100); });
        assert.ok(processesOf(agent).length > 0, 'the agent runs');
      } else {
        // Stopped while the model writes its answer.
        const asked = () => modelRequests().some((line) => line.target === '/v1/chat/completions');
        const deadline = Date.now() + 30000;
        while (!asked() && Date.now() < deadline) await new Promise((r) => { setTimeout(r, 100); });
        assert.ok(asked(), 'the model was asked');
        await page.waitForTimeout(500);
      }
      const stoppedAt = Date.now();
      await page.click('#stop');
      await page.waitForFunction(() => document.querySelector('#messages > :last-child')?.classList.contains('notice'), null, { timeout: 2000 });
      await idle(page);
      assert.ok(Date.now() - stoppedAt < 2000, `stopped in ${Date.now() - stoppedAt} ms`);
      assert.match(await page.textContent('#messages > :last-child .message-text'), /^已停止/);
      assert.equal(await page.$$eval('.message.assistant', (n) => n.length), 0, 'no half-written answer');
      if (c.engine === 'pico') assert.deepEqual(processesOf(agent), []);
      if (c.engine === 'local') {
        // The model server sees the chat request's connection close (it notices within 50 ms).
        const closedAfterChat = () => {
          const all = modelRequests();
          const chat = all.findLastIndex((line) => line.target === '/v1/chat/completions');
          return chat >= 0 && all.slice(chat + 1).some((line) => line.event === 'closed');
        };
        const deadline = Date.now() + 1000;
        while (!closedAfterChat() && Date.now() < deadline) await new Promise((r) => { setTimeout(r, 50); });
        assert.ok(closedAfterChat(), `the model request is gone: ${JSON.stringify(modelRequests().slice(-3))}`);
      }
      const stored = (await server.run('chat.read', { session_id: await page.evaluate(async () => (await import('/state.js')).state.session.id) })).data;
      assert.deepEqual(stored.messages.map((m) => m.role).filter((r) => r !== 'action'), ['user', 'notice']);
    });
  }
});

test('a failed send keeps the typed text and says so in the error style; after quit a banner stays', async (t) => {
  const { server, page } = await pageOnFixture(t, size(375));
  await page.selectOption('#engine-select', 'guide');
  await say(page, '/救援');
  await page.waitForSelector('.message.assistant');
  await idle(page);

  // Another page answers in the same conversation meanwhile.
  const id = await page.evaluate(async () => (await import('/state.js')).state.session.id);
  const stored = (await server.run('chat.read', { session_id: id })).data;
  await server.run('chat.send', { session_id: id, expected_version: stored.version, message: '/救援', engine: 'guide' });
  await say(page, '我的长问题');
  await page.waitForFunction(() => document.getElementById('toast').classList.contains('error'));
  await idle(page);
  assert.equal(await page.inputValue('#question'), '我的长问题');
  assert.equal(await page.getAttribute('#toast', 'role'), 'alert');
  assert.equal(await page.textContent('#toast'), '对话已经更新，请刷新后重试；未执行操作');

  // Error and success toasts differ in colour and both are readable; neither covers the composer.
  const looks = await page.evaluate(async () => {
    const { toast } = await import('/dom.js');
    const box = document.getElementById('toast');
    const read = () => {
      const style = getComputedStyle(box);
      const rect = box.getBoundingClientRect();
      return { background: style.backgroundColor, color: style.color, top: rect.top, bottom: rect.bottom };
    };
    const error = read();
    toast('语言已保存到本盘');
    return { error, note: read(), composer: document.querySelector('.composer').getBoundingClientRect().top };
  });
  assert.notEqual(looks.error.background, looks.note.background);
  for (const look of [looks.error, looks.note]) {
    assert.ok(contrast(look.background, look.color) >= 4.5, JSON.stringify(look));
    assert.ok(look.bottom <= looks.composer, `the toast stays off the composer: ${JSON.stringify(looks)}`);
  }

  await page.click('#quit');
  await page.waitForFunction(() => document.getElementById('dialog-content').dataset.state === 'stopped', null, { timeout: 20000 });
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#server-banner'), true);
  await screenshot(page, 'zh-CN-375-server-stopped');
  const before = await page.$$eval('.message.user', (n) => n.length);
  await say(page, '服务停了还能发吗');
  await page.waitForFunction(() => document.getElementById('toast').classList.contains('error'));
  await idle(page);
  assert.equal(await page.textContent('#toast'), 'Tamrik 没有在运行，请重新启动 Tamrik 后再试');
  assert.equal(await page.inputValue('#question'), '服务停了还能发吗');
  assert.equal(await page.$$eval('.message.user', (n) => n.length), before, 'no sent-looking bubble stays');
});

test('repeated, impossible and empty requests get an answer instead of silence or clutter', async (t) => {
  const { page } = await pageOnFixture(t);
  await page.waitForSelector('#session-list .session-item');
  await page.click('#new-chat');
  await page.click('#new-chat');
  await page.waitForTimeout(300);
  assert.equal(await page.$$eval('#session-list .session-item', (n) => n.length), 1, 'one empty conversation');

  await page.selectOption('#engine-select', 'guide');
  await say(page, '/报告');
  await page.waitForSelector('.proposal-card');
  await idle(page);
  await say(page, '/报告');
  await page.waitForFunction(() => document.querySelectorAll('.message.assistant').length === 1);
  await idle(page);
  assert.equal(await page.$$eval('.proposal-card', (n) => n.length), 1);
  assert.equal(await page.textContent('.message.assistant .message-text'), '同样的确认卡片已在上方等待你确认，无需重复申请。');

  // This Linux computer has no Windows tools: nothing to confirm, and the startup card says why.
  await say(page, '/打开 device-manager');
  await page.waitForFunction(() => document.querySelectorAll('.message.assistant').length === 2);
  await idle(page);
  assert.equal(await page.$$eval('.proposal-card', (n) => n.length), 1);
  await say(page, '/启动项');
  await page.waitForSelector('.action-card[data-action-id="startup.inspect"]');
  await idle(page);
  const launch = await page.$eval('.action-card[data-action-id="startup.inspect"] button[data-action-id="tools.launch"]', (b) => ({
    disabled: b.disabled, reason: document.getElementById(b.getAttribute('aria-describedby'))?.textContent,
  }));
  assert.deepEqual(launch, { disabled: true, reason: '此系统没有可打开的启动项管理工具。' });
});

test('a conversation keeps its engine when reopened', async (t) => {
  const server = await fixtureServer(t);
  const made = (await server.run('chat.start', {})).data;
  await server.run('chat.send', { session_id: made.id, expected_version: made.version, message: '/救援', engine: 'guide' });
  const context = await launchBrowser(t);
  const { page } = await openPage(context, server);
  await started(page);
  await page.waitForSelector('.message.assistant');
  assert.equal(await page.inputValue('#engine-select'), 'guide');
  // The fixture build's agent runs here, so a new conversation starts with it.
  await page.click('#new-chat');
  await page.waitForFunction(() => document.getElementById('engine-select').value === 'pico');

  // An engine picked while the page still waits for the stored conversation is kept.
  const early = await context.newPage();
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await early.route('**/api/run', async (route) => {
    if (route.request().postDataJSON()?.action === 'chat.read') await held;
    await route.continue();
  });
  await enter(early, server);
  await early.waitForSelector('#palette-commands .palette-item', { state: 'attached' });
  await early.selectOption('#engine-select', 'local');
  release();
  await started(early);
  assert.equal(await early.inputValue('#engine-select'), 'local');
});

test('answers and skills show safe Markdown: no markup from the text, links open apart, no front matter', async (t) => {
  const server = await fixtureServer(t);
  const made = (await server.run('chat.start', {})).data;
  const file = path.join(server.drive, 'data/chat', `${made.id}.json`);
  const stored = JSON.parse(readFileSync(file, 'utf8'));
  stored.title = 'Markdown';
  stored.messages = [
    { id: 'm1', role: 'user', text: '<b>hi</b>' },
    { id: 'm2', role: 'assistant', text: '结论 **先备份**，再 `chkdsk`。\n\n- 第一步 *小心*\n- [说明](https://example.com/a)\n\n```\n<img src=x onerror=alert(1)>\n```' },
  ];
  writeFileSync(file, JSON.stringify(stored));
  const context = await launchBrowser(t);
  const { page, problems } = await openPage(context, server);
  await started(page);
  await page.waitForSelector('.message.assistant');
  const shown = await page.$eval('.message.assistant .message-text', (node) => ({
    strong: node.querySelector('strong')?.textContent,
    code: node.querySelector('p code')?.textContent,
    items: [...node.querySelectorAll('li')].map((li) => li.textContent),
    link: { target: node.querySelector('a')?.target, rel: node.querySelector('a')?.rel },
    block: node.querySelector('pre code')?.textContent,
    images: node.querySelectorAll('img').length,
  }));
  assert.deepEqual(shown, {
    strong: '先备份', code: 'chkdsk', items: ['第一步 小心', '说明'],
    link: { target: '_blank', rel: 'noopener noreferrer' }, block: '<img src=x onerror=alert(1)>', images: 0,
  });
  assert.equal(await page.textContent('.message.user .message-text'), '<b>hi</b>');

  await page.click('.nav-item[data-view="tools"]');
  await page.click('#skills-open');
  await page.click('#dialog-content .skill summary');
  const skill = await page.textContent('#dialog-content .skill .skill-text');
  assert.doesNotMatch(skill, /^---|name:|description:/);
  assert.ok(skill.trim().length > 20);
  assert.deepEqual(problems, []);
});
