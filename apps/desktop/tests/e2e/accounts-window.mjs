// The accounts window through the real program on a fresh data folder, against the IMAP component's private
// Dovecot, its submission/OpenSMTPD relay and its dnsmasq (all started here and stopped at the end), with the
// passwords in gnome-keyring on a private bus. Under automation the program trusts the Dovecot CA and asks the
// private name server; nothing else reaches it.
// - An address of the test domain is discovered, its servers proposed, the password typed and the account saved;
//   its status passes through syncing to idle. The main window lists its folders and the mail delivered before; a
//   message sent through the program arrives in the Dovecot mailbox.
// - An address without DNS records gets the manual form with the discovery message; typed servers save a POP3
//   account. A wrong password saves nothing. A password changed on the server brings "sign in again", and the new
//   password resumes synchronisation.
// - A name and colour edit shows in both windows; Local Folders offers no removal and the back end refuses it;
//   removing the IMAP account hides it at once, and once the removal worker has passed neither the store nor the
//   keyring holds anything of it.
// Usage: node accounts-window.mjs <program> <output folder> <imap peer folder> <keyring peer script>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  endSession,
  keepScreenshot,
  request,
  scriptArguments,
  startSession,
  timedWaitFor as waitFor,
  windowSteps,
} from './driver.mjs';
import { deliverMessage, maildirSubjects, peerScripts } from './peers.mjs';

const {
  program,
  output,
  operands: [peerDir, keyringPeer],
} = scriptArguments('accounts-window.mjs', 'imap peer folder', 'keyring peer script');

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-accounts-'));
// The IMAP component's peers and the keyring, each with its state file in the work folder.
const peers = peerScripts(work);

// One message delivered over LMTP, as the mail server receives it from outside.
const deliver = (port, recipient, subject) =>
  deliverMessage(
    port,
    recipient,
    `From: News <news@example.test>\r\nTo: <${recipient}>\r\nSubject: ${subject}\r\n` +
      `Date: ${new Date().toUTCString()}\r\nMessage-ID: <${Date.now()}.${Math.random()}@example.test>\r\n\r\n` +
      `${subject}, delivered before the account was added.`,
    'news@example.test',
  );

// The tagged answer ("OK", "NO" or "BAD") of the mail server to a LOGIN over its plain IMAP port.
function imapLogin(port, user, password) {
  return new Promise((resolve, reject) => {
    const socket = createConnection({ host: '127.0.0.1', port });
    let buffer = '';
    let greeted = false;
    socket.on('data', (chunk) => {
      buffer += chunk.toString();
      if (!greeted && buffer.includes('\r\n')) {
        greeted = true;
        buffer = '';
        socket.write(`a LOGIN "${user}" "${password}"\r\n`);
      }
      const answer = buffer.match(/^a (OK|NO|BAD)\b/m);
      if (answer) {
        socket.end();
        resolve(answer[1]);
      }
    });
    socket.on('error', reject);
  });
}

// The "account" attributes of the program's entries in the private keyring.
function keyringEntries(busAddress) {
  const gdbus = (...args) =>
    execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', ...args], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress },
      encoding: 'utf8',
    });
  const found = gdbus('--object-path', '/org/freedesktop/secrets', '--method',
    'org.freedesktop.Secret.Service.SearchItems', "{'service': 'quillpost'}");
  const entries = [];
  for (const [path] of found.matchAll(/\/org\/freedesktop\/secrets\/collection\/[^']+/g)) {
    const attributes = gdbus('--object-path', path, '--method', 'org.freedesktop.DBus.Properties.Get',
      'org.freedesktop.Secret.Item', 'Attributes');
    const account = attributes.match(/'account': '([^']*)'/);
    if (account) entries.push(account[1]);
  }
  return entries;
}

