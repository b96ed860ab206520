// Quits the real program from its window while an IMAP account (the IMAP component's Dovecot), an account of the
// maker's service (the JMAP component's Cyrus) and a CalDAV account (the DAV component's Radicale) are connected,
// their passwords in gnome-keyring on a private bus: the program ends by itself with exit status 0, as the session's
// end checks (driver.mjs), after every account reached "idle" and then after it synchronised once more.
// Usage: node quit.mjs <program> <output folder> <IMAP peer folder> <Cyrus peer script> <DAV peer script>
//                      <keyring peer script>
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { endSession, profileEnvironment, scriptArguments, startSession, waitFor } from './driver.mjs';
import { peerScripts, wakeCyrusHttp } from './peers.mjs';

const {
  program,
  operands: [mailPeerDir, cyrusPeer, davPeer, keyringPeer],
} = scriptArguments('quit.mjs', 'IMAP peer folder', 'Cyrus peer script', 'DAV peer script', 'keyring peer script');

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-quit-'));
const peers = peerScripts(work);
let base;
let session;
try {
  const dovecot = peers.start('dovecot', join(mailPeerDir, 'dovecot-peer.sh'));
  const smtp = peers.start('smtp', join(mailPeerDir, 'smtp-peer.sh'), peers.state('dovecot'));
  const cyrus = peers.start('cyrus', cyrusPeer);
  const dav = peers.start('dav', davPeer);
  const keyring = peers.start('keyring', keyringPeer);
  // One file of the three servers' CAs, which the program trusts under automation.
  const cas = join(work, 'peers-ca.pem');
  writeFileSync(cas, [dovecot.CA_PEM, cyrus.CA_PEM, dav.DAV_CA_PEM].map((pem) => readFileSync(pem, 'utf8')).join('\n'));
  wakeCyrusHttp(cyrus);

  const { runAsync, run } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, { QUILLPOST_AUTOMATION_MAIL_CA: cas }),
    firstDisplay: 2320,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  const invoke = async (command, args = {}) => {
    const answer = await runAsync(
      `const done = arguments[arguments.length - 1];
       window.__quillpostBridge.invoke(arguments[0], arguments[1]).then(
         (value) => done({ok: true, value}), (error) => done({ok: false, message: error.message}));`,
      [command, args],
    );
    assert.equal(answer.ok, true, `${command}: ${answer.message}`);
    return answer.value;
  };
  await waitFor('the main window', () => run("return document.querySelector('button.mail-new') !== null;"));

  const setup = async (settings, username) =>
    (
      await invoke('accounts.setup', {
        settings: { colour: '#3366cc', sync_window: 'All', ...settings },
        credentials: { Password: { username, password: 'secret' } },
        attemptId: `quit-${settings.kind}-${process.pid}`,
        accountId: null,
        profileSelection: null,
      })
    ).id;
  const imap = await setup(
    {
      kind: 'Imap',
      email: 'alice@example.test',
      display_name: 'Alice',
      endpoints: { imap_url: `imaps://localhost:${dovecot.IMAPS_PORT}`, smtp_url: `smtps://localhost:${smtp.SMTPS_PORT}` },
    },
    'alice@example.test',
  );
  const jmap = await setup(
    {
      kind: 'Ruzuvir',
      email: 'sam@send.test',
      display_name: 'Sam',
      endpoints: { jmap_session_url: `https://localhost:${cyrus.HTTPS_PORT}/jmap/` },
    },
    'sam@send.test',
  );
  const calDav = (
    await invoke('accounts.add', {
      settings: {
        kind: 'CalDav',
        email: 'alice@example.test',
        display_name: 'Radicale',
        colour: '#336699',
        sync_window: 'All',
        endpoints: { caldav_url: `https://127.0.0.1:${dav.RADICALE_PORT}/` },
      },
      credentials: { Password: { username: 'alice', password: 'secret' } },
      profileSelection: null,
    })
  ).id;
  const accounts = [imap, jmap, calDav];
  const allIdle = async () => {
    const statuses = await invoke('sync.status');
    return accounts.every((id) => statuses.some((status) => status.account_id === id && status.state === 'idle'));
  };
  await waitFor('the three accounts idle', allIdle, 120000);
  // Once more, so that the accounts are woken and their connections open when the window closes.
  await invoke('sync.now', { accountId: null });
  await waitFor('the three accounts idle again', allIdle, 120000);
} catch (failure) {
  console.error(failure);
  process.exitCode = 1;
} finally {
  await endSession(base, session);
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
