// Drives the assistant through the real program against the IMAP component's private Dovecot and its
// submission/OpenSMTPD relay (started here and stopped at the end), with the password in gnome-keyring on a private
// bus. An IMAP account that can send is added through the bridge and receives, over LMTP, the message the user
// answers. Local AI is turned on in the settings window with the models from the test hub, and the fake inference
// server answers the instruction with a plan (a reply to that message and an appointment). The window shows both
// with their previews; the user rewrites the reply in their own words, moves the appointment an hour later, takes
// the attendee off it and carries both out. The reply is then a draft in the account's Drafts, locally and on the
// server, and the appointment is in the calendar at the time the user set. The same request carried out again acts
// no more, and a malformed plan is shown as a clear error. The rules are read only in the Settings window.
// Usage: node assistant.mjs <program> <output folder> <fake inference server> <models peer state file>
//        <imap peer folder> <keyring peer script>
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  endSession,
  keepScreenshot,
  profileEnvironment,
  request,
  scriptArguments,
  startSession,
  waitFor,
} from './driver.mjs';
import { deliverMessage as deliver, peerScripts, readState, runState, startMailPeers, textMessage } from './peers.mjs';

const {
  program,
  output,
  operands: [fakeServer, peerState, mailPeerDir, keyringPeer],
} = scriptArguments(
  'assistant.mjs',
  'fake inference server',
  'models peer state file',
  'imap peer folder',
  'keyring peer script',
);

// The models peer: its port, CA and the folder it serves under /files/.
const peer = readState(runState(peerState));
const prefix = `https://models.localhost:${peer.MODELS_PORT}/files/`;

// Three small model files of our own on the hub, under names no other test uses.
const tag = `e2e-${process.pid}-${Date.now()}`;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const models = [
  { id: 'std', role: 'language', size: 4096 },
  { id: 'low', role: 'language', size: 3000 },
  { id: 'emb', role: 'embedding', size: 2048, terms: true },
].map((model) => {
  const bytes = Buffer.alloc(model.size, `${model.id} ${tag} `);
  const filename = `${tag}-${model.id}.gguf`;
  writeFileSync(join(peer.MODELS_FILES, filename), bytes);
  return { ...model, filename, sha256: sha256(bytes) };
});
const manifest = {
  schema_version: 2,
  source_policy: 'test',
  selection: { standard_language_model_id: 'std', low_memory_language_model_id: 'low', slow_fallback_language_model_id: 'low' },
  models: models.map((m) => ({
    id: m.id,
    role: m.role,
    minimum_tier: 'C',
    filename: m.filename,
    url: prefix + m.filename,
    mirror_url: null,
    size_bytes: m.size,
    sha256: m.sha256,
    license: 'test',
    ...(m.terms ? { requires_terms_acceptance: true } : {}),
  })),
};

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-assistant-'));
const dataDir = join(work, 'data');
const modelsFolder = join(dataDir, 'profile-default', 'models');
writeFileSync(join(work, 'models.json'), JSON.stringify(manifest));
// The runtime folder's CPU build is the fake inference server.
mkdirSync(join(work, 'runtime', 'linux-x64-cpu'), { recursive: true });
symlinkSync(fakeServer, join(work, 'runtime', 'linux-x64-cpu', 'llama-server'));

// The mail peers, each with its state file in the work folder.
const peers = peerScripts(work);

// The message the user answers, as the mail server receives it from outside.
const user = 'alice@example.test';
const lunchMessage = textMessage({
  to: `Alice <${user}>`,
  subject: 'Lunch',
  messageId: `lunch-${tag}@example.org`,
  body: 'Does Thursday work for lunch?',
});

