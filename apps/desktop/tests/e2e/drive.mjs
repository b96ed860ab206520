// The drive link through the real program, against the core component's fake sign-in server and drive service (a
// program of its own on loopback HTTPS, stopped with this script): an account of the maker's service is linked
// through the browser sign-in, whose stand-in browser follows the sign-in page's redirect and hands it back to the
// program as the system would; then the composer's drive browser opens the drive's folder, attaches a copy of a
// drive file to the draft and inserts a share link. A second sign-in's redirect comes from a second launch of the
// program, which hands it to the running one. The account is written into the stopped program's store with
// the sqlite3 shell (adding one through the accounts window needs the maker's mail servers, which do not exist
// here); its mail servers are a closed loopback port, so nothing leaves the machine. The drive's saved sign-in goes
// to gnome-keyring on a private bus (the core component's keyring peer script).
// Usage: node drive.mjs <program> <output folder> <fake drive server> <keyring peer script>
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

const {
  program,
  output,
  operands: [fakeServer, keyringPeer],
} = scriptArguments('drive.mjs', 'fake drive server', 'keyring peer script');
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-drive-'));
const keyringState = join(work, 'keyring.env');
const stopKeyring = () => {
  try {
    execFileSync('bash', [keyringPeer, 'stop', keyringState], { stdio: 'ignore' });
  } catch {}
};
process.on('exit', stopKeyring);
execFileSync('bash', [keyringPeer, 'start', keyringState], { stdio: 'ignore' });
const keyring = Object.fromEntries(
  readFileSync(keyringState, 'utf8')
    .split('\n')
    .filter((line) => line.includes('='))
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
);
const dataDir = join(work, 'data');
const kScheme = 'com.quillpost.desktop';
const kEmail = 'ada@ruzuvir.test';

// The fake drive: it serves while this script holds its standard input.
const statePath = join(work, 'drive.json');
const fake = spawn(fakeServer, [statePath, kScheme], { stdio: ['pipe', 'inherit', 'inherit'] });
process.on('exit', () => fake.kill('SIGTERM'));
await waitFor('the fake drive', () => existsSync(statePath));
const drive = JSON.parse(readFileSync(statePath, 'utf8'));
const caPath = join(work, 'drive-ca.pem');
writeFileSync(caPath, drive.ca_pem);
const issuerRoute = drive.connect_to.find((entry) => entry.startsWith('account.ruzuvir.test:'));
// The stand-in browser: loads the sign-in page, where the user consents, and prints where it sends the browser; or,
// once the flag file exists, opens that address as the system's handler would, by launching the program a second
// time with it (that copy hands the link to the running one over the session bus and ends).
const browser = join(work, 'browser.sh');
const secondLaunch = join(work, 'second-launch');
const launched = join(work, 'launched');
writeFileSync(
  browser,
  [
    '#!/bin/sh',
    `location=$(curl -s --cacert '${caPath}' --connect-to '${issuerRoute}' -D - -o /dev/null "$1" |` +
      ` sed -n 's/^[Ll]ocation: //p' | tr -d '\\r')`,
    `if [ -e '${secondLaunch}' ]; then`,
    `  printf '%s\\n' "$location" > '${launched}'`,
    `  exec '${program}' "$location"`,
    'fi',
    `printf '%s\\n' "$location"`,
    '',
  ].join('\n'),
);
chmodSync(browser, 0o755);

const environment = profileEnvironment(work, keyring, {
  QUILLPOST_AUTOMATION_MAIL_CA: caPath,
  QUILLPOST_AUTOMATION_CONNECT_TO: drive.connect_to.join(','),
  QUILLPOST_AUTOMATION_DRIVE_ISSUER: 'https://account.ruzuvir.test',
  QUILLPOST_AUTOMATION_DRIVE_URL: 'https://drive.ruzuvir.test',
  QUILLPOST_AUTOMATION_DRIVE_DOMAIN: 'ruzuvir.test',
  QUILLPOST_AUTOMATION_BROWSER: browser,
  // The one running copy on the test's private bus, so that a second launch hands its link over.
  QUILLPOST_AUTOMATION_SINGLE_INSTANCE: '1',
});

