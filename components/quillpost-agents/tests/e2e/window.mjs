// The real program end to end: the owner connects an agent from the settings window (under Xvfb, driven by
// WebKitWebDriver, its token kept by gnome-keyring on a private bus), the official agent-protocol SDK client starts
// the stdio bridge exactly as the copied client configuration says, lists and calls tools under the grant, the call
// shows in the window's activity, a send waiting for approval is refused there, and disconnecting the agent in the
// window cuts the client off. The agent reads messages imported into Local Folders (accounts, folders, search,
// read), and a second connection allowed the calendar lists, reads and writes Local Folders' events.
// Usage: node window.mjs <quillpost> <keyring-peer.sh> <work folder>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { endSession, request, startSession, waitFor, windowSteps } from '../../../../apps/desktop/tests/e2e/driver.mjs';
import { runState } from '../../../../apps/desktop/tests/e2e/peers.mjs';

const [program, keyringPeer, folder] = process.argv.slice(2);
if (!program || !keyringPeer || !folder) {
  console.error('usage: window.mjs <quillpost> <keyring-peer.sh> <work folder>');
  process.exit(2);
}
// The run's own work folder, which holds the keyring peer's state.
const work = runState(folder);
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const dataDir = join(work, 'data');
const keyringState = join(work, 'keyring.state');
execFileSync(keyringPeer, ['start', keyringState], { stdio: 'inherit' });
const keyring = Object.fromEntries(readFileSync(keyringState, 'utf8').trim().split('\n').map((line) => {
  const at = line.indexOf('=');
  return [line.slice(0, at), line.slice(at + 1)];
}));

// A message file of our own for the agent to find and read, with a part it may attach to its own draft.
const messagePath = join(work, 'budget.eml');
writeFileSync(messagePath, [
  'From: Ann Lee <ann@example.org>',
  'To: Me <me@example.org>',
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
].join('\r\n'));

