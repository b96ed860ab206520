// Drives the mail controls through the real program against the IMAP component's private Dovecot and its
// submission/OpenSMTPD relay (started here and stopped at the end), with the passwords in gnome-keyring on a private
// bus. An IMAP account and a POP3 account are added as the accounts window adds them; then, checked on the server with
// doveadm: "Get messages" and the account's state in the folder pane; a message marked read as it opens in the reading
// pane and in its own window, on this fresh profile; the message menu (mark unread, flag, move to a new folder, copy to
// Local Folders as a verified job, export, delete); the folder menu (new subfolder, rename, mark all read, delete into
// Trash, empty Junk and Trash with their confirmations, the shared mailbox's synchronisation); the POP3 account's
// flag controls left out, as the account keeps no flags; the Jobs window with a transfer paused, resumed and
// cancelled, and one whose items the server refused retried once the server takes them; composers that complete
// addresses from the address book and close themselves after sending, discarding and saving; the settings' storage
// limit, the offer of local AI put off, and a profile that the folder pane follows with its unified folders; the
// accounts window's statistics, download choice and reconnection; and a message's menu opened with the pointer's
// right click.
// Usage: node mail-controls.mjs <program> <output folder> <imap peer folder> <keyring peer script>
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  endSession,
  keepScreenshot,
  profileEnvironment,
  request,
  scriptArguments,
  sleep,
  startSession,
  waitFor,
} from './driver.mjs';
import {
  deliverMessage as deliver,
  dovecotProcesses,
  peerScripts,
  readState,
  signal,
  startMailPeers,
  textMessage,
} from './peers.mjs';

const {
  program,
  output,
  operands: [mailPeerDir, keyringPeer],
} = scriptArguments('mail-controls.mjs', 'imap peer folder', 'keyring peer script');

const tag = `c${process.pid}`;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-controls-'));
const dataDir = join(work, 'data');
const exportDir = join(work, 'export');
mkdirSync(exportDir);
const peers = peerScripts(work);

const alice = 'alice@example.test';
const message = (subject, to, id) => textMessage({ to, subject, messageId: `${id}-${tag}@example.org` });

// Message files for Local Folders: enough that a transfer of them runs long enough to be paused.
const kBulk = 240;
const bulkDir = join(work, 'bulk');
mkdirSync(bulkDir);
const bulkPaths = [];
for (let i = 0; i < kBulk; i++) {
  const path = join(bulkDir, `bulk-${i}.eml`);
  writeFileSync(path, message(`Bulk ${i}`, 'me@example.org', `bulk-${i}`));
  bulkPaths.push(path);
}