function sql(query) {
  const profile = readdirSync(dataDir).find((name) => {
    try {
      return readdirSync(join(dataDir, name)).includes('quillpost.db');
    } catch {
      return false;
    }
  });
  assert.ok(profile, `no store under ${dataDir}`);
  return execFileSync('sqlite3', [join(dataDir, profile, 'quillpost.db'), query], { encoding: 'utf8' }).trim();
}
const quoted = (text) => `'${String(text).replaceAll("'", "''")}'`;

let session;
let base;
async function open() {
  const started = await startSession({
    program,
    environment,
    firstDisplay: 3400,
    screen: '1280x1024x24',
    onStart: (at, id) => {
      base = at;
      session = id;
    },
  });
  const { s, run } = started;
  const { click } = windowSteps(started);
  const invoke = (command, args) =>
    request(base, 'POST', `${s}/execute/async`, {
      script: `const done = arguments[2];
               window.__quillpostBridge.invoke(arguments[0], arguments[1]).then(done, (e) => done({failed: e.message}));`,
      args: [command, args],
    });
  // The window in the light and the dark theme, each checked as painted before it is kept as <name>-<theme>.png.
  const keepThemedScreenshots = async (name, ready) => {
    for (const theme of ['light', 'dark']) {
      await invoke('settings.set', { patch: { 'appearance.theme': theme } });
      await waitFor(`the ${theme} theme`, () =>
        run(`return document.documentElement.dataset.theme === arguments[0] &&
                    document.querySelector(arguments[1]) !== null;`, [theme, ready]),
      );
      const painted = await run(`const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\\d+/g).map(Number);
                                 return 0.2126 * r + 0.7152 * g + 0.0722 * b < 128 ? 'dark' : 'light';`);
      assert.equal(painted, theme, `${name} painted ${painted} in the ${theme} theme`);
      await keepScreenshot(base, s, output, `${name}-${theme}.png`);
    }
  };
  await waitFor('the main window', () => run("return document.querySelector('button.mail-import') !== null;"), 60000);
  return { ...started, click, invoke, keepThemedScreenshots };
}

