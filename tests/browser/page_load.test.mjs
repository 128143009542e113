// What a load of the page costs, in Chromium against the Linux build: from the printed address to a
// usable page every file comes over the wire once, compressed; a Chinese page fetches no dictionary
// and an English one fetches it once; a reload asks about each file again and gets 304 for it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { fixtureServer, launchBrowser, started } from './browser.mjs';

// Every request of the page's own files (the API aside) while `load` runs: its status, its encoding
// and the bytes of its body on the wire (none for a 304, which Chromium reports as 200 for a page
// it shows from its cache).
async function fileRequests(page, load) {
  const seen = [];
  const describe = async (request) => {
    const { pathname } = new URL(request.url());
    if (pathname.startsWith('/api/')) return;
    const response = await request.response();
    seen.push({
      path: pathname, status: response.status(), encoding: (await response.allHeaders())['content-encoding'] ?? '',
      bytes: (await request.sizes()).responseBodySize,
    });
  };
  // Each description takes a few round trips to the browser: all are awaited, not only those done
  // by the time the page is usable.
  const described = [];
  const finished = (request) => described.push(describe(request));
  page.on('requestfinished', finished);
  await load();
  await started(page);
  page.off('requestfinished', finished);
  await Promise.all(described);
  return seen;
}

const paths = (requests) => requests.map((request) => request.path).sort();

test('from the printed address every file comes once, compressed, with one dictionary only for English', async (t) => {
  for (const [locale, dictionaries] of [['zh-CN', 0], ['en-US', 1]]) {
    const server = await fixtureServer(t);
    const context = await launchBrowser(t, { locale });
    const page = await context.newPage();
    const first = await fileRequests(page, () => page.goto(server.launchAddress));
    assert.equal(await page.evaluate(() => document.documentElement.lang), locale === 'en-US' ? 'en' : 'zh-CN');

    const bodies = first.filter((request) => request.bytes > 0);
    const twice = paths(bodies).filter((name, i, all) => all.indexOf(name) !== i);
    assert.deepEqual(twice, [], `${locale}: no file's bytes come twice`);
    assert.equal(bodies.filter((request) => request.path === '/locales.json').length, dictionaries, locale);
    assert.ok(paths(bodies).includes('/style.css') && paths(bodies).includes('/app.js'));
    // The launch page leaves the interface's style sheet to the interface.
    assert.equal(first.filter((request) => request.path === '/style.css').length, 1);
    // A file the launch page and the interface share is asked about again, and not sent again.
    for (const request of first.filter((r) => !r.bytes)) assert.equal(request.status, 304, JSON.stringify(request));
    for (const request of bodies) {
      if (request.path !== '/') assert.equal(request.encoding, 'gzip', request.path);
    }

    // A reload asks about each of the interface's files once more, and gets no bytes back.
    const again = await fileRequests(page, () => page.reload());
    assert.ok(again.length >= 20, `${again.length} files`);
    assert.deepEqual(again.filter((request) => request.bytes), [], `${locale}: every file was still fresh`);
    assert.deepEqual(paths(again), [...new Set(paths(again))], 'each once');
    await context.close();
  }
});
