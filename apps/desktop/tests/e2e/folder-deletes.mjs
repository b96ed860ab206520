// Folders deleted for good through the window's folder menu, against the IMAP component's private Dovecot (started
// here and stopped at the end) with the password in gnome-keyring on a private bus: an empty folder, a folder holding
// messages and a folder with subfolders at two levels, each from "Delete permanently" of its question, and each then
// looked for on the server by another client (Python's imaplib, a plain LIST), which must no longer list it, nor its
// subfolders, nor a copy of it in Trash. A Local Folders folder holding messages goes the same way. The question is
// shot at 1280×800 and 900×600 in the light and the dark theme, and each of its buttons must show its whole label
// inside the dialog. A folder the server refuses to delete (its Maildir folder made immutable, as storage that will
// not let it go) comes back to the pane with its messages, the account's status gives the server's answer, and the
// account's other work goes on: once the refusal shows, a folder made from the pane and one renamed from its menu
// are done on the server at once, and a message another client files in the Inbox afterwards shows there.
// Usage: node folder-deletes.mjs <program> <output folder> <imap peer folder> <keyring peer script>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  addImapAccount,
  allFolders,
  endSession,
  keepScreenshot,
  profileEnvironment,
  request,
  scriptArguments,
  sleep,
  startSession,
  waitFor,
  windowSteps,
} from './driver.mjs';
import { imapClient, peerScripts, startMailPeers, textMessage } from './peers.mjs';

const {
  program,
  output,
  operands: [mailPeerDir, keyringPeer],
} = scriptArguments('folder-deletes.mjs', 'imap peer folder', 'keyring peer script');

const tag = `d${process.pid}`;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-folder-deletes-'));
const peers = peerScripts(work);
const alice = 'alice@example.test';
const message = (subject, id) => textMessage({ to: alice, subject, messageId: `${id}-${tag}@example.org` });
const localMessage = join(work, 'kept.eml');
writeFileSync(localMessage, message('Kept on this computer', 'local'));

