// What the page costs to open: requests, bytes on the wire and the time until it can be used (the
// computer named and a conversation open), in Debian's Chromium against a scratch drive. The first
// load opens the printed address (the launch page trades its secret, then the interface loads);
// the reload is a second load of the interface in the same browser. Each in Chinese and English.
// Usage: node bench/page_load.mjs [runs]   (TAMRIK_BINARY=<path> measures another build)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { chromium } from 'playwright-core';

import { startServer } from '../tests/e2e/server.mjs';

const runs = Number(process.argv[2] ?? 5);
const cleanups = [];
const context = { after: (f) => cleanups.unshift(f) };  // what the e2e helpers expect of a test

async function usable(page) {
  await page.waitForFunction(() => document.getElementById('computer-tag')?.textContent.includes(' · ')
    && document.querySelector('#session-list .session-item.active'), null, { timeout: 30000 });
}

// One load: the time until the page is usable and every request the browser made for it.
async function measure(page, open) {
  const requests = [];
  const finished = (request) => requests.push(request);
  page.on('requestfinished', finished);
  const started = performance.now();
  await open();
  await usable(page);
  const ms = performance.now() - started;
  page.off('requestfinished', finished);
  let wire = 0;
  let files = 0;
  const perPath = new Map();
  for (const request of requests) {
    const { pathname } = new URL(request.url());
    const sizes = await request.sizes();
    wire += sizes.responseBodySize + sizes.responseHeadersSize;
    if (!pathname.startsWith('/api/')) {
      files += 1;
      perPath.set(pathname, (perPath.get(pathname) ?? 0) + 1);
    }
  }
  const repeated = [...perPath].filter(([, count]) => count > 1).map(([name, count]) => `${name}×${count}`);
  return { ms, requests: requests.length, files, wire, repeated };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

try {
  const drive = mkdtempSync(path.join(tmpdir(), 'tamrik-page-load-'));
  cleanups.push(() => rmSync(drive, { recursive: true, force: true }));
  const results = new Map();
  for (const locale of ['zh-CN', 'en-US']) {
    for (let i = 0; i < runs; ++i) {
      // A fresh server each run, since its launch secret works once.
      const server = await startServer(context, drive, { executable: process.env.TAMRIK_BINARY, exchange: false });
      const profile = mkdtempSync(path.join(tmpdir(), 'tamrik-page-load-profile-'));
      const browser = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.TAMRIK_CHROMIUM ?? '/usr/bin/chromium',
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
          '--disable-component-update', '--disable-sync'],
        locale,
      });
      const page = await browser.newPage();
      const first = await measure(page, () => page.goto(server.launchAddress));
      const reload = await measure(page, () => page.reload());
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
      server.child.kill('SIGTERM');
      await server.exited;
      for (const [kind, result] of [['first load', first], ['reload', reload]]) {
        const key = `${locale} ${kind}`;
        if (!results.has(key)) results.set(key, []);
        results.get(key).push(result);
      }
    }
  }
  console.log('load                 usable (ms)  requests  page files  bytes on the wire  asked for more than once');
  for (const [key, list] of results) {
    const last = list.at(-1);
    console.log(`${key.padEnd(20)} ${String(Math.round(median(list.map((r) => r.ms)))).padStart(11)}`
      + `  ${String(last.requests).padStart(8)}  ${String(last.files).padStart(10)}`
      + `  ${String(median(list.map((r) => r.wire))).padStart(17)}  ${last.repeated.join(' ') || '-'}`);
  }
} finally {
  for (const cleanup of cleanups) await cleanup();
}
