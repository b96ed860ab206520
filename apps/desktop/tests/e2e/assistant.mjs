// Drives the assistant through the real program: local AI is turned on in the settings window with the models from
// the test hub, the fake inference server answers the instruction with a plan (a reply to the selected message and
// an appointment), the window shows both with their previews, the user moves the appointment an hour later, takes
// the attendee off it and approves both; the appointment is then in the calendar at the time the user set, while the
// reply, which this profile has no sending account for, is left for review with nothing written. The same request
// carried out again acts no more, and a malformed plan is shown as a clear error. The rules are read only in the
// Settings window.
// Usage: node assistant.mjs <program> <output folder> <fake inference server> <models peer state file>
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { endSession, keepScreenshot, request, scriptArguments, startSession, waitFor } from './driver.mjs';

const { program, output } = scriptArguments('assistant.mjs');
const [fakeServer, peerState] = process.argv.slice(4);
if (!fakeServer || !peerState) {
  console.error('usage: assistant.mjs <program> <output folder> <fake inference server> <models peer state file>');
  process.exit(2);
}

// The models peer: its port, CA and the folder it serves under /files/.
const peer = Object.fromEntries(
  readFileSync(peerState, 'utf8')
    .split('\n')
    .filter((line) => line.includes('='))
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
);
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

// The message the user answers.
const invitation = join(work, 'lunch.eml');
writeFileSync(
  invitation,
  [
    'From: Anna <anna@example.org>',
    'To: Me <me@example.org>',
    'Subject: Lunch',
    'Date: Mon, 02 Mar 2026 09:30:00 +0000',
    'Message-ID: <lunch-e2e@example.org>',
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8',
    '',
    'Does Thursday work for lunch?',
    '',
  ].join('\r\n'),
);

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
  const { s, run, runAsync } = await startSession({
    program,
    environment: {
      QUILLPOST_DATA_DIR: dataDir,
      LANG: 'C.UTF-8',
      TZ: 'UTC',
      QUILLPOST_AUTOMATION_FILES: invitation,
      QUILLPOST_AI_RUNTIME_DIR: join(work, 'runtime'),
      QUILLPOST_AUTOMATION_AI_MANIFEST: join(work, 'models.json'),
      QUILLPOST_AUTOMATION_AI_HUB_PREFIX: prefix,
      QUILLPOST_AUTOMATION_AI_HUB_HOST: 'models.localhost',
      QUILLPOST_AUTOMATION_AI_HUB_DOMAIN: 'hub.localhost',
      QUILLPOST_AUTOMATION_AI_CA: peer.MODELS_CA_PEM,
    },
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

  // ---- The message, imported into Local Folders ----
  await waitFor('the main window', () => run("return document.querySelector('button.mail-import') !== null;"));
  const inbox = await request(base, 'POST', `${s}/element`, {
    using: 'xpath',
    value: "//button[contains(@class,'folder')][span[text()='Inbox']]",
  });
  await request(base, 'POST', `${s}/element/${Object.values(inbox)[0]}/click`, {});
  await click('button.mail-import');
  await waitFor('the imported message', async () => (await run("return document.querySelectorAll('.message-row').length;")) >= 1, 60000);
  const found = await invoke('messages.search', { query: 'lunch' });
  assert.equal(found.rows?.length, 1, JSON.stringify(found));
  const source = found.rows[0].id;

  // ---- Settings: local AI on; the assistant's rules are offered there, all off ----
  await open('view=settings');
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
  const cards = await run(
    "return [...document.querySelectorAll('.assistant-action')].map((c) => ({kind: c.dataset.kind, status: c.dataset.status, question: c.querySelector('.assistant-question')?.textContent ?? null, preview: c.querySelector('.assistant-preview')?.textContent ?? null}));",
  );
  // This profile has Local Folders only, which sends nothing: the reply is shown with its text but needs an account.
  assert.equal(cards[0].kind, 'reply_mail');
  assert.equal(cards[0].status, 'needs_choice', JSON.stringify(cards[0]));
  assert.ok(cards[0].preview.startsWith('Thursday works for me.'), cards[0].preview);
  assert.equal(cards[1].kind, 'create_event');
  assert.equal(cards[1].status, 'ready', JSON.stringify(cards[1]));
  await screenshot('assistant-plan.png');
  // Its text is rebuilt from a sending account's template, so it cannot be rewritten before one is chosen.
  assert.equal(await run("return document.querySelector('.assistant-action[data-index=\"0\"] .assistant-edit-text');"), null);

  // The user approves the reply as well, moves the lunch an hour later, takes Anna off it (Local Folders sends no
  // invitations) and carries both out.
  await click('input[name="assistant-approve-0"]');
  await setValue('input[name="assistant-start-1"]', `${day}T13:30`);
  await setValue('input[name="assistant-end-1"]', `${day}T14:30`);
  await click('.assistant-drop-attendee');
  await click('button.assistant-carry-out');
  await waitFor('the outcomes', async () => (await outcomes()).length === 2, 30000);
  const first = await outcomes();
  assert.deepEqual(
    first.map(([status]) => status),
    ['review_required', 'event_created'],
    JSON.stringify(first),
  );
  // Nothing is written for the reply without an account that can send it.
  assert.equal(first[0][1], 'Choose a sending account');
  assert.equal(first[0][2], null);
  await screenshot('assistant-outcomes.png');

  // The appointment is in the calendar at the time the user set.
  const event = await invoke('events.get', { id: first[1][3] });
  assert.equal(event.event?.title, 'Lunch with Anna', JSON.stringify(event));
  assert.equal(event.event.start, `${day}T13:30:00Z`);
  assert.equal(event.event.end, `${day}T14:30:00Z`);
  const range = () => invoke('events.range', { from: `${day}T00:00:00Z`, to: `${day}T23:59:59Z` });
  const lunches = async () => (await range()).filter((e) => JSON.stringify(e).includes('Lunch with Anna')).length;
  assert.equal(await lunches(), 1);

  // The same request again: the receipts answer, nothing is written twice.
  await click('button.assistant-carry-out');
  await waitFor('the repeated outcomes', async () => JSON.stringify(await outcomes()) === JSON.stringify(first));
  assert.equal(await lunches(), 1);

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
} finally {
  await endSession(base, session);
  for (const m of models) rmSync(join(peer.MODELS_FILES, m.filename), { force: true });
  rmSync(work, { recursive: true, force: true });
}