// The rows of the store that still name the account: its own row, its removal marker and every row of a table with
// an account column. Read with the sqlite3 shell beside the running program (the store is in WAL mode).
function storeRowsOf(dataDir, accountId) {
  const profile = readdirSync(dataDir).find((name) => {
    try {
      return readdirSync(join(dataDir, name)).includes('quillpost.db');
    } catch {
      return false;
    }
  });
  assert.ok(profile, `no store under ${dataDir}`);
  const sql = (query) =>
    execFileSync('sqlite3', ['-readonly', join(dataDir, profile, 'quillpost.db'), query], { encoding: 'utf8' }).trim();
  const tables = sql(
    "SELECT name FROM sqlite_master m WHERE type='table' AND " +
      "EXISTS(SELECT 1 FROM pragma_table_info(m.name) WHERE name='account_id')",
  ).split('\n').filter(Boolean);
  const counts = [
    `SELECT 'accounts', count(*) FROM accounts WHERE id=${accountId}`,
    `SELECT 'settings', count(*) FROM settings WHERE key='internal.account_removal.${accountId}'`,
    ...tables.map((table) => `SELECT '${table}', count(*) FROM "${table}" WHERE account_id=${accountId}`),
  ];
  return sql(counts.join(' UNION ALL '))
    .split('\n')
    .map((line) => line.split('|'))
    .filter(([, count]) => Number(count) > 0)
    .map(([table, count]) => `${table}: ${count}`);
}