let session;
let base;
try {
  const { dovecot, smtp, keyring } = startMailPeers(peers, mailPeerDir, keyringPeer);
  const doveadm = (...args) =>
    execFileSync('doveadm', ['-c', join(dovecot.DIR, 'dovecot.conf'), ...args], { encoding: 'utf8' });
  // The server's view: the mailboxes of a user, and the subjects and flags of one mailbox's messages.
  const mailboxes = (user = alice) => doveadm('mailbox', 'list', '-u', user).split('\n').filter(Boolean);
  const onServer = (mailbox, user = alice) => {
    const out = doveadm('-f', 'tab', 'fetch', '-u', user, 'hdr.subject flags', 'mailbox', mailbox, 'all');
    return out
      .split('\n')
      .slice(1)
      .filter(Boolean)
      .map((line) => {
        const [subject, flags] = line.split('\t');
        return { subject, flags: flags ?? '' };
      });
  };
  const flagsOf = (mailbox, subject) => onServer(mailbox).find((m) => m.subject === subject)?.flags ?? null;

  for (const [subject, id] of [
    ['Minutes', 'minutes'],
    ['Budget', 'budget'],
    ['Lunch', 'lunch'],
    ['Holiday plans', 'holiday'],
  ])
    await deliver(Number(dovecot.LMTP_PORT), alice, message(subject, alice, id));
  await deliver(Number(dovecot.LMTP_PORT), 'alice+Junk@example.test', message('Cheap watches', alice, 'junk'));
  await deliver(Number(dovecot.LMTP_PORT), 'pop1@example.test', message('Kept on the POP3 server', 'pop1@example.test', 'pop'));
  // bob's Inbox is shared with alice (the peer's ACL): a shared mailbox of alice's account.
  await deliver(Number(dovecot.LMTP_PORT), 'bob@example.test', message('For the team', 'bob@example.test', 'shared'));

  const { s, run, runAsync } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, {
      QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM,
      QUILLPOST_AUTOMATION_FILES: bulkPaths.join('\n'),
      QUILLPOST_AUTOMATION_FOLDER: exportDir,
    }),
    firstDisplay: 1620,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  const mainHandle = await request(base, 'GET', `${s}/window`);
  const toWindow = (handle) => request(base, 'POST', `${s}/window`, { handle });
  const element = async (css) =>
    Object.values(await request(base, 'POST', `${s}/element`, { using: 'css selector', value: css }))[0];
  const exists = (css) => run('return document.querySelector(arguments[0]) !== null;', [css]);
  const textOf = (css) => run('return document.querySelector(arguments[0])?.textContent ?? null;', [css]);
  const click = async (css, timeout) => {
    await waitFor(css, () => run('const b = document.querySelector(arguments[0]); return b !== null && !b.disabled && b.getAttribute("aria-disabled") !== "true";', [css]), timeout);
    await request(base, 'POST', `${s}/element/${await element(css)}/click`, {});
  };
  // Types over what the field holds, rubbing it out from its end first, as a user would: the page's fields are
  // React's, which a WebDriver clear does not tell.
  const type = async (css, text) => {
    await waitFor(css, () => exists(css));
    const id = await element(css);
    const length = await run('return document.querySelector(arguments[0]).value.length;', [css]);
    await request(base, 'POST', `${s}/element/${id}/value`, { text: `\uE010${'\uE003'.repeat(length)}${text}` });
    await waitFor(`${css} holding the text`, () => run('return document.querySelector(arguments[0]).value === arguments[1];', [css, text]));
  };
  const keys = async (css, text) => request(base, 'POST', `${s}/element/${await element(css)}/value`, { text });
  // Opens an element's menu from the keyboard (Shift+F10), as the context menu key does: a message row is selected
  // first and the list takes the keys. (A pointer's right click is used once, at the end: after WebDriver's pointer
  // actions the driver drops Shift from the keys it types later.)
  const menuKeys = '\uE008\uE03A\uE000';
  const contextClick = async (css) => {
    await waitFor(css, () => exists(css));
    if (css.startsWith('.message-row')) {
      await click(css);
      await request(base, 'POST', `${s}/element/${await element('.list-rows')}/value`, { text: menuKeys });
    } else {
      await request(base, 'POST', `${s}/element/${await element(css)}/value`, { text: menuKeys });
    }
    await waitFor('the menu', () => exists('.ui-menu'));
  };
  const rightClick = async (css) => {
    const origin = { 'element-6066-11e4-a52e-4f735466cecf': await element(css) };
    await request(base, 'POST', `${s}/actions`, {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', origin, x: 0, y: 0 },
            { type: 'pointerDown', button: 2 },
            { type: 'pointerUp', button: 2 },
          ],
        },
      ],
    });
    await waitFor('the menu', () => exists('.ui-menu'));
  };
  // Chooses a menu item by its id (and a submenu's item after it).
  const choose = async (...ids) => {
    for (const id of ids) await click(`.ui-menu-item[data-menu-id="${id}"]`);
  };
  const screenshot = async (name) => console.log(`screenshot: ${await keepScreenshot(base, s, output, name)}`);
  const invoke = (command, args) =>
    runAsync(
      `const done = arguments[2];
       window.__quillpostBridge.invoke(arguments[0], arguments[1]).then(done, (e) => done({failed: e.message, code: e.code}));`,
      [command, args ?? {}],
    );
  const folders = async () => {
    const found = [];
    const walk = (nodes) => nodes.forEach((node) => (found.push(node.folder), walk(node.children)));
    walk(await invoke('folders.tree', {}));
    return found;
  };
  const folderOf = async (account, test) => (await folders()).find((f) => f.account_id === account && test(f)) ?? null;
  const rowsIn = async (folder) =>
    (await invoke('messages.page', { query: { folder_id: folder.id, limit: 300 }, cursor: null })).rows;
  const rowOf = async (folder, subject) => (await rowsIn(folder)).find((row) => row.subject === subject) ?? null;
  const openFolder = (id) => click(`.folder[data-folder-id="${id}"]`);
  // A dialog closes when its command succeeded; one that stays shows why.
  const settledDialog = async (css) => {
    const failure = await waitFor(`${css} settled`, async () =>
      (await exists(css)) ? ((await textOf(`${css} .folder-dialog-failure`)) ?? false) : 'closed', 60000);
    assert.equal(failure, 'closed');
  };
  // Watches the page's own answers to some commands.
  await waitFor('the main window', () => exists('button.mail-import'));
  await run(
    `window.__answers = {};
     const bridge = window.__quillpostBridge;
     const invoke = bridge.invoke.bind(bridge);
     bridge.invoke = (command, args) => {
       const answer = invoke(command, args);
       const keep = (entry) => (window.__answers[command] ??= []).push({args, ...entry});
       answer.then((value) => keep({value}), (e) => keep({failed: e.message}));
       return answer;
     };`,
  );
  const answersTo = (command) => run('return window.__answers[arguments[0]] ?? [];', [command]);

  // ---- Two accounts, added as the accounts window adds them ----
  const setup = async (kind, user, endpoints) => {
    const added = await invoke('accounts.setup', {
      settings: { kind, email: user, display_name: kind === 'Imap' ? 'Alice' : 'Pop', colour: '#3366cc', sync_window: 'All', endpoints },
      credentials: { Password: { username: user, password: 'secret' } },
      attemptId: `setup-${kind}-${tag}`,
      accountId: null,
      profileSelection: null,
    });
    assert.equal(added.failed, undefined, JSON.stringify(added));
    return added.id;
  };
  const account = await setup('Imap', alice, {
    imap_url: `imaps://localhost:${dovecot.IMAPS_PORT}`,
    smtp_url: `smtps://localhost:${smtp.SMTPS_PORT}`,
  });
  const pop = await setup('Pop3', 'pop1@example.test', {
    pop3_url: `pop3s://localhost:${dovecot.POP3S_PORT}`,
    smtp_url: `smtps://localhost:${smtp.SMTPS_PORT}`,
  });
  const inbox = await waitFor('the IMAP Inbox', () => folderOf(account, (f) => f.role === 'inbox'), 60000);
  await waitFor('the delivered mail', async () => (await rowsIn(inbox)).length >= 4, 90000);

  // ---- "Get messages" and the account's state ----
  await click('button.mail-sync');
  await waitFor('Get messages answered', async () => (await answersTo('sync.now')).some((a) => a.value === null && a.args.accountId === null));
  // Up to date: the state beside the account's name goes away.
  await waitFor('the account up to date', async () =>
    (await invoke('sync.status', {})).find((st) => st.account_id === account)?.state === 'idle', 90000);
  await waitFor('no state beside the account in the folder pane', () =>
    run(`return document.querySelector('.account[data-account-id="${account}"] h2') !== null &&
                document.querySelector('.account[data-account-id="${account}"] .account-sync') === null;`));

  // A wait for the flags of an Inbox message on the server; one that runs out says what the store holds for the
  // message and what the page was answered when it asked for flag changes.
  const serverFlags = (what, subject, check) =>
    waitFor(what, () => {
      const flags = flagsOf('INBOX', subject);
      return flags !== null && check(flags);
    }, 60000).catch(async (e) => {
      console.error('on the server:', flagsOf('INBOX', subject));
      console.error('in the store:', JSON.stringify((await rowOf(inbox, subject).catch((f) => f.message))?.flags ?? null));
      const asked = await run("return window.__answers?.['messages.set_flags'] ?? null;").catch((f) => f.message);
      console.error('the page asked messages.set_flags:', JSON.stringify(asked));
      throw e;
    });

  // ---- Read on opening, on this fresh profile: in the reading pane and in the message window ----
  await openFolder(inbox.id);
  const minutes = await rowOf(inbox, 'Minutes');
  assert.equal(minutes.flags.seen, false);
  await click(`.message-row[data-message-id="${minutes.id}"]`);
  await serverFlags('Minutes read on the server', 'Minutes', (flags) => flags.includes('\\Seen'));
  const budget = await rowOf(inbox, 'Budget');
  await request(base, 'POST', `${s}/url`, {
    url: `quillpost-page://localhost/index.html?view=message&id=${budget.id}&theme=system`,
  });
  await waitFor('the message window', async () => (await textOf('.reader-subject')) === 'Budget');
  await serverFlags('Budget read on the server', 'Budget', (flags) => flags.includes('\\Seen'));
  await request(base, 'POST', `${s}/url`, { url: 'quillpost-page://localhost/index.html' });
  await waitFor('the main window again', () => exists('button.mail-import'));
  await run(
    `window.__answers = {};
     const bridge = window.__quillpostBridge;
     const invoke = bridge.invoke.bind(bridge);
     bridge.invoke = (command, args) => {
       // The reader's read of the message named by __holdRead waits for __releaseRead.
       const held = command === 'messages.get' && args?.id === window.__holdRead;
       if (held) window.__holdRead = null;
       const answer = held
         ? new Promise((go) => (window.__releaseRead = go)).then(() => invoke(command, args))
         : invoke(command, args);
       const keep = (entry) => (window.__answers[command] ??= []).push({args, ...entry});
       answer.then((value) => keep({value}), (e) => keep({failed: e.message}));
       return answer;
     };`,
  );
  await openFolder(inbox.id);
  const row = (id) => `.message-row[data-message-id="${id}"]`;
  await waitFor('the Inbox rows', () => exists(row(budget.id)));

  // ---- The message menu ----
  // Marked unread from its menu while the reading pane, which the row's click opened, still reads it: the reading
  // pane then finds it unread, and leaves it so.
  await run('window.__holdRead = arguments[0];', [budget.id]);
  await contextClick(row(budget.id));
  await waitFor('the reading pane reading Budget', () => run("return typeof window.__releaseRead === 'function';"));
  await choose('toggle-read');
  await waitFor('Budget marked unread here', async () =>
    (await answersTo('messages.set_flags')).some((a) => a.args.patch.seen === false && 'value' in a));
  await run('window.__releaseRead();');
  await waitFor('Budget in the reading pane', async () => (await textOf('.reader-subject')) === 'Budget');
  await serverFlags('Budget unread on the server', 'Budget', (flags) => !flags.includes('\\Seen'));
  await contextClick(row(budget.id));
  await choose('toggle-flag');
  await serverFlags('Budget flagged on the server', 'Budget', (flags) => flags.includes('\\Flagged'));
  // The store holds what the server holds, and the page asked for no other read state.
  assert.deepEqual(
    (await answersTo('messages.set_flags')).filter((a) => a.args.patch.seen !== null).map((a) => a.args.patch.seen),
    [false],
  );
  await waitFor('Budget unread and flagged in the store', async () => {
    const flags = (await rowOf(inbox, 'Budget'))?.flags;
    return flags?.seen === false && flags?.flagged === true;
  }, 60000);
  await screenshot('controls-message-menu.png');
  await contextClick(row(budget.id));
  assert.deepEqual(
    await run("return [...document.querySelectorAll('.ui-menu-item')].map((i) => i.dataset.menuId);"),
    ['open', 'reply', 'reply-all', 'forward', 'toggle-read', 'toggle-flag', 'move', 'copy', 'export', 'delete'],
  );
  const active = Object.values(await request(base, 'GET', `${s}/element/active`))[0];
  await request(base, 'POST', `${s}/element/${active}/value`, { text: '\uE00C' });
  await waitFor('the menu closed', async () => !(await exists('.ui-menu')));

  // ---- The folder menu: a new subfolder, renamed ----
  const subfolder = `Projects ${tag}`;
  await contextClick(`.folder[data-folder-id="${inbox.id}"]`);
  await choose('new-subfolder');
  await type('input.folder-name-field', subfolder);
  await click('button.folder-name-confirm');
  await settledDialog('.folder-name-dialog');
  await waitFor('the subfolder on the server', () => mailboxes().includes(`INBOX/${subfolder}`), 60000).catch((e) => {
    console.error('mailboxes:', mailboxes());
    throw e;
  });
  const projects = await waitFor('the subfolder in the pane', () => folderOf(account, (f) => f.name === subfolder), 60000);
  const renamed = `Plans ${tag}`;
  await contextClick(`.folder[data-folder-id="${projects.id}"]`);
  await choose('rename');
  await type('input.folder-name-field', renamed);
  await click('button.folder-name-confirm');
  await settledDialog('.folder-name-dialog');
  await waitFor('the rename on the server', () => mailboxes().includes(`INBOX/${renamed}`), 90000).catch(async (e) => {
    console.error('mailboxes:', mailboxes(), 'folders:', JSON.stringify((await folders()).filter((f) => f.account_id === account).map((f) => f.full_path)));
    console.error('status:', JSON.stringify(await invoke('sync.status', {})));
    console.error('rename answers:', JSON.stringify(await answersTo('folders.rename')));
    for (const name of readdirSync(join(dataDir, 'logs'))) console.error(readFileSync(join(dataDir, 'logs', name), 'utf8').slice(-3000));
    console.error(readFileSync(join(dovecot.DIR, 'dovecot.log'), 'utf8').slice(-3000));
    console.error(execFileSync('sqlite3', [join(dataDir, 'profile-default', 'quillpost.db'), 'SELECT id, kind, state, attempts, last_error FROM local_ops'], { encoding: 'utf8' }));
    throw e;
  });
  const plans = await waitFor('the renamed folder', () => folderOf(account, (f) => f.name === renamed), 60000);

  // ---- Moved and copied from the message menu; exported; deleted ----
  await contextClick(row(budget.id));
  await choose('move', `folder-${plans.id}`);
  await waitFor('Budget moved on the server', () => onServer(`INBOX/${renamed}`).some((m) => m.subject === 'Budget'), 90000);
  const localInbox = await folderOf('1', (f) => f.role === 'inbox');
  const lunch = await rowOf(inbox, 'Lunch');
  await contextClick(row(lunch.id));
  await choose('copy', `folder-${localInbox.id}`);
  await waitFor('Lunch copied into Local Folders', () => rowOf(localInbox, 'Lunch'), 90000);
  assert.ok(onServer('INBOX').some((m) => m.subject === 'Lunch'), 'a copy keeps the original');
  // Export… of two rows chosen together writes both, not only the one the menu opened at.
  const holiday = await rowOf(inbox, 'Holiday plans');
  await click(row(lunch.id));
  await run("document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));", [row(holiday.id)]);
  await waitFor('two rows chosen', async () => (await run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length;")) === 2);
  await request(base, 'POST', `${s}/element/${await element('.list-rows')}/value`, { text: menuKeys });
  await waitFor('the menu', () => exists('.ui-menu'));
  await choose('export');
  await waitFor('both exported message files', () => readdirSync(exportDir).filter((name) => name.endsWith('.eml')).length === 2, 60000);
  await contextClick(row(holiday.id));
  await choose('delete');
  await waitFor('Holiday plans in Trash on the server', () => onServer('Trash').some((m) => m.subject === 'Holiday plans'), 90000);

  // ---- Mark all read; delete a folder into Trash; empty Junk and Trash, each after its question ----
  // Opening a message from the keyboard read the others: a new one arrives unread.
  await deliver(Number(dovecot.LMTP_PORT), alice, message('Unread report', alice, 'unread'));
  await click('button.mail-sync');
  await waitFor('an unread message in the Inbox', async () => (await folderOf(account, (f) => f.id === inbox.id)).counts.unread > 0, 90000);
  await contextClick(`.folder[data-folder-id="${inbox.id}"]`);
  await choose('mark-read');
  await waitFor('every Inbox message read on the server', () => onServer('INBOX').every((m) => m.flags.includes('\\Seen')), 60000);
  await contextClick(`.folder[data-folder-id="${plans.id}"]`);
  await choose('delete');
  await waitFor('the delete question', () => exists('.folder-delete-dialog'));
  assert.equal(await exists('button.folder-delete-permanent'), true);
  await click('button.folder-delete-trash');
  // Under Trash it keeps its name with the move's mark.
  await waitFor('the folder in Trash on the server', () =>
    !mailboxes().includes(`INBOX/${renamed}`) && mailboxes().some((name) => name.startsWith('Trash/') && name.includes(renamed)), 90000);
  const junk = await folderOf(account, (f) => f.role === 'junk');
  await waitFor('the junk message', async () => (await rowsIn(junk)).length === 1, 60000);
  await contextClick(`.folder[data-folder-id="${junk.id}"]`);
  await choose('empty');
  await waitFor('the empty question', () => exists('.folder-empty-dialog'));
  await screenshot('controls-empty-junk.png');
  await click('button.folder-empty-confirm');
  await waitFor('Junk emptied into Trash on the server', () =>
    onServer('Junk').length === 0 && onServer('Trash').some((m) => m.subject === 'Cheap watches'), 90000);
  const trash = await folderOf(account, (f) => f.role === 'trash');
  await waitFor('the Trash folder counted', async () => (await folderOf(account, (f) => f.id === trash.id)).counts.total > 0, 60000);
  await contextClick(`.folder[data-folder-id="${trash.id}"]`);
  await choose('empty');
  await click('button.folder-empty-confirm');
  await waitFor('Trash empty on the server', () => onServer('Trash').length === 0, 90000);
  // The dialog stays, busy, until the program knows the server has purged the Trash, then closes by itself.
  await waitFor('the Empty dialog closed', async () => !(await exists('.folder-empty-dialog')), 130000);

  // ---- The shared mailbox's synchronisation, switched off and on again ----
  const shared = await waitFor('bob\'s shared Inbox', () => folderOf(account, (f) => f.is_shared && f.owner), 90000);
  await contextClick(`.folder[data-folder-id="${shared.id}"]`);
  const followed = await run(`return document.querySelector('.ui-menu-item[data-menu-id="shared-sync"]')?.getAttribute('aria-checked');`);
  await choose('shared-sync');
  await waitFor('the shared mailbox switched', async () =>
    String(!(await folderOf(account, (f) => f.id === shared.id)).is_subscribed) === followed, 30000);

  // ---- The POP3 account keeps its read and flag state on this computer: opening a message reads it, the reader and
  // the row menu change both, and a walk of the maildrop (Get messages) leaves them as the user set them ----
  const popInbox = await waitFor('the POP3 Inbox', () => folderOf(pop, (f) => f.role === 'inbox'), 60000);
  assert.deepEqual([popInbox.can_mark_seen, popInbox.can_mark_keywords], [true, true], 'the POP3 Inbox\'s rights');
  const popped = await waitFor('the POP3 message', () => rowOf(popInbox, 'Kept on the POP3 server'), 90000);
  assert.equal(popped.flags.seen, false);
  await openFolder(popInbox.id);
  await click(row(popped.id));
  await waitFor('the POP3 message in the reader', () => exists(`.reader[data-message-id="${popped.id}"] .reader-subject`), 30000);
  await waitFor('the POP3 message read on opening', async () => (await rowOf(popInbox, 'Kept on the POP3 server')).flags.seen, 30000);
  assert.equal(await exists('.reader [role="alert"]'), false, 'no refusal in the reader');
  await click('.reader-toggle-flag');
  await waitFor('the POP3 message flagged', async () => (await rowOf(popInbox, 'Kept on the POP3 server')).flags.flagged, 30000);
  await contextClick(row(popped.id));
  await choose('toggle-read');
  await waitFor('the POP3 message unread again', async () => !(await rowOf(popInbox, 'Kept on the POP3 server')).flags.seen, 30000);
  await waitFor('the POP3 Inbox counts it unread', async () => (await folderOf(pop, (f) => f.id === popInbox.id)).counts.unread === 1, 30000);
  await contextClick(row(popped.id));
  await choose('toggle-read');
  await waitFor('the POP3 message read again', async () => (await rowOf(popInbox, 'Kept on the POP3 server')).flags.seen, 30000);
  assert.equal(await exists('.reader [role="alert"]'), false, 'no refusal after the menu\'s changes');
  const popRounds = (await answersTo('sync.now')).length;
  await click('button.mail-sync');
  await waitFor('Get messages answered again', async () => (await answersTo('sync.now')).length > popRounds);
  await waitFor('the POP3 account up to date', async () =>
    (await invoke('sync.status', {})).find((st) => st.account_id === pop)?.state === 'idle', 90000);
  const walked = await rowOf(popInbox, 'Kept on the POP3 server');
  assert.deepEqual([walked.flags.seen, walked.flags.flagged], [true, true], 'the state the user gave outlasts a walk');

  // ---- The Jobs window: a long transfer paused, resumed and cancelled ----
  const imported = await invoke('shell.choose_files', { purpose: 'import' });
  assert.equal(imported.length, kBulk);
  const importJob = await invoke('messages.import_files', { paths: imported, folderId: localInbox.id });
  assert.equal(importJob.failed, undefined, JSON.stringify(importJob));
  await waitFor('the messages imported', async () => (await rowsIn(localInbox)).length >= kBulk, 120000);
  const bulkIds = (await rowsIn(localInbox)).filter((r) => r.subject.startsWith('Bulk ')).map((r) => r.id);
  const archive = await folderOf(account, (f) => f.role === 'archive') ?? inbox;
  // The server holds its answers while the controls are used: 200 messages go out in well under a second, often
  // before the Jobs window is open, and a transfer seen running could be done before its Cancel is pressed.
  const held = dovecotProcesses(dovecot.DIR);
  signal(held, 'SIGSTOP');
  let copyJob;
  let jobsHandle;
  const job = (id) => `.job[data-job-id="${id}"]`;
  const stateOf = (id) => run(`return document.querySelector(arguments[0])?.dataset.state;`, [job(id)]);
  try {
    // A copy answers its jobs: one for a choice of up to 256.
    const [first, ...moreCopyJobs] = await invoke('messages.copy', { ids: bulkIds.slice(0, 200), targetFolderId: archive.id });
    copyJob = first;
    assert.deepEqual(moreCopyJobs, [], 'one job for 200 messages');
    assert.equal(copyJob.failed, undefined, JSON.stringify(copyJob));
    await click('button.open-jobs');
    jobsHandle = await waitFor('the Jobs window', async () =>
      (await request(base, 'GET', `${s}/window/handles`)).find((handle) => handle !== mainHandle));
    await toWindow(jobsHandle);
    await click(`${job(copyJob.id)} .job-pause`);
    await waitFor('the transfer paused', async () => (await stateOf(copyJob.id)) === 'paused', 30000);
    await screenshot('controls-jobs-paused.png');
    await click(`${job(copyJob.id)} .job-resume`);
    await waitFor('the transfer going on', async () => ['running', 'queued'].includes(await stateOf(copyJob.id)), 30000);
    await click(`${job(copyJob.id)} .job-cancel`);
  } finally {
    signal(held, 'SIGCONT');
  }
  // Cancelled while its batch waited for the server: ended as cancelled once the server answers.
  await waitFor('the transfer cancelled', async () => (await stateOf(copyJob.id)) === 'cancelled', 60000);
  // The import is listed too, without controls it would refuse.
  assert.equal(await exists(`${job(importJob.id)} .job-pause`), false);
  assert.equal(await exists(`${job(importJob.id)} .job-cancel`), false);

  // ---- A transfer whose messages cannot be read on this computer: its items fail with the reason; retried once the
  //      files are back ----
  const dbPath = join(dataDir, 'profile-default', 'quillpost.db');
  const blobOf = (id) => {
    const hex = execFileSync('sqlite3', [dbPath, `SELECT lower(hex(blob_hash)) FROM messages WHERE id=${Number(id)}`], { encoding: 'utf8' }).trim();
    return join(dataDir, 'profile-default', 'blobs', hex.slice(0, 2), hex.slice(2, 4), hex);
  };
  const unreadable = bulkIds.slice(203, 205);
  const hidden = unreadable.map((id) => [blobOf(id), `${blobOf(id)}.away`]);
  for (const [path, away] of hidden) renameSync(path, away);
  const [missing] = await invoke('messages.copy', { ids: unreadable, targetFolderId: archive.id });
  assert.equal(missing.failed, undefined, JSON.stringify(missing));
  await waitFor('the transfer ended with failed items', () =>
    run(`const job = document.querySelector(arguments[0]);
         return ['done', 'failed'].includes(job?.dataset.state) && job.querySelector('.job-retry') !== null;`, [job(missing.id)]), 120000).catch(async (e) => {
    console.error('job:', JSON.stringify((await invoke('jobs.get', { id: missing.id })).job));
    throw e;
  });
  await click(`${job(missing.id)} .job-details-toggle`);
  const reasons = await waitFor('the failed items with their reasons', () =>
    run(`const items = [...document.querySelectorAll(arguments[0] + ' .job-failed-items .job-item-reason')].map((e) => e.textContent);
         return items.length === 2 && items.every((t) => t !== '') ? items : null;`, [job(missing.id)]), 30000);
  console.log(`the failed items' reason: ${reasons[0]}`);
  // Each named by its message's subject, as the list shows it.
  const subjects = (await rowsIn(localInbox)).filter((r) => unreadable.includes(r.id)).map((r) => r.subject).sort();
  const named = await run(`return [...document.querySelectorAll(arguments[0] + ' .job-failed-items .job-item-name')].map((e) => e.textContent);`, [job(missing.id)]);
  assert.deepEqual([...named].sort(), subjects, 'the failed items named by their subjects');
  // The job's error and each reason come with the id of their text, by which the window translates them.
  const failedDetail = await invoke('jobs.get', { id: missing.id });
  assert.ok(typeof failedDetail.job.error_text === 'string' && failedDetail.job.error_text !== '', JSON.stringify(failedDetail.job));
  assert.ok(failedDetail.items_failed.every((item) => typeof item.reason_text === 'string' && item.reason_text !== ''),
    JSON.stringify(failedDetail.items_failed));
  await screenshot('controls-jobs-failed.png');
  for (const [path, away] of hidden) renameSync(away, path);
  const archived = onServer(archive.full_path).length;
  await click(`${job(missing.id)} .job-retry`);
  await waitFor('the retried transfer done, nothing failed', () =>
    run(`const job = document.querySelector(arguments[0]);
         return job?.dataset.state === 'done' && job.querySelector('.job-retry') === null;`, [job(missing.id)]), 120000).catch(async (e) => {
    const detail = await invoke('jobs.get', { id: missing.id });
    console.error('job:', detail.job.state, JSON.stringify(detail.items_failed));
    throw e;
  });
  await waitFor('the two copies on the server', () => onServer(archive.full_path).length === archived + 2, 30000);
  await toWindow(mainHandle);

  // ---- Composers: addresses completed from the address book; each closes itself when its work is done ----
  const book = (await invoke('addressbooks.list', {})).find((b) => b.account_id === '1' && b.can_write);
  assert.ok(book, 'Local Folders has an address book');
  const contact = await invoke('contacts.upsert', {
    contact: {
      id: null, addressbook_id: book.id, expected_revision: null, creation_token: await run("return Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');"),
      display_name: 'Alice Example', given: 'Alice', family: 'Example', org: '', title: '',
      emails: [{ label: 'work', value: alice }], phones: [], addresses: [], notes: '',
    },
  });
  assert.equal(contact.failed, undefined, JSON.stringify(contact));
  const composer = async () => {
    const before = await request(base, 'GET', `${s}/window/handles`);
    await click('button.mail-new');
    const handle = await waitFor('a composer window', async () =>
      (await request(base, 'GET', `${s}/window/handles`)).find((h) => !before.includes(h)));
    await toWindow(handle);
    await waitFor('the composer ready', () => run("const b = document.querySelector('button.compose-save'); return b !== null && !b.disabled;"), 30000);
    return handle;
  };
  const closed = (handle) =>
    waitFor('the composer window closed', async () => !(await request(base, 'GET', `${s}/window/handles`)).includes(handle), 30000);
  const sentSubject = `Completed ${tag}`;
  let handle = await composer();
  await keys('input.compose-to', 'alic');
  await waitFor('the address book suggestion', () => exists(`.address-suggestion[data-email="${alice}"]`), 15000);
  await screenshot('controls-completion.png');
  await keys('input.compose-to', '\uE015\uE007');
  assert.equal(await run("return document.querySelector('input.compose-to').value;"), `Alice Example <${alice}>, `);
  await type('input.compose-subject', sentSubject);
  await click('button.compose-send');
  await closed(handle);
  await toWindow(mainHandle);
  await waitFor('the completed message on the server', () => onServer('INBOX').some((m) => m.subject === sentSubject), 120000);
  handle = await composer();
  await type('input.compose-subject', `Discarded ${tag}`);
  await click('button.compose-discard');
  await closed(handle);
  await toWindow(mainHandle);
  handle = await composer();
  const kept = `Kept ${tag}`;
  await type('input.compose-subject', kept);
  await click('button.compose-save-close');
  await closed(handle);
  await toWindow(mainHandle);
  const drafts = await folderOf(account, (f) => f.role === 'drafts');
  const localDrafts = await folderOf('1', (f) => f.role === 'drafts');
  await waitFor('the saved draft', async () =>
    (await rowOf(drafts, kept)) !== null || (await rowOf(localDrafts, kept)) !== null, 60000);

  // ---- Settings: the storage limit, and a profile the folder pane follows ----
  await click('button.open-settings');
  const settingsHandle = await waitFor('the Settings window', async () =>
    (await request(base, 'GET', `${s}/window/handles`)).find((h) => h !== mainHandle && h !== jobsHandle));
  await toWindow(settingsHandle);
  // One page of the settings at a time, each chosen in the sidebar.
  await waitFor('the storage page in the sidebar', () => exists('button.settings-nav-storage'), 30000);
  await click('button.settings-nav-storage');
  await waitFor('the storage limit', () => exists('select[name="storage-limit"]'), 30000);
  const gib = String(1024 ** 3);
  await run(
    `const select = document.querySelector('select[name="storage-limit"]');
     const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
     set.call(select, arguments[0]); select.dispatchEvent(new Event('change', {bubbles: true}));`,
    [gib],
  );
  await waitFor('the new limit stored', async () => String((await invoke('storage.status', {})).cache_limit) === gib);
  await click('button.settings-nav-profiles');
  await click('button.profile-new');
  await type('input[name="profile-name"]', 'Work');
  await click(`input[name="profile-account-${account}"]`);
  await click('button.profile-save');
  const profile = await waitFor('the profile saved', async () => (await invoke('profiles.get', {})).profiles.find((p) => p.name === 'Work'));
  assert.deepEqual(profile.account_ids, [account]);
  await screenshot('controls-settings.png');
  // This build names no model addresses: the local AI page says so and offers neither the download nor a choice
  // about it (the local AI walk, with a manifest of its own, puts the offer off and turns it on).
  await click('button.settings-nav-local-ai');
  await waitFor('the local AI page', () => exists('.ai-settings .ai-phase'), 30000);
  assert.equal((await invoke('ai.status', {})).models_configured, false);
  for (const offer of ['button.ai-activate', 'button.ai-later', 'button.ai-never']) {
    assert.equal(await exists(offer), false, offer);
  }
  await toWindow(mainHandle);
  await waitFor('the profile choice', () => exists('select[name="profile"]'), 30000);
  await run(
    `const select = document.querySelector('select[name="profile"]');
     const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
     set.call(select, arguments[0]); select.dispatchEvent(new Event('change', {bubbles: true}));`,
    [profile.id],
  );
  await waitFor('only the profile\'s account in the pane', () =>
    run(`const shown = [...document.querySelectorAll('.folder-pane .account[data-account-id]')].map((a) => a.dataset.accountId);
         return shown.length === 1 && shown[0] === arguments[0];`, [account]), 30000);
  assert.equal((await invoke('profiles.get', {})).active_profile_id, profile.id);
  await run(
    `const select = document.querySelector('select[name="profile"]');
     const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
     set.call(select, ''); select.dispatchEvent(new Event('change', {bubbles: true}));`,
  );
  await click('.unified-folder[data-folder-id="unified:inbox"]');
  await waitFor('the unified Inbox lists both accounts\' mail', () =>
    run("const subjects = [...document.querySelectorAll('.message-row .row-subject-text')].map((e) => e.textContent); return subjects.includes('Minutes') && subjects.includes('Kept on the POP3 server');"), 30000);
  await screenshot('controls-unified.png');

  // ---- The accounts window: statistics and the download choice ----
  await click('button.open-accounts');
  const accountsHandle = await waitFor('the accounts window', async () =>
    (await request(base, 'GET', `${s}/window/handles`)).find((h) => ![mainHandle, jobsHandle, settingsHandle].includes(h)));
  await toWindow(accountsHandle);
  await click(`.account-entry[data-account-id="${account}"] .edit-account`);
  const counted = await waitFor('the statistics', () => textOf('.account-statistics .statistic-messages'), 30000);
  assert.ok(Number(counted.replace(/\D/g, '')) >= 3, counted);
  await click('input[name="download-on-open"]');
  await type('input[name="download-days"]', '30');
  await click('button.save-downloads');
  await waitFor('the download choice saved', async () => {
    const policy = await invoke('mail.download_policy', { account });
    return policy.download_on_open === false && policy.window?.Days === 30;
  });
  await screenshot('controls-account-details.png');
  await click('button.account-reconnect');
  assert.equal(await waitFor('the reconnection asked for', () => textOf('.account-connection .reconnect-notice')), 'Connecting…');
  await waitFor('the account up to date again', async () =>
    (await invoke('sync.status', {})).find((st) => st.account_id === account)?.state === 'idle', 90000);

  // ---- A pointer's right click on a message opens its menu too ----
  await toWindow(mainHandle);
  await openFolder(inbox.id);
  const minutesRow = row(minutes.id);
  await waitFor('the Minutes row', () => exists(minutesRow));
  await rightClick(minutesRow);
  await choose('open');
  await waitFor('the message window asked for', async () =>
    (await answersTo('shell.open_window')).some((a) => a.args.kind === 'message' && a.args.id === minutes.id && a.value === null));
} finally {
  await endSession(base, session);
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
