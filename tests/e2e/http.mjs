// A raw HTTP/1.1 client: the tests need to send exactly the bytes a browser or an attacker
// would, including Host headers and request targets that normal clients rewrite.
import net from 'node:net';

export function parseResponse(raw) {
  const split = raw.indexOf('\r\n\r\n');
  const head = raw.subarray(0, split).toString('latin1').split('\r\n');
  const [, status] = head[0].split(' ');
  const headers = {};
  for (const line of head.slice(1)) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status: Number(status), headers, body: raw.subarray(split + 4).toString('utf8') };
}

// Sends one request on a new connection and reads the reply until the server closes it.
export function rawRequest(port, { method = 'GET', target = '/', host = `127.0.0.1:${port}`, headers = {}, body = '' }) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', reject);
    socket.on('end', () => resolve(parseResponse(Buffer.concat(chunks))));
    const bytes = Buffer.from(body);
    let head = `${method} ${target} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n`;
    // An array of pairs may repeat a header.
    for (const [name, value] of Array.isArray(headers) ? headers : Object.entries(headers)) head += `${name}: ${value}\r\n`;
    if (method === 'POST' || bytes.length > 0) head += `Content-Length: ${bytes.length}\r\n`;
    socket.write(head + '\r\n');
    socket.end(bytes);
  });
}

export function portIsClosed(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      resolve(false);
    });
    socket.on('error', () => resolve(true));
  });
}
