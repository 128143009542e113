// Drives Debian's Chromium through playwright-core against a Tamrik server the test started.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { copyOfFixtureDrive, fixtureProgram, repoRoot } from '../e2e/harness.mjs';
import { startServer } from '../e2e/server.mjs';

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
export const screenshotFolder = path.join(repoRoot, 'build/screenshots');

// With `display` (an X display such as ":5") the browser shows a window there instead of running headless.
export async function launchBrowser(t, { locale = 'zh-CN', display } = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), 'tamrik-chromium-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TAMRIK_CHROMIUM ?? '/usr/bin/chromium',
    headless: !display,
    env: display ? { ...process.env, DISPLAY: display } : process.env,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1440, height: 900 },
    locale,
  });
  t.after(async () => {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  });
  return browser;
}

// Where the page keeps this run's session token.
export const tokenKey = 'tamrik.session';

// Brings a page into the interface the way a user gets there. The first page of a run opens the
// address the program printed, whose one-time secret the launch page trades for the session token;
// later pages of that browser find the token the page kept. A second browser profile cannot trade
// the secret again, so it is handed the first one's token.
export async function enter(page, server) {
  const base = `http://127.0.0.1:${server.port}/`;
  if (!server.token) {
    await page.goto(server.launchAddress);
    await page.waitForSelector('#computer-tag', { state: 'attached' });
    server.signedIn(await page.evaluate((key) => localStorage.getItem(key), tokenKey));
    return;
  }
  // Before the page's own scripts, on this server's origin only.
  await page.context().addInitScript(([origin, key, token]) => {
    if (location.origin === origin && !localStorage.getItem(key)) localStorage.setItem(key, token);
  }, [base.slice(0, -1), tokenKey, server.token]);
  await page.goto(base);
}

// A page on the server that records what the browser refused or threw.
export async function openPage(context, server, { width = 1440, height = 900 } = {}) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  await enter(page, server);
  return { page, problems };
}

export async function axeViolations(page) {
  // Evaluated through the driver: the page's own policy refuses inline script tags.
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const report = await window.axe.run(document, { resultTypes: ['violations'] });
    return report.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
  return found;
}

export async function screenshot(page, name) {
  mkdirSync(screenshotFolder, { recursive: true });
  await page.screenshot({ path: path.join(screenshotFolder, `${name}.png`), fullPage: false });
}

// The program built with the fixture drive's catalogs (or another build), on a fresh copy of that drive.
export async function fixtureServer(t, { drive = copyOfFixtureDrive(t, 'tamrik-page-'), env, executable = fixtureProgram } = {}) {
  const server = await startServer(t, drive, { executable, env, exchange: false });
  return Object.assign(server, { drive });
}

// The page has finished start-up once the computer tag names the computer and a conversation is
// open; until then the stored conversation's engine may still replace a choice made on the page.
export async function started(page) {
  await page.waitForFunction(() => document.getElementById('computer-tag')?.textContent.includes(' · ')
    && document.querySelector('#session-list .session-item.active'));
}

// The page's read-only state, to hand to a waitForFunction check. A check cannot import it itself:
// the promise that import() returns is a true value, and the wait would end at once. Ask again after
// a reload.
export function pageState(page) {
  return page.evaluateHandle(async () => (await import('/state.js')).state);
}

// No turn or confirmation is running, and a message can be sent.
export async function idle(page) {
  await page.waitForFunction(() => document.getElementById('busy-status').hidden && !document.getElementById('send').disabled);
}

export async function inLanguage(page, language) {
  if ((await page.inputValue('#language-select')) === language) return;
  await page.selectOption('#language-select', language);
  await page.waitForFunction((lang) => document.documentElement.lang === lang, language);
}

export async function viewShown(page, name) {
  await page.waitForFunction((id) => !document.getElementById(`${id}-view`).hidden, name);
}

export async function dialogText(page) {
  return page.evaluate(() => (document.getElementById('dialog').open ? document.getElementById('dialog-content').innerText : null));
}

// A fixture server, a browser and a page that has finished start-up.
export async function pageOnFixture(t, size) {
  const server = await fixtureServer(t);
  const context = await launchBrowser(t);
  const { page, problems } = await openPage(context, server, size);
  await started(page);
  return { server, context, page, problems };
}

// Processes started from the program at this path (Linux: read from /proc).
export function processesOf(program) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0] === program) found.push(Number(entry));
    } catch {
      // The process ended while the list was read.
    }
  }
  return found;
}

// WCAG contrast of two computed rgb() colours.
export function contrast(a, b) {
  const luminance = (text) => {
    const [r, g, bl] = text.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}
