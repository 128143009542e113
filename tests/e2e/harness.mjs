// Starts the built tamrik binary the way a user or script would: natively for the Linux build,
// under Wine for the Windows build (TAMRIK_TARGET=windows).
import { spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import net from 'node:net';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

export const target = process.env.TAMRIK_TARGET ?? 'linux';
export const isWindows = target === 'windows';
export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// TAMRIK_BUILD names another build folder of the same target (the sanitizer build).
const buildFolder = path.join(repoRoot, 'build', process.env.TAMRIK_BUILD ?? target);
export const binary = path.join(buildFolder, isWindows ? 'tamrik.exe' : 'tamrik');
// The program built with the catalogs that the catalog maker made from the fixture drive, whose
// model runtime, agent and portable tool are the stand-ins.
export const fixtureProgram = path.join(buildFolder, `tamrik-fixture-catalog${isWindows ? '.exe' : ''}`);
export const fixtureDrive = path.join(buildFolder, 'fixture-drive');

// The path as the program under test sees it (Wine maps the Linux root to drive Z:).
export function hostPath(p) {
  return isWindows ? 'Z:' + p.replaceAll('/', '\\') : p;
}

// `prefix` is a command that runs the program in turn (one that measures it).
export function spawnTamrik(args, { executable = binary, env = process.env, cwd, prefix = [] } = {}) {
  const [command, ...argv] = [...prefix, ...(isWindows ? ['wine', executable] : [executable]), ...args];
  return spawn(command, argv, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
}

// Runs to the end and collects both streams. A program it started (a launched tool, or the
// desktop process Wine starts for it) may keep the streams open, so the end of the process
// counts, with a moment for the last output to arrive.
export function runTamrik(args, options = {}) {
  return new Promise((resolve, reject) => {
    const child = spawnTamrik(args, options);
    const out = [];
    const err = [];
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    child.on('error', reject);
    const finish = (status) =>
      resolve({ status, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8') });
    child.on('exit', (status) => {
      const grace = setTimeout(() => {
        child.stdout.destroy();
        child.stderr.destroy();
        finish(status);
      }, 2000);
      child.on('close', () => {
        clearTimeout(grace);
        finish(status);
      });
    });
  });
}

// A scratch folder that the test removes when it ends.
export function tempFolder(t, prefix = 'tamrik-') {
  const folder = mkdtempSync(path.join(tmpdir(), prefix));
  // Retried: a detached tool the test launched may still be writing its record there.
  t.after(() => rmSync(folder, { recursive: true, force: true, maxRetries: 5 }));
  return folder;
}

// A fresh copy of the fixture drive, removed when the test ends.
export function copyOfFixtureDrive(t, prefix) {
  const drive = path.join(tempFolder(t, prefix), 'drive');
  cpSync(fixtureDrive, drive, { recursive: true });
  return drive;
}

// A copy of the fixture drive, whose agent is the agent stand-in (it makes the tool calls its
// message asks for and records what it was given), set to a service of the user's own without a
// key, so that no wallet is needed.
export function agentDrive(t) {
  const drive = copyOfFixtureDrive(t);
  mkdirSync(path.join(drive, 'data/settings'), { recursive: true });
  writeFileSync(path.join(drive, 'data/settings/model.json'), JSON.stringify({
    revision: 'initial', source: 'custom', model: 'own-model', base_url: 'http://127.0.0.1:9/v1',
  }, null, 2));
  return drive;
}

// The command line of `action run` on a drive; the input, if any, goes through a file beside it.
export function actionArgs(drive, id, input) {
  const args = ['action', 'run', id, '--root', hostPath(drive)];
  if (input === undefined) return args;
  const file = path.join(drive, '..', `input-${process.hrtime.bigint()}.json`);
  writeFileSync(file, JSON.stringify(input));
  return [...args, '--input-file', hostPath(file)];
}

// The text of a file that another process writes, once `complete` accepts it. Started programs
// are slow under Wine and the sanitizers, so the wait is generous.
export async function fileOnceWritten(file, complete, seconds = 30) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const text = existsSync(file) ? readFileSync(file, 'utf8') : '';
    if (complete(text)) return text;
    if (Date.now() > deadline) assert.fail(`${file} was not written in ${seconds} s; it holds ${JSON.stringify(text)}`);
    await sleep(50);
  }
}

// A loopback port that nobody listened on a moment ago.
export function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
