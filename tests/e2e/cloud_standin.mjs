// Starts the cloud stand-in (its Linux build serves both builds of the program over loopback) on a
// script that the test may rewrite, and reads back what it was sent.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';

import { repoRoot, tempFolder } from './harness.mjs';

export async function startCloud(t, script) {
  const folder = tempFolder(t);
  const scriptFile = path.join(folder, 'script.json');
  const record = path.join(folder, 'record.jsonl');
  writeFileSync(scriptFile, JSON.stringify(script));
  const child = spawn(path.join(repoRoot, 'build/linux/fixtures/cloud_standin'),
    ['--script', scriptFile, '--record', record], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => child.kill());
  const [line] = await once(createInterface({ input: child.stdout }), 'line');
  const url = `http://127.0.0.1:${line.trim()}`;
  return {
    url,
    env: { ORVAN_API_BASE_URL: url, ORVAN_PAY_BASE_URL: url },
    script: (routes) => writeFileSync(scriptFile, JSON.stringify(routes)),
    requests: () => (existsSync(record)
      ? readFileSync(record, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
  };
}
