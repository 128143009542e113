// Time to the first words of a local model's answer against the time to the whole answer: a
// conversation on a scratch drive whose only local service is the Ollama stand-in streaming 384
// tokens at 20 tokens a second (one every 50 ms, usage in the last chunk). Polls chat.progress as
// fast as the server answers and notes when a snapshot first carries the partial answer, and when
// chat.send returns. The first words should show within 1 s.
// Usage: [TAMRIK_TARGET=windows] node bench/first_words.mjs [runs]   (TAMRIK_BINARY=<path> measures another build)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { setTimeout as sleep } from 'node:timers/promises';

import { freePort } from '../tests/e2e/harness.mjs';
import { runHeldOpen } from '../tests/e2e/held_request.mjs';
import { startOllama } from '../tests/e2e/ollama_standin.mjs';
import { startServer } from '../tests/e2e/server.mjs';

const runs = Number(process.argv[2] ?? 3);
const cleanups = [];
const context = { after: (f) => cleanups.unshift(f) };  // what the e2e helpers expect of a test

try {
  const ollama = await startOllama(context, ['--models', 'm1', '--tokens', '384', '--chunk-ms', '50']);
  const drive = mkdtempSync(path.join(tmpdir(), 'tamrik-first-words-'));
  cleanups.push(() => rmSync(drive, { recursive: true, force: true }));
  const env = { ...process.env, TAMRIK_TEST_LOCAL_BACKENDS: `ollama=${ollama.port},llamacpp=${await freePort()}` };
  const server = await startServer(context, drive, { executable: process.env.TAMRIK_BINARY, env });
  const run = (action, input = {}) => runHeldOpen(server.port, server.token, action, input);
  let conversation = (await run('chat.start')).data;
  console.log('run  first words (s)  whole answer (s)  snapshots with words');
  for (let i = 1; i <= runs; ++i) {
    const started = performance.now();
    let done = false;
    const sent = run('chat.send', {
      session_id: conversation.id, expected_version: conversation.version, message: '请帮我看看这台机器', engine: 'local',
    }).finally(() => { done = true; });
    let firstWords = null;
    const texts = new Set();
    while (!done) {
      const snapshot = await run('chat.progress', { session_id: conversation.id });
      const last = snapshot.data?.messages.at(-1);
      if (last?.partial) {
        firstWords ??= performance.now() - started;
        texts.add(last.text);
      }
      await sleep(20);
    }
    const reply = await sent;
    const whole = performance.now() - started;
    if (!reply.ok) throw new Error(JSON.stringify(reply));
    conversation = reply.data;
    const seconds = (ms) => (ms === null ? 'never' : (ms / 1000).toFixed(2)).padStart(16);
    console.log(`${String(i).padStart(3)}  ${seconds(firstWords)}  ${seconds(whole)}  ${String(texts.size).padStart(20)}`
      + (firstWords !== null && firstWords <= 1000 ? '' : '   first words later than 1 s'));
  }
} finally {
  for (const cleanup of cleanups) await cleanup();
}
