// The wallet and model settings dialogs against the cloud stand-in.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { startCloud } from '../e2e/cloud_standin.mjs';
import { binary } from '../e2e/harness.mjs';
import {
  axeViolations, contrast, fixtureServer, idle, launchBrowser, openPage, screenshot, started,
} from './browser.mjs';

const key = 'sk-page-wallet-key-0001';
const balance = { body: { data: { total_available: 1234567, total_used: 100 } } };

async function pageWithCloud(t, script) {
  const cloud = await startCloud(t, script);
  const server = await fixtureServer(t, { env: { ...process.env, ...cloud.env } });
  const context = await launchBrowser(t);
  const { page, problems } = await openPage(context, server);
  await started(page);
  return { cloud, server, page, problems };
}

const walletFile = (server) => path.join(server.drive, 'data/wallet/device.json');
const dialogButtons = (page) => page.$$eval('#dialog-content .button-row button', (n) => n.map((b) => b.textContent));

test('a first wallet load that cannot reach the service shows a wallet that is not ready, with its way forward', async (t) => {
  const { cloud, page } = await pageWithCloud(t, { 'POST /device/bind': [{ drop: true }] });
  await page.click('#wallet-open');
  await page.waitForSelector('#dialog[open] .wallet-facts');
  assert.equal(await page.textContent('.wallet-key'), '尚未获取钱包');
  assert.equal(await page.textContent('.wallet-balance'), '余额未获得');
  assert.notEqual((await page.textContent('.wallet-facts .note')).trim(), '');
  assert.deepEqual(await dialogButtons(page), ['充值 ↗', '刷新余额']);
  assert.equal(await page.textContent('.wallet-section summary'), '填入已有钱包');
  assert.equal(await page.$$eval('.wallet-section', (n) => n.length), 1, 'no management without a wallet');
  assert.equal(await page.textContent('#wallet-mini-note'), '联网获取 · 或填入已有钱包');
  assert.ok(cloud.requests().some((r) => r.target === '/device/bind'));
});

test('the wallet dialog creates, imports, backs up, rotates and refuses an unconfirmed removal', async (t) => {
  const { cloud, server, page, problems } = await pageWithCloud(t, {
    'POST /device/bind': [{ body: { apiKey: key, walletId: 'w-page' } }],
    'GET /api/usage/token/': [balance],
    'POST /device/rotate': [{ body: { apiKey: 'sk-page-rotated-key-0002' } }],
    'POST /device/rotate/commit': [{ body: {} }],
    'GET /v1/models': [{ body: { data: [{ id: 'deepseek-v4-flash' }, { id: 'other-model' }] } }],
  });
  await page.click('#wallet-open');
  await page.waitForSelector('#dialog[open] .wallet-facts');
  assert.equal(await page.textContent('.wallet-key'), '••••••••0001');
  assert.equal(await page.textContent('.wallet-balance'), '1,234,567 token');
  assert.equal(await page.textContent('#wallet-mini-note'), '余额 1,234,567 token');
  assert.deepEqual(await dialogButtons(page), ['充值 ↗', '刷新余额', '备份凭证']);

  // Backing up puts the stored key on the clipboard.
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: `http://127.0.0.1:${server.port}` });
  await page.click('#dialog-content button[data-action-id="wallet.copy"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '凭证已复制，请保存到你自己的安全位置');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), key);

  // Refreshing reloads the cloud model list as well.
  await page.click('#dialog-content button[data-action-id="wallet.refresh"]');
  await page.waitForFunction(() => document.getElementById('cloud-model').options.length === 2);
  assert.equal(await page.inputValue('#cloud-model'), 'deepseek-v4-flash');

  // Removal without the tick sends nothing.
  const before = readFileSync(walletFile(server), 'utf8');
  const sent = cloud.requests().length;
  await page.click('.wallet-section:nth-of-type(2) summary');
  await page.click('#dialog-content button:has-text("从本盘移除钱包")');
  await page.click('#dialog-content button[data-action-id="wallet.reset"]');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '请先备份并勾选确认');
  assert.equal(readFileSync(walletFile(server), 'utf8'), before);
  assert.equal(cloud.requests().length, sent);

  // Rotation replaces the key and shows the new one masked.
  await page.keyboard.press('Escape');
  await page.click('#wallet-open');
  await page.waitForSelector('#dialog[open] .wallet-facts');
  await page.click('.wallet-section:nth-of-type(2) summary');
  await page.click('#dialog-content button:has-text("换一把凭证")');
  assert.equal(await page.textContent('#dialog-title'), '确认换一把凭证');
  await page.click('#dialog-content button[data-action-id="wallet.rotate"]');
  await page.waitForFunction(() => document.querySelector('.wallet-key')?.textContent === '••••••••0002');

  // Importing another wallet first says which wallet it replaces and where the old key stays;
  // nothing changes before the confirmation, and the imported key is verified.
  const storedKey = () => JSON.parse(readFileSync(walletFile(server), 'utf8')).apiKey;
  await page.click('.wallet-section summary:has-text("填入已有钱包")');
  await page.fill('#dialog-content input[type="password"]', '  sk-page-imported-key-0003  ');
  await page.click('#dialog-content button[data-action-id="wallet.adopt"]');
  await page.waitForFunction(() => document.getElementById('dialog-title').textContent === '替换当前钱包？');
  assert.equal(await page.textContent('#dialog-content .wallet-key'), '当前钱包 ••••••••0002');
  assert.equal(await page.textContent('#dialog-content .wallet-balance'), '余额 1,234,567 token');
  assert.match(await page.textContent('#dialog-content .wallet-facts .note'), /data\/backups/);
  assert.equal(storedKey(), 'sk-page-rotated-key-0002');
  await page.click('#dialog-content button[data-action-id="wallet.adopt"]');
  await page.waitForFunction(() => document.querySelector('.wallet-key')?.textContent === '••••••••0003');
  assert.equal(storedKey(), 'sk-page-imported-key-0003');

  // The wallets it held before are listed from the drive's backups, and one is taken back.
  await page.click('.wallet-section summary:has-text("以前的钱包（2）")');
  assert.deepEqual(await page.$$eval('.earlier-wallets .wallet-key', (n) => n.map((k) => k.textContent)),
    ['••••••••0002', '••••••••0001']);
  await page.click('.earlier-wallets li:nth-child(2) button');
  await page.waitForFunction(() => document.getElementById('dialog-title').textContent === '重新使用以前的钱包？');
  assert.equal(storedKey(), 'sk-page-imported-key-0003');
  await page.click('#dialog-content button[data-action-id="wallet.adopt"]');
  await page.waitForFunction(() => document.querySelector('.wallet-key')?.textContent === '••••••••0001');
  assert.equal(storedKey(), key);
  assert.deepEqual(problems, []);
});

