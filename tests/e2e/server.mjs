// Starts `tamrik serve` on a drive folder and gives the tests its port, its launch address and,
// once the launch secret has been traded, its session token.
import { spawnTamrik, hostPath } from './harness.mjs';
import { rawRequest } from './http.mjs';

// Trades the launch secret for the session token, as the launch page does.
export async function tradeSecret(port, secret) {
  return rawRequest(port, { method: 'POST', target: '/api/session', headers: { Origin: `http://127.0.0.1:${port}` }, body: secret });
}

// `exchange: false` leaves the launch secret unused, for a browser to open the launch address.
export async function startServer(t, drive, { extraArgs = ['--no-open'], env, executable, cwd, exchange = true } = {}) {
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
  const secret = /\/#([0-9a-f]{64}) /.exec(startLine)[1];
  const server = { child, exited, startLine, port, launchAddress: `http://127.0.0.1:${port}/#${secret}`, token: null };
  // Keeps the token that a client (this harness or a browser) got for the secret.
  server.signedIn = (token) => {
    server.token = token;
  };
  server.signIn = async () => {
    const reply = await tradeSecret(port, secret);
    if (reply.status !== 200) throw new Error(`the launch secret was refused: ${reply.status} ${reply.body}`);
    server.signedIn(JSON.parse(reply.body).token);
  };
  server.run = async (action, input, headers = {}) => {
    if (!server.token) await server.signIn();
    const reply = await rawRequest(port, {
      method: 'POST',
      target: '/api/run',
      headers: { 'X-Tamrik-Token': server.token, 'Content-Type': 'application/json', ...headers },
      body: JSON.stringify({ action, input }),
    });
    return JSON.parse(reply.body);
  };
  if (exchange) await server.signIn();
  return server;
}
