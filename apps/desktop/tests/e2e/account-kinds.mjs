// One account kind added and used through the accounts window alone, on a fresh data folder, against real servers on
// loopback (a fake where no real peer exists), the passwords in gnome-keyring on a private bus. Every server is
// started here and stopped at the end; under automation the program trusts the test CAs and, where a kind needs it,
// asks the test's name server and sends a named host's connections to loopback.
//
// For each kind: the account is added once through the route that finds its servers (discovery from the address,
// or the program's lookup where the kind has one) and once by hand; mail placed on the server beforehand shows in
// the Inbox, a message delivered afterwards shows without a restart once the window asks for new mail, and a message
// sent from a composer window reaches its recipient where the kind can send (a kind without server drafts is not
// offered as a sender); appointments on the server show in the calendar where the kind carries them. A wrong password
// saves nothing and the window says the server refused the sign-in; the program started again on the same folder
// asks for no password.
//
// Usage: node account-kinds.mjs <program> <output folder> <kind> [name=path ...]
//   kinds: Imap, Pop3, ICloud (imap=<imap peer folder>), CalDavRadicale, CalDavXandikos (dav=<dav peer script>),
//   Jmap (imap=..., cyrus=<Cyrus peer script>, cyrusmail=<the sync tests' cyrus_mail.py>, jmapcal=<the fake JMAP
//   calendars' state file>), Exchange (imap=...,
//   ews=<the fake Exchange's state file>); every kind takes keyring=<keyring peer script>.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  addFromAddress,
  addManually,
  confirmServersIfAsked,
  deliver,
  folderShows,
  openComposer,
  openProgram,
  refusedSignIn,
  sendFromComposer,
  untilIdle,
  waitFor,
} from './account-window.mjs';
import { profileEnvironment } from './driver.mjs';
import { maildirSubjects, peerScripts, runState, wakeCyrusHttp } from './peers.mjs';

// Exchange's own words for a refused sign-in, which name what differs there from other servers.
const kExchangeRefusal =
  'Exchange did not accept the sign-in. Check the exact EWS URL and use DOMAIN\\username or your Exchange sign-in ' +
  'address, which can differ from your mailbox email.';

const [program, output, kind, ...named] = process.argv.slice(2);
const paths = Object.fromEntries(named.map((arg) => [arg.slice(0, arg.indexOf('=')), arg.slice(arg.indexOf('=') + 1)]));
if (!program || !output || !kind || !paths.keyring) {
  console.error('usage: account-kinds.mjs <program> <output folder> <kind> keyring=<script> [name=path ...]');
  process.exit(2);
}
execFileSync('mkdir', ['-p', output]);

const tag = `${process.pid}-${Date.now() % 100000}`;
const work = mkdtempSync(join(tmpdir(), `quillpost-e2e-${kind.toLowerCase()}-`));
const peers = peerScripts(work);
const imapPeer = (script) => join(paths.imap, script);

// The program on this run's data folder; started again on it for the restart.
let current = null;
async function start(environment) {
  current = await openProgram({
    program,
    output,
    firstDisplay: 720,
    environment: profileEnvironment(work, null, environment),
  });
  return current;
}

// Started again on the same folder: every account is listed, reaches "Up to date" and asks for no password.
async function restarted(environment, ids) {
  await current.end();
  const p = await start(environment);
  await p.toAccounts();
  for (const id of ids) await untilIdle(p, id);
  assert.equal(await p.exists('.edit-account.sign-in-needed'), false, 'no account asks to sign in again');
  return p;
}

// The mail servers of the IMAP component's tests: Dovecot with LMTP, its submission relay, and (for discovery) the
// name server whose live.test and pop.test records name them.
function mailServers({ dns = true } = {}) {
  const dovecot = peers.start('dovecot', imapPeer('dovecot-peer.sh'));
  const smtp = peers.start('smtp', imapPeer('smtp-peer.sh'), peers.state('dovecot'));
  const names = dns ? peers.start('dns', imapPeer('dns-peer.sh'), peers.state('dovecot'), peers.state('smtp')) : null;
  return { dovecot, smtp, names };
}

