// The official agent-protocol SDK client against the real `quillpost --agent-stdio` bridge, with the token in the
// environment and no display. Usage: node run.mjs <quillpost> <agents_e2e_host> <work folder>
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, rmSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { once } from 'node:events';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [quillpost, hostProgram, work] = process.argv.slice(2);
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const agentDir = join(work, 'agent-access');
const discovery = join(agentDir, 'bridge.json');
const token = randomBytes(32).toString('hex');
const revokedToken = randomBytes(32).toString('hex');

const host = spawn(hostProgram, [agentDir], {
  env: { ...process.env, QUILLPOST_E2E_TOKEN: token, QUILLPOST_E2E_REVOKED_TOKEN: revokedToken },
  stdio: ['pipe', 'pipe', 'inherit'],
});
let hostOutput = '';
await new Promise((resolve, reject) => {
  host.stdout.on('data', (chunk) => {
    hostOutput += chunk;
    if (hostOutput.includes('ready')) resolve();
  });
  host.on('exit', (code) => reject(new Error(`the host ended with ${code}`)));
});

async function connect(agentToken) {
  const transport = new StdioClientTransport({
    command: quillpost,
    args: ['--agent-stdio', '--discovery', discovery],
    env: { QUILLPOST_AGENT_TOKEN: agentToken },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'quillpost-e2e', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

const results = [];
async function scenario(name, body) {
  await body();
  results.push(name);
}

try {
  const client = await connect(token);

  await scenario('initialise', async () => {
    assert.deepEqual(client.getServerVersion(), { name: 'quillpost', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.match(client.getInstructions(), /^Quillpost provides explicitly authorized local mail tools\./);
    await client.ping();
  });

  await scenario('list tools', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['mail_read', 'draft_create']);
  });

  await scenario('call a tool', async () => {
    const read = await client.callTool({ name: 'mail_read', arguments: {} });
    assert.equal(read.isError, false);
    assert.equal(read.structuredContent.tool, 'mail_read');
    assert.equal(read.content[0].type, 'text');
    assert.deepEqual(JSON.parse(read.content[0].text), read.structuredContent);
  });

  await scenario('replay under the same request_id', async () => {
    const args = { request_id: 'e2e-request-0001', subject: 'Hello' };
    const first = await client.callTool({ name: 'draft_create', arguments: args });
    const again = await client.callTool({ name: 'draft_create', arguments: { subject: 'Hello', request_id: 'e2e-request-0001' } });
    assert.equal(first.isError, false);
    assert.deepEqual(again.structuredContent, first.structuredContent);
    const changed = await client.callTool({ name: 'draft_create', arguments: { ...args, subject: 'Other' } });
    assert.equal(changed.isError, true);
    assert.deepEqual(changed.structuredContent,
      { code: 'Conflict', message: 'request_id was already used with different arguments', retryable: false });
    const missing = await client.callTool({ name: 'draft_create', arguments: { subject: 'x' } });
    assert.equal(missing.isError, true);
    assert.equal(missing.structuredContent.message, 'Required string field is missing');
    const forbidden = await client.callTool({ name: 'mail_send', arguments: {} });
    assert.equal(forbidden.structuredContent.code, 'Forbidden');
  });

  await scenario('revoked token refused', async () => {
    await assert.rejects(connect(revokedToken),
      (error) => error.message.includes('Quillpost denied the request. Check the grant and reconnect in Settings.'));
  });

  await scenario('HTTP rules with curl', async () => {
    const { port, server_key: key } = JSON.parse(readFileSync(discovery, 'utf8'));
    const base = `http://127.0.0.1:${port}`;
    const challenge = 'ab'.repeat(32);
    const curl = (...args) => {
      const run = spawnSync('curl', ['--silent', '--http1.1', '--max-time', '10', '--write-out', '\n%{http_code}', ...args],
        { encoding: 'utf8' });
      const at = run.stdout.lastIndexOf('\n');
      return { body: run.stdout.slice(0, at), status: Number(run.stdout.slice(at + 1)) };
    };
    const identity = curl(`${base}/identity/${challenge}`);
    assert.equal(identity.status, 200);
    assert.equal(JSON.parse(identity.body).proof.length, 64);
    assert.notEqual(key, undefined);
    assert.deepEqual(curl('-H', `Host: localhost:${port}`, `${base}/identity/${challenge}`),
      { status: 403, body: '{"error":"Origin or host rejected"}' });
    assert.deepEqual(curl('-H', 'Origin: http://example.org', `${base}/identity/${challenge}`),
      { status: 403, body: '{"error":"Origin or host rejected"}' });
    assert.deepEqual(curl('-H', 'Transfer-Encoding: chunked', '--data-binary', '{}', `${base}/identity/${challenge}`),
      { status: 400, body: '{"error":"Invalid request"}' });
    assert.deepEqual(curl('-H', 'Content-Type: application/json', '-H', `Authorization: Bearer ${token}`,
      '--data-binary', '{"jsonrpc":"2.0","id":1,"method":"ping"}', `${base}/request`),
      { status: 400, body: '{"error":"Server identity check required"}' });
  });

  await scenario('application gone', async () => {
    host.stdin.end();
    await once(host, 'exit');
    assert.equal(existsSync(discovery), false);
    await assert.rejects(client.listTools(),
      (error) => error.code === -32001 && error.message.includes('Open Quillpost and enable this connection in Settings.'));
  });
  await client.close();
  console.log(`passed: ${results.join(', ')}`);
} finally {
  if (host.exitCode === null) host.kill();
}
