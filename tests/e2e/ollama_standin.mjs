// Starts the Ollama stand-in (its Linux build serves both builds of the program over loopback) with
// the options given, as another user when `account` names one ({ uid, gid }), and reads back what
// it was sent.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmodSync, existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';

import { repoRoot, tempFolder } from './harness.mjs';

export async function startOllama(t, args, account = {}) {
  const folder = tempFolder(t);
  if (account.uid !== undefined) chmodSync(folder, 0o777);  // for the record the other user writes
  const record = path.join(folder, 'record.jsonl');
  const child = spawn(path.join(repoRoot, 'build/linux/fixtures/ollama_standin'),
    ['--record', record, ...args], { ...account, stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => child.kill());
  const [line] = await once(createInterface({ input: child.stdout }), 'line');
  return {
    port: Number(line.trim()),
    requests: () => (existsSync(record)
      ? readFileSync(record, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
  };
}
