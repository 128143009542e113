// The maintenance guide reads what its checks found: findings with their numbers on the cards, a
// button for the next step, and the common problems to pick from when a message names none. In
// both languages, narrow and wide.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { axeViolations, fixtureServer, launchBrowser, openPage, screenshot, started } from './browser.mjs';

const han = /[\u3400-\u9fff]/;

async function idle(page) {
  await page.waitForFunction(() => document.getElementById('busy-status').hidden && !document.getElementById('send').disabled);
}

async function ask(page, text) {
  const before = await page.locator('.message.assistant').count();
  await page.fill('#question', text);
  await page.keyboard.press('Enter');
  await page.waitForFunction((n) => document.querySelectorAll('.message.assistant').length > n, before);
  await idle(page);
}

const actionCards = (page) => page.$$eval('#messages > .action-card', (nodes) => nodes.map((n) => n.dataset.actionId));

const phrasings = {
  'zh-CN': { slow: '我的电脑很慢', hello: '你好', offline: '上不了网' },
  en: { slow: 'my computer is slow', hello: 'hello', offline: "I can't get online" },
};

for (const locale of ['zh-CN', 'en']) {
  for (const width of [375, 1440]) {
    test(`the guide reads its findings and asks what is wrong (${locale}, ${width} px)`, async (t) => {
      const words = phrasings[locale];
      const server = await fixtureServer(t);
      const context = await launchBrowser(t, { locale });
      const { page, problems } = await openPage(context, server, { width, height: 900 });
      await started(page);
      await page.selectOption('#engine-select', 'guide');

      // A slow computer: the system check's card states what it measured, fine or not, with numbers.
      await ask(page, words.slow);
      assert.deepEqual((await actionCards(page)).slice(0, 2), ['system.inspect', 'processes.inspect']);
      const findings = await page.$$eval('.action-card[data-action-id="system.inspect"] .finding',
        (nodes) => nodes.map((n) => ({ severity: n.className, text: n.querySelector('.finding-text').textContent })));
      assert.ok(findings.length >= 2, JSON.stringify(findings));
      assert.ok(findings.every((f) => /\d/.test(f.text)), JSON.stringify(findings));
      const answer = page.locator('.message.assistant').last();
      assert.match(await answer.locator('.message-text').textContent(),
        locale === 'en' ? /^I read the results above: / : /^我读了上方的检测结果：/);
      const step = answer.locator('.step-button').first();
      await step.waitFor();
      const next = await step.getAttribute('data-action-id');
      await screenshot(page, `guide-findings-${locale}-${width}`);
      assert.deepEqual(await axeViolations(page), []);

      // Its next step runs at once, as a message of the conversation.
      const cardsBefore = (await actionCards(page)).length;
      const usersBefore = await page.locator('.message.user').count();
      await step.click();
      await page.waitForFunction((n) => document.querySelectorAll('#messages > .action-card').length > n, cardsBefore);
      await idle(page);
      assert.equal((await actionCards(page)).at(-1), next);
      assert.equal(await page.locator('.message.user').count(), usersBefore + 1);
      assert.match(await page.locator('.message.user .message-text').last().textContent(), /^\//);

      // A greeting names no problem: the common ones are offered, and one of them runs its checks.
      await ask(page, words.hello);
      const choices = page.locator('.message.assistant').last().locator('.choice-button');
      assert.equal(await choices.count(), 8);
      const labels = await choices.allTextContents();
      if (locale === 'en') assert.ok(labels.every((label) => !han.test(label)), labels.join(' | '));
      await screenshot(page, `guide-triage-${locale}-${width}`);
      assert.deepEqual(await axeViolations(page), []);
      const cardsThen = (await actionCards(page)).length;
      await choices.filter({ hasText: words.offline }).click();
      await page.waitForFunction((n) => document.querySelectorAll('#messages > .action-card').length > n, cardsThen);
      await idle(page);
      assert.equal(await page.locator('.message.user .message-text').last().textContent(), words.offline);
      assert.equal((await actionCards(page)).at(-1), 'network.diagnose');
      const layer = await page.locator('.action-card[data-action-id="network.diagnose"] .finding-text').last().textContent();
      if (locale === 'en') assert.ok(!han.test(layer), layer);
      await screenshot(page, `guide-network-${locale}-${width}`);

      if (locale === 'en') {
        const shown = await page.$$eval('.finding, .choices, .message.assistant .message-text', (nodes) => nodes.map((n) => n.textContent));
        assert.deepEqual(shown.filter((text) => han.test(text)), []);
      }
      assert.deepEqual(problems, []);
    });
  }
}