test('the wallet\'s rotate confirmation passes the accessibility check in both languages', async (t) => {
  const { page, problems } = await pageWithCloud(t, {
    'POST /device/bind': [{ body: { apiKey: key, walletId: 'w-page' } }, { body: { apiKey: key, walletId: 'w-page' } }],
    'GET /api/usage/token/': [balance, balance, balance, balance],
    'GET /v1/models': [{ body: { data: [{ id: 'deepseek-v4-flash' }] } }, { body: { data: [{ id: 'deepseek-v4-flash' }] } }],
  });
  for (const [language, width] of [['zh-CN', 1440], ['en', 375]]) {
    await page.setViewportSize({ width, height: width < 800 ? 812 : 900 });
    if (language === 'en') {
      await page.selectOption('#language-select', 'en');
      await page.waitForFunction(() => document.documentElement.lang === 'en');
    }
    // At 375 px the wallet button sits in the closed drawer.
    await page.evaluate(async () => (await import('/wallet.js')).walletView());
    await page.waitForSelector('#dialog[open] .wallet-facts');
    await page.click('.wallet-section:nth-of-type(2) summary');
    await page.click('.wallet-section:nth-of-type(2) .text-button >> nth=0');
    await page.waitForSelector('#dialog[open] #dialog-content button[data-action-id="wallet.rotate"]');
    await page.waitForTimeout(200);
    await screenshot(page, `${language}-${width}-dialog-wallet-rotate`);
    assert.deepEqual(await axeViolations(page), [], language);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('dialog').open);
  }
  assert.deepEqual(problems, []);
});