const scenarios = {
  // IMAP through discovery (pat@live.test) and by hand (bob@example.test): mail in and out.
  async Imap(keyring) {
    const { dovecot, smtp, names } = mailServers();
    await deliver(Number(dovecot.LMTP_PORT), 'pat@live.test', `Welcome ${tag}`);
    const environment = {
      DBUS_SESSION_BUS_ADDRESS: keyring.BUS_ADDRESS,
      QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM,
      QUILLPOST_AUTOMATION_DNS: `127.0.0.1:${names.DNS_PORT}`,
    };
    const p = await start(environment);
    // The first start has only Local Folders: the main window invites the user to add an account, and its button
    // opens the accounts window.
    await waitFor('the invitation to add an account', () => p.exists('.first-run-invitation'), 30000);
    await p.click('button.add-first-account');
    await waitFor('the accounts window from the invitation', async () => (await p.windowHandles()).length === 2);
    await p.toAccounts();
    assert.equal(await p.exists('.add-account'), true, 'the invitation opens the form for a new account');
    const pat = await addFromAddress(p, {
      email: 'pat@live.test',
      kind: 'Imap',
      password: 'secret',
      expectServers: (endpoints) => assert.match(endpoints.imap_url, /^imaps?(\+starttls)?:\/\/localhost:\d+$/),
    });
    await untilIdle(p, pat);
    await folderShows(p, pat, [`Welcome ${tag}`]);
    assert.equal(await p.exists('.first-run-invitation'), false, 'no invitation once an account exists');
    await deliver(Number(dovecot.LMTP_PORT), 'pat@live.test', `Later ${tag}`);
    await p.click('button.mail-sync');
    await folderShows(p, pat, [`Later ${tag}`]);
    await sendFromComposer(p, { from: 'pat@live.test', to: 'alice@example.test', subject: `Sent ${tag}`, text: 'Hello' });
    await waitFor('the sent message at its recipient', () => maildirSubjects(dovecot.DIR, 'alice').includes(`Sent ${tag}`), 90000);

    await p.toAccounts();
    const manualServers = (password) => async () => {
      await p.choose('select[name="protocol"]', 'imap');
      await p.choose('select[name="incoming-security"]', 'tls');
      await p.type('input[name="incoming-host"]', 'localhost');
      await p.type('input[name="incoming-port"]', dovecot.IMAPS_PORT);
      await p.choose('select[name="smtp-security"]', 'tls');
      await p.type('input[name="smtp-host"]', 'localhost');
      await p.type('input[name="smtp-port"]', smtp.SMTPS_PORT);
      void password;
    };
    await refusedSignIn(p, async () => {
      await p.click('.add-account-button');
      await p.type('input[name="email"]', 'carol@example.test');
      await p.click('button.set-up-manually');
      await p.choose('select[name="account-type"]', 'mail');
      await manualServers()();
      await p.type('input[name="password"]', 'not the password');
      await p.click('button.save-account');
    });
    const bob = await addManually(p, { email: 'bob@example.test', kind: 'Imap', type: 'mail', fill: manualServers(), password: 'secret' });
    await untilIdle(p, bob);
    await p.screenshot('imap-accounts.png');
    await restarted(environment, [pat, bob]);
  },

  // POP3 through discovery (paula@pop.test) and by hand (pop1@example.test); no server drafts, so no sender.
  async Pop3(keyring) {
    const { dovecot, smtp, names } = mailServers();
    await deliver(Number(dovecot.LMTP_PORT), 'paula@pop.test', `Welcome ${tag}`);
    const environment = {
      DBUS_SESSION_BUS_ADDRESS: keyring.BUS_ADDRESS,
      QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM,
      QUILLPOST_AUTOMATION_DNS: `127.0.0.1:${names.DNS_PORT}`,
    };
    const p = await start(environment);
    await p.toAccounts();
    const paula = await addFromAddress(p, {
      email: 'paula@pop.test',
      kind: 'Pop3',
      password: 'secret',
      expectServers: (endpoints) => assert.match(endpoints.pop3_url, /^pop3s?(\+starttls)?:\/\/localhost:\d+$/),
    });
    await untilIdle(p, paula);
    await folderShows(p, paula, [`Welcome ${tag}`]);
    await deliver(Number(dovecot.LMTP_PORT), 'paula@pop.test', `Later ${tag}`);
    await p.click('button.mail-sync');
    await folderShows(p, paula, [`Later ${tag}`]);
    const senders = await openComposer(p);
    assert.equal(senders.includes('paula@pop.test'), false, `a POP3 account is no sender: ${senders}`);

    await p.toAccounts();
    const servers = async () => {
      await p.choose('select[name="protocol"]', 'pop3');
      await p.choose('select[name="incoming-security"]', 'tls');
      await p.type('input[name="incoming-host"]', 'localhost');
      await p.type('input[name="incoming-port"]', dovecot.POP3S_PORT);
      await p.choose('select[name="smtp-security"]', 'tls');
      await p.type('input[name="smtp-host"]', 'localhost');
      await p.type('input[name="smtp-port"]', smtp.SMTPS_PORT);
    };
    await refusedSignIn(p, async () => {
      await p.click('.add-account-button');
      await p.type('input[name="email"]', 'pop2@example.test');
      await p.click('button.set-up-manually');
      await servers();
      await p.type('input[name="password"]', 'not the password');
      await p.click('button.save-account');
    });
    const pop1 = await addManually(p, { email: 'pop1@example.test', kind: 'Pop3', type: 'mail', fill: servers, password: 'secret' });
    await untilIdle(p, pop1);
    await restarted(environment, [paula, pop1]);
  },

  // iCloud Mail from an iCloud address (discovery answers the preset) and from a custom domain by its account type,
  // the preset's servers reached on the test Dovecot through connect-to overrides.
  async ICloud(keyring) {
    const { dovecot, smtp } = mailServers({ dns: false });
    await deliver(Number(dovecot.LMTP_PORT), 'pat@icloud.com', `Welcome ${tag}`);
    const environment = {
      DBUS_SESSION_BUS_ADDRESS: keyring.BUS_ADDRESS,
      QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM,
      QUILLPOST_AUTOMATION_CONNECT_TO: [
        `imap.mail.me.com:993:127.0.0.1:${dovecot.IMAPS_PORT}`,
        `smtp.mail.me.com:587:127.0.0.1:${smtp.SUBMISSION_PORT}`,
      ].join(','),
    };
    const p = await start(environment);
    await p.toAccounts();
    const pat = await addFromAddress(p, {
      email: 'pat@icloud.com',
      kind: 'Imap',
      password: 'secret',
      expectServers: (endpoints) =>
        assert.deepEqual(endpoints, {
          imap_url: 'imaps://imap.mail.me.com:993',
          smtp_url: 'smtp+starttls://smtp.mail.me.com:587',
        }),
    });
    await untilIdle(p, pat);
    await folderShows(p, pat, [`Welcome ${tag}`]);
    await deliver(Number(dovecot.LMTP_PORT), 'pat@icloud.com', `Later ${tag}`);
    await p.click('button.mail-sync');
    await folderShows(p, pat, [`Later ${tag}`]);
    await sendFromComposer(p, { from: 'pat@icloud.com', to: 'bob@example.test', subject: `Sent ${tag}`, text: 'Hello' });
    await waitFor('the sent message at its recipient', () => maildirSubjects(dovecot.DIR, 'bob').includes(`Sent ${tag}`), 90000);

    await p.toAccounts();
    await refusedSignIn(p, async () => {
      await p.click('.add-account-button');
      await p.type('input[name="email"]', 'kim@kim-mail.test');
      await p.click('button.set-up-manually');
      await p.choose('select[name="account-type"]', 'icloud');
      await p.click('button.look-up');
      await waitFor('the iCloud preset', () => p.exists('.password-hint'), 30000);
      await p.type('input[name="password"]', 'not the password');
      await confirmServersIfAsked(p);
      await p.click('button.save-account');
    });
    const kim = await addManually(p, { email: 'kim@kim-mail.test', kind: 'Imap', type: 'icloud', lookup: true, password: 'secret' });
    await untilIdle(p, kim);
    await restarted(environment, [pat, kim]);
  },

  // Exchange on the fake Exchange (its CTest fixture runs it): pat@ews.test found by autodiscovery (the name server's
  // "_autodiscover._tcp.ews.test" record, the host sent to the fake's NTLM mailbox) and lee@contoso.example typed by
  // its EWS URL, checked by the Exchange probe and signed in with Basic; mail, appointments, contacts and tasks.
  async Exchange(keyring) {
    const fake = JSON.parse(readFileSync(runState(paths.ews), 'utf8'));
    const ca = join(work, 'ews-ca.pem');
    writeFileSync(ca, fake.ca_pem);
    const control = (method, path, body) =>
      JSON.parse(execFileSync('curl', ['-sf', '--cacert', ca, '-X', method, '-H', 'Content-Type: application/json',
        ...(body ? ['--data-binary', JSON.stringify(body)] : []), `${fake.control_origin}${path}`], { encoding: 'utf8' }));
    const names = peers.start('dns', imapPeer('dns-peer.sh'));
    const environment = {
      DBUS_SESSION_BUS_ADDRESS: keyring.BUS_ADDRESS,
      QUILLPOST_AUTOMATION_MAIL_CA: ca,
      QUILLPOST_AUTOMATION_DNS: `127.0.0.1:${names.DNS_PORT}`,
      QUILLPOST_AUTOMATION_CONNECT_TO: fake.connect_to.join(','),
    };
    const p = await start(environment);
    await p.toAccounts();
    const pat = await addFromAddress(p, {
      email: fake.ntlm_user,
      kind: 'ExchangeEws',
      password: 'secret',
      expectServers: (endpoints) =>
        assert.deepEqual(endpoints, { ews_url: 'https://autodiscover.ews.test/EWS/Exchange.asmx' }),
    });
    await untilIdle(p, pat);
    await folderShows(p, pat, ['Budget ntlm', 'Offsite ntlm']);
    control('POST', '/messages', { mailbox: 'ntlm', subject: `Later ${tag}` });
    await p.click('button.mail-sync');
    await folderShows(p, pat, [`Later ${tag}`]);
    await sendFromComposer(p, { from: fake.ntlm_user, to: fake.basic_user, subject: `Sent ${tag}`, text: 'Hello' });
    await waitFor('the sent message through the fake', () => control('GET', '/state').ntlm.sent.includes(`Sent ${tag}`), 90000);
    await viewShows(p, 'calendar', 'Review ntlm');
    await viewShows(p, 'people', 'Dana ntlm');
    await viewShows(p, 'tasks', 'Expenses ntlm');

    await p.toAccounts();
    const typed = async () => p.type('input[name="server-url"]', fake.basic_url);
    await refusedSignIn(p, async () => {
      await p.click('.add-account-button');
      await p.type('input[name="email"]', fake.basic_user);
      await p.click('button.set-up-manually');
      await p.choose('select[name="account-type"]', 'exchange');
      await typed();
      await p.click('button.look-up');
      await waitFor('the checked server', () => p.exists('.proposed-servers .server[data-endpoint="ews_url"]'), 30000);
      await p.type('input[name="password"]', 'not the password');
      await confirmServersIfAsked(p);
      await p.click('button.save-account');
    }, kExchangeRefusal);
    const lee = await addManually(p, {
      email: fake.basic_user,
      kind: 'ExchangeEws',
      type: 'exchange',
      fill: typed,
      lookup: true,
      password: 'secret',
    });
    await untilIdle(p, lee);
    await folderShows(p, lee, ['Budget basic']);
    assert.deepEqual(control('GET', '/state').ntlm.violations, []);
    assert.deepEqual(control('GET', '/state').basic.violations, []);
    await restarted(environment, [pat, lee]);
  },

  // JMAP on the JMAP component's Cyrus: found from sam@send.test (the workspace lookup follows the name server's
  // "_jmap._tcp" record to Cyrus's session) and typed by hand for tess@send.test; a new user's folders are
  // unsubscribed there, and mail sent goes out through the peer's relay to bob's Inbox.
  async Jmap(keyring) {
    const cyrus = peers.start('cyrus', paths.cyrus);
    process.env.JMAP_PEER_STATE = peers.state('cyrus');
    const names = peers.start('dns', imapPeer('dns-peer.sh'));
    const cyrusMail = (user, ...args) =>
      execFileSync('python3', [paths.cyrusmail, cyrus.IMAP_PORT, user, ...args], { encoding: 'utf8' });
    cyrusMail('sam@send.test', 'deliver', 'INBOX', `Welcome ${tag}`);
    wakeCyrusHttp(cyrus);
    // Cyrus offers its calendars under a name of its own, not the JMAP Calendars capability: the calendars come
    // from the fake JMAP calendars, whose CA is trusted beside Cyrus's.
    const calendars = JSON.parse(readFileSync(runState(paths.jmapcal), 'utf8'));
    const ca = join(work, 'jmap-ca.pem');
    writeFileSync(ca, readFileSync(cyrus.CA_PEM, 'utf8') + calendars.ca_pem);
    const environment = {
      DBUS_SESSION_BUS_ADDRESS: keyring.BUS_ADDRESS,
      QUILLPOST_AUTOMATION_MAIL_CA: ca,
      QUILLPOST_AUTOMATION_DNS: `127.0.0.1:${names.DNS_PORT}`,
    };
    const p = await start(environment);
    await p.toAccounts();
    const session = `https://localhost:${cyrus.HTTPS_PORT}/jmap/`;
    const sam = await addFromAddress(p, {
      email: 'sam@send.test',
      kind: 'Ruzuvir',
      password: 'secret',
      // Cyrus redirects the well-known location to its session resource.
      expectServers: (endpoints) =>
        assert.match(endpoints.jmap_session_url, new RegExp(`^https://localhost:${cyrus.HTTPS_PORT}/jmap/?$`)),
    });
    await untilIdle(p, sam);
    await folderShows(p, sam, [`Welcome ${tag}`]);
    cyrusMail('sam@send.test', 'deliver', 'INBOX', `Later ${tag}`);
    await p.click('button.mail-sync');
    await folderShows(p, sam, [`Later ${tag}`]);
    await sendFromComposer(p, { from: 'sam@send.test', to: 'bob@example.test', subject: `Sent ${tag}`, text: 'Hello' });
    await waitFor('the sent message at its recipient', () =>
      cyrusMail('bob', 'state').split('\n').some((line) => line.startsWith('INBOX\t') && line.includes(`Sent ${tag}`)),
    90000);

    // A workspace address the name server knows nothing of: the look-up's refusal, in the user's language.
    await p.toAccounts();
    await p.click('.add-account-button');
    await p.type('input[name="email"]', 'ann@no-workspace.test');
    await p.click('button.set-up-manually');
    await p.choose('select[name="account-type"]', 'workspace');
    await p.click('button.look-up');
    await waitFor('the workspace refusal', () => p.exists('.add-account .pane-failure'), 30000);
    assert.match(await p.textOf('.add-account .pane-failure'), /The Workspace JMAP address was not found automatically\. Check your email address/);
    await p.click('.close-add');
    await waitFor('the add form closed', async () => !(await p.exists('.add-account')), 30000);

    const typed = async () => p.type('input[name="server-url"]', session);
    await refusedSignIn(p, async () => {
      await p.click('.add-account-button');
      await p.type('input[name="email"]', 'tess@send.test');
      await p.click('button.set-up-manually');
      await p.choose('select[name="account-type"]', 'jmap');
      await typed();
      await p.type('input[name="password"]', 'not the password');
      await p.click('button.save-account');
    });
    const tess = await addManually(p, { email: 'tess@send.test', kind: 'Ruzuvir', type: 'jmap', fill: typed, password: 'secret' });
    await untilIdle(p, tess);

    const john = await addManually(p, {
      email: calendars.email,
      kind: 'Ruzuvir',
      type: 'jmap',
      fill: () => p.type('input[name="server-url"]', calendars.session_url),
      username: calendars.user,
      password: 'secret',
    });
    await untilIdle(p, john);
    await viewShows(p, 'calendar', 'Standup');
    const later = new Date();
    execFileSync('curl', ['-sf', '--cacert', ca, '-X', 'POST', '-H', 'Content-Type: application/json', '--data-binary',
      JSON.stringify({ uid: `retro-${tag}@example.com`, title: `Retro ${tag}`,
        start: `${later.toISOString().slice(0, 10)}T15:00:00` }), `${calendars.control_origin}/events`]);
    await p.click('button.surface-mail');
    await p.click('button.mail-sync');
    await viewShows(p, 'calendar', `Retro ${tag}`);
    await restarted(environment, [sam, tess, john]);
  },

  CalDavRadicale: (keyring) => calDav(keyring, 'radicale'),
  CalDavXandikos: (keyring) => calDav(keyring, 'xandikos'),
};