let session;
let base;
// The folder made immutable, made mutable again before anything is cleaned up.
let immutable = null;
try {
  const { dovecot, smtp, keyring } = startMailPeers(peers, mailPeerDir, keyringPeer);
  // Another client of the server: every mailbox it lists for alice.
  const listed = () =>
    imapClient(
      Number(dovecot.IMAP_PORT),
      alice,
      `import re
typ, lines = m.list('""', '*')
for line in lines:
    text = line.decode()
    name = re.match(r'\\(.*?\\) (?:"[^"]*"|NIL) (.*)$', text).group(1)
    print(name[1:-1] if name.startswith('"') else name)`,
    )
      .split('\n')
      .filter(Boolean);
  // Folders and messages made by that client, as another program of the user would leave them.
  const names = {
    empty: `Empty ${tag}`,
    full: `Full ${tag}`,
    parent: `Parent ${tag}`,
    stuck: `Stuck ${tag}`,
    later: `Later ${tag}`,
  };
  // Made and renamed through the window after the refused delete.
  const madeNames = { made: `Made ${tag}`, renamedTo: `Renamed ${tag}` };
  imapClient(
    Number(dovecot.IMAP_PORT),
    alice,
    `import sys
def quote(name): return '"' + name + '"'
empty, full, parent = sys.argv[3:6]
for name in [empty, full, parent, parent + '/Child', parent + '/Child/Grandchild']:
    assert m.create(quote(name))[0] == 'OK', name
    assert m.subscribe(quote(name))[0] == 'OK', name
for i, box in enumerate([full, full, full, parent, parent + '/Child', parent + '/Child/Grandchild']):
    body = sys.argv[6].replace('{}', str(i)).encode()
    assert m.append(quote(box), None, None, body)[0] == 'OK', box`,
    names.empty,
    names.full,
    names.parent,
    message('Message {}', `m{}`),
  );
  imapClient(
    Number(dovecot.IMAP_PORT),
    alice,
    `import sys
name = '"' + sys.argv[3] + '"'
assert m.create(name)[0] == 'OK'
assert m.subscribe(name)[0] == 'OK'
for i in range(2):
    assert m.append(name, None, None, sys.argv[4].replace('{}', str(i)).encode())[0] == 'OK'`,
    names.stuck,
    message('Stuck {}', `s{}`),
  );
  imapClient(
    Number(dovecot.IMAP_PORT),
    alice,
    `import sys
name = '"' + sys.argv[3] + '"'
assert m.create(name)[0] == 'OK' and m.subscribe(name)[0] == 'OK'`,
    names.later,
  );
  for (const name of Object.values(names)) assert.ok(listed().includes(name), `${name} made on the server`);

  const { s, run, runAsync } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, {
      QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM,
      QUILLPOST_AUTOMATION_FILES: localMessage,
    }),
    firstDisplay: 2320,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  const { find, click, type, exists, textOf, invoke } = windowSteps({ base, s, run, runAsync });
  // The folder's menu from the keyboard (Shift+F10), as the context menu key opens it.
  const folderMenu = async (id) => {
    await request(base, 'POST', `${s}/element/${await find(`.folder[data-folder-id="${id}"]`)}/value`, {
      text: '\uE008\uE03A\uE000',
    });
    await waitFor('the menu', () => exists('.ui-menu'));
  };
  const folderOf = async (account, test) =>
    (await allFolders(invoke)).find((f) => f.account_id === account && test(f)) ?? null;
  const resize = async (width, height) => {
    await request(base, 'POST', `${s}/window/rect`, { width, height });
    await waitFor(`the window at ${width}×${height}`, async () => {
      const size = await run('return [window.innerWidth, window.innerHeight];');
      return Math.abs(size[0] - width) <= 2 && Math.abs(size[1] - height) <= 80;
    });
  };
  // Every button of the question shows its whole label inside the dialog.
  const buttonsWhole = async (what) => {
    const clipped = await run(
      `const dialog = document.querySelector('.folder-delete-dialog').getBoundingClientRect();
       return [...document.querySelectorAll('.folder-delete-dialog button')].flatMap((b) => {
         const r = b.getBoundingClientRect();
         const out = r.left < dialog.left - 0.5 || r.right > dialog.right + 0.5 || b.scrollWidth > b.clientWidth + 1;
         return out ? [b.textContent + ': ' + Math.round(r.left) + '-' + Math.round(r.right) + ' in ' +
                       Math.round(dialog.left) + '-' + Math.round(dialog.right) + ', text ' + b.scrollWidth + ' in ' + b.clientWidth] : [];
       });`,
    );
    assert.deepEqual(clipped, [], `${what}: buttons cut off`);
  };
  // How many questions offered both the Trash and deleting for good.
  let askedBothWays = 0;
  // Deletes the folder for good from its menu's question, which closes once the deletion is queued.
  const deletePermanently = async (folder) => {
    await folderMenu(folder.id);
    await click('.ui-menu-item[data-menu-id="delete"]');
    await waitFor('the delete question', () => exists('.folder-delete-dialog'));
    await buttonsWhole(`the question for ${folder.name}`);
    // Offered both ways, the question says what each does.
    const question = await run(
      `const d = document.querySelector('.folder-delete-dialog');
       return {both: d.querySelector('.folder-delete-trash') !== null && d.querySelector('.folder-delete-permanent') !== null,
               text: d.querySelector('p').textContent};`,
    );
    if (question.both) {
      askedBothWays += 1;
      for (const choice of ['Move to Trash', 'Delete permanently'])
        assert.ok(question.text.includes(choice), `the question for ${folder.name} says what ${choice} does: ${question.text}`);
    }
    await click('button.folder-delete-permanent');
    const failure = await waitFor('the question settled', async () =>
      (await exists('.folder-delete-dialog')) ? ((await textOf('.folder-delete-dialog .folder-dialog-failure')) ?? false) : 'closed', 60000);
    assert.equal(failure, 'closed', `deleting ${folder.name}`);
  };

  await waitFor('the main window', () => exists('button.mail-import'), 60000);
  const account = await addImapAccount(invoke, { email: alice, dovecot, smtp, attemptId: `setup-${tag}` });
  const grandchild = await waitFor('the subfolders in the pane', () => folderOf(account, (f) => f.name === 'Grandchild'), 90000);
  const inPane = {};
  for (const [key, name] of Object.entries(names)) inPane[key] = await folderOf(account, (f) => f.name === name);
  await waitFor('the messages synchronised', async () =>
    (await folderOf(account, (f) => f.id === inPane.full.id)).counts.total === 3 &&
    (await folderOf(account, (f) => f.id === inPane.stuck.id)).counts.total === 2 &&
    (await folderOf(account, (f) => f.id === grandchild.id)).counts.total === 1, 90000);

  // The question in both themes at both sizes; each time every button shows its whole label.
  await folderMenu(inPane.empty.id);
  await click('.ui-menu-item[data-menu-id="delete"]');
  await waitFor('the delete question', () => exists('.folder-delete-dialog'));
  for (const theme of ['light', 'dark']) {
    await invoke('settings.set', { patch: { 'appearance.theme': theme } });
    await waitFor(`the ${theme} theme`, () =>
      run(`const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/[0-9.]+/g).slice(0, 3).map(Number);
           return ((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 < 0.5) === (arguments[0] === 'dark');`, [theme]));
    for (const [width, height] of [[1280, 800], [900, 600]]) {
      await resize(width, height);
      await sleep(300);
      await buttonsWhole(`the question ${theme} ${width}x${height}`);
      console.log(`screenshot: ${await keepScreenshot(base, s, output, `folder-delete-${theme}-${width}x${height}.png`)}`);
    }
  }
  await invoke('settings.set', { patch: { 'appearance.theme': 'light' } });
  await resize(1280, 800);
  await click('.folder-delete-dialog .ui-dialog-cancel');
  await waitFor('the question closed', async () => !(await exists('.folder-delete-dialog')));

  // Empty, holding messages, with subfolders: each gone from the server with everything below it, and not in Trash.
  for (const key of ['empty', 'full', 'parent']) {
    const folder = inPane[key];
    await deletePermanently(folder);
    await waitFor(`${folder.name} gone from the server`, () => {
      const left = listed().filter((name) => name.includes(folder.name));
      return left.length === 0;
    }, 90000).catch((e) => {
      console.error('the server lists:', listed());
      throw e;
    });
    await waitFor(`${folder.name} gone from the pane`, async () => (await folderOf(account, (f) => f.id === folder.id)) === null, 60000);
  }
  assert.equal(await folderOf(account, (f) => f.name === 'Child' || f.name === 'Grandchild'), null, 'the subfolders left the pane');
  assert.ok(listed().includes('INBOX') && listed().includes('Trash'), 'the other folders stay');

  // The server cannot delete this one: its answer is shown, the folder comes back with its messages, and the
  // account goes on with its other work.
  const stuckDir = join(dovecot.DIR, 'mail', 'alice', 'Maildir', `.${names.stuck}`);
  execFileSync('chattr', ['-R', '+i', stuckDir]);
  immutable = stuckDir;
  await deletePermanently(inPane.stuck);
  let lastStatus = null;
  const said = await waitFor('the refusal in the account status', async () => {
    const mine = (await invoke('sync.status', {})).find((status) => status.account_id === account);
    lastStatus = mine;
    return mine?.detail?.startsWith('The server refused the folder action') ? mine.detail : false;
  }, 90000).catch((e) => {
    console.error('the account status:', JSON.stringify(lastStatus), 'the server lists:', listed());
    throw e;
  });
  assert.match(said, /The server said: \S/, `the server's own words: ${said}`);
  assert.doesNotMatch(said, /Network unavailable|IMAP operation failed/, said);
  // The refusal is that action's alone: once its notice shows, a folder made from the pane and one renamed from its
  // menu are done on the server at once.
  const acted = Date.now();
  const standing = (await invoke('sync.status', {})).find((status) => status.account_id === account);
  assert.equal(standing.detail, said, 'the refusal stands as the folder is made');
  await click(`.account[data-account-id="${account}"] button.folder-new`);
  await type(`.account[data-account-id="${account}"] .folder-new-form input[name="folder-name"]`, madeNames.made);
  await click(`.account[data-account-id="${account}"] button.folder-create`);
  const madeInPane = await waitFor('the folder made after the refusal', async () =>
    (await textOf(`.account[data-account-id="${account}"] .folder-failure`)) ??
    (!(await exists(`.account[data-account-id="${account}"] .folder-new-form`)) && 'made'), 30000);
  assert.equal(madeInPane, 'made', 'the folder made from the pane after the refusal');
  await waitFor('the made folder on the server', () => listed().includes(madeNames.made), 10000);
  await folderMenu(inPane.later.id);
  await click('.ui-menu-item[data-menu-id="rename"]');
  await waitFor('the name dialog', () => exists('.folder-name-dialog'));
  await type('.folder-name-field', madeNames.renamedTo);
  await click('.folder-name-confirm');
  const renamed = await waitFor('the rename settled', async () =>
    (await textOf('.folder-name-dialog .folder-dialog-failure')) ?? (!(await exists('.folder-name-dialog')) && 'renamed'), 30000);
  assert.equal(renamed, 'renamed', 'the folder renamed from its menu after the refusal');
  await waitFor('the renamed folder on the server', () =>
    listed().includes(madeNames.renamedTo) && !listed().includes(names.later), 10000);
  console.log(`a folder made and one renamed after the refusal: ${Date.now() - acted} ms`);
  const back = await waitFor('the folder back in the pane with its messages', async () => {
    const folder = await folderOf(account, (f) => f.name === names.stuck);
    return folder?.counts.total === 2 && (await exists(`.folder[data-folder-id="${folder.id}"]`)) ? folder : false;
  }, 60000);
  assert.ok(listed().includes(names.stuck), 'the server keeps the folder');
  imapClient(
    Number(dovecot.IMAP_PORT),
    alice,
    `import sys
assert m.append('INBOX', None, None, sys.argv[3].encode())[0] == 'OK'`,
    message('After the refusal', 'after'),
  );
  const inbox = await folderOf(account, (f) => f.role === 'inbox');
  await click(`.folder[data-folder-id="${inbox.id}"]`);
  await waitFor('the message filed after the refusal in the Inbox', () =>
    run(`return [...document.querySelectorAll('.message-row, [role="row"]')].some((r) => r.textContent.includes('After the refusal'));`),
    120000);
  assert.ok(await exists(`.folder[data-folder-id="${back.id}"]`), 'the refused folder stays in the pane');
  const after = (await invoke('sync.status', {})).find((status) => status.account_id === account);
  assert.notEqual(after.state, 'backoff', `the account waits to retry: ${after.detail}`);
  assert.doesNotMatch(after.detail ?? '', /Network unavailable/, 'the account reads as offline');

  // A Local Folders folder holding a message.
  const made = await invoke('folders.create', { accountId: '1', parentId: null, name: `Old mail ${tag}` });
  const chosen = await invoke('shell.choose_files', { purpose: 'import' });
  await invoke('messages.import_files', { paths: chosen, folderId: made.id });
  await waitFor('the message in the local folder', async () =>
    (await folderOf('1', (f) => f.id === made.id))?.counts.total === 1, 60000);
  await deletePermanently(made);
  await waitFor('the local folder gone', async () => (await folderOf('1', (f) => f.id === made.id)) === null, 30000);
  assert.ok(askedBothWays > 0, 'no question offered both the Trash and deleting for good');
} finally {
  if (immutable) execFileSync('chattr', ['-R', '-i', immutable]);
  await endSession(base, session);
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
