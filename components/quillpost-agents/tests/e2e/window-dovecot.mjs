// The real program with an IMAP account of a private Dovecot (its submission service in front of OpenSMTPD, both
// started here and stopped at the end, the relay delivering to alice, bob and pop1..pop3 only; the password and the
// agent keys in gnome-keyring on a private bus). The owner connects an agent in the settings window; the official
// agent-protocol SDK client, started from the configuration shown there, reads a delivered message, writes a draft
// with that message's attachment, flags and moves the message, and asks to send. What it does reaches the server
// through the program's own synchronisation: the draft in the server's Drafts, the flag, the move (a transfer job)
// and, once the owner approves the send in the window (its preview's link refused), the message with its attachment
// in the recipient's mailbox. A second send is refused in the window and the agent sees the refusal; a connection
// sending automatically to its allowed recipient reaches "server_accepted" without the owner; then the first agent
// is disconnected and cut off.
// Usage: node window-dovecot.mjs <quillpost> <imap peer folder> <keyring-peer.sh> <work folder>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { endSession, request, startSession, waitFor, windowSteps } from '../../../../apps/desktop/tests/e2e/driver.mjs';
import { readState, runState } from '../../../../apps/desktop/tests/e2e/peers.mjs';

const [program, peerDir, keyringPeer, folder] = process.argv.slice(2);
if (!program || !peerDir || !keyringPeer || !folder) {
  console.error('usage: window-dovecot.mjs <quillpost> <imap peer folder> <keyring-peer.sh> <work folder>');
  process.exit(2);
}
// The run's own work folder, and in it the peers' state files.
const work = runState(folder);
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
// The peers' state files, each the run's own name (the peer scripts keep such a name).
const state = (name) => runState(join(work, `${name}.state`));
const peer = (script, ...args) => execFileSync('bash', [join(peerDir, script), ...args], { stdio: 'inherit' });
const stopPeers = () => {
  // The servers' logs stay with what the program stored after a failure.
  if (process.exitCode) {
    for (const name of ['dovecot', 'smtp']) {
      try {
        const dir = readState(state(name)).DIR;
        execFileSync('bash', ['-c', `cp "${dir}"/*.log "${work}/" 2>/dev/null; cp "${dir}"/smtpd*.log "${work}/" 2>/dev/null; true`]);
      } catch {}
    }
  }
  for (const [script, name] of [['smtp-peer.sh', 'smtp'], ['dovecot-peer.sh', 'dovecot']]) {
    try {
      peer(script, 'stop', state(name));
    } catch {}
  }
  try {
    execFileSync(keyringPeer, ['stop', state('keyring')], { stdio: 'inherit' });
  } catch {}
};

const owner = 'dave@example.test';
// The message the agent reads: a part of it goes into the agent's draft.
const budget = [
  'From: Ann Lee <ann@example.org>',
  `To: Dave <${owner}>`,
  'Subject: Budget review',
  'Date: Mon, 02 Mar 2026 09:30:00 +0100',
  'Message-ID: <budget-review-1@example.org>',
  'MIME-Version: 1.0',
  'Content-Type: multipart/mixed; boundary="part"',
  '',
  '--part',
  'Content-Type: text/plain; charset=utf-8',
  '',
  'The zucchini budget is ready for review. Regards, Ann',
  '--part',
  'Content-Type: text/csv; name="budget.csv"',
  'Content-Disposition: attachment; filename="budget.csv"',
  'Content-Transfer-Encoding: base64',
  '',
  Buffer.from('quarter,amount\nQ1,1200\n').toString('base64'),
  '--part--',
  '',
].join('\r\n');

