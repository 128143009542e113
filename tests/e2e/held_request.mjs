// Runs an action over a connection that stays open until the reply: the server counts a client
// that half-closes its side as gone and cancels the request, and some actions check for that.
import net from 'node:net';

import { parseResponse } from './http.mjs';

export function runHeldOpen(port, token, action, input) {
  return new Promise((resolve, reject) => {
    const body = Buffer.from(JSON.stringify({ action, input }));
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', reject);
    socket.on('end', () => {
      try {
        resolve(JSON.parse(parseResponse(Buffer.concat(chunks)).body));
      } catch (error) {
        reject(error);  // the server ended before it answered
      }
    });
    socket.write(`POST /api/run HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n` +
      `X-Tamrik-Token: ${token}\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n`);
    socket.write(body);
  });
}
