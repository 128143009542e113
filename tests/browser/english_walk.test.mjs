// An English-speaking user's walk through the page: start-up, every view and dialog, every slash
// command in its English form, the starter questions, proposals, engine notices and errors. At each
// step no Chinese shows outside the user's own messages, file names from the drive and the
// language's own name in the language menu.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, cpSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { startCloud } from '../e2e/cloud_standin.mjs';
import { copyOfFixtureDrive, fixtureDrive, repoRoot } from '../e2e/harness.mjs';
import { fixtureServer, launchBrowser, openPage, started, viewShown } from './browser.mjs';

// The fixture catalog's own texts stand for a catalog's, whose English the dictionary test checks.
const fixtureCatalogTexts = JSON.parse(readFileSync(path.join(repoRoot, 'tests/fixtures/portable-tools.json.in'), 'utf8'))
  .flatMap((tool) => [tool.category, tool.description, tool.portable_note]);

// Visible texts with Chinese characters that the program itself wrote.
async function chineseShown(page) {
  const found = await page.evaluate(() => {
    const han = /[\u3400-\u9fff]/;
    const theUsers = '.message.user, .path, [data-no-i18n]';
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const node = walker.currentNode;
      const parent = node.parentElement;
      if (!han.test(node.nodeValue) || !parent || parent.closest(theUsers)) continue;
      if (!parent.checkVisibility({ visibilityProperty: true, opacityProperty: true })) continue;
      found.push(node.nodeValue.trim());
    }
    for (const field of document.querySelectorAll('input, textarea')) {
      if (field.checkVisibility() && han.test(field.placeholder)) found.push(`placeholder: ${field.placeholder}`);
    }
    return found;
  });
  return found.filter((text) => !fixtureCatalogTexts.includes(text));
}

async function englishPage(t, { drive, cloudScript = {} } = {}) {
  const cloud = await startCloud(t, cloudScript);
  const server = await fixtureServer(t, { drive, env: { ...process.env, ...cloud.env } });
  const context = await launchBrowser(t, { locale: 'en' });
  const { page, problems } = await openPage(context, server);
  await started(page);
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  const seen = [];
  // Notes what the page shows now that is not English.
  const look = async (step) => {
    const texts = await chineseShown(page);
    if (texts.length) seen.push({ step, texts });
  };
  return { cloud, server, page, problems, seen, look };
}

async function idle(page) {
  await page.waitForFunction(() => document.getElementById('busy-status').hidden && !document.getElementById('send').disabled);
}

async function send(page, text) {
  const before = await page.$$eval('#messages > *', (nodes) => nodes.length);
  await page.fill('#question', text);
  await page.keyboard.press('Enter');
  await page.waitForFunction((count) => document.querySelectorAll('#messages > *').length > count + 1, before);
  await idle(page);
}

async function openDialog(page, opener) {
  await page.click(opener);
  await page.waitForSelector('#dialog[open]');
  await page.waitForTimeout(150);
}

async function closeDialog(page) {
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('dialog').open);
}

async function toast(page) {
  await page.waitForFunction(() => !document.getElementById('toast').hidden && document.getElementById('toast').textContent);
  return page.textContent('#toast');
}

const slashCommands = ['/startup', '/check', '/processes', '/network', '/drivers', '/tools', '/resources', '/models',
  '/install', '/report', '/rescue', '/help'];

test('views, starters, slash commands, proposals and engine notices read in English', async (t) => {
  // Without the agent and the model's weights, those engines answer with a notice.
  const drive = copyOfFixtureDrive(t, 'tamrik-walk-');
  rmSync(path.join(drive, 'app/fixture-agent'), { recursive: true });
  rmSync(path.join(drive, 'app/fixture-model/fixture.gguf'));
  const { server, page, problems, seen, look } = await englishPage(t, { drive });
  await look('start-up');
  for (const view of ['tools', 'resources', 'rescue', 'chat']) {
    await page.evaluate(async (name) => (await import('/layout.js')).showView(name), view);
    await viewShown(page, view);
    await page.waitForTimeout(300);
    await look(`view ${view}`);
  }

  await page.selectOption('#engine-select', 'guide');
  const starters = await page.$$eval('.starter', (nodes) => nodes.length);
  assert.ok(starters >= 4);
  for (let i = 0; i < starters; i++) {
    await page.click('#new-chat');
    await page.waitForSelector('.starter');
    await page.selectOption('#engine-select', 'guide');
    await page.click(`.starter >> nth=${i}`);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#messages .message.assistant');
    await idle(page);
    await look(`starter ${i + 1}`);
  }

  await page.click('#new-chat');
  await page.waitForSelector('.starter');
  await page.selectOption('#engine-select', 'guide');
  await page.evaluate(async () => (await import('/palette.js')).openPalette());
  assert.deepEqual(await page.$$eval('.palette-item strong', (nodes) => nodes.map((n) => n.textContent)),
    slashCommands.slice(0, -1));
  await look('palette');
  await page.keyboard.press('Escape');
  for (const command of slashCommands) {
    await send(page, command);
    await look(command);
  }
  // A tile sends its command in the page's language.
  await page.evaluate(async () => (await import('/layout.js')).showView('tools'));
  await page.click('.tiles-section summary');
  await page.click('.tile[data-command="/网络"]');
  await page.waitForFunction(() => [...document.querySelectorAll('#messages .message.user')].at(-1)?.innerText.includes('/network'));
  await idle(page);
  const confirmButton = '.proposal-card button[data-action-id="chat.confirm"]';
  const cards = await page.$$eval(confirmButton, (nodes) => nodes.length);
  assert.equal(cards, 2, 'the install and report cards wait');

  // The report is confirmed; the install card is refused once another tab changed the conversation.
  await page.locator(confirmButton).last().click();
  await page.waitForFunction((selector) => document.querySelectorAll(selector).length === 1, confirmButton);
  await idle(page);
  await look('report confirmed');
  const id = await page.evaluate(async () => (await import('/state.js')).state.session.id);
  const { version } = (await server.run('chat.read', { session_id: id })).data;
  const other = await server.run('chat.send', { session_id: id, expected_version: version, message: '/help', engine: 'guide' });
  assert.equal(other.ok, true, JSON.stringify(other));
  await page.click(confirmButton);
  assert.match(await toast(page), /^The conversation was updated/);
  await look('confirmation refused');

  for (const [engine, what] of [['pico', 'agent missing'], ['local', 'local model failure']]) {
    await page.selectOption('#engine-select', engine);
    await send(page, 'My computer is slow');
    assert.equal(await page.$eval('#messages > :last-child', (n) => n.classList.contains('notice')), true, what);
    await look(what);
  }
  assert.deepEqual(seen, []);
  assert.deepEqual(problems, []);
});