test('the model settings dialog follows the source, tests and saves an own API on the drive', async (t) => {
  const { cloud, server, page, problems } = await pageWithCloud(t, {
    'POST /v1/chat/completions': [{ completion: { content: '', tool_calls: [{ name: 'connection_check', arguments: {} }] } }],
  });
  await page.click('#model-settings');
  await page.waitForSelector('#dialog[open] .settings-form');
  assert.equal(await page.inputValue('#settings-source'), 'cloud');
  const visible = (selector) => page.isVisible(selector);
  assert.deepEqual([await visible('#settings-base-url'), await visible('#settings-api-key'), await visible('.settings-form > .text-button')],
    [false, false, true]);
  await page.selectOption('#settings-source', 'custom');
  assert.deepEqual([await visible('#settings-base-url'), await visible('#settings-api-key'), await visible('.settings-form > .text-button')],
    [true, true, false]);

  // A refused address lands in the status line, not in a toast.
  await page.fill('#settings-base-url', `${cloud.url}/v1/chat/completions`);
  await page.fill('#settings-model', 'own-model');
  await page.click('button[data-action-id="settings.model.test"]');
  await page.waitForFunction(() => document.getElementById('settings-status').textContent.includes('/chat/completions'));
  assert.equal(await page.isEnabled('#settings-model'), true);

  await page.fill('#settings-base-url', `${cloud.url}/v1`);
  await page.fill('#settings-api-key', 'own-secret');
  await page.click('button[data-action-id="settings.model.test"]');
  await page.waitForFunction(() => document.getElementById('settings-status').textContent === '模型连接与工具调用测试通过；尚未保存设置。');
  const call = cloud.requests().find((r) => r.target === '/v1/chat/completions');
  assert.equal(call.headers.authorization, 'Bearer own-secret');
  assert.equal(existsSync(path.join(server.drive, 'data/settings/model.json')), false, 'a test saves nothing');

  await page.click('button[data-action-id="settings.model.save"]');
  await page.waitForFunction(() => !document.getElementById('dialog').open);
  assert.equal(await page.textContent('#toast'), '模型已保存到本盘');
  assert.equal(await page.inputValue('#engine-select'), 'pico');
  assert.equal(await page.textContent('#engine-note'), 'own-model · 自带 API · 设置与对话随盘保存');
  const stored = JSON.parse(readFileSync(path.join(server.drive, 'data/settings/model.json'), 'utf8'));
  assert.deepEqual([stored.source, stored.base_url, stored.model, stored.api_key], ['custom', `${cloud.url}/v1`, 'own-model', 'own-secret']);

  // Opened again, the stored key is only announced, never shown.
  await page.click('#model-settings');
  await page.waitForSelector('#dialog[open] .settings-form');
  assert.equal(await page.inputValue('#settings-api-key'), '');
  assert.equal(await page.getAttribute('#settings-api-key', 'placeholder'), '已保存；留空继续使用（换地址需重新填写）');
  assert.deepEqual(problems, []);
});

test('a failed model test reads in the error style and a passed one in its own colour, in both languages', async (t) => {
  const failing = { completion: { content: 'no tools here' } };
  const passing = { completion: { content: '', tool_calls: [{ name: 'connection_check', arguments: {} }] } };
  const { cloud, page, problems } = await pageWithCloud(t, { 'POST /v1/chat/completions': [failing, passing, failing, passing] });
  const seen = {};
  for (const [language, width] of [['zh-CN', 1440], ['en', 375]]) {
    await page.setViewportSize({ width, height: width < 800 ? 812 : 900 });
    if (language === 'en') {
      await page.selectOption('#language-select', 'en');
      await page.waitForFunction(() => document.documentElement.lang === 'en');
    }
    await page.click('#model-settings');
    await page.waitForSelector('#dialog[open] .settings-form');
    await page.selectOption('#settings-source', 'custom');
    await page.fill('#settings-base-url', `${cloud.url}/v1`);
    await page.fill('#settings-model', 'own-model');
    for (const outcome of ['error', 'passed']) {
      await page.click('button[data-action-id="settings.model.test"]');
      await page.waitForFunction((style) => document.getElementById('settings-status').classList.contains(style)
        && !document.querySelector('button[data-action-id="settings.model.test"]').disabled, outcome);
      seen[`${language} ${outcome}`] = await page.$eval('#settings-status', (node) => ({
        role: node.getAttribute('role'),
        text: node.textContent,
        color: getComputedStyle(node).color,
        background: getComputedStyle(document.getElementById('dialog')).backgroundColor,
        toastError: (() => {
          const probe = document.createElement('div');
          probe.className = 'toast error';
          probe.hidden = true;
          document.body.append(probe);
          const colour = getComputedStyle(probe).backgroundColor;
          probe.remove();
          return colour;
        })(),
      }));
      await screenshot(page, `${language}-${width}-dialog-model-settings-${outcome}`);
      assert.deepEqual(await axeViolations(page), [], `${language} ${outcome}`);
    }
    await page.keyboard.press('Escape');
  }
  for (const language of ['zh-CN', 'en']) {
    const [failed, passed] = [seen[`${language} error`], seen[`${language} passed`]];
    assert.equal(failed.role, 'alert');
    assert.equal(passed.role, 'status');
    assert.equal(failed.color, failed.toastError, 'a failure has the colour of the error toasts');
    assert.notEqual(failed.color, passed.color);
    for (const look of [failed, passed]) assert.ok(contrast(look.color, look.background) >= 4.5, JSON.stringify(look));
  }
  assert.equal(seen['zh-CN error'].text, '服务已响应，但模型未完成工具调用测试；请检查模型是否支持 function calling');
  assert.equal(seen['zh-CN passed'].text, '模型连接与工具调用测试通过；尚未保存设置。');
  assert.equal(seen['en error'].text, 'The service answered, but the model did not complete the tool-call test; check that the model supports function calling');
  assert.equal(seen['en passed'].text, 'Connection and tool-call test passed; the settings have not been saved.');
  assert.deepEqual(problems, []);
});