// The processes whose command line matches, and what /proc says of one.
function processesWhere(matches) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      const command = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').join(' ');
      if (matches(command) && !processGone(Number(entry))) found.push(Number(entry));
    } catch {}
  }
  return found;
}
function parentOf(pid) {
  return Number(/^PPid:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}
function processGone(pid) {
  try {
    return /^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return true;
  }
}

// The messages in a folder of a user's Maildir on the Dovecot peer (kept under the address's local part), as text.
function maildirMessages(dovecotDir, owner, folder) {
  const root = join(dovecotDir, 'mail', owner, 'Maildir', `.${folder}`);
  const messages = [];
  for (const sub of ['new', 'cur']) {
    let files = [];
    try {
      files = readdirSync(join(root, sub));
    } catch {
      continue;
    }
    for (const file of files) messages.push(readFileSync(join(root, sub, file), 'utf8'));
  }
  return messages;
}

// The next chat answer of the fake inference server: the given content text.
const answerWith = (content) => writeFileSync(join(modelsFolder, 'fake-control.json'), JSON.stringify({ content }));
const rawAction = (kind, fields) => ({
  kind,
  delivery: 'draft',
  recipient: '',
  account: '',
  subject: '',
  body: '',
  title: '',
  start: '',
  end: '',
  calendar: '',
  attendees: [],
  location: '',
  meeting_url: '',
  question: '',
  search_query: '',
  ...fields,
});
const day = new Date(Date.now() + 86400000).toISOString().slice(0, 10);

let session;
let base;
try {
  const { dovecot, smtp, keyring } = startMailPeers(peers, mailPeerDir, keyringPeer);
  await deliver(Number(dovecot.LMTP_PORT), user, lunchMessage);

  const { s, run, runAsync } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, {
      QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM,
      QUILLPOST_AI_RUNTIME_DIR: join(work, 'runtime'),
      QUILLPOST_AUTOMATION_AI_MANIFEST: join(work, 'models.json'),
      QUILLPOST_AUTOMATION_AI_HUB_PREFIX: prefix,
      QUILLPOST_AUTOMATION_AI_HUB_HOST: 'models.localhost',
      QUILLPOST_AUTOMATION_AI_HUB_DOMAIN: 'hub.localhost',
      QUILLPOST_AUTOMATION_AI_CA: peer.MODELS_CA_PEM,
    }),
    firstDisplay: 1450,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  const element = async (css) =>
    Object.values(await request(base, 'POST', `${s}/element`, { using: 'css selector', value: css }))[0];
  const click = async (css) => {
    await waitFor(css, () => run('const b = document.querySelector(arguments[0]); return b !== null && !b.disabled;', [css]));
    await request(base, 'POST', `${s}/element/${await element(css)}/click`, {});
  };
  const type = async (css, text) => request(base, 'POST', `${s}/element/${await element(css)}/value`, { text });
  // Sets a field's value as typing does, so that the page sees the change.
  const setValue = (css, value) =>
    run(
      `const el = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event('input', { bubbles: true }));`,
      [css, value],
    );
  const open = (query) => request(base, 'POST', `${s}/url`, { url: `quillpost-page://localhost/index.html?${query}` });
  const screenshot = async (name) => console.log(`screenshot: ${await keepScreenshot(base, s, output, name)}`);
  const invoke = (command, args) =>
    runAsync(
      `const done = arguments[2];
       window.__quillpostBridge.invoke(arguments[0], arguments[1]).then(done, (e) => done({failed: e.message}));`,
      [command, args],
    );
  const outcomes = () =>
    run(
      "return [...document.querySelectorAll('.assistant-outcomes li')].map((li) => [li.dataset.outcome, li.textContent, li.dataset.draft ?? null, li.dataset.event ?? null]);",
    );
  const card = (index) =>
    run(
      `const c = document.querySelector('.assistant-action[data-index="' + arguments[0] + '"]');
       return c && {kind: c.dataset.kind, status: c.dataset.status, preview: c.querySelector('.assistant-preview')?.textContent ?? null,
                    question: c.querySelector('.assistant-question')?.textContent ?? null,
                    editing: c.querySelector('.assistant-text') !== null, from: c.querySelector('select')?.value ?? null};`,
      [index],
    );

  // ---- An IMAP account that can send, added as the accounts window adds one; the message arrives in it ----
  await waitFor('the main window', () => run("return document.querySelector('button.mail-import') !== null;"));
  const added = await invoke('accounts.setup', {
    settings: {
      kind: 'Imap',
      email: user,
      display_name: 'Alice',
      colour: '#3366cc',
      sync_window: 'All',
      endpoints: { imap_url: `imaps://localhost:${dovecot.IMAPS_PORT}`, smtp_url: `smtps://localhost:${smtp.SMTPS_PORT}` },
    },
    credentials: { Password: { username: user, password: 'secret' } },
    attemptId: `setup-${tag}`,
    accountId: null,
    profileSelection: null,
  });
  assert.equal(added.failed, undefined, JSON.stringify(added));
  const account = added.id;
  const source = await waitFor(
    'the delivered message in the account',
    async () => {
      const found = await invoke('messages.search', { query: 'lunch' });
      const rows = (found.rows ?? []).filter((row) => row.account_id === account);
      return rows.length === 1 ? rows[0].id : null;
    },
    90000,
  );
  // The user opens it from the account's Inbox, which downloads its text (the reply quotes it).
  await waitFor('the account\'s Inbox in the folder pane', () =>
    run(
      `const folders = [...document.querySelectorAll('.account[data-account-id="' + arguments[0] + '"] .folder')];
       const inbox = folders.find((f) => /inbox/i.test(f.textContent));
       inbox?.click();
       return inbox !== undefined;`,
      [account],
    ),
  );
  await click(`.message-row[data-message-id="${source}"]`);
  await waitFor(
    'the message in the reading pane',
    () =>
      run(
        `return document.querySelector('.reader[data-message-id="' + arguments[0] + '"] .reader-subject')?.textContent === 'Lunch';`,
        [source],
      ),
    30000,
  );
  await waitFor('the message text downloaded', async () =>
    (await invoke('messages.search', { query: 'lunch' })).rows?.find((row) => row.id === source)?.body_cached,
  );

  // ---- Settings: local AI on; the assistant's rules are offered there, all off ----
  await open('view=settings');
  // The settings window shows one page at a time: the local AI page is chosen in its sidebar.
  await waitFor('the local AI page in the sidebar', () => run("return document.querySelector('button.settings-nav-local-ai') !== null;"));
  await click('button.settings-nav-local-ai');
  await waitFor('the local AI section', () => run("return document.querySelector('.ai-settings .ai-activate') !== null;"));
  await click('.ai-settings input[name="ai-accept-terms"]');
  await click('.ai-settings button.ai-activate');
  await waitFor(
    'local AI to be ready',
    async () => {
      const phase = await run("return document.querySelector('.ai-settings')?.dataset.phase ?? null;");
      const error = await run("return document.querySelector('.ai-settings .ai-error, .ai-settings .ai-failure')?.textContent ?? null;");
      assert.equal(error, null, 'local AI preparation');
      return phase === 'models_ready';
    },
    120000,
  );
  // The rules are the Settings window's alone: this window, the main one showing settings, is refused them.
  assert.equal(
    await waitFor('the rules refused here', () =>
      run("return document.querySelector('.assistant-rules [role=\"alert\"]')?.textContent ?? null;"),
    ),
    'Manage assistant automation in Quillpost Settings.',
  );
  // The real Settings window reads them: everything off.
  const mainHandle = await request(base, 'GET', `${s}/window`);
  assert.equal(await invoke('shell.open_window', { kind: 'settings' }), null);
  const settingsHandle = await waitFor('the Settings window', async () =>
    (await request(base, 'GET', `${s}/window/handles`)).find((handle) => handle !== mainHandle),
  );
  await request(base, 'POST', `${s}/window`, { handle: settingsHandle });
  await waitFor('the rules in Settings', () =>
    run("return document.querySelector('.assistant-rules input[name=\"assistant-auto_send_mail\"]') !== null;"),
  );
  assert.equal(await run("return document.querySelector('input[name=\"assistant-auto_send_mail\"]').checked;"), false);
  assert.equal(await run("return document.querySelector('input[name=\"assistant-auto_create_drafts\"]').checked;"), false);
  await screenshot('assistant-rules.png');
  await request(base, 'POST', `${s}/window`, { handle: mainHandle });

  // ---- The assistant: a plan with a reply and an appointment ----
  await open(`view=assistant&source=${source}`);
  await waitFor('the assistant', () => run("return document.querySelector('textarea[name=\"assistant-instruction\"]') !== null;"));
  answerWith(
    JSON.stringify({
      actions: [
        rawAction('reply_mail', { subject: 'Lunch', body: 'Thursday works for me.' }),
        rawAction('create_event', {
          title: 'Lunch with Anna',
          start: `${day}T12:30:00Z`,
          end: `${day}T13:30:00Z`,
          attendees: ['Anna'],
        }),
      ],
    }),
  );
  await type('textarea[name="assistant-instruction"]', 'reply to Anna that Thursday works and put lunch with Anna tomorrow at 12:30 in my calendar');
  await click('button.assistant-ask');
  await waitFor('the proposed actions', async () => {
    const failure = await run("return document.querySelector('.assistant-failure')?.textContent ?? null;");
    assert.equal(failure, null, 'planning');
    return (await run("return document.querySelectorAll('.assistant-action').length;")) === 2;
  }, 60000);
  // The reply goes out from the account the message came to, and is ready as it stands.
  const reply = await card(0);
  assert.equal(reply.kind, 'reply_mail');
  assert.equal(reply.status, 'ready', JSON.stringify(reply));
  assert.ok(reply.preview.startsWith('Thursday works for me.'), reply.preview);
  assert.ok([null, account].includes(reply.from), JSON.stringify(reply));
  assert.match(await run("return document.querySelector('.assistant-action[data-index=\"0\"] .assistant-to').textContent;"), /anna@example\.org/);
  const appointment = await card(1);
  assert.equal(appointment.kind, 'create_event');
  assert.equal(appointment.status, 'ready', JSON.stringify(appointment));
  await screenshot('assistant-plan.png');
  // The same in dark.
  await invoke('settings.set', { patch: { 'appearance.theme': 'dark' } });
  await waitFor('the dark theme', () => run("return document.documentElement.dataset.theme === 'dark';"));
  await screenshot('assistant-plan-dark.png');
  await invoke('settings.set', { patch: { 'appearance.theme': 'light' } });
  await waitFor('the light theme', () => run("return document.documentElement.dataset.theme === 'light';"));

  // The user rewrites the reply in their own words; the preview shows the saved text.
  const ownWords = 'Thursday is perfect, see you at half past one at the usual place.';
  await click('.assistant-action[data-index="0"] .assistant-edit-text');
  await waitFor('the reply editor', () => run("return document.querySelector('textarea[name=\"assistant-body-0\"]') !== null;"));
  await setValue('textarea[name="assistant-body-0"]', ownWords);
  await click('.assistant-save-text');
  const edited = await waitFor('the rewritten reply', async () => {
    const now = await card(0);
    return !now.editing && now.preview.startsWith(ownWords) ? now : null;
  });
  assert.equal(await run("return document.querySelector('.assistant-failure')?.textContent ?? null;"), null);
  assert.ok(!edited.preview.includes('Thursday works for me.'), edited.preview);
  assert.match(edited.preview, /^> Does Thursday work for lunch\?$/m);
  // Rewritten text is the user's to check before it is written.
  assert.deepEqual([edited.status, edited.question], ['needs_review', 'Review the revised message before creating it']);

  // The user approves the reply as it now reads (whatever the box showed before the rewrite)...
  const approveBox = 'input[name="assistant-approve-0"]';
  if (!(await run('return document.querySelector(arguments[0]).checked;', [approveBox]))) await click(approveBox);
  assert.equal(await run('return document.querySelector(arguments[0]).checked;', [approveBox]), true);

  // ...moves the lunch an hour later, keeps it to themselves (no invitation goes out) and carries both out.
  // The date fields take "YYYY-MM-DD" and the time fields the 24-hour clock in every regional format.
  await setValue('input[name="assistant-start-1-date"]', day);
  await setValue('input[name="assistant-start-1-time"]', '13:30');
  await setValue('input[name="assistant-end-1-date"]', day);
  await setValue('input[name="assistant-end-1-time"]', '14:30');
  await click('.assistant-drop-attendee');
  await click('button.assistant-carry-out');
  await waitFor('the outcomes', async () => (await outcomes()).length === 2, 30000);
  const first = await outcomes();
  assert.deepEqual(
    first.map(([status]) => status),
    ['draft_created', 'event_created'],
    JSON.stringify(first),
  );
  assert.equal(first[0][1], 'Draft saved locally');
  assert.notEqual(first[0][2], null);
  await screenshot('assistant-outcomes.png');

  // The reply, in the user's words, is in the account's Drafts.
  const folders = [];
  const walk = (nodes) => nodes.forEach((node) => (folders.push(node.folder), walk(node.children)));
  walk(await invoke('folders.tree', {}));
  const drafts = folders.find((folder) => folder.account_id === account && folder.role === 'drafts');
  assert.ok(drafts, JSON.stringify(folders));
  const draftRows = async () => (await invoke('messages.page', { query: { folder_id: drafts.id, limit: 50 }, cursor: null })).rows;
  const stored = await waitFor('the draft in Drafts', async () => {
    const rows = await draftRows();
    return rows.length === 1 ? rows : null;
  });
  assert.equal(stored[0].subject, 'Re: Lunch', JSON.stringify(stored));
  assert.deepEqual(stored[0].to.map((address) => address.email), ['anna@example.org']);
  const opened = await invoke('messages.get', { id: stored[0].id });
  assert.ok(opened.body_text?.startsWith(ownWords), JSON.stringify(opened));
  assert.ok(!opened.body_text.includes('Thursday works for me.'), opened.body_text);
  // And on the server, in the account's Drafts mailbox.
  const onServer = () => maildirMessages(dovecot.DIR, 'alice', 'Drafts').filter((text) => /^Subject: Re: Lunch\r?$/m.test(text));
  const uploaded = await waitFor('the draft on the server', () => (onServer().length > 0 ? onServer() : null), 90000);
  assert.equal(uploaded.length, 1);
  assert.ok(uploaded[0].includes(ownWords), uploaded[0]);
  assert.match(uploaded[0], /^In-Reply-To: <lunch-[^>]+@example\.org>\r?$/m);

  // The appointment is in the calendar at the time the user set.
  const event = await invoke('events.get', { id: first[1][3] });
  assert.equal(event.event?.title, 'Lunch with Anna', JSON.stringify(event));
  assert.equal(event.event.start, `${day}T13:30:00Z`);
  assert.equal(event.event.end, `${day}T14:30:00Z`);
  const range = () => invoke('events.range', { from: `${day}T00:00:00Z`, to: `${day}T23:59:59Z` });
  const lunches = async () => (await range()).filter((e) => JSON.stringify(e).includes('Lunch with Anna')).length;
  assert.equal(await lunches(), 1);

  // The same request again: the receipts answer, nothing is written twice. The page's answer is caught as it
  // arrives, since the list on screen already shows the same outcomes.
  await run(
    `window.__executeAnswers = [];
     const bridge = window.__quillpostBridge;
     const invoke = bridge.invoke.bind(bridge);
     bridge.invoke = (command, args) => {
       const answer = invoke(command, args);
       if (command === 'ai.assistant_execute') answer.then((value) => window.__executeAnswers.push(value), (e) => window.__executeAnswers.push({failed: e.message}));
       return answer;
     };`,
  );
  await click('button.assistant-carry-out');
  const [replayed] = await waitFor('the repeated request answered', async () => {
    const answers = await run('return window.__executeAnswers;');
    return answers.length > 0 ? answers : null;
  });
  assert.deepEqual(
    replayed.outcomes?.map((o) => [o.status, o.draft_id ?? null, o.event_id ?? null]),
    first.map(([status, , draft, created]) => [status, draft, created]),
    JSON.stringify(replayed),
  );
  await waitFor('the repeated outcomes shown', async () => JSON.stringify(await outcomes()) === JSON.stringify(first));
  assert.equal(await lunches(), 1);
  assert.equal((await draftRows()).length, 1);
  assert.equal(onServer().length, 1);

  // ---- A malformed plan is a clear error ----
  answerWith('Sure! I will reply to Anna.');
  await setValue('textarea[name="assistant-instruction"]', 'reply to Anna that Friday works');
  await click('button.assistant-ask');
  assert.equal(
    await waitFor('the refusal', () => run("return document.querySelector('.assistant-failure')?.textContent ?? null;"), 60000),
    'The local AI runtime returned an invalid plan',
  );
  assert.equal(await run("return document.querySelectorAll('.assistant-action').length;"), 0);
  await screenshot('assistant-malformed.png');

  // ---- The program killed outright takes its inference server with it ----
  const server = processesWhere((command) => command.includes(modelsFolder));
  assert.equal(server.length, 1, 'one inference server runs');
  process.kill(parentOf(server[0]), 'SIGKILL');
  await waitFor('the inference server to end with the program', () => (processGone(server[0]) ? true : null), 10000);
} finally {
  // The program was killed outright above, unless the script failed before.
  await endSession(base, session, { killed: true });
  // No process of this run outlives it (the program's children name the work folder in their arguments).
  const leftovers = processesWhere((command) => command.includes(work));
  for (const pid of leftovers) process.kill(pid, 'SIGKILL');
  if (leftovers.length > 0 && !process.exitCode) {
    console.error(`processes outlived the program: ${leftovers.join(', ')}`);
    process.exitCode = 1;
  }
  peers.stopAll();
  for (const m of models) rmSync(join(peer.MODELS_FILES, m.filename), { force: true });
  rmSync(work, { recursive: true, force: true });
}