let base;
let session;
// What the windows showed when a step failed: their text on standard error and a screenshot of each.
let describeWindows = async () => {};
try {
  const peerScript = (name) => join(peerDir, `${name}-peer.sh`);
  const dovecot = peers.start('dovecot', peerScript('dovecot'));
  const smtp = peers.start('smtp', peerScript('smtp'), peers.state('dovecot'));
  const dns = peers.start('dns', peerScript('dns'), peers.state('dovecot'), peers.state('smtp'));
  const keyring = peers.start('keyring', keyringPeer);

  await deliver(Number(dovecot.LMTP_PORT), 'pat@live.test', 'Quarterly figures');
  await deliver(Number(dovecot.LMTP_PORT), 'pat@live.test', 'Team outing');

  const data = join(work, 'data');
  const started = await startSession({
    program,
    firstDisplay: 700,
    screen: '1280x1024x24',
    environment: {
      QUILLPOST_DATA_DIR: data,
      XDG_CONFIG_HOME: join(work, 'config'),
      DBUS_SESSION_BUS_ADDRESS: keyring.BUS_ADDRESS,
      QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM,
      QUILLPOST_AUTOMATION_DNS: `127.0.0.1:${dns.DNS_PORT}`,
    },
    onStart: (b, id) => {
      base = b;
      session = id;
    },
  });
  const { s, run } = started;
  const { click, type, textOf, exists, choose, call: invoke } = windowSteps({ ...started, wait: waitFor });

  // The accounts window, opened from the main window.
  const mainHandle = await request(base, 'GET', `${s}/window`);
  await waitFor('the main window', () => exists('.open-accounts'));
  await click('.open-accounts');
  const accountsHandle = await waitFor('the accounts window', async () => {
    const handles = await request(base, 'GET', `${s}/window/handles`);
    return handles.find((handle) => handle !== mainHandle);
  });
  const toAccounts = () => request(base, 'POST', `${s}/window`, { handle: accountsHandle });
  const toMain = () => request(base, 'POST', `${s}/window`, { handle: mainHandle });
  describeWindows = async () => {
    for (const [name, handle] of [['accounts', accountsHandle], ['main', mainHandle]]) {
      try {
        await request(base, 'POST', `${s}/window`, { handle });
        console.error(`--- the ${name} window:\n${await run('return document.body.innerText;')}`);
        const image = await request(base, 'GET', `${s}/screenshot`);
        writeFileSync(join(output, `failed-${name}-window.png`), Buffer.from(image, 'base64'));
      } catch (failure) {
        console.error(`--- the ${name} window could not be read: ${failure.message}`);
      }
    }
  };
  await toAccounts();
  await waitFor('Local Folders listed', () => exists('.account-entry[data-kind="Local"]'));
  await run(
    `window.__states = [];
     window.__quillpostBridge.listen('sync:status', (status) => window.__states.push(status.account_id + ':' + status.state));`,
  );

  // Discovery of the test domain, the password, the save.
  await click('.add-account-button');
  await type('input[name="email"]', 'pat@live.test');
  await click('button.discover');
  await waitFor('the proposed servers', () => exists('.proposed-servers .server[data-endpoint="imap_url"]'), 30000);
  const imapUrl = await textOf('.proposed-servers .server[data-endpoint="imap_url"] code');
  assert.match(imapUrl, new RegExp(`^imaps?(\\+starttls)?://localhost:(${dovecot.IMAPS_PORT}|${dovecot.IMAP_PORT})$`));
  assert.equal(await exists('.proposed-servers .server[data-outside="true"]'), true, 'localhost lies outside live.test');
  await type('input[name="password"]', 'secret');
  // No password goes to a server outside the domain or on this computer before the user accepts it.
  await click('button.save-account');
  assert.equal(await textOf('.add-account .pane-failure'), 'Confirm that your password may go to these servers.');
  assert.equal(await exists('.account-entry[data-kind="Imap"]'), false);
  await keepScreenshot(base, s, output, 'accounts-confirm-servers.png');
  await click('input[name="confirm-servers"]');
  await click('button.save-account');
  const imapEntry = '.account-entry[data-kind="Imap"]';
  await waitFor('the saved account', () => exists(imapEntry), 60000);
  const imapId = await run('return document.querySelector(arguments[0]).dataset.accountId;', [imapEntry]);
  await waitFor('the account idle', async () => (await textOf(`${imapEntry} .account-status`)) === 'Up to date', 90000);
  const states = await run('return window.__states;');
  const seen = states.filter((entry) => entry.startsWith(`${imapId}:`)).map((entry) => entry.split(':')[1]);
  assert.ok(seen.indexOf('syncing') >= 0 && seen.lastIndexOf('idle') > seen.indexOf('syncing'), seen.join(','));

  // The main window: its folders and the mail delivered beforehand; a message sent from the program arrives.
  await toMain();
  await waitFor('the account in the folder pane', () => exists(`.account[data-account-id="${imapId}"] .folder`), 30000);
  await run(
    `const folders = [...document.querySelectorAll('.account[data-account-id="' + arguments[0] + '"] .folder')];
     (folders.find((f) => /inbox/i.test(f.textContent)) || folders[0]).click();`,
    [imapId],
  );
  await waitFor('the delivered messages', async () => {
    const text = await run('return document.body.textContent;');
    return text.includes('Quarterly figures') && text.includes('Team outing');
  }, 60000);
  const draft = await invoke('compose.new', { kind: 'New', sourceId: null, accountId: imapId });
  assert.equal(draft.ok, true, JSON.stringify(draft));
  const subject = `Sent from the accounts test ${process.pid}`;
  const saved = await invoke('compose.save', {
    draft: { ...draft.value, to: [{ name: null, email: 'alice@example.test' }], subject, text: 'Hello Alice', html: null },
  });
  assert.equal(saved.ok, true, JSON.stringify(saved));
  const sent = await invoke('compose.send', { draftId: saved.value.id, options: {} });
  assert.equal(sent.ok, true, JSON.stringify(sent));
  await waitFor('the sent message in the Dovecot mailbox', () => maildirSubjects(dovecot.DIR, 'alice').includes(subject), 90000);
  await keepScreenshot(base, s, output, 'main-window.png');

  // No DNS records: the manual form; typed servers save a POP3 account.
  await toAccounts();
  await click('.add-account-button');
  await type('input[name="email"]', 'pop1@nowhere.test');
  await click('button.discover');
  await waitFor('the manual form', () => exists('.manual .discovery-message'), 30000);
  assert.equal(
    await textOf('.manual .discovery-message'),
    'Account settings could not be detected. Enter the incoming and outgoing server hostnames below.',
  );
  await choose('select[name="protocol"]', 'pop3');
  await choose('select[name="incoming-security"]', 'tls');
  await type('input[name="incoming-host"]', 'localhost');
  await type('input[name="incoming-port"]', dovecot.POP3S_PORT);
  await choose('select[name="smtp-security"]', 'tls');
  await type('input[name="smtp-host"]', 'localhost');
  await type('input[name="smtp-port"]', smtp.SMTPS_PORT);
  await type('input[name="username"]', 'pop1@example.test');
  await type('input[name="password"]', 'secret');
  await click('button.save-account');
  await waitFor('the POP3 account', () => exists('.account-entry[data-kind="Pop3"]'), 60000);
  // The list shows the account as soon as the store has it; the form closes with the set-up's answer.
  await waitFor('the add form closed', async () => !(await exists('.add-account')));

  // A wrong password saves nothing.
  const before = await run('return document.querySelectorAll(".account-entry").length;');
  await click('.add-account-button');
  await type('input[name="email"]', 'pat@live.test');
  await click('button.discover');
  await waitFor('the proposed servers', () => exists('.proposed-servers .server'), 30000);
  await type('input[name="username"]', 'bob@example.test');
  await type('input[name="password"]', 'not the password');
  await click('input[name="confirm-servers"]');
  await click('button.save-account');
  await waitFor('the refusal', () => exists('.add-account .pane-failure'), 60000);
  assert.equal(await textOf('.add-account .pane-failure'), 'The server refused the sign-in. Check the user name and password.');
  assert.equal(await run('return document.querySelectorAll(".account-entry").length;'), before);
  await click('.add-account .close-add');
  await waitFor('the add form closed', async () => !(await exists('.add-account')));

  // The password changed on the server: "sign in again", and the new password resumes synchronisation.
  const users = join(dovecot.DIR, 'users');
  writeFileSync(users, readFileSync(users, 'utf8').replace('pat@live.test:{PLAIN}secret:', 'pat@live.test:{PLAIN}renewed:'));
  // Dovecot reads its password file again at most once a second: until then it still takes the old password, and a
  // session the program opens meanwhile would stay signed in. Only once the old password is refused are the
  // program's sessions ended.
  await waitFor('the old password refused by the server', async () =>
    (await imapLogin(Number(dovecot.IMAP_PORT), 'pat@live.test', 'secret')) === 'NO');
  try {
    execFileSync('doveadm', ['-c', join(dovecot.DIR, 'dovecot.conf'), 'kick', 'pat@live.test'], { stdio: 'ignore' });
  } catch {}
  const woken = await invoke('sync.now', { accountId: imapId });
  assert.equal(woken.ok, true, JSON.stringify(woken));
  await waitFor('"sign in again"', () => exists(`${imapEntry} .edit-account.sign-in-needed`), 90000);
  await click(`${imapEntry} .edit-account`);
  await type('input[name="new-password"]', 'renewed');
  await click('button.sign-in-again');
  await waitFor('the new password taken', async () => (await textOf('.edit-account .edit-notice')) === 'Signed in again.', 90000);
  await waitFor('the account idle again', async () => (await textOf(`${imapEntry} .account-status`)) === 'Up to date', 90000);

  // A name and colour edit shows in both windows.
  await type('input[name="account-name"]', 'Pat at work');
  await type('input[name="account-colour"]', '#aa3300');
  await click('button.save-settings');
  await waitFor('the new name here', async () => (await textOf(`${imapEntry} .account-name`)) === 'Pat at work');
  await click('button.close-edit');
  await toMain();
  await waitFor('the new name in the main window', async () =>
    (await textOf(`.account[data-account-id="${imapId}"] h2`)) === 'Pat at work');
  await toAccounts();

  // Local Folders cannot be removed; the IMAP account goes at once after confirmation.
  assert.equal(await exists('.account-entry[data-kind="Local"] .remove-account'), false);
  const localId = await run('return document.querySelector(".account-entry[data-kind=Local]").dataset.accountId;');
  const refused = await invoke('accounts.remove', { id: localId });
  assert.deepEqual([refused.ok, refused.message], [false, 'Local Folders cannot be removed']);
  const imapEntryName = (name) => name.endsWith(`/${imapId}/credentials-v1`);
  assert.ok(keyringEntries(keyring.BUS_ADDRESS).some(imapEntryName), 'the password is in the keyring before');
  assert.notDeepEqual(storeRowsOf(data, imapId), [], 'the store holds the account before');
  await click(`${imapEntry} .remove-account`);
  assert.equal(await exists(imapEntry), true, 'nothing is removed before the confirmation');
  await click('button.confirm-remove');
  await waitFor('the account hidden', async () => !(await exists(imapEntry)), 10000);
  const listed = await invoke('accounts.list', {});
  assert.equal(listed.value.some((account) => account.id === imapId), false);
  // The removal worker's passes leave nothing of it in the store or the keyring.
  await waitFor('the account gone from the store and the keyring', () => {
    const rows = storeRowsOf(data, imapId);
    const entries = keyringEntries(keyring.BUS_ADDRESS).filter(imapEntryName);
    if (rows.length > 0 || entries.length > 0) throw new Error(`left: ${[...rows, ...entries].join(', ')}`);
    return true;
  }, 60000);
  assert.ok(keyringEntries(keyring.BUS_ADDRESS).length > 0, "the POP3 account's password stays");
  await keepScreenshot(base, s, output, 'accounts-window.png');
  console.log('accounts window: every step passed');
} catch (error) {
  console.error(error);
  await describeWindows();
  process.exitCode = 1;
} finally {
  await endSession(base, session);
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