let base;
let session;
const clients = [];
try {
  // On a loaded machine a peer script's start has failed now and then without a word (smtp-peer.sh, exit status 89,
  // once in several runs); that is no part of what this test checks, so a failed start is tried once more.
  const start = (script, ...args) => {
    try {
      peer(script, 'start', ...args);
    } catch (error) {
      console.error(`${script} did not start (${error.status}); trying once more`);
      peer(script, 'stop', args[0]);
      peer(script, 'start', ...args);
    }
  };
  start('dovecot-peer.sh', state('dovecot'));
  start('smtp-peer.sh', state('smtp'), state('dovecot'));
  execFileSync(keyringPeer, ['start', state('keyring')], { stdio: 'inherit' });
  const dovecot = readState(state('dovecot'));
  const smtp = readState(state('smtp'));
  const keyring = readState(state('keyring'));
  const doveadm = (...args) => execFileSync('doveadm', ['-c', join(dovecot.DIR, 'dovecot.conf'), ...args],
    { encoding: 'utf8', input: '' });
  // The messages of a mailbox matching the search, as the server holds them.
  const onServer = (user, mailbox, ...query) =>
    doveadm('search', '-u', user, 'mailbox', mailbox, ...query).split('\n').filter((line) => line.trim() !== '').length;
  execFileSync('doveadm', ['-c', join(dovecot.DIR, 'dovecot.conf'), 'save', '-u', owner, '-m', 'INBOX'],
    { input: budget });
  doveadm('mailbox', 'create', '-u', owner, 'Projects');

  const { s, run, runAsync } = await startSession({
    program,
    environment: {
      QUILLPOST_DATA_DIR: join(work, 'data'),
      LANG: 'C.UTF-8',
      DBUS_SESSION_BUS_ADDRESS: keyring.BUS_ADDRESS,
      HOME: join(keyring.DIR, 'home'),
      XDG_DATA_HOME: join(keyring.DIR, 'data'),
      XDG_RUNTIME_DIR: join(keyring.DIR, 'run'),
      QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM,
    },
    firstDisplay: 260,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  // Every step waits for the element it acts on: the page draws after each answer of the program, and a click waits
  // until its element stays put and can take it (a settings page still drawing refuses it as not interactable).
  const { find, click } = windowSteps({ base, s, run, runAsync });
  // The approval's preview runs no script, so a click in it cannot be watched for where it landed: it is given once.
  const clickInPreview = async (css) => request(base, 'POST', `${s}/element/${await find(css)}/click`, {});
  const type = async (css, text) => request(base, 'POST', `${s}/element/${await find(css)}/value`, { text });
  const text = (css) => run('return document.querySelector(arguments[0])?.textContent ?? null;', [css]);
  const textIs = (what, css, expected, timeout) =>
    waitFor(what, async () => ((await text(css)) === expected ? expected : null), timeout);
  const invoke = async (command, args) => {
    const result = await runAsync(`const done = arguments[arguments.length - 1];
      window.__quillpostBridge.invoke(arguments[0], arguments[1]).then(
        (value) => done({ ok: true, value }), (error) => done({ ok: false, message: error.message }));`, [command, args]);
    assert.equal(result.ok, true, `${command}: ${JSON.stringify(result)}`);
    return result.value;
  };
  const handles = () => request(base, 'GET', `${s}/window/handles`);
  const to = (handle) => request(base, 'POST', `${s}/window`, { handle });

  // The account, added in the accounts window with the servers typed in, as the manual form does.
  await waitFor('the main window', () => run('return document.querySelector("button.open-accounts") !== null;'));
  const main = await request(base, 'GET', `${s}/window`);
  await click('button.open-accounts');
  const accountsWindow = await waitFor('the accounts window', async () => (await handles()).find((h) => h !== main));
  await to(accountsWindow);
  await waitFor('the accounts list', () => run('return document.querySelector(".account-entry") !== null;'));
  const account = await invoke('accounts.setup', {
    settings: { kind: 'Imap', email: owner, display_name: 'Dave', colour: '#0078d4', sync_window: 'All',
      endpoints: { imap_url: `imaps://localhost:${dovecot.IMAPS_PORT}`, smtp_url: `smtps://localhost:${smtp.SMTPS_PORT}` } },
    credentials: { Password: { username: owner, password: 'secret' } },
    attemptId: 'setup-agentswindowdovecot',
    accountId: null,
    profileSelection: null,
  });
  const accountId = String(account.id);
  await textIs('the account up to date', `.account-entry[data-account-id="${accountId}"] .account-status`, 'Up to date',
    90000);
  // A round now, rather than at the next interval, once the agent has changed something.
  const syncNow = async () => {
    await to(accountsWindow);
    await invoke('sync.now', { accountId });
  };
  const afterRounds = (what, check, timeout = 90000) => {
    let last = 0;
    return waitFor(what, async () => {
      if (await check()) return true;
      if (Date.now() - last > 3000) {
        last = Date.now();
        await syncNow();
      }
      return null;
    }, timeout);
  };

  // The settings window: a connection with drafts, organising, attachments and sends under approval.
  await to(main);
  await click('button.open-settings');
  const settings = await waitFor('the settings window', async () =>
    (await handles()).find((h) => h !== main && h !== accountsWindow));
  await to(settings);
  // The settings window shows one page at a time: the agents' page is chosen in its sidebar.
  await click('button.settings-nav-agents');
  await textIs('agent access running', '.agent-running', 'Available while Quillpost is running');
  await click('button.agent-connect');
  await type('input[name="agent-name"]', 'Mail agent');
  for (const permission of ['drafts', 'organize', 'attachments', 'send']) {
    await click(`input[name="agent-permission-${permission}"]`);
  }
  await click('button.agent-save');
  const configuration = JSON.parse(await waitFor('the client configuration', () =>
    run('return document.querySelector("textarea.agent-configuration")?.value ?? null;')));
  await click('button.agent-copy');
  await waitFor('the copy', async () => {
    const [label, failure] = await run(`return [document.querySelector('button.agent-copy')?.textContent,
      document.querySelector('.agent-details [role=alert]')?.textContent ?? null];`);
    if (failure !== null) throw new Error(failure);
    return label === 'Copied';
  });
  const entry = configuration.mcpServers.quillpost;
  const closeConfiguration = () => run(`[...document.querySelectorAll('.agent-details button')]
    .find((b) => b.textContent === 'Close configuration').click();`);
  await closeConfiguration();
  await textIs('the connection listed', '.agent-grants .agent-grant-name', 'Mail agent');

  const connect = async (from, name) => {
    const client = new Client({ name, version: '1.0.0' });
    await client.connect(new StdioClientTransport({ command: from.command, args: from.args, env: from.env,
      stderr: 'pipe' }));
    clients.push(client);
    return client;
  };
  const agent = await connect(entry, 'quillpost-window-dovecot-e2e');
  const call = async (client, name, args = {}) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, `${name} ${JSON.stringify(args)}: ${JSON.stringify(result.structuredContent)}`);
    return result.structuredContent;
  };

  // The account and its folders as the server lists them; the delivered message found, downloaded and read.
  const { accounts } = await call(agent, 'mail_accounts');
  assert.ok(accounts.some((listed) => String(listed.id) === accountId && listed.email === owner),
    JSON.stringify(accounts));
  const folders = (await call(agent, 'mail_folders', { account_id: accountId })).data;
  const folder = (name) => folders.find((listed) => listed.name === name);
  for (const name of ['Drafts', 'Sent', 'Trash', 'Projects']) assert.ok(folder(name), JSON.stringify(folders));
  const [found] = (await call(agent, 'mail_search', { account_id: accountId, query: 'Budget' })).rows;
  assert.equal(found?.subject, 'Budget review');
  const messageId = String(found.id);
  await call(agent, 'mail_download', { id: messageId, request_id: 'dovecot-window-download-1' });
  const read = await call(agent, 'mail_read', { id: messageId });
  assert.match(read.text, /The zucchini budget is ready for review\./);
  const part = read.attachments.find((attachment) => attachment.filename === 'budget.csv');
  assert.ok(part, JSON.stringify(read.attachments));

  // A draft with HTML, then its next revision with the message's spreadsheet; a write at the old revision is
  // refused. The server's Drafts holds the latest revision only.
  const html = '<p onclick="alert(1)">The <b>figures</b> are attached, see the '
    + '<a href="https://example.org/report">report</a>.</p><img src="https://example.org/track.png">'
    + '<script>document.title = "ran"</script>';
  const drafted = await call(agent, 'draft_create', { account_id: accountId,
    to: [{ name: 'Alice', email: 'alice@example.test' }], subject: 'Quarterly figures',
    text: 'The figures are attached, see the report.', html, request_id: 'dovecot-window-draft-1' });
  const attached = await call(agent, 'draft_update', { id: drafted.id, revision: drafted.revision,
    request_id: 'dovecot-window-draft-2', attachments: [{ source_id: messageId, fingerprint: read.headers.blob_ref,
      part_id: part.part_id, filename: part.filename, mime_type: part.mime_type, size: part.size, content_id: null }] });
  assert.deepEqual(attached.attachments.map((attachment) => attachment.filename), ['budget.csv']);
  const stale = await agent.callTool({ name: 'draft_update', arguments: { id: drafted.id, revision: drafted.revision,
    subject: 'Old figures', request_id: 'dovecot-window-draft-3' } });
  assert.deepEqual([stale.isError, stale.structuredContent.code], [true, 'Conflict']);
  await afterRounds('the draft with its attachment in the server\'s Drafts', () =>
    onServer(owner, 'Drafts', 'subject', 'Quarterly figures', 'header', 'Content-Type', 'multipart/mixed') === 1);
  assert.equal(onServer(owner, 'Drafts', 'subject', 'Quarterly figures'), 1);

  // The message flagged, then moved by a transfer job that the program verifies on the server; the draft keeps
  // its part.
  await call(agent, 'mail_set_flags', { id: messageId, flagged: true, request_id: 'dovecot-window-flag-1' });
  await afterRounds('the flag on the server', () => onServer(owner, 'INBOX', 'subject', 'Budget review', 'FLAGGED') === 1);
  const moved = await call(agent, 'mail_move', { id: messageId, folder_id: String(folder('Projects').id),
    request_id: 'dovecot-window-move-1' });
  assert.ok(moved.job_id, JSON.stringify(moved));
  await afterRounds('the message moved on the server', () =>
    onServer(owner, 'Projects', 'subject', 'Budget review', 'FLAGGED') === 1
      && onServer(owner, 'INBOX', 'subject', 'Budget review') === 0);
  // Here too, once the round has listed the folders again, the message is found in its new folder only.
  const inFolder = async (listed) => (await call(agent, 'mail_search', { account_id: accountId,
    folder_id: String(listed.id), query: 'Budget' })).rows.length;
  const inbox = folders.find((listed) => listed.role === 'inbox');
  await afterRounds('the move settled here', async () =>
    (await inFolder(folder('Projects'))) === 1 && (await inFolder(inbox)) === 0);

  // The send waits for the owner, whose window shows the message made safe; its link refuses to open. Approved,
  // it is delivered once although the agent repeated its request.
  const current = await call(agent, 'draft_get', { id: drafted.id });
  const sendArguments = { id: drafted.id, revision: current.revision, request_id: 'dovecot-window-send-1' };
  const pending = await call(agent, 'mail_send', sendArguments);
  assert.equal(pending.status, 'pending_approval', JSON.stringify(pending));
  assert.deepEqual(await call(agent, 'mail_send', sendArguments), pending);
  await to(settings);
  await waitFor('the pending approval', async () => {
    await run('window.dispatchEvent(new Event("focus"));');
    return (await text('button.agent-tab-approvals')) === 'Send approvals 1';
  });
  await click('button.agent-tab-approvals');
  await textIs('the approval entry', '.agent-approval summary', 'Quarterly figures · Mail agent · Alice <alice@example.test>');
  await click('.agent-approval summary');
  await find('iframe.agent-approval-html');
  assert.equal(await run('return document.querySelectorAll("iframe").length;'), 1);
  await request(base, 'POST', `${s}/frame`, { id: 0 });
  const shown = await waitFor('the formatted message', () =>
    run('return document.body?.innerHTML.includes("figures") ? document.body.innerHTML : null;'));
  assert.match(shown, /<b>figures<\/b>/);
  assert.doesNotMatch(shown, /<script|onclick|track\.png/);
  // The link leads nowhere in the preview; clicking it says why.
  await waitFor('the inert link', () => run('return document.querySelector("a")?.getAttribute("href") === "#quillpost-link-disabled";'));
  await clickInPreview('a');
  await request(base, 'POST', `${s}/frame/parent`, {});
  await textIs('the refused link', '.agent-approval-link', 'Links are disabled in send approvals.');
  await waitFor('the preview shown again', () => run(`const d = document.querySelector('iframe.agent-approval-html')
    .contentDocument; return d.URL === 'about:srcdoc' && d.body?.innerHTML.includes('<b>figures</b>');`));
  await click('button.agent-approve');
  await textIs('the approval', '.agent-notice', 'Message approved and queued. Check Outbox for delivery status.');
  await textIs('no approval left', '.agent-settings [role=tabpanel] p', 'Nothing waiting for approval');
  const accepted = (client, draft) => async () => {
    const status = await call(client, 'mail_send_status', { id: draft });
    if (status.status === 'uncertain_or_failed') throw new Error(JSON.stringify(status));
    return status.status === 'server_accepted';
  };
  await afterRounds('the send accepted by the server', accepted(agent, drafted.id));
  await waitFor('the message delivered', () =>
    onServer('alice@example.test', 'INBOX', 'subject', 'Quarterly figures', 'header', 'Content-Type', 'multipart/mixed')
      === 1, 30000);
  await call(agent, 'mail_send', sendArguments);
  await afterRounds('the Sent copy', () => onServer(owner, 'Sent', 'subject', 'Quarterly figures') === 1);
  assert.equal(onServer('alice@example.test', 'INBOX', 'subject', 'Quarterly figures'), 1);

  // A second send refused by the owner: the agent's repeated request answers the refusal and nothing goes out.
  const second = await call(agent, 'draft_create', { account_id: accountId, to: [{ email: 'bob@example.test' }],
    subject: 'Holiday plans', text: 'Shall we?', request_id: 'dovecot-window-draft-4' });
  const secondSend = { id: second.id, revision: second.revision, request_id: 'dovecot-window-send-2' };
  const refused = await call(agent, 'mail_send', secondSend);
  assert.equal(refused.status, 'pending_approval');
  await to(settings);
  await waitFor('the second approval', async () => {
    await run('window.dispatchEvent(new Event("focus"));');
    return (await text('.agent-approval summary')) === 'Holiday plans · Mail agent · bob@example.test';
  });
  await click('.agent-approval summary');
  await click('button.agent-reject');
  await textIs('the refusal', '.agent-notice', 'Send request rejected.');
  assert.deepEqual(await call(agent, 'mail_send', secondSend), { approval_id: refused.approval_id, status: 'rejected' });
  assert.equal((await call(agent, 'mail_send_status', { id: second.id })).status, 'not_queued');

  // A connection that sends on its own, to its one allowed recipient only.
  await click('button.agent-tab-connections');
  await click('button.agent-connect');
  await type('input[name="agent-name"]', 'Sending agent');
  await click('input[name="agent-permission-drafts"]');
  await click('input[name="agent-permission-send"]');
  const automatic = Object.values(await request(base, 'POST', `${s}/elements`,
    { using: 'css selector', value: 'input[name="agent-send-mode"]' }))[1];
  await request(base, 'POST', `${s}/element/${Object.values(automatic)[0]}/click`, {});
  await type('textarea[name="agent-recipients"]', 'bob@example.test');
  await click('button.agent-save');
  const sending = JSON.parse(await waitFor('the second configuration', () =>
    run('return document.querySelector("textarea.agent-configuration")?.value ?? null;'))).mcpServers.quillpost;
  const sender = await connect(sending, 'quillpost-window-dovecot-e2e-sender');
  const note = await call(sender, 'draft_create', { account_id: accountId, to: [{ email: 'bob@example.test' }],
    subject: 'Minutes', text: 'The minutes of today.', request_id: 'dovecot-window-draft-5' });
  const outside = await call(sender, 'draft_create', { account_id: accountId,
    to: [{ email: 'alice@example.test' }], subject: 'Not allowed', text: 'No.',
    request_id: 'dovecot-window-draft-6' });
  const notAllowed = await sender.callTool({ name: 'mail_send', arguments: { id: outside.id, revision: outside.revision,
    request_id: 'dovecot-window-send-4' } });
  assert.deepEqual([notAllowed.isError, notAllowed.structuredContent.code], [true, 'Forbidden']);
  assert.equal((await call(sender, 'mail_send', { id: note.id, revision: note.revision,
    request_id: 'dovecot-window-send-3' })).status, 'queued');
  await afterRounds('the automatic send accepted by the server', accepted(sender, note.id));
  await waitFor('the automatic send delivered', () => onServer('bob@example.test', 'INBOX', 'subject', 'Minutes') === 1,
    30000);
  assert.equal(onServer('bob@example.test', 'INBOX', 'subject', 'Holiday plans'), 0);
  assert.equal(onServer('alice@example.test', 'INBOX', 'subject', 'Not allowed'), 0);
  await to(settings);
  await closeConfiguration();

  // Disconnecting the first agent in the window cuts it off at its next request; the other keeps working.
  await waitFor('two connections listed', async () => (await run(
    'return [...document.querySelectorAll(".agent-grants .agent-grant-name")].map((e) => e.textContent).join();'))
    === 'Mail agent,Sending agent');
  await click('.agent-grants li:first-child button.agent-disconnect');
  await click('button.agent-disconnect-confirm');
  await textIs('the disconnection', '.agent-notice', 'Agent disconnected.');
  await assert.rejects(agent.listTools(), (error) => error.code === -32001
    && error.message.includes('Quillpost denied the request. Check the grant and reconnect in Settings.'));
  assert.ok((await sender.listTools()).tools.length > 0);
  console.log('passed: an IMAP account of a private Dovecot; from the window\'s connection the SDK client read a '
    + 'message, wrote a draft (on the server), flagged and moved the message (on the server), a send approved in '
    + 'the window delivered, a second refused, an automatic send delivered to its allowed recipient only, then the '
    + 'first agent disconnected');
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  for (const client of clients) await client.close().catch(() => {});
  await endSession(base, session);
  stopPeers();
  // What the program stored stays for a look after a failure.
  if (!process.exitCode) rmSync(work, { recursive: true, force: true });
}
