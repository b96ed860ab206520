// Drives the reading pane through the real program against the IMAP component's private Dovecot and its
// submission/OpenSMTPD relay (started here and stopped at the end), with the password in gnome-keyring on a private
// bus. An IMAP account added through the bridge keeps message bodies on the server until they are opened: a message
// delivered over LMTP arrives as headers only, and opening it in the main window downloads its text and shows it.
// A message sent to a recipient the relay refuses at RCPT stops in the Outbox at once with the relay's own words;
// the Outbox's buttons then retry it (refused again), reopen it as a draft in the composer, or discard another. The
// composer's Discard removes an IMAP draft, and a draft kept in Local Folders is sent from the IMAP account (it
// arrives in the Inbox) or discarded.
// Usage: node outbox.mjs <program> <output folder> <imap peer folder> <keyring peer script>
import { mkdtempSync, rmSync } from 'node:fs';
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
  windowSteps,
} from './driver.mjs';
import { deliverMessage as deliver, peerScripts, readState, startMailPeers, textMessage } from './peers.mjs';

const {
  program,
  output,
  operands: [mailPeerDir, keyringPeer],
} = scriptArguments('outbox.mjs', 'imap peer folder', 'keyring peer script');

const tag = `e2e-${process.pid}-${Date.now()}`;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-outbox-'));

// The mail peers, each with its state file in the work folder.
const peers = peerScripts(work);

const user = 'alice@example.test';
const bodyText = `The minutes of the ${tag} meeting are below.`;
const minutes = textMessage({
  to: `Alice <${user}>`,
  subject: 'Minutes',
  messageId: `minutes-${tag}@example.org`,
  body: bodyText,
});

