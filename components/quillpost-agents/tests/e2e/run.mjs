// The official agent-protocol SDK client against the real `quillpost --agent-stdio` bridge, with the token in the
// environment and no display. Usage: node run.mjs <quillpost> <agents_e2e_host> <work folder>
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, rmSync, existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { once } from 'node:events';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';

const [quillpost, hostProgram, work] = process.argv.slice(2);
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const agentDir = join(work, 'agent-access');
const discovery = join(agentDir, 'bridge.json');
const token = randomBytes(32).toString('hex');
const revokedToken = randomBytes(32).toString('hex');
// The host seeds one grant per permission set under a token derived from the main one.
const setToken = (label) => createHash('sha256').update(`${token}:${label}`).digest('hex');
const goldenCatalogue = JSON.parse(readFileSync(
  join(dirname(fileURLToPath(import.meta.url)), '..', 'data', 'tools_list_all_permissions.json'), 'utf8'));

const readTools = ['mail_accounts', 'mail_folders', 'mail_search', 'mail_search_prepare', 'mail_read', 'mail_thread',
  'mail_download'];
const draftTools = ['draft_create', 'draft_get', 'draft_update', 'draft_discard'];
const permissionTable = {
  all: goldenCatalogue.tools.map((t) => t.name),
  none: [],
  read: readTools,
  'read-attachments': [...readTools, 'attachment_read'],
  'drafts-attachments': [...draftTools, 'draft_attach'],
  send: ['mail_send', 'mail_send_status'],
  organize: ['mail_set_flags', 'mail_move', 'mail_archive', 'mail_trash'],
  calendar: ['calendars_list', 'events_list', 'events_get', 'events_upsert'],
  contacts: ['addressbooks_list', 'contacts_list', 'contacts_get', 'contacts_upsert'],
  tasks: ['tasklists_list', 'tasks_list', 'tasks_get', 'tasks_upsert'],
};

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
    assert.deepEqual(tools.map((t) => t.name), [...readTools, ...draftTools]);
  });

  await scenario('catalogue for every permission set', async () => {
    for (const [label, names] of Object.entries(permissionTable)) {
      const agent = await connect(setToken(label));
      const listed = await agent.listTools();
      assert.deepEqual(listed.tools.map((t) => t.name), names, label);
      if (label === 'all') {
        assert.equal(listed.tools.length, 31);
        assert.deepEqual(listed, goldenCatalogue);
      }
      await agent.close();
    }
  });

  await scenario('input schemas compile and judge arguments', async () => {
    const validator = new AjvJsonSchemaValidator();
    const check = {};
    for (const tool of goldenCatalogue.tools) check[tool.name] = validator.getValidator(tool.inputSchema);
    const valid = (name, args) => check[name](args).valid;
    assert.equal(valid('mail_accounts', {}), true);
    assert.equal(valid('mail_accounts', { account_id: '1' }), false);
    assert.equal(valid('mail_read', { id: '12' }), true);
    assert.equal(valid('mail_read', { id: '012' }), false);
    assert.equal(valid('mail_read', { id: 12 }), false);
    assert.equal(valid('mail_download', { id: '12' }), false);
    assert.equal(valid('mail_download', { id: '12', request_id: 'request-0001' }), true);
    assert.equal(valid('contacts_list', { addressbook_id: '3', offset: 100000, limit: 100 }), true);
    assert.equal(valid('contacts_list', { addressbook_id: '3', offset: 100001 }), false);
    // The bounds the tools take, as the client's own validator reads them: characters, not bytes; no empty search;
    // at most 100 recipients in a list; a request id of the envelope's characters only.
    assert.equal(valid('mail_search', { account_id: '2', query: '\u{1F600}'.repeat(4096) }), true);
    assert.equal(valid('mail_search', { account_id: '2', query: '\u{1F600}'.repeat(4097) }), false);
    assert.equal(valid('mail_search', { account_id: '2', query: '' }), false);
    assert.equal(valid('tasks_list', { list_id: '5', query: 'q'.repeat(1025) }), false);
    const recipients = (n) => Array.from({ length: n }, (_, i) => ({ email: `r${i}@example.com` }));
    assert.equal(valid('draft_create', { account_id: '2', to: recipients(100), request_id: 'request-0003' }), true);
    assert.equal(valid('draft_create', { account_id: '2', to: recipients(101), request_id: 'request-0003' }), false);
    assert.equal(valid('draft_create', { account_id: '2', request_id: 'request 0003' }), false);
    assert.equal(valid('contacts_list', { addressbook_id: '3', limit: 101 }), false);
    assert.equal(valid('events_list', { calendar_id: '4', from: '2026-10-29T10:00:00Z', to: '2026-10-30T10:00:00Z' }),
      true);
    assert.equal(valid('draft_create', { account_id: '2', kind: 'reply_all', to: [{ email: 'a@example.com' }],
      request_id: 'request-0002' }), true);
    assert.equal(valid('draft_create', { account_id: '2', kind: 'replyAll', request_id: 'request-0002' }), false);
    assert.equal(valid('draft_create', { account_id: '2', to: ['a@example.com'], request_id: 'request-0002' }), false);
    const revision = Array.from({ length: 32 }, (_, i) => i);
    const task = { list_id: '5', title: 'Pay', description: '', status: 'NeedsAction', percent_complete: 0,
      priority: 0, due: { Date: '2026-11-01' }, expected_revision: null };
    assert.equal(valid('tasks_upsert', { draft: task, request_id: 'request-0003' }), true);
    assert.equal(valid('tasks_upsert', { draft: { ...task, due: '2026-11-01' }, request_id: 'request-0003' }), false);
    assert.equal(valid('tasks_upsert', { draft: { ...task, id: '7', expected_revision: revision },
      request_id: 'request-0003' }), true);
    assert.equal(valid('events_upsert', { draft: { calendar_id: '4', title: 't', description: '', location: '',
      start: '2026-10-29T10:00:00Z', end: '2026-10-29T11:00:00Z', all_day: false, attendees: [], reminders: [],
      status: 'Confirmed', transparency: 'Busy', attachments: [{}] }, request_id: 'request-0004' }), false);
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
    assert.equal(missing.structuredContent.message, 'request_id: Required string field is missing');
    const forbidden = await client.callTool({ name: 'mail_send', arguments: {} });
    assert.equal(forbidden.structuredContent.code, 'Forbidden');
  });

  await scenario('JSON the program cannot read answered under its id', async () => {
    let deep = [];
    for (let i = 0; i < 300; i += 1) deep = [deep];
    for (const [args, why] of [[{ subject: '\ud800' }, /lone UTF-16 surrogate/], [{ subject: deep }, /deeper than 128/]]) {
      // Without an answer under its id the call would run into this time limit (code -32001).
      await assert.rejects(client.callTool({ name: 'mail_read', arguments: args }, undefined, { timeout: 10000 }),
        (error) => error.code === -32700 && why.test(error.message));
    }
    await client.ping();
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