// The main window's calendar (today), people or tasks view, once it shows the text.
async function viewShows(p, surface, text) {
  await p.toMain();
  await p.click(`button.surface-${surface}`);
  if (surface === 'calendar') await p.click('button.view-day');
  await waitFor(`"${text}" in ${surface}`, async () => (await p.bodyText()).includes(text), 60000);
}

// A CalDAV account by its server URL (CalDAV has no lookup): the appointments of its calendar, one put there before
// and one after it was added, and a note that it holds event calendars only.
async function calDav(keyring, server) {
  const dav = peers.start('dav', paths.dav);
  const port = server === 'radicale' ? dav.RADICALE_PORT : dav.XANDIKOS_PORT;
  const origin = `https://127.0.0.1:${port}`;
  const calendar = server === 'radicale' ? `${origin}/alice/work/` : `${origin}/alice/calendars/calendar/`;
  const today = new Date();
  const at = (hour) =>
    `${today.getUTCFullYear()}${String(today.getUTCMonth() + 1).padStart(2, '0')}${String(today.getUTCDate()).padStart(2, '0')}T${String(hour).padStart(2, '0')}0000Z`;
  const put = (uid, title, hour, end = hour + 1) =>
    execFileSync('curl', ['-sf', '--cacert', dav.DAV_CA_PEM, '-u', 'alice:secret', '-X', 'PUT', '-H',
      'Content-Type: text/calendar; charset=utf-8', '--data-binary', '@-', `${calendar}${uid}.ics`], {
      input: `BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost tests//EN\r\nBEGIN:VEVENT\r\nUID:${uid}\r\n` +
        `DTSTAMP:${at(0)}\r\nDTSTART:${at(hour)}\r\nDTEND:${at(end)}\r\nSUMMARY:${title}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n`,
    });
  put(`before-${tag}`, `Planning ${tag}`, 9);
  // Another client's appointment that ends before it starts, which Radicale keeps as it was written: it is left out
  // and named in a warning under the account, which reads as up to date all the same.
  const backwards = `Backwards ${tag}`;
  if (server === 'radicale') put(`backwards-${tag}`, backwards, 11, 10);
  const environment = { DBUS_SESSION_BUS_ADDRESS: keyring.BUS_ADDRESS, QUILLPOST_AUTOMATION_MAIL_CA: dav.DAV_CA_PEM };
  const p = await start(environment);
  await p.toAccounts();
  const fill = (url) => async () => {
    assert.match(await p.textOf('.server-url'), /Event calendars only/);
    await p.type('input[name="server-url"]', url);
  };
  await refusedSignIn(p, async () => {
    await p.click('.add-account-button');
    await p.type('input[name="email"]', 'alice@example.test');
    await p.click('button.set-up-manually');
    await p.choose('select[name="account-type"]', 'caldav');
    await fill(`${origin}/`)();
    await p.type('input[name="username"]', 'alice');
    await p.type('input[name="password"]', 'not the password');
    await p.click('button.save-account');
  });
  const alice = await addManually(p, {
    email: 'alice@example.test',
    kind: 'CalDav',
    type: 'caldav',
    fill: fill(`${origin}/`),
    username: 'alice',
    password: 'secret',
  });
  await untilIdle(p, alice);
  assert.equal(await p.textOf(`.account-entry[data-account-id="${alice}"] .account-note`), 'Event calendars only');
  if (server === 'radicale') {
    const entry = `.account-entry[data-account-id="${alice}"]`;
    const warnings = await waitFor('the warning naming the appointment left out', async () => {
      const shown = await p.texts(`${entry} .account-warnings li`);
      return shown.some((text) => text.includes(`“${backwards}” was left out`)) ? shown : null;
    }, 60000);
    assert.equal(warnings.length, 1, JSON.stringify(warnings));
    assert.equal(await p.textOf(`${entry} .account-status`), 'Up to date');
    await p.screenshot('caldav-radicale-left-out.png');
  }
  const calendarShows = async (title) => {
    await p.toMain();
    await p.click('button.surface-calendar');
    await p.click('button.view-day');
    await waitFor(`"${title}" in the calendar`, () =>
      p.run(`return [...document.querySelectorAll('.event-chip .event-title')].some((e) => e.textContent === arguments[0]);`,
        [title]), 60000);
  };
  await calendarShows(`Planning ${tag}`);
  // A new appointment is offered Local Folders' calendar alone: the CalDAV calendars take appointments only
  // through a transfer.
  await p.click('button.new-event');
  await waitFor('the appointment editor', () => p.exists('input[name="title"]'));
  assert.deepEqual(await p.texts('select[name="calendar"] option'), ['Calendar · Local Folders'],
    "Local Folders' calendar alone");
  await p.click('.event-editor button.cancel');
  put(`after-${tag}`, `Review ${tag}`, 14);
  await p.click('button.surface-mail');
  await p.click('button.mail-sync');
  await calendarShows(`Review ${tag}`);
  await p.screenshot(`caldav-${server}-calendar.png`);
  await restarted(environment, [alice]);
}

try {
  const scenario = scenarios[kind];
  if (!scenario) throw new Error(`unknown kind ${kind}`);
  const keyring = peers.start('keyring', paths.keyring);
  await scenario(keyring);
  console.log(`${kind}: every step passed`);
} catch (error) {
  console.error(error);
  if (current) await current.describe();
  process.exitCode = 1;
} finally {
  if (current) await current.end().catch(() => {});
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