let session;
let base;
try {
  const { dovecot, smtp, keyring } = startMailPeers(peers, mailPeerDir, keyringPeer);
  await deliver(Number(dovecot.LMTP_PORT), user, minutes);

  const { s, run, runAsync } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, { QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM }),
    firstDisplay: 1470,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  const { click, exists, textOf } = windowSteps({ base, s, run, runAsync });
  const screenshot = async (name) => console.log(`screenshot: ${await keepScreenshot(base, s, output, name)}`);
  const invoke = (command, args) =>
    runAsync(
      `const done = arguments[2];
       window.__quillpostBridge.invoke(arguments[0], arguments[1]).then(done, (e) => done({failed: e.message, code: e.code}));`,
      [command, args],
    );
  const folderOf = async (account, role) => {
    const folders = [];
    const walk = (nodes) => nodes.forEach((node) => (folders.push(node.folder), walk(node.children)));
    walk(await invoke('folders.tree', {}));
    return folders.find((folder) => folder.account_id === account && folder.role === role) ?? null;
  };
  const rowsIn = async (folder) =>
    (await invoke('messages.page', { query: { folder_id: folder.id, limit: 50 }, cursor: null })).rows;
  const openFolder = (id) => click(`.folder[data-folder-id="${id}"]`);
  // The page's own calls of these commands, with their answers, as they arrive.
  const answersTo = async (command) => {
    const answers = await run('return window.__answers[arguments[0]] ?? [];', [command]);
    return answers.length > 0 ? answers : null;
  };

  // ---- An IMAP account that can send, added as the accounts window adds one ----
  await waitFor('the main window', () => run("return document.querySelector('button.mail-import') !== null;"));
  await run(
    `window.__answers = {};
     const bridge = window.__quillpostBridge;
     const invoke = bridge.invoke.bind(bridge);
     bridge.invoke = (command, args) => {
       const answer = invoke(command, args);
       if (['messages.download', 'outbox.retry', 'shell.open_window'].includes(command)) {
         const keep = (entry) => (window.__answers[command] ??= []).push({args, ...entry});
         answer.then((value) => keep({value}), (e) => keep({failed: e.message}));
       }
       return answer;
     };`,
  );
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

  // ---- A message whose body stays on the server until it is opened ----
  // A new desktop account downloads bodies on opening: the synchronisation brings the headers alone.
  const policy = await invoke('mail.download_policy', { account });
  assert.equal(policy.download_on_open, true, JSON.stringify(policy));
  const inbox = await waitFor('the Inbox', () => folderOf(account, 'inbox'), 60000);
  const delivered = await waitFor(
    'the delivered message in the Inbox',
    async () => (await rowsIn(inbox)).find((row) => row.subject === 'Minutes') ?? null,
    90000,
  );
  assert.equal(delivered.body_cached, false, JSON.stringify(delivered));
  // The store answers it as not downloaded rather than with an empty text.
  const before = await invoke('messages.get', { id: delivered.id });
  assert.equal(before.code, 'BodyNotCached', JSON.stringify(before));

  await openFolder(inbox.id);
  await click(`.message-row[data-message-id="${delivered.id}"]`);
  await waitFor(
    'the downloaded text in the reading pane',
    () =>
      run(
        `const reader = document.querySelector('.reader[data-message-id="' + arguments[0] + '"]');
         if (reader?.querySelector('.reader-subject')?.textContent !== 'Minutes') return false;
         const frame = reader.querySelector('iframe');
         const inFrame = frame?.contentDocument?.body?.textContent ?? '';
         return (reader.textContent + inFrame).includes(arguments[1]);`,
        [delivered.id, bodyText],
      ),
    60000,
  );
  assert.equal(await run("return document.querySelector('.reader-download') === null;"), true);
  // The page fetched it as the message opened, once.
  assert.deepEqual(await answersTo('messages.download'), [{ args: { id: delivered.id }, value: null }]);
  const after = (await rowsIn(inbox)).find((row) => row.id === delivered.id);
  assert.equal(after.body_cached, true, JSON.stringify(after));
  await screenshot('outbox-downloaded.png');

  // ---- A send the relay refuses at RCPT TO stops in the Outbox ----
  // The account's states from here on, as the window hears them.
  await run(
    `window.__states = [];
     window.__quillpostBridge.listen('sync:status', (status) => window.__states.push(status));`,
  );
  const refused = 'nobody@example.test';
  const subject = `Refused ${tag}`;
  const draft = await invoke('compose.new', { kind: 'New', sourceId: null, accountId: account });
  assert.equal(draft.failed, undefined, JSON.stringify(draft));
  const saved = await invoke('compose.save', {
    draft: { ...draft, to: [{ name: null, email: refused }], subject, text: 'Nobody reads this.', html: null },
  });
  assert.equal(saved.failed, undefined, JSON.stringify(saved));
  const id = saved.id;
  const sent = await invoke('compose.send', { draftId: id, options: {} });
  assert.equal(sent?.failed, undefined, JSON.stringify(sent));

  const outbox = await folderOf(account, 'outbox');
  assert.ok(outbox, 'the account has an Outbox');
  // The relay's 5xx to RCPT TO proves nothing was handed over, and the same recipient would be refused again: the
  // send is set aside after its first attempt with the relay's reply (code, enhanced code, text) as its reason,
  // never the warning that asks the user to check Sent.
  const refusal = /^5\d\d 5\.\d{1,3}\.\d{1,3} /;
  const setAside = () =>
    waitFor(
      'the send stopped',
      async () => {
        const item = await invoke('outbox.get', { id });
        assert.equal(item?.failed, undefined, JSON.stringify(item));
        return item && item.state === 'Failed' ? item : null;
      },
      120000,
    );
  const first = await setAside();
  assert.deepEqual([first.attempts, first.can_retry], [1, true], JSON.stringify(first));
  assert.match(first.reason, refusal, JSON.stringify(first));
  assert.ok(!first.reason.includes('Check Sent'), JSON.stringify(first));
  // The relay's own words carry no id of a text: the window shows them as they came.
  assert.equal(first.reason_text, undefined, JSON.stringify(first));
  // An IMAP server deletes a discarded draft's copy.
  assert.equal(first.can_discard, true, JSON.stringify(first));
  assert.ok((await rowsIn(outbox)).some((row) => row.id === id));
  // The refusal is this message's, not the account's: its round goes on to its end, and the account never reads as
  // failed, neither in its state nor beside its name in the folder pane.
  const accountState = async () => (await invoke('sync.status', {})).find((each) => each.account_id === account) ?? null;
  await waitFor('the round after the refusal ended', async () => (await accountState())?.state === 'idle', 90000);
  const heard = await run('return window.__states.filter((each) => each.account_id === arguments[0]);', [account]);
  assert.deepEqual(
    heard.filter((each) => each.state === 'error' || each.state === 'backoff'),
    [],
    JSON.stringify(heard),
  );
  assert.equal(await exists('.account-sync.error'), false);

  // The account's Outbox in the folder pane is marked before it is opened.
  await waitFor('the Outbox marked in the folder pane', () =>
    exists(`.folder[data-folder-id="${outbox.id}"] .folder-send-failed`), 30000);
  await openFolder(outbox.id);
  // The list says it too, with the relay's reason, before the message is opened.
  assert.equal(
    await waitFor('the failed send in its row', () =>
      textOf(`.message-row[data-message-id="${id}"] .row-send-failed`), 30000),
    `This message could not be sent. ${first.reason}`,
  );
  await click(`.message-row[data-message-id="${id}"]`);
  await waitFor('the Outbox panel', async () => (await textOf('.reader .outbox-item .outbox-reason')) === first.reason, 30000);
  assert.equal(await textOf('.outbox-item .outbox-state'), 'This message could not be sent.');
  assert.equal(await run("return document.querySelector('.outbox-item .outbox-discard') !== null;"), true);
  await screenshot('outbox-set-aside.png');

  // ---- Retry: sent again, refused again ----
  await click('.outbox-item .outbox-retry');
  // Any refusal seen after the retry's answer is the retried send's.
  const [retried] = await waitFor('the retry answered', () => answersTo('outbox.retry'));
  assert.deepEqual(retried, { args: { id }, value: null });
  const second = await setAside();
  assert.deepEqual([second.attempts, second.reason], [1, first.reason], JSON.stringify(second));
  await waitFor('the retried send shown as set aside', async () =>
    (await run("return document.querySelector('.outbox-item')?.dataset.state ?? null;")) === 'Failed' &&
    (await textOf('.outbox-item .outbox-reason')) === second.reason &&
    (await run("return document.querySelector('.outbox-item [role=\"alert\"]') === null;")),
  );

  // ---- Reopen: out of the Outbox, a draft open in the composer ----
  await click('.outbox-item .outbox-reopen');
  assert.equal(await waitFor('the item out of the Outbox', async () => (await invoke('outbox.get', { id })) === null), true);
  // The composer's own window is not open to automation: the test sees the window asked for, then loads the page that
  // window shows in the main one.
  const [opened] = await waitFor('the composer asked for', () => answersTo('shell.open_window'));
  assert.deepEqual(opened, { args: { kind: 'compose', compose: 'New', source: id, theme: 'system' }, value: null });
  await request(base, 'POST', `${s}/url`, {
    url: `quillpost-page://localhost/index.html?view=compose&kind=New&theme=system&source=${id}`,
  });
  await waitFor('the draft in the composer', () =>
    run(
      `const subject = document.querySelector('input.compose-subject');
       const to = document.querySelector('input.compose-to');
       return subject?.value === arguments[0] && (to?.value ?? '').includes(arguments[1]);`,
      [subject, refused],
    ),
  );
  assert.equal(await run("return document.querySelector('.compose-failure')?.textContent ?? null;"), null);
  await screenshot('outbox-reopened.png');
  const drafts = await folderOf(account, 'drafts');
  assert.ok(drafts, 'the account has Drafts');
  const reopened = (await rowsIn(drafts)).find((row) => row.id === id);
  assert.ok(reopened?.flags.draft, JSON.stringify(reopened));
  assert.ok(!(await rowsIn(outbox)).some((row) => row.id === id));

  // ---- The composer's Discard on an IMAP draft: the draft leaves Drafts ----
  const settledComposer = () =>
    waitFor('the composer settled', () =>
      run(
        `const status = document.querySelector('.compose-status')?.textContent ?? null;
         const failure = document.querySelector('.compose-failure')?.textContent ?? null;
         return failure !== null || (status !== null && !status.endsWith('…')) ? {status, failure} : null;`,
      ),
    );
  await click('button.compose-discard');
  assert.deepEqual(await settledComposer(), { status: 'Draft discarded.', failure: null });
  await waitFor('the IMAP draft gone', async () => !(await rowsIn(drafts)).some((row) => row.id === id));

  // ---- A draft kept in Local Folders, sent from the IMAP account ----
  const localDrafts = await waitFor('the Local Folders Drafts', async () => {
    const folders = [];
    const walk = (nodes) => nodes.forEach((node) => (folders.push(node.folder), walk(node.children)));
    walk(await invoke('folders.tree', {}));
    return folders.find((folder) => folder.account_id !== account && folder.role === 'drafts') ?? null;
  });
  const localDraft = async (subjectLine) => {
    const started = await invoke('compose.new', { kind: 'New', sourceId: null, accountId: localDrafts.account_id });
    assert.equal(started.failed, undefined, JSON.stringify(started));
    const stored = await invoke('compose.save', {
      draft: { ...started, to: [{ name: null, email: user }], subject: subjectLine, text: 'Written offline.', html: null },
    });
    assert.equal(stored.failed, undefined, JSON.stringify(stored));
    assert.equal(stored.account_id, localDrafts.account_id);
    return stored.id;
  };
  const openComposer = async (draftId, subjectLine) => {
    await request(base, 'POST', `${s}/url`, {
      url: `quillpost-page://localhost/index.html?view=compose&kind=New&theme=system&source=${draftId}`,
    });
    await waitFor('the draft in the composer', () =>
      run(
        `return document.querySelector('input.compose-subject')?.value === arguments[0] &&
                !document.querySelector('button.compose-save')?.disabled;`,
        [subjectLine],
      ),
    );
  };
  const written = `Written offline ${tag}`;
  const offline = await localDraft(written);
  await openComposer(offline, written);
  // With no account chosen the draft cannot go out; the IMAP account's identity is offered as the sender.
  assert.equal(await run("return document.querySelector('button.compose-send').disabled;"), true);
  const option = await run(
    `return [...document.querySelectorAll('select.compose-from option')].find((o) => o.value === arguments[0]) ?? null;`,
    [`${account}\n${user}`],
  );
  assert.ok(option, 'the IMAP identity is offered in From');
  await request(base, 'POST', `${s}/element/${Object.values(option)[0]}/click`, {});
  await click('button.compose-send');
  // The send may already have gone out by the time the composer is read.
  const sentFrom = await settledComposer();
  assert.equal(sentFrom.failure, null);
  assert.ok(['Message queued for sending.', 'Message sent.'].includes(sentFrom.status), sentFrom.status);
  // The Local Folders copy is gone; the message went out from the IMAP account and arrives in its Inbox.
  await waitFor('the Local Folders draft gone', async () => !(await rowsIn(localDrafts)).some((row) => row.id === offline));
  const arrived = await waitFor(
    'the message sent from the IMAP account in its Inbox',
    async () => (await rowsIn(inbox)).find((row) => row.subject === written) ?? null,
    120000,
  );
  assert.ok(arrived);
  const gone = await invoke('messages.get', { id: offline });
  assert.equal(gone.code, 'NotFound', JSON.stringify(gone));

  // ---- The composer's Discard on a Local Folders draft ----
  const unwanted = `Not wanted ${tag}`;
  const dropped = await localDraft(unwanted);
  await openComposer(dropped, unwanted);
  await click('button.compose-discard');
  assert.deepEqual(await settledComposer(), { status: 'Draft discarded.', failure: null });
  await waitFor('the local draft gone', async () => !(await rowsIn(localDrafts)).some((row) => row.id === dropped));
  await screenshot('outbox-local-discarded.png');

  // ---- A refused send discarded from the Outbox: gone from the Outbox and from Drafts ----
  await request(base, 'POST', `${s}/url`, { url: 'quillpost-page://localhost/index.html' });
  await waitFor('the main window again', () => run("return document.querySelector('button.mail-import') !== null;"));
  // A new message of the account to one recipient, saved and sent; answers the saved draft.
  const sendNew = async (email, subjectLine, text) => {
    const made = await invoke('compose.new', { kind: 'New', sourceId: null, accountId: account });
    const kept = await invoke('compose.save', {
      draft: { ...made, to: [{ name: null, email }], subject: subjectLine, text, html: null },
    });
    assert.equal(kept.failed, undefined, JSON.stringify(kept));
    assert.equal((await invoke('compose.send', { draftId: kept.id, options: {} }))?.failed, undefined);
    return kept;
  };
  const binned = `Refused again ${tag}`;
  const thirdSaved = await sendNew(refused, binned, 'Nobody reads this.');
  const stopped = await waitFor(
    'the third send set aside',
    async () => {
      const item = await invoke('outbox.get', { id: thirdSaved.id });
      return item && item.state === 'Failed' ? item : null;
    },
    120000,
  );
  assert.match(stopped.reason, refusal, JSON.stringify(stopped));
  await openFolder(outbox.id);
  await click(`.message-row[data-message-id="${thirdSaved.id}"]`);
  await click('.outbox-item .outbox-discard');
  assert.equal(
    await waitFor('the discarded send out of the Outbox', async () => (await invoke('outbox.get', { id: thirdSaved.id })) === null),
    true,
  );
  assert.equal(await run("return document.querySelector('.outbox-item [role=\"alert\"]')?.textContent ?? null;"), null);
  await waitFor('the discarded send gone from the Outbox and Drafts', async () =>
    ![...(await rowsIn(outbox)), ...(await rowsIn(drafts))].some((row) => row.id === thirdSaved.id),
  );

  // ---- A send to a relay that is gone: retried, and the Outbox says why from its first failed attempt ----
  peers.stop('smtp');
  const fourthSaved = await sendNew(user, `Unreachable ${tag}`, 'Later, then.');
  const waiting = await waitFor(
    'the first attempt failed',
    async () => {
      const item = await invoke('outbox.get', { id: fourthSaved.id });
      return item && item.attempts >= 1 && item.can_retry ? item : null;
    },
    120000,
  );
  // Still to be tried again, and already with the last attempt's reason.
  assert.notEqual(waiting.state, 'Failed', JSON.stringify(waiting));
  assert.ok(typeof waiting.reason === 'string' && waiting.reason.trim() !== '', JSON.stringify(waiting));
  await openFolder(outbox.id);
  const line = await waitFor('the waiting send in its row', () =>
    textOf(`.message-row[data-message-id="${fourthSaved.id}"] .row-send-failed`), 30000);
  assert.ok(line.startsWith('This message could not be sent. ') && line.length > 'This message could not be sent. '.length, line);
  await screenshot('outbox-relay-gone.png');
} finally {
  await endSession(base, session);
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