try {
  // ---- A first run makes the store; the account of the maker's service is written into it ----
  await open();
  await endSession(base, session);
  session = undefined;
  const local = JSON.parse(sql("SELECT json_object('capabilities', json(capabilities_json)) FROM accounts WHERE kind='local'"));
  // Every member of the account's settings record, as the store writes it.
  const settings = {
    kind: 'Ruzuvir',
    email: kEmail,
    display_name: 'Ada',
    colour: '#3366cc',
    sync_window: 'All',
    endpoints: { jmap_session_url: 'https://127.0.0.1:9/jmap/session' },
  };
  const capabilities = { ...local.capabilities, mail: true, drafts_on_server: true, sent_on_server: true };
  const id = Number(sql('SELECT coalesce(max(id), 0) + 1 FROM accounts'));
  sql(
    `INSERT INTO accounts(id, kind, display_name, email, colour, settings_json, capabilities_json, status, created_at)
     VALUES(${id}, 'ruzuvir', 'Ada', ${quoted(kEmail)}, ${quoted(settings.colour)},
            ${quoted(JSON.stringify(settings))}, ${quoted(JSON.stringify(capabilities))}, 'offline', unixepoch());
     INSERT INTO identities(account_id, name, email, is_default) VALUES(${id}, 'Ada', ${quoted(kEmail)}, 1);
     INSERT INTO folders(account_id, name, full_path, role, remote_id) VALUES(${id}, 'Inbox', 'Inbox', 'inbox', 'INBOX');
     INSERT INTO folders(account_id, name, full_path, role, remote_id) VALUES(${id}, 'Drafts', 'Drafts', 'drafts', 'Drafts');`,
  );
  const account = String(id);

  // ---- The drive linked through the browser sign-in, its redirect handed back to the running program ----
  const { s, run, click, invoke, keepThemedScreenshots } = await open();
  const before = await invoke('drive.status', { account });
  assert.equal(before.linked_as, null, JSON.stringify(before));
  const linking = await invoke('drive.start_link', { account });
  assert.ok(!linking.failed, JSON.stringify(linking));
  const linked = await waitFor('the drive linked', async () => {
    const status = await invoke('drive.status', { account });
    return status.linked_as !== null ? status : null;
  });
  assert.deepEqual(linked, { url: 'https://drive.ruzuvir.test', linked_as: kEmail, linking: false, error: null });

  // ---- Linked again, the redirect coming from a second launch of the program ----
  const unlinked = await invoke('drive.unlink', { account });
  assert.equal(unlinked.linked_as, null, JSON.stringify(unlinked));
  writeFileSync(secondLaunch, '');
  const relinking = await invoke('drive.start_link', { account });
  assert.ok(!relinking.failed, JSON.stringify(relinking));
  await waitFor('the drive linked from the second launch', async () => {
    const status = await invoke('drive.status', { account });
    return status.linked_as === kEmail && status.error === null;
  });
  assert.match(readFileSync(launched, 'utf8'), new RegExp(`^${kScheme.replaceAll('.', '\\.')}:/oauth\\?`));

  // ---- The composer's drive browser: a folder opened, a file attached as a copy, a share link inserted ----
  await request(base, 'POST', `${s}/url`, {
    url: `quillpost-page://localhost/index.html?view=compose&kind=New&theme=system&account=${account}`,
  });
  await waitFor('the drive button', () =>
    run("const b = document.querySelector('button.compose-drive'); return b !== null && !b.disabled;"),
  );
  await click('button.compose-drive');
  await waitFor('the drive spaces', () => run("return document.querySelector('button.drive-space') !== null;"));
  assert.equal(await run("return document.querySelector('button.drive-space').textContent;"), 'My files');
  await click('button.drive-space');
  await waitFor('the folder Reports', () =>
    run("return [...document.querySelectorAll('button.drive-folder')].some((b) => b.textContent === 'Reports');"),
  );
  await click('button.drive-folder');
  await waitFor('the drive file', () =>
    run("return document.querySelector('li.drive-file .drive-file-name')?.textContent ?? null;"),
  ).then((name) => assert.match(name, /^numbers\.pdf \(/));
  await click('li.drive-file button.drive-attach');
  const attached = await waitFor('the attachment in the draft', () =>
    run("return document.querySelector('.compose-attachments')?.textContent ?? null;"),
    30000,
  );
  // The draft as the back end stored it: the copy under its drive name, of the drive file's size.
  assert.equal(attached, `numbers.pdf (${Buffer.byteLength(drive.file.content)} B)`);
  assert.equal(await run("return document.querySelector('.drive-failure')?.textContent ?? null;"), null);
  await click('li.drive-file button.drive-link');
  const link = await waitFor('the share link in the text', () =>
    run("const a = document.querySelector('.compose-editor a'); return a ? [a.getAttribute('href'), a.textContent] : null;"),
  );
  assert.deepEqual(link, ['https://drive.ruzuvir.test/s/abc', 'numbers.pdf']);
  await keepThemedScreenshots('drive-composer', '.drive-browser');

  // ---- The settings' drive page: the account as linked, with its address ----
  await request(base, 'POST', `${s}/url`, { url: 'quillpost-page://localhost/index.html?view=settings&theme=system' });
  await waitFor('the drive page in the sidebar', () => run("return document.querySelector('button.settings-nav-drive') !== null;"));
  await click('button.settings-nav-drive');
  const page = await waitFor('the linked drive account', () =>
    run(`const entry = document.querySelector('fieldset.drive-account[data-account="' + arguments[0] + '"]');
         return entry ? {linked: entry.querySelector('.drive-linked')?.textContent ?? null,
                         address: entry.querySelector('.drive-url input')?.value ?? null,
                         unlink: entry.querySelector('button.drive-unlink') !== null} : null;`, [String(account)]),
  );
  assert.deepEqual(page, { linked: `Linked as ${kEmail}`, address: 'https://drive.ruzuvir.test', unlink: true });
  await keepThemedScreenshots('drive-settings', 'fieldset.drive-account .drive-linked');
  console.log('drive window test passed');
} catch (error) {
  if (session && base) {
    const text = await request(base, 'POST', `/session/${session}/execute/sync`, {
      script: 'return document.body.innerText;',
      args: [],
    }).catch(() => '');
    console.error(`--- the window:\n${text}`);
  }
  console.error(error);
  process.exitCode = 1;
} finally {
  await endSession(base, session);
  fake.stdin.end();
  stopKeyring();
  rmSync(work, { recursive: true, force: true });
}
