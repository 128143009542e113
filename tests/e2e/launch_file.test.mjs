// The browser opener is given a launch file, never an address with a secret: command lines are
// readable by every account on the computer.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { fileOnceWritten, isWindows, tempFolder } from './harness.mjs';
import { startServer } from './server.mjs';

// An xdg-open on PATH that records what it was given: its argument, the modes of the file's folder
// and of the file, and the file's text, read as the browser reads it. It stays a moment, as a real
// opener does, so that a watcher can see it.
function standInOpener(folder) {
  const bin = path.join(folder, 'bin');
  mkdirSync(bin);
  const record = path.join(folder, 'opened.txt');
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh
{ printf '%s\\n' "$1"; stat -c '%a' "$(dirname "$1")" "$1"; cat "$1"; } > '${record}.part'
mv '${record}.part' '${record}'
sleep 0.5
`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  return { record, env: { ...process.env, PATH: `${bin}:${process.env.PATH}` } };
}

async function opened(record) {
  const [file, folderMode, fileMode, ...page] = (await fileOnceWritten(record, (text) => text.length > 0)).split('\n');
  return { file, folderMode, fileMode, page: page.join('\n') };
}

const refreshTo = (address) => `<meta http-equiv="refresh" content="0;url=${address.replaceAll('&', '&amp;')}">`;

test('the browser is opened on a launch file only this account reads, removed once the secret is traded',
  { skip: isWindows && 'the Windows opener is rundll32' }, async (t) => {
    const folder = tempFolder(t);
    const opener = standInOpener(folder);
    const server = await startServer(t, folder, { extraArgs: [], env: opener.env, exchange: false });
    const launch = await opened(opener.record);
    assert.match(launch.file, new RegExp(`^${tmpdir()}/tamrik-launch-[^/]+/open\\.html$`));
    assert.deepEqual([launch.folderMode, launch.fileMode], ['700', '600']);
    assert.ok(launch.page.includes(refreshTo(server.launchAddress)), launch.page);
    assert.equal(existsSync(launch.file), true);

    await server.signIn();
    assert.equal(existsSync(path.dirname(launch.file)), false);
  });

// Polls every process's command line as uid 65534 and tries the launch files, until told to stop.
const watcher = `
  const { readdirSync, readFileSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const seen = new Set();
  const launchFiles = {};
  let stop = false;
  process.stdin.on('data', () => { stop = true; });
  process.stdout.write('watching\\n');
  while (!stop) {
    for (const entry of readdirSync('/proc')) {
      if (!/^\\d+$/.test(entry)) continue;
      try {
        const line = readFileSync('/proc/' + entry + '/cmdline', 'utf8');
        if (line) seen.add(line.split('\\0').join(' '));
      } catch { /* ended while listed */ }
    }
    for (const entry of readdirSync(tmpdir())) {
      if (!entry.startsWith('tamrik-launch-')) continue;
      let read;
      try {
        read = readFileSync(tmpdir() + '/' + entry + '/open.html', 'utf8');
      } catch (error) {
        read = error.code;
      }
      (launchFiles[entry] ??= new Set()).add(read);
    }
    await new Promise((resolve) => setImmediate(resolve));
  }
  const tried = Object.fromEntries(Object.entries(launchFiles).map(([name, reads]) => [name, [...reads]]));
  process.stdout.write(JSON.stringify({ seen: [...seen], launchFiles: tried }) + '\\n');`;

test('another account watching command lines sees neither the launch secret nor the wallet key',
  { skip: isWindows && 'Wine runs as one account' }, async (t) => {
    const folder = tempFolder(t);
    const key = 'sk-watched-wallet-key-7f3a9c';
    mkdirSync(path.join(folder, 'data/wallet'), { recursive: true });
    writeFileSync(path.join(folder, 'data/wallet/device.json'), JSON.stringify({ apiKey: key }));
    const opener = standInOpener(folder);

    const child = spawn(process.execPath, ['--input-type=module', '-e', watcher], {
      uid: 65534, gid: 65534, cwd: '/', stdio: ['pipe', 'pipe', 'inherit'],
    });
    t.after(() => child.kill('SIGKILL'));
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    await new Promise((resolve) => { child.stdout.once('data', resolve); });

    const env = { ...opener.env, ORVAN_PAY_BASE_URL: 'http://127.0.0.1:9' };
    const server = await startServer(t, folder, { extraArgs: [], env, exchange: false });
    const start = await opened(opener.record);
    await server.signIn();
    const recharged = await server.run('wallet.recharge', {});
    assert.deepEqual(recharged.data, { opened: true, payment_made: false });
    const recharge = await fileOnceWritten(opener.record, (text) => text.length > 0 && !text.startsWith(`${start.file}\n`));
    assert.ok(recharge.includes(refreshTo(`http://127.0.0.1:9/recharge?key=${key}`)), recharge);

    child.stdin.end('stop');
    assert.equal(await new Promise((resolve) => child.on('exit', resolve)), 0);
    const { seen, launchFiles } = JSON.parse(output.slice(output.indexOf('\n') + 1));
    const secret = server.launchAddress.split('#')[1];
    // It did watch: the openers' command lines, with the launch files' paths, were in view.
    assert.ok(seen.some((line) => line.includes(`xdg-open ${start.file}`)), 'the start-up opener was seen');
    assert.ok(seen.some((line) => line.includes('xdg-open') && line.includes('/open.html') && !line.includes(start.file)),
      'the recharge opener was seen');
    assert.deepEqual(seen.filter((line) => line.includes(secret) || line.includes(key)), []);
    const reads = Object.values(launchFiles).flat();
    assert.ok(reads.includes('EACCES'), 'a launch folder was in view');
    // A folder removed between listing and reading answers ENOENT; no read may ever succeed.
    assert.deepEqual(reads.filter((read) => read !== 'EACCES' && read !== 'ENOENT'), []);
  });

// Under Wine the launch file goes to the user's own temporary folder in the prefix.
test('the launch file is written to the user\'s temporary folder and removed once the secret is traded',
  { skip: !isWindows && 'the Windows temporary folder' }, async (t) => {
    const users = path.join(process.env.WINEPREFIX, 'drive_c/users');
    const launchFolders = () => {
      const found = [];
      const walk = (folder, depth) => {
        for (const entry of readdirSync(folder, { withFileTypes: true })) {
          if (!entry.isDirectory()) continue;
          const inside = path.join(folder, entry.name);
          if (entry.name.startsWith('tamrik-launch-')) found.push(inside);
          else if (depth < 5) walk(inside, depth + 1);
        }
      };
      walk(users, 0);
      return found;
    };
    const before = new Set(launchFolders());
    const folder = tempFolder(t);
    const opener = standInOpener(folder);  // Wine's browser hand-off ends in xdg-open
    const server = await startServer(t, folder, { extraArgs: [], env: opener.env, exchange: false });
    let written = [];
    for (let i = 0; i < 200 && written.length === 0; i++) {
      written = launchFolders().filter((f) => !before.has(f));
      if (written.length === 0) await new Promise((resolve) => { setTimeout(resolve, 50); });
    }
    assert.equal(written.length, 1);
    assert.match(written[0], /[/\\]Temp[/\\]tamrik-launch-[0-9a-f]+$/);
    assert.ok(readFileSync(path.join(written[0], 'open.html'), 'utf8').includes(refreshTo(server.launchAddress)));

    await server.signIn();
    assert.equal(existsSync(written[0]), false);
  });