let base;
let session;
let client;
let calendarClient;
let passed = false;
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
      QUILLPOST_AUTOMATION_FILES: messagePath,
    },
    firstDisplay: 190,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  // A click waits until its element is drawn, stays put and can take it.
  const { find: element, click } = windowSteps({ base, s, run });
  const type = async (css, text) => request(base, 'POST', `${s}/element/${await element(css)}/value`, { text });
  const text = (css) => run('return document.querySelector(arguments[0])?.textContent ?? null;', [css]);
  // The page shows an action's notice before its refreshed lists arrive: wait for the text itself.
  const textBecomes = (what, css, expected) => waitFor(what, () => text(css).then((seen) => (seen === expected ? seen : null)));

  // The settings window, opened the way the main window's button opens it.
  await waitFor('the main window', () => run('return document.querySelector("button.open-settings") !== null;'));
  // A message imported into the Local Folders inbox, for the agent to read.
  await waitFor('the inbox', () => run(`return [...document.querySelectorAll('.account .folder-name')]
    .some((e) => e.textContent === 'Inbox');`));
  await run(`[...document.querySelectorAll('.folder[role="treeitem"]')]
    .find((b) => b.querySelector('.folder-name')?.textContent === 'Inbox').click();`);
  await click('button.mail-import');
  await waitFor('the imported message', () => run(`return [...document.querySelectorAll('.message-row .row-subject-text')]
    .some((e) => e.textContent === 'Budget review') || null;`), 60000);
  const main = await request(base, 'GET', `${s}/window`);
  await click('button.open-settings');
  const settings = await waitFor('the settings window', async () =>
    (await request(base, 'GET', `${s}/window/handles`)).find((handle) => handle !== main));
  await request(base, 'POST', `${s}/window`, { handle: settings });
  // The settings window shows one page at a time: the agents' page is chosen in its sidebar.
  await waitFor('the agents page in the sidebar', () => run("return document.querySelector('button.settings-nav-agents') !== null;"));
  await click('button.settings-nav-agents');
  assert.equal(await waitFor('agent access running', () => text('.agent-running')), 'Available while Quillpost is running');

  // The main window may not manage agents; the settings window may.
  await request(base, 'POST', `${s}/window`, { handle: main });
  const fromMain = await request(base, 'POST', `${s}/execute/async`, {
    script: "const done = arguments[0]; window.__quillpostBridge.invoke('agents_status').then(() => done('answered'), (e) => done(e.message));",
    args: [],
  });
  assert.equal(fromMain, 'Manage agent access in Quillpost Settings.');
  await request(base, 'POST', `${s}/window`, { handle: settings });

  // A new connection with drafts, created through the form. The form's groups stand apart, and the preset that
  // matches a new connection shows pressed, not unavailable.
  await click('button.agent-connect');
  const form = await run(`const groups = [...document.querySelectorAll('.agent-editor fieldset')]
      .map((group) => group.getBoundingClientRect());
    const preset = document.querySelector('button.agent-read-only');
    return {gaps: groups.slice(1).map((group, at) => group.top - groups[at].bottom),
      pressed: preset.getAttribute('aria-pressed'), disabled: preset.disabled, opacity: getComputedStyle(preset).opacity};`);
  assert.ok(form.gaps.length >= 2 && form.gaps.every((gap) => gap >= 6), `the editor's groups: ${JSON.stringify(form)}`);
  assert.deepEqual([form.pressed, form.disabled, form.opacity], ['true', false, '1']);
  await type('input[name="agent-name"]', 'SDK agent');
  for (const permission of ['drafts', 'organize', 'attachments', 'send']) {
    await click(`input[name="agent-permission-${permission}"]`);
  }
  await click('button.agent-save');
  const configuration = JSON.parse(await waitFor('the client configuration', () =>
    run('return document.querySelector("textarea.agent-configuration")?.value ?? null;')));
  const entry = configuration.mcpServers.quillpost;
  assert.equal(entry.command, realpathSync(program));
  assert.deepEqual(entry.args.slice(0, 2), ['--agent-stdio', '--discovery']);
  assert.match(entry.env.QUILLPOST_AGENT_TOKEN, /^[0-9a-f]{64}$/);
  // The list of grants is read again once the save is answered: it may show the new grant a moment after the
  // configuration.
  await textBecomes('the new grant in the list', '.agent-grants .agent-grant-name', 'SDK agent');

  // The agent's own client, started from the configuration alone.
  const transport = new StdioClientTransport({ command: entry.command, args: entry.args, env: entry.env, stderr: 'pipe' });
  client = new Client({ name: 'quillpost-window-e2e', version: '1.0.0' });
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: 'quillpost', version: '0.1.0' });
  const { tools } = await client.listTools();
  const names = tools.map((tool) => tool.name);
  assert.ok(names.includes('mail_accounts') && names.includes('draft_create'), names.join(','));
  assert.ok(names.includes('mail_send') && names.includes('mail_archive') && !names.includes('events_list'),
    names.join(','));
  const structured = (result) => {
    assert.equal(result.isError, false, JSON.stringify(result.structuredContent));
    return result.structuredContent;
  };
  const { accounts } = structured(await client.callTool({ name: 'mail_accounts', arguments: {} }));
  assert.ok(accounts.length >= 1, JSON.stringify(accounts));
  for (const account of accounts) assert.ok(!JSON.stringify(account).match(/password|token|secret/i), JSON.stringify(account));
  // The account whose inbox holds the imported message: Local Folders.
  let inbox;
  for (const account of accounts) {
    const listed = structured(await client.callTool({ name: 'mail_folders', arguments: { account_id: account.id } }));
    const folders = listed.folders ?? listed.data;
    const found = folders.find((folder) => folder.role === 'inbox' || folder.name === 'Inbox');
    if (found) inbox = { account, folder: found, folders };
  }
  assert.ok(inbox, JSON.stringify(accounts));
  for (const name of ['Inbox', 'Drafts', 'Sent', 'Trash']) {
    assert.ok(inbox.folders.some((folder) => folder.name === name), JSON.stringify(inbox.folders));
  }
  const searched = structured(await client.callTool({ name: 'mail_search',
    arguments: { account_id: inbox.account.id, query: 'zucchini' } }));
  assert.equal(searched.rows.length, 1, JSON.stringify(searched));
  assert.equal(searched.rows[0].subject, 'Budget review', JSON.stringify(searched.rows[0]));
  // Search terms are literal: a query in the index's own syntax finds nothing rather than everything.
  const hostile = structured(await client.callTool({ name: 'mail_search',
    arguments: { account_id: inbox.account.id, query: 'zucchini OR *' } }));
  assert.equal(hostile.rows.length, 0, JSON.stringify(hostile));
  const read = structured(await client.callTool({ name: 'mail_read', arguments: { id: String(searched.rows[0].id) } }));
  assert.match(read.text, /The zucchini budget is ready for review\./);
  assert.equal(read.content_is_untrusted, true);
  assert.equal(read.remote_images_loaded, false);
  assert.equal(read.headers.subject, 'Budget review', JSON.stringify(read.headers));
  const notFound = await client.callTool({ name: 'mail_read', arguments: { id: '999999' } });
  assert.equal(notFound.isError, true);
  const missing = await client.callTool({ name: 'draft_create', arguments: { account_id: '1' } });
  assert.equal(missing.isError, true);
  assert.equal(missing.structuredContent.message, 'request_id: Required string field is missing');
  const forbidden = await client.callTool({ name: 'events_list', arguments: {} });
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

  // A draft in Local Folders, created once although the client sent the same request twice, then edited at the
  // revision it read; an edit at the old revision is refused.
  const budget = searched.rows[0];
  const createArguments = { account_id: inbox.account.id, to: [{ name: 'Ann Lee', email: 'ann@example.org' }],
    subject: 'Quarterly figures', text: 'The figures are attached.', request_id: 'window-draft-0001' };
  const mailDraft = structured(await client.callTool({ name: 'draft_create', arguments: createArguments }));
  assert.deepEqual(structured(await client.callTool({ name: 'draft_create', arguments: createArguments })), mailDraft);
  const drafts = inbox.folders.find((folder) => folder.name === 'Drafts');
  const inDrafts = structured(await client.callTool({ name: 'mail_search',
    arguments: { account_id: inbox.account.id, folder_id: drafts.id, query: 'Quarterly' } }));
  assert.equal(inDrafts.rows.length, 1, JSON.stringify(inDrafts));
  const draftEdited = structured(await client.callTool({ name: 'draft_update', arguments: { id: mailDraft.id,
    revision: mailDraft.revision, text: 'The figures are attached. Regards', request_id: 'window-draft-0002' } }));
  assert.ok(draftEdited.revision > mailDraft.revision, JSON.stringify(draftEdited));
  const staleDraftEdit = await client.callTool({ name: 'draft_update', arguments: { id: mailDraft.id, revision: mailDraft.revision,
    subject: 'Old figures', request_id: 'window-draft-0003' } });
  assert.equal(staleDraftEdit.isError, true);
  assert.deepEqual([staleDraftEdit.structuredContent.code, staleDraftEdit.structuredContent.message],
    ['Conflict', 'Draft revision changed']);
  // The spreadsheet of the message it read, attached by reference to that message.
  const budgetPart = read.attachments.find((part) => part.filename === 'budget.csv');
  assert.ok(budgetPart, JSON.stringify(read.attachments));
  const withPart = structured(await client.callTool({ name: 'draft_update', arguments: { id: mailDraft.id,
    revision: draftEdited.revision, request_id: 'window-draft-0004', attachments: [{ source_id: String(budget.id),
      fingerprint: read.headers.blob_ref, part_id: budgetPart.part_id, filename: budgetPart.filename,
      mime_type: budgetPart.mime_type, size: budgetPart.size, content_id: null }] } }));
  assert.deepEqual(withPart.attachments.map((part) => part.filename), ['budget.csv']);
  const note = structured(await client.callTool({ name: 'draft_attach', arguments: { id: mailDraft.id,
    revision: withPart.revision, filename: 'notes.txt', data_base64: Buffer.from('Checked twice.\n').toString('base64'),
    request_id: 'window-draft-0005' } }));
  assert.deepEqual(note.attachments.map((part) => part.filename), ['budget.csv', 'notes.txt']);

  // The message flagged and archived: Local Folders moves it at once, without a job.
  structured(await client.callTool({ name: 'mail_set_flags', arguments: { id: String(budget.id), flagged: true,
    request_id: 'window-flag-0001' } }));
  const archived = structured(await client.callTool({ name: 'mail_archive', arguments: { id: String(budget.id),
    request_id: 'window-move-0001' } }));
  assert.deepEqual(archived, { id: String(budget.id), job_id: null, status: 'queued' });
  const moved = structured(await client.callTool({ name: 'mail_read', arguments: { id: String(budget.id) } }));
  assert.equal(moved.headers.flags.flagged, true, JSON.stringify(moved.headers.flags));
  assert.equal(String(moved.headers.folder_id),
    String(inbox.folders.find((folder) => folder.name === 'Archive').id));

  // The send waits for the owner, who refuses it in the window; the agent's repeated request answers the refusal.
  const sendArguments = { id: mailDraft.id, revision: note.revision, request_id: 'window-send-0001' };
  const pending = structured(await client.callTool({ name: 'mail_send', arguments: sendArguments }));
  assert.equal(pending.status, 'pending_approval', JSON.stringify(pending));
  assert.deepEqual(structured(await client.callTool({ name: 'mail_send', arguments: sendArguments })), pending);
  const journal = join(dataDir, 'profile-default', 'agent-access', 'agent-access.sqlite');
  const sql = (statement) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', journal, statement], { encoding: 'utf8' }).trim();

  // An agent of read and organise permissions makes 5,000 reads and 5,000 failing writes (written as one batch
  // beside another agent's 48 sends, then a read and a failing write through the bridge, which prune its shares):
  // the owner's entries and the other agent's sends are all still listed in the window, which pages and filters.
  const sdkGrant = sql("SELECT id FROM grants WHERE json_extract(body,'$.name')='SDK agent'");
  const batch = (grant, name, kind, tool, status, count) => sql(`WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 `
    + `FROM n WHERE i<${count}) INSERT INTO audit(grant_id,body,lasting,kind) SELECT '${grant}',json_object('agent_name',`
    + `'${name}','grant_id','${grant}','request_id',NULL,'status','${status}','target_ids',json_array(),'time',`
    + `'2026-03-01T09:00:00+00:00','tool','${tool}'),1,'${kind}' FROM n`);
  batch('other-agent', 'Other agent', 'send', 'mail_send', 'ok', 48);
  batch(sdkGrant, 'SDK agent', 'read', 'mail_read', 'ok', 5000);
  batch(sdkGrant, 'SDK agent', 'write', 'mail_set_flags', 'error', 5000);
  structured(await client.callTool({ name: 'mail_read', arguments: { id: String(budget.id) } }));
  const failing = await client.callTool({ name: 'mail_set_flags', arguments: { id: '999999', seen: true,
    request_id: 'window-flags-9999' } });
  assert.equal(failing.isError, true);
  // Each entry takes a few batches off a share that another program let grow, so that no entry waits on the whole
  // share: the two shares shrank with their entries and keep at least their count.
  for (const kind of ['read', 'write']) {
    const left = Number(sql(`SELECT count(*) FROM audit WHERE grant_id='${sdkGrant}' AND kind='${kind}'`));
    assert.ok(left >= 1000 && left < 5000, `the ${kind} share holds ${left}`);
  }
  const choose = (name, value) => run(`const select = document.querySelector('select[name="${name}"]');`
    + 'Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, arguments[0]);'
    + 'select.dispatchEvent(new Event("change", { bubbles: true }));', [value]);
  const rows = () => run('return [...document.querySelectorAll(".agent-activity li")].map((li) => li.textContent);');
  await click('button.agent-tab-activity');
  await choose('agent-activity-kind', 'owner');
  const owner = await waitFor('the owner\'s entries', async () => {
    const items = await rows();
    return items.length > 0 && items.every((item) => item.includes(' · grant.')) ? items : null;
  });
  assert.equal(owner.length, Number(sql("SELECT count(*) FROM audit WHERE kind='owner'")), owner.join('\n'));
  assert.ok(owner.some((item) => item.startsWith('SDK agent · grant.create · ok')), owner.join('\n'));
  await choose('agent-activity-kind', 'send');
  const sends = await waitFor('the other agent\'s sends', async () => {
    const items = await rows();
    return items.filter((item) => item.startsWith('Other agent · mail_send')).length === 48 ? items : null;
  });
  assert.ok(sends.some((item) => item.startsWith('SDK agent · mail_send · ok')), sends.join('\n'));
  await choose('agent-activity-kind', '');
  await waitFor('the first page', async () => ((await rows()).length === 200 ? true : null));
  await click('button.agent-activity-older');
  await waitFor('the second page', async () => ((await rows()).length === 400 ? true : null));
  await run('window.dispatchEvent(new Event("focus"));');
  assert.equal(await waitFor('the pending approval', () => text('button.agent-tab-approvals[role=tab]')
    .then((label) => (label === 'Send approvals 1' ? label : null))), 'Send approvals 1');
  await click('button.agent-tab-approvals');
  assert.equal(await text('.agent-approval summary'), 'Quarterly figures · SDK agent · Ann Lee <ann@example.org>');
  await click('.agent-approval summary');
  await click('button.agent-reject');
  assert.equal(await waitFor('the refusal', () => text('.agent-notice')), 'Send request rejected.');
  assert.equal(await textBecomes('no approval left', '.agent-settings [role=tabpanel] p', 'Nothing waiting for approval'),
    'Nothing waiting for approval');
  const approvalId = pending.approval_id.replaceAll("'", "''");
  assert.equal(JSON.parse(sql(`SELECT body FROM approvals WHERE id='${approvalId}'`)).status, 'rejected');
  assert.equal(sql(`SELECT json_extract(body,'$.text') IS NULL FROM approvals WHERE id='${approvalId}'`), '1');
  assert.deepEqual(structured(await client.callTool({ name: 'mail_send', arguments: sendArguments })),
    { approval_id: pending.approval_id, status: 'rejected' });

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
  assert.equal(await textBecomes('the empty list', '.agent-settings [role=tabpanel] p', 'No agents are connected.'),
    'No agents are connected.');
  // The disconnected agent stays listed until the owner removes it, which deletes what the journal kept of it.
  assert.equal(await waitFor('the disconnected agent', () => text('.agent-revoked .agent-grant-name')), 'SDK agent');
  // Its heading stands clear of its list.
  const clearance = await run(`const heading = document.querySelector('.agent-disconnected h3').getBoundingClientRect();
    return document.querySelector('.agent-revoked').getBoundingClientRect().top - heading.bottom;`);
  assert.ok(clearance >= 6, `the disconnected agents' heading sits ${clearance} px above its list`);
  await click('.agent-revoked button.agent-remove');
  await waitFor('the removal', () => run('return document.querySelector(".agent-revoked") === null || null;'));
  assert.equal(sql('SELECT count(*) FROM grants'), '0');
  assert.equal(sql(`SELECT count(*) FROM approvals WHERE id='${approvalId}'`), '0');

  // A second connection allowed the calendar: it lists Local Folders' calendars, writes an event there and reads it back.
  await click('button.agent-connect');
  await type('input[name="agent-name"]', 'Calendar agent');
  await click('input[name="agent-permission-calendar"]');
  await click('button.agent-save');
  const calendarConfiguration = JSON.parse(await waitFor('the calendar client configuration', () =>
    run('return document.querySelector("textarea.agent-configuration")?.value ?? null;')));
  const calendarEntry = calendarConfiguration.mcpServers.quillpost;
  assert.notEqual(calendarEntry.env.QUILLPOST_AGENT_TOKEN, entry.env.QUILLPOST_AGENT_TOKEN);
  calendarClient = new Client({ name: 'quillpost-window-e2e-calendar', version: '1.0.0' });
  await calendarClient.connect(new StdioClientTransport({ command: calendarEntry.command, args: calendarEntry.args,
    env: calendarEntry.env, stderr: 'pipe' }));
  const calendarNames = (await calendarClient.listTools()).tools.map((tool) => tool.name);
  assert.ok(calendarNames.includes('events_upsert') && !calendarNames.includes('draft_create'), calendarNames.join(','));
  const listedCalendars = structured(await calendarClient.callTool({ name: 'calendars_list', arguments: {} }));
  const calendars = listedCalendars.data ?? listedCalendars.calendars;
  assert.ok(calendars.length >= 1, JSON.stringify(listedCalendars));
  const calendarId = calendars[0].calendar.id;
  const range = { calendar_id: calendarId, from: '2026-03-01T00:00:00Z', to: '2026-03-31T00:00:00Z' };
  assert.equal(structured(await calendarClient.callTool({ name: 'events_list', arguments: range })).events.length, 0);
  const draft = { calendar_id: calendarId, title: 'Standup', description: '', location: '',
    start: '2026-03-02T09:00:00Z', end: '2026-03-02T09:15:00Z', all_day: false, attendees: [], reminders: [],
    status: 'Confirmed', transparency: 'Busy', attachments: [],
    recurrence: { rrule: 'FREQ=WEEKLY;COUNT=6', rdates: [], exdates: [] } };
  const created = structured(await calendarClient.callTool({ name: 'events_upsert',
    arguments: { draft, request_id: 'window-event-0001' } }));
  assert.equal(created.event.title, 'Standup');
  const month = structured(await calendarClient.callTool({ name: 'events_list', arguments: range }));
  // The weekly event falls on Mondays 2, 9, 16, 23 and 30 March.
  assert.equal(month.events.length, 5, JSON.stringify(month));
  assert.ok(month.events.every((item) => item.event.title === 'Standup'), JSON.stringify(month));
  const got = structured(await calendarClient.callTool({ name: 'events_get', arguments: { id: created.event.id } }));
  const edited = structured(await calendarClient.callTool({ name: 'events_upsert', arguments: {
    draft: { ...draft, title: 'Planning', id: created.event.id, expected_revision: got.revision },
    request_id: 'window-event-0002' } }));
  assert.equal(edited.event.title, 'Planning');
  const stale = await calendarClient.callTool({ name: 'events_upsert', arguments: {
    draft: { ...draft, id: created.event.id, expected_revision: got.revision }, request_id: 'window-event-0003' } });
  assert.equal(stale.structuredContent.code, 'Conflict', JSON.stringify(stale.structuredContent));
  const after = structured(await calendarClient.callTool({ name: 'events_list', arguments: range }));
  assert.ok(after.events.length === 5 && after.events.every((item) => item.event.title === 'Planning'),
    JSON.stringify(after));
  // This connection may not write mail.
  const noDrafts = await calendarClient.callTool({ name: 'draft_create', arguments: { account_id: '1' } });
  assert.equal(noDrafts.structuredContent.code, 'Forbidden');
  console.log('passed: connect from the window, SDK client reads imported mail, activity shown, a draft written with a '
    + 'part of that mail, the mail flagged and archived, its send refused, key read back, disconnect; a calendar '
    + 'connection writes and reads Local Folders events');
  passed = true;
} finally {
  await client?.close().catch(() => {});
  await calendarClient?.close().catch(() => {});
  await endSession(base, session);
  execFileSync(keyringPeer, ['stop', keyringState], { stdio: 'inherit' });
  // The run's folder goes once the test passed; what the program stored stays for a look after a failure.
  if (passed) rmSync(work, { recursive: true, force: true });
}