test('dialogs read in English: wallet offline and online, model settings with a failing test, reports, skills, quit', async (t) => {
  const { cloud, page, problems, seen, look } = await englishPage(t, {
    cloudScript: {
      'POST /device/bind': [{ drop: true }],
      'GET /api/usage/token/': [{ body: { data: { total_available: 1000, total_used: 0 } } }],
      'GET /v1/models': [{ body: { data: [{ id: 'deepseek-v4-flash' }] } }],
      'POST /v1/chat/completions': [{ completion: { content: 'no tools here' } }],
    },
  });
  await openDialog(page, '#wallet-open');
  await page.waitForSelector('#dialog[open] .wallet-facts');
  await look('wallet offline');
  // Online: an existing wallet's key is checked against the service and adopted.
  await page.click('.wallet-section summary');
  await page.fill('.wallet-section input[type="password"]', 'sk-walk-wallet-key-0001');
  await page.click('#dialog-content button[data-action-id="wallet.adopt"]');
  await page.waitForFunction(() => document.querySelector('.wallet-key')?.textContent.endsWith('0001'));
  await look('wallet online');
  await closeDialog(page);

  await openDialog(page, '#model-settings');
  await page.selectOption('#settings-source', 'custom');
  await page.fill('#settings-base-url', `${cloud.url}/v1`);
  await page.fill('#settings-model', 'own-model');
  await page.click('button[data-action-id="settings.model.test"]');
  await page.waitForFunction(() => !document.querySelector('button[data-action-id="settings.model.test"]').disabled
    && document.getElementById('settings-status').textContent);
  assert.match(await page.textContent('#settings-status'), /tool-call test/);
  await look('model settings, failed test');
  await closeDialog(page);

  await page.evaluate(async () => (await import('/layout.js')).showView('tools'));
  await page.click('.tiles-section summary');
  await look('tools view tiles');
  await openDialog(page, '#reports-open');
  await look('reports');
  await closeDialog(page);
  await openDialog(page, '#skills-open');
  await look('skills');
  await closeDialog(page);
  await page.evaluate(async () => (await import('/layout.js')).showView('chat'));
  await openDialog(page, '#local-ai-open');
  await look('offline');
  await closeDialog(page);

  const beforeQuit = [...problems];
  await page.click('#quit');
  await page.waitForFunction(() => document.getElementById('dialog-title')?.textContent === 'Tamrik has quit', null, { timeout: 20000 });
  await look('quit');
  assert.deepEqual(seen, []);
  assert.deepEqual(beforeQuit, []);
});

// A drive on a small file system of its own, filled up while the page is open.
test('a full drive reads in English', { skip: process.getuid?.() !== 0 && 'mounting a small file system needs root' }, async (t) => {
  const mount = mkdtempSync(path.join(tmpdir(), 'tamrik-full-'));
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m', 'tmpfs', mount]);
  t.after(() => {
    execFileSync('umount', ['-l', mount]);
    rmSync(mount, { recursive: true, force: true });
  });
  const drive = path.join(mount, 'drive');
  cpSync(fixtureDrive, drive, { recursive: true });
  const { page, seen, look } = await englishPage(t, { drive });
  await page.selectOption('#engine-select', 'guide');

  const filler = path.join(mount, 'filler');
  const fd = openSync(filler, 'w');
  const block = Buffer.alloc(65536, 1);
  try {
    for (;;) writeSync(fd, block);
  } catch (error) {
    assert.equal(error.code, 'ENOSPC');
  } finally {
    closeSync(fd);
  }
  await page.fill('#question', '/help');
  await page.keyboard.press('Enter');
  assert.match(await toast(page), /full/i);
  await look('drive full');
  rmSync(filler);
  assert.deepEqual(seen, []);
});
