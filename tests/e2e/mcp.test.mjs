// The agent's tool endpoint as the official MCP client sees it: the fixture host opens a
// conversation on a drive, serves the endpoint for one run and, when told, stops it and prints the
// conversation.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { binary, hostPath, isWindows, tempFolder } from './harness.mjs';
import { portIsClosed } from './http.mjs';

const host = path.join(path.dirname(binary), 'fixtures', `mcp_host${isWindows ? '.exe' : ''}`);

// Starts the host on a fresh drive; `finish` stops the endpoint and gives the conversation.
async function startHost(t) {
  const drive = path.join(tempFolder(t), 'drive');
  const [command, args] = isWindows ? ['wine', [host, hostPath(drive)]] : [host, [drive]];
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => child.kill('SIGKILL'));
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const first = await lines.next();
  assert.equal(first.done, false, 'the host printed no entry');
  const entry = JSON.parse(first.value);
  const finish = async () => {
    child.stdin.end('stop\n');
    const next = await lines.next();
    return JSON.parse(next.value);
  };
  return { drive, entry, finish };
}

test('the MCP SDK client connects, lists the tool and calls it; writes become proposals', async (t) => {
  const { drive, entry, finish } = await startHost(t);
  assert.deepEqual(Object.keys(entry), ['enabled', 'deferred', 'type', 'url', 'headers']);
  assert.match(entry.url, /^http:\/\/127\.0\.0\.1:\d+\/mcp$/);
  assert.match(entry.headers.Authorization, /^Bearer [0-9a-f]{64}$/);

  const exchanges = [];
  const transport = new StreamableHTTPClientTransport(new URL(entry.url), {
    requestInit: { headers: { Authorization: entry.headers.Authorization } },
    fetch: async (url, init) => {
      const response = await fetch(url, init);
      exchanges.push(`${init?.method ?? 'GET'} ${response.status}`);
      return response;
    },
  });
  const errors = [];
  transport.onerror = (error) => errors.push(error);
  const client = new Client({ name: 'tamrik-e2e', version: '1.0.0' });
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: 'tamrik-maintenance', version: '0.4.3-preview' });
  await client.ping();

  const { tools } = await client.listTools();
  assert.equal(tools.length, 1);
  assert.equal(tools[0].name, 'maintenance_action');
  const schema = tools[0].inputSchema;
  assert.deepEqual(Object.keys(schema), ['type', 'properties', 'required', 'additionalProperties']);
  assert.deepEqual(schema.properties.action.enum, [
    'drivers.inspect', 'models.inspect', 'network.diagnose', 'network.inspect', 'processes.inspect',
    'report.create', 'reports.list', 'resources.scan', 'startup.inspect', 'system.inspect',
    'tools.catalog', 'tools.install', 'tools.launch']);
  assert.deepEqual(schema.properties.package_id, { type: 'string', enum: ['portable-check'] });
  assert.deepEqual(schema.properties.tool_id.enum.slice(0, 6), [
    'task-manager', 'disk-cleanup', 'device-manager', 'system-info', 'resource-monitor', 'event-viewer']);
  assert.deepEqual(schema.required, ['action']);
  assert.equal(schema.additionalProperties, false);

  const inspected = await client.callTool({ name: 'maintenance_action', arguments: { action: 'system.inspect' } });
  assert.equal(inspected.content.length, 1);
  assert.equal(inspected.content[0].type, 'text');
  const evidence = JSON.parse(inspected.content[0].text);
  assert.equal(evidence.ok, true);
  assert.equal(evidence.action, 'system.inspect');
  assert.equal(evidence.data.portable_root, undefined);
  assert.equal(evidence.data.app_version, '0.4.3-preview');

  const report = await client.callTool({ name: 'maintenance_action', arguments: { action: 'report.create' } });
  assert.deepEqual(JSON.parse(report.content[0].text),
    { ok: true, status: 'requires_user_confirmation', executed: false });
  await client.close();
  assert.deepEqual(errors, [], 'the client saw no transport error');
  assert.ok(exchanges.includes('POST 202'), 'the initialized notification was accepted');
  assert.ok(exchanges.includes('GET 405'), 'the client asked for a stream and went on without one');

  const port = Number(new URL(entry.url).port);
  const conversation = await finish();
  assert.equal(await portIsClosed(port), true);
  const roles = conversation.messages.map((m) => [m.role, m.action ?? '']);
  assert.deepEqual(roles, [['action', 'system.inspect'], ['proposal', 'report.create']]);
  assert.deepEqual(conversation.pending.map((p) => [p.action, p.input]), [['report.create', {}]]);
  const reports = path.join(drive, 'data/reports');
  assert.equal(existsSync(reports) ? readdirSync(reports).length : 0, 0, 'no report was written');
});
