// Shortcuts pressed as a person presses them: key events from an X server (Xvfb, typed by xdotool)
// into a headed Chromium, which sees them before the page does and keeps some for itself (a key
// the driver sends straight into the page would pass where a real one opens a browser window).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { test } from 'node:test';

import { fixtureServer, launchBrowser, openPage, started } from './browser.mjs';

// A display of its own: Xvfb picks a free number and writes it to the given descriptor.
async function startDisplay(t) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1440x900x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  t.after(() => xvfb.kill());
  return new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    xvfb.on('error', reject);
    xvfb.on('exit', (status) => reject(new Error(`Xvfb ended with ${status}`)));
  });
}

test('real key presses: Alt+N starts a new chat and opens no browser window, Ctrl+K and the arrows work the palette, "/" lists the commands', async (t) => {
  const display = await startDisplay(t);
  const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } }).toString().trim();
  const windows = () => xdotool('search', '--onlyvisible', '--class', 'chromium').split('\n').filter(Boolean);

  const server = await fixtureServer(t);
  // The page opens on a conversation with a message, so that a new chat is a new conversation.
  const conversation = (await server.run('chat.start', {})).data;
  await server.run('chat.send', { session_id: conversation.id, expected_version: conversation.version, message: '/体检', engine: 'guide' });
  const context = await launchBrowser(t, { display });
  const { page, problems } = await openPage(context, server);
  await started(page);
  await page.waitForSelector('#messages .action-card');
  // Each page of the browser is a window of its own; the page's is the newest.
  const shown = windows();
  assert.ok(shown.length, 'Chromium shows its windows on the display');
  const pages = context.pages().length;
  xdotool('windowfocus', '--sync', shown.at(-1));
  await page.focus('#question');
  const sessions = () => page.$$eval('#session-list .session-item', (nodes) => nodes.length);
  const before = await sessions();

  xdotool('key', '--clearmodifiers', 'alt+n');
  await page.waitForFunction((count) => document.querySelectorAll('#session-list .session-item').length === count + 1, before);
  await page.waitForFunction(() => !document.getElementById('messages').childElementCount);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'question');
  assert.equal(windows().length, shown.length, 'no browser window opened');
  assert.equal(context.pages().length, pages);

  xdotool('key', '--clearmodifiers', 'ctrl+k');
  await page.waitForSelector('#palette[open]');
  xdotool('key', 'Down', 'Down');
  await page.waitForFunction(() => document.activeElement.querySelector('strong')?.textContent === '/进程');
  xdotool('key', 'Escape');
  await page.waitForFunction(() => !document.getElementById('palette').open && document.activeElement.id === 'question');

  xdotool('type', '/');
  await page.waitForFunction(() => !document.getElementById('slash-menu').hidden);
  xdotool('key', 'Escape');
  await page.waitForFunction(() => document.getElementById('slash-menu').hidden);
  assert.equal(windows().length, shown.length);

  // The keys are real: Ctrl+Shift+N, which the page once used, opens a browser window and never
  // reaches the page.
  await page.evaluate(() => {
    window.keysSeen = [];
    document.addEventListener('keydown', (event) => window.keysSeen.push(event.key), true);
  });
  xdotool('key', '--clearmodifiers', 'ctrl+shift+n');
  for (let waited = 0; windows().length <= shown.length; waited += 100) {
    assert.ok(waited < 10000, 'the browser opened a window of its own');
    await new Promise((resolve) => { setTimeout(resolve, 100); });
  }
  assert.deepEqual(await page.evaluate(() => window.keysSeen.filter((key) => key.toLowerCase() === 'n')), []);
  assert.deepEqual(problems, []);
});