test('the cloud engine is offered once the drive has a wallet, and a conversation keeps its engine', async (t) => {
  const { page } = await pageWithCloud(t, {
    'POST /device/bind': [{ body: { apiKey: key, walletId: 'w-page' } }],
    'GET /api/usage/token/': [balance, balance],
    'GET /v1/models': [{ body: { data: [{ id: 'deepseek-v4-flash' }] } }],
  });
  const cloudOption = () => page.$$eval('#engine-select option[value="cloud"]', (n) => n.map((o) => o.textContent));
  assert.deepEqual(await cloudOption(), []);
  await page.click('#wallet-open');
  await page.waitForSelector('#dialog[open] .wallet-facts');
  assert.deepEqual(await cloudOption(), ['Tamrik云直连']);
  await page.keyboard.press('Escape');
  await page.selectOption('#engine-select', 'cloud');

  // The engine is stored with the conversation's next message and chosen again on reload.
  await page.fill('#question', '/帮助');
  await page.keyboard.press('Enter');
  // The answer itself, not the placeholder drawn before the server has the message.
  await page.waitForSelector('#messages .message.assistant:not(.answer-placeholder)');
  await idle(page);
  await page.reload();
  await started(page);
  await page.waitForFunction(() => document.getElementById('engine-select').value === 'cloud');
});

test('the missing-agent notice switches to the cloud engine in one click, and the next question is answered there', async (t) => {
  const cloud = await startCloud(t, {
    'POST /device/bind': [{ body: { apiKey: key, walletId: 'w-page' } }],
    'GET /api/usage/token/': [balance, balance, balance],
    'GET /v1/models': [{ body: { data: [{ id: 'deepseek-v4-flash' }] } }],
    'POST /v1/chat/completions': [{ completion: { content: '云端看过了：请先清理下载文件夹。' } }],
  });
  // The product build ships no agent for Linux.
  const server = await fixtureServer(t, { executable: binary, env: { ...process.env, ...cloud.env } });
  const context = await launchBrowser(t);
  const { page, problems } = await openPage(context, server, { width: 375, height: 812 });
  await started(page);
  await page.selectOption('#engine-select', 'pico');
  await page.fill('#question', '电脑很慢');
  await page.keyboard.press('Enter');
  const switchButton = '#messages .message.notice button[data-action-id="wallet.ensure"]';
  await page.waitForSelector(switchButton);
  // The product build carries no offline model runtime for this drive: the notice names the guide alone.
  assert.equal(await page.textContent('#messages .message.notice .message-text'), '此平台尚未备齐 PicoClaw；可以切换Tamrik云直连。你可以切换维护向导，继续使用本地工具。');
  assert.deepEqual(await page.$$eval('#messages .message.notice button[data-engine]', (nodes) => nodes.map((n) => n.dataset.engine)),
    ['cloud', 'guide']);
  assert.equal(cloud.requests().some((r) => r.target === '/v1/chat/completions'), false);
  await screenshot(page, 'zh-CN-375-conversation-missing-agent');

  await page.click(switchButton);
  await page.waitForFunction(() => document.getElementById('engine-select').value === 'cloud');
  assert.equal(await page.textContent('#engine-note'), 'Tamrik云直连 · 使用设备钱包额度');
  // The sidebar shows the wallet the switch created.
  assert.equal(await page.textContent('#wallet-mini-note'), '余额 1,234,567 token');
  await page.fill('#question', '电脑很慢，再看看');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('busy-status').hidden
    && document.querySelector('#messages > :last-child')?.matches('.message.assistant'));
  assert.equal(await page.textContent('#messages > :last-child .message-text'), '云端看过了：请先清理下载文件夹。');
  const asked = cloud.requests().filter((r) => r.target === '/v1/chat/completions');
  assert.equal(asked.length, 1);
  assert.equal(asked[0].headers.authorization, `Bearer ${key}`);
  assert.match(JSON.stringify(asked[0].body), /电脑很慢，再看看/);
  const id = await page.evaluate(async () => (await import('/state.js')).state.session.id);
  assert.equal((await server.run('chat.read', { session_id: id })).data.engine, 'cloud');
  assert.deepEqual(problems, []);
});
