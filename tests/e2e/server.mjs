// Starts `tamrik serve` on a drive folder and gives the tests its port and page token.
import { spawnTamrik, hostPath } from './harness.mjs';
import { rawRequest } from './http.mjs';

export async function startServer(t, drive, { extraArgs = ['--no-open'], env, executable, cwd } = {}) {
  const child = spawnTamrik(['serve', '--root', hostPath(drive), '--port', '0', ...extraArgs], { env, executable, cwd });
  const exited = new Promise((resolve) => child.on('exit', (status) => resolve(status)));
  t.after(() => child.kill('SIGKILL'));
  const startLine = await new Promise((resolve, reject) => {
    let text = '';
    child.stderr.on('data', (chunk) => {
      text += chunk.toString('utf8');
      const end = text.indexOf('\n');
      if (end >= 0) resolve(text.slice(0, end));
    });
    child.on('exit', (status) => reject(new Error(`server ended with ${status}: ${text}`)));
  });
  const port = Number(/127\.0\.0\.1:(\d+)/.exec(startLine)[1]);
  const page = await rawRequest(port, {});
  const token = /name="tamrik-token" content="([0-9a-f]{64})"/.exec(page.body)[1];
  const run = async (action, input, headers = {}) => {
    const reply = await rawRequest(port, {
      method: 'POST',
      target: '/api/run',
      headers: { 'X-Tamrik-Token': token, 'Content-Type': 'application/json', ...headers },
      body: JSON.stringify({ action, input }),
    });
    return JSON.parse(reply.body);
  };
  return { child, exited, startLine, port, token, run };
}
