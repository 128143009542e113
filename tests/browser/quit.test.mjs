// Quitting from the page: the drive is called safe to remove only once the server has stopped.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { axeViolations, pageOnFixture, processesOf, screenshot } from './browser.mjs';

// Processes of the fixture drive's model server, found by their program path on this drive.
const modelProcesses = (drive) => processesOf(`${drive}/app/fixture-model/llama_server_standin`);

for (const [language, width] of [['zh-CN', 1440], ['zh-CN', 375], ['en', 1440], ['en', 375]]) {
  test(`quit (${language}, ${width} px) shows the stopping state, then the safe text once the server is gone`, async (t) => {
    const { server, page, problems } = await pageOnFixture(t, { width, height: width < 800 ? 812 : 900 });
    if (language === 'en') {
      await page.selectOption('#language-select', 'en');
      await page.waitForFunction(() => document.documentElement.lang === 'en');
    }

    // A model started from the page gives the server something to stop.
    await page.click('#local-ai-open');
    await page.click('#dialog-content button[data-action-id="models.start"]');
    await page.waitForFunction(() => !document.getElementById('dialog').open);
    assert.equal(await page.inputValue('#engine-select'), 'local');
    assert.equal(modelProcesses(server.drive).length, 1);

    await page.evaluate(() => {
      window.quitStates = [];
      const content = document.getElementById('dialog-content');
      new MutationObserver(() => {
        const state = content.dataset.state;
        if (state && window.quitStates.at(-1) !== state) window.quitStates.push(state);
      }).observe(content, { attributes: true, childList: true });
    });
    await page.click('#quit');
    await page.waitForFunction(() => window.quitStates.length > 0);
    await screenshot(page, `${language}-${width}-dialog-quit-stopping`);
    await page.waitForFunction(() => window.quitStates.at(-1) === 'stopped', null, { timeout: 20000 });
    await screenshot(page, `${language}-${width}-dialog-quit-stopped`);
    assert.deepEqual(await axeViolations(page), []);

    assert.deepEqual(await page.evaluate(() => window.quitStates), ['stopping', 'stopped']);
    assert.equal(await page.textContent('#dialog-title'), language === 'en' ? 'Tamrik has quit' : 'Tamrik已退出');
    assert.equal(await server.exited, 0);
    assert.deepEqual(modelProcesses(server.drive), []);
    await assert.rejects(fetch(`http://127.0.0.1:${server.port}/api/actions`));
    assert.deepEqual(problems.filter((p) => !p.includes('ERR_CONNECTION_REFUSED')), []);
  });
}
