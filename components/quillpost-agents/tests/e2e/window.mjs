// The real program end to end: the owner connects an agent from the settings window (under Xvfb, driven by
// WebKitWebDriver, its token kept by gnome-keyring on a private bus), the official agent-protocol SDK client starts
// the stdio bridge exactly as the copied client configuration says, lists and calls tools under the grant, the call
// shows in the window's activity, a send waiting for approval is refused there, and disconnecting the agent in the
// window cuts the client off.
// Usage: node window.mjs <quillpost> <keyring-peer.sh> <work folder>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { endSession, request, startSession, waitFor } from '../../../../apps/desktop/tests/e2e/driver.mjs';

const [program, keyringPeer, work] = process.argv.slice(2);
if (!program || !keyringPeer || !work) {
  console.error('usage: window.mjs <quillpost> <keyring-peer.sh> <work folder>');
  process.exit(2);
}
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const dataDir = join(work, 'data');
const keyringState = join(work, 'keyring.state');
execFileSync(keyringPeer, ['start', keyringState], { stdio: 'inherit' });
const keyring = Object.fromEntries(readFileSync(keyringState, 'utf8').trim().split('\n').map((line) => {
  const at = line.indexOf('=');
  return [line.slice(0, at), line.slice(at + 1)];
}));

let base;
let session;
let client;
try {
  const { s, run } = await startSession({
    program,
    environment: {
      QUILLPOST_DATA_DIR: dataDir,
      LANG: 'C.UTF-8',
      DBUS_SESSION_BUS_ADDRESS: keyring.BUS_ADDRESS,
      HOME: join(keyring.DIR, 'home'),
      XDG_DATA_HOME: join(keyring.DIR, 'data'),
      XDG_RUNTIME_DIR: join(keyring.DIR, 'run'),
    },
    firstDisplay: 190,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  const element = async (css) => Object.values(await request(base, 'POST', `${s}/element`, { using: 'css selector', value: css }))[0];
  const click = async (css) => request(base, 'POST', `${s}/element/${await element(css)}/click`, {});
  const type = async (css, text) => request(base, 'POST', `${s}/element/${await element(css)}/value`, { text });
  const text = (css) => run('return document.querySelector(arguments[0])?.textContent ?? null;', [css]);

  // The settings window, opened the way the main window's button opens it.
  await waitFor('the main window', () => run('return document.querySelector("button.open-settings") !== null;'));
  const main = await request(base, 'GET', `${s}/window`);
  await click('button.open-settings');
  const settings = await waitFor('the settings window', async () =>
    (await request(base, 'GET', `${s}/window/handles`)).find((handle) => handle !== main));
  await request(base, 'POST', `${s}/window`, { handle: settings });
  assert.equal(await waitFor('agent access running', () => text('.agent-running')), 'Available while Quillpost is running');

  // The main window may not manage agents; the settings window may.
  await request(base, 'POST', `${s}/window`, { handle: main });
  const fromMain = await request(base, 'POST', `${s}/execute/async`, {
    script: "const done = arguments[0]; window.__quillpostBridge.invoke('agents_status').then(() => done('answered'), (e) => done(e.message));",
    args: [],
  });
  assert.equal(fromMain, 'Manage agent access in Quillpost Settings.');
  await request(base, 'POST', `${s}/window`, { handle: settings });

  // A new connection with drafts, created through the form.
  await click('button.agent-connect');
  await type('input[name="agent-name"]', 'SDK agent');
  await click('input[name="agent-permission-drafts"]');
  await click('button.agent-save');
  const configuration = JSON.parse(await waitFor('the client configuration', () =>
    run('return document.querySelector("textarea.agent-configuration")?.value ?? null;')));
  const entry = configuration.mcpServers.quillpost;
  assert.equal(entry.command, realpathSync(program));
  assert.deepEqual(entry.args.slice(0, 2), ['--agent-stdio', '--discovery']);
  assert.match(entry.env.QUILLPOST_AGENT_TOKEN, /^[0-9a-f]{64}$/);
  assert.equal(await text('.agent-grants .agent-grant-name'), 'SDK agent');

  // The agent's own client, started from the configuration alone.
  const transport = new StdioClientTransport({ command: entry.command, args: entry.args, env: entry.env, stderr: 'pipe' });
  client = new Client({ name: 'quillpost-window-e2e', version: '1.0.0' });
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: 'quillpost', version: '0.1.0' });
  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name);
  assert.ok(names.includes('mail_accounts') && names.includes('draft_create'), names.join(','));
  assert.ok(!names.includes('mail_send') && !names.includes('events_list'), names.join(','));
  await client.callTool({ name: 'mail_accounts', arguments: {} });
  const missing = await client.callTool({ name: 'draft_create', arguments: { account_id: '1' } });
  assert.equal(missing.isError, true);
  assert.equal(missing.structuredContent.message, 'Required string field is missing');
  const forbidden = await client.callTool({ name: 'mail_send', arguments: {} });
  assert.equal(forbidden.structuredContent.code, 'Forbidden');

  // The window shows what the agent did.
  await click('button.agent-tab-activity');
  const activity = await waitFor('the agent activity', async () => {
    await run('window.dispatchEvent(new Event("focus"));');
    const items = await run('return [...document.querySelectorAll(".agent-activity li")].map((li) => li.textContent);');
    return items.some((item) => item.includes('mail_accounts')) ? items : null;
  });
  assert.ok(activity.some((item) => item.startsWith('SDK agent · grant.create · ok')), activity.join('\n'));
  // A call refused before it reaches its tool (no request_id) leaves no activity.
  assert.ok(!activity.some((item) => item.includes('draft_create')), activity.join('\n'));

  // A send waiting for the owner, as the agent's mail_send leaves it in the journal, refused in the window.
  const journal = join(dataDir, 'profile-default', 'agent-access', 'agent-access.sqlite');
  const sql = (statement) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', journal, statement], { encoding: 'utf8' }).trim();
  const grantId = sql('SELECT id FROM grants');
  const approval = { id: 'approval-1', status: 'pending', grant_id: grantId, request_id: 'send-request-1',
    agent_name: 'SDK agent', subject: 'Quarterly figures', from: 'me@example.org',
    to: [{ name: 'Ann Lee', email: 'ann@example.org' }], cc: [], bcc: [], send_at: null, html: null,
    text: 'The figures are attached.', attachments: [], draft_id: '5' };
  sql(`INSERT INTO approvals VALUES('approval-1','${grantId}','${JSON.stringify(approval)}')`);
  await run('window.dispatchEvent(new Event("focus"));');
  assert.equal(await waitFor('the pending approval', () => text('button.agent-tab-approvals[role=tab]')
    .then((label) => (label === 'Send approvals 1' ? label : null))), 'Send approvals 1');
  await click('button.agent-tab-approvals');
  assert.equal(await text('.agent-approval summary'), 'Quarterly figures · SDK agent · Ann Lee <ann@example.org>');
  await click('.agent-approval summary');
  await click('button.agent-reject');
  assert.equal(await waitFor('the refusal', () => text('.agent-notice')), 'Send request rejected.');
  assert.equal(await waitFor('no approval left', () => text('[role=tabpanel] p')), 'Nothing waiting for approval');
  assert.equal(JSON.parse(sql("SELECT body FROM approvals WHERE id='approval-1'")).status, 'rejected');
  assert.equal(sql("SELECT json_extract(body,'$.text') IS NULL FROM approvals WHERE id='approval-1'"), '1');

  // Showing the connection again reads the same key back from the keyring.
  await click('button.agent-tab-connections');
  await click('.agent-details button:last-of-type');
  await click('button.agent-show');
  const again = JSON.parse(await waitFor('the configuration again', () =>
    run('return document.querySelector("textarea.agent-configuration")?.value ?? null;')));
  assert.equal(again.mcpServers.quillpost.env.QUILLPOST_AGENT_TOKEN, entry.env.QUILLPOST_AGENT_TOKEN);
  await run('[...document.querySelectorAll(".agent-details button")].find((b) => b.textContent === "Close configuration").click();');

  // Disconnecting in the window cuts the client off at its next request.
  await click('button.agent-disconnect');
  await click('button.agent-disconnect-confirm');
  assert.equal(await waitFor('the disconnection', () => text('.agent-notice')), 'Agent disconnected.');
  await assert.rejects(client.listTools(), (error) =>
    error.code === -32001 && error.message.includes('Quillpost denied the request. Check the grant and reconnect in Settings.'));
  assert.equal(await waitFor('the empty list', () => text('.agent-settings [role=tabpanel] p')), 'No agents are connected.');
  console.log('passed: connect from the window, SDK client lists and calls, activity shown, a send refused, key read back, disconnect');
} finally {
  await client?.close().catch(() => {});
  await endSession(base, session);
  execFileSync(keyringPeer, ['stop', keyringState], { stdio: 'inherit' });
}
