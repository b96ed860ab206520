// What the window tests of the account kinds share: deliveries over LMTP, the program under automation on a data
// folder (started again on the same folder for a restart), and the accounts window driven as a user drives it:
// adding an account from its address or by hand, waiting for its state, the main window's folders, messages and
// views, and a composer window.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { endSession, keepScreenshot, request, startSession, timedWaitFor, windowSteps } from './driver.mjs';
import { deliverMessage } from './peers.mjs';

// Each wait says how long it took, so that a slow step shows in the log before it fails.
export const waitFor = timedWaitFor;

// One message delivered over LMTP, as a mail server receives it from outside.
export function deliver(port, recipient, subject, body = `${subject}, sent to ${recipient}.`) {
  return deliverMessage(
    port,
    recipient,
    `From: News <news@example.org>\r\nTo: <${recipient}>\r\nSubject: ${subject}\r\n` +
      `Date: ${new Date().toUTCString()}\r\nMessage-ID: <${Date.now()}.${Math.random()}@example.org>\r\n` +
      `MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${body}`,
    'news@example.org',
  );
}

// The program under automation on `environment` (its data folder included), with the script runners and the
// helpers below. `describe` writes what the windows show to standard error and screenshots beside the output.
export async function openProgram({ program, environment, output, firstDisplay }) {
  let base;
  let session;
  let handles = { main: null, accounts: null };
  const program_ = {
    async end() {
      await endSession(base, session);
      base = session = undefined;
    },
  };
  try {
    const started = await startSession({
      program,
      firstDisplay,
      screen: '1280x1024x24',
      environment,
      onStart: (b, id) => {
        base = b;
        session = id;
      },
    });
    const { s, run } = started;
    const { find, click, type, typeKeys, choose, textOf, texts, exists, bodyText, invoke } = windowSteps({
      ...started,
      wait: waitFor,
    });
    const windowHandles = () => request(base, 'GET', `${s}/window/handles`);
    const toWindow = (handle) => request(base, 'POST', `${s}/window`, { handle });
    handles.main = await request(base, 'GET', `${s}/window`);
    await waitFor('the main window', () => exists('.open-accounts'));

    Object.assign(program_, {
      s,
      windowHandles,
      run,
      find,
      click,
      type,
      typeKeys,
      choose,
      textOf,
      texts,
      exists,
      bodyText,
      invoke,
      screenshot: (name) => keepScreenshot(base, s, output, name),
      async toMain() {
        await toWindow(handles.main);
      },
      // The accounts window, opened from the main window's rail the first time.
      async toAccounts() {
        if (handles.accounts === null) {
          await toWindow(handles.main);
          await click('.open-accounts');
          handles.accounts = await waitFor('the accounts window', async () =>
            (await windowHandles()).find((handle) => !Object.values(handles).includes(handle)),
          );
        }
        await toWindow(handles.accounts);
        await waitFor('Local Folders listed', () => exists('.account-entry[data-kind="Local"]'));
      },
      // A window the program opened beside the known ones (a composer); it becomes the current one.
      async toNewWindow(what) {
        const known = new Set([...Object.values(handles), ...(program_.others ?? [])]);
        const handle = await waitFor(what, async () => (await windowHandles()).find((h) => !known.has(h)));
        program_.others = [...(program_.others ?? []), handle];
        await toWindow(handle);
        return handle;
      },
      async describe() {
        for (const handle of await windowHandles().catch(() => [])) {
          try {
            await toWindow(handle);
            console.error(`--- window ${handle}:\n${await bodyText()}`);
            const image = await request(base, 'GET', `${s}/screenshot`);
            writeFileSync(join(output, `failed-${handle}.png`), Buffer.from(image, 'base64'));
          } catch (failure) {
            console.error(`--- window ${handle} could not be read: ${failure.message}`);
          }
        }
      },
    });
    return program_;
  } catch (failure) {
    await endSession(base, session);
    throw failure;
  }
}

const entryOf = (kind) => `.account-entry[data-kind="${kind}"]`;

// Adds an account in the accounts window from its address: Continue, the proposed servers (whose endpoints
// `expectServers` checks when given), the user name and password, Save. Answers the new account's id.
// The form for a new account; the window opened by the first-run invitation shows it already.
async function openAddForm(p) {
  if (!(await p.exists('.add-account'))) await p.click('.add-account-button');
}

export async function addFromAddress(p, { email, kind, username, password, expectServers }) {
  const before = await p.invoke('accounts.list');
  await openAddForm(p);
  await p.type('input[name="email"]', email);
  await p.click('button.discover');
  await waitFor('the proposed servers', () => p.exists('.proposed-servers .server'), 30000);
  if (expectServers) {
    const endpoints = await p.run(
      `return Object.fromEntries([...document.querySelectorAll('.proposed-servers .server')]
         .map((e) => [e.dataset.endpoint, e.querySelector('code').textContent]));`,
    );
    expectServers(endpoints);
  }
  return saveCredentials(p, { kind, username, password, before });
}

// Adds an account by hand: Set up manually, the account type, then what that type asks for (`fill`), the user
// name and password, Save; a type whose settings the program looks up goes through its proposal first.
export async function addManually(p, { email, kind, type, fill, username, password, lookup = false }) {
  const before = await p.invoke('accounts.list');
  await openAddForm(p);
  await p.type('input[name="email"]', email);
  await p.click('button.set-up-manually');
  await p.choose('select[name="account-type"]', type);
  if (fill) await fill();
  if (lookup) {
    await p.click('button.look-up');
    await waitFor('the proposed servers', () => p.exists('.proposed-servers .server'), 30000);
  }
  return saveCredentials(p, { kind, username, password, before });
}

// The user accepts the proposed servers their password goes to, when the window asks (servers outside the
// address's domain or on this computer, as every test server is).
export async function confirmServersIfAsked(p) {
  if (await p.exists('input[name="confirm-servers"]')) await p.click('input[name="confirm-servers"]');
}

async function saveCredentials(p, { kind, username, password, before }) {
  if (username !== undefined) await p.type('input[name="username"]', username);
  await p.type('input[name="password"]', password);
  await confirmServersIfAsked(p);
  await p.click('button.save-account');
  const known = new Set(before.map((account) => account.id));
  const added = await waitFor(
    `the new ${kind} account`,
    async () => {
      if (await p.exists('.add-account .pane-failure')) throw new Error(await p.textOf('.add-account .pane-failure'));
      return (await p.invoke('accounts.list')).find((account) => !known.has(account.id) && account.kind === kind);
    },
    90000,
  );
  await waitFor('the add form closed', async () => !(await p.exists('.add-account')), 30000);
  return added.id;
}

export const kRefusedSignIn = 'The server refused the sign-in. Check the user name and password.';

// A wrong password saves nothing, and the window says the server refused the sign-in (in the kind's own words where
// it has them).
export async function refusedSignIn(p, add, refusal = kRefusedSignIn) {
  const before = (await p.invoke('accounts.list')).length;
  await add();
  await waitFor('the refusal', () => p.exists('.add-account .pane-failure'), 90000);
  assert.equal(await p.textOf('.add-account .pane-failure'), refusal);
  assert.equal((await p.invoke('accounts.list')).length, before, 'nothing saved');
  await p.click('.add-account .close-add');
  await waitFor('the add form closed', async () => !(await p.exists('.add-account')));
}

// The account's line in the accounts window says "Up to date".
export async function untilIdle(p, id, timeoutMs = 120000) {
  await p.toAccounts();
  await waitFor(`account ${id} up to date`, async () => {
    const state = await p.run(
      `const e = document.querySelector('.account-entry[data-account-id="' + arguments[0] + '"] .account-status');
       return e ? [e.dataset.state, e.textContent] : null;`,
      [id],
    );
    if (state && (state[0] === 'auth_required' || state[0] === 'error')) throw new Error(state[1]);
    return state && state[0] === 'idle';
  }, timeoutMs);
}

// The subjects the main window lists in a folder of the account (the Inbox unless named), once every one of
// `subjects` is among them.
export async function folderShows(p, id, subjects, { folder = /inbox/i, timeoutMs = 90000 } = {}) {
  await p.toMain();
  await p.click('button.surface-mail');
  await waitFor('the account in the folder pane', () => p.exists(`.account[data-account-id="${id}"] .folder`), 60000);
  return waitFor(`${subjects.join(', ')} in the folder`, async () => {
    await p.run(
      `const folders = [...document.querySelectorAll('.account[data-account-id="' + arguments[0] + '"] .folder')];
       const wanted = new RegExp(arguments[1], arguments[2]);
       const folder = folders.find((f) => wanted.test(f.textContent));
       if (folder && !folder.matches('[aria-current="true"], .selected')) folder.click();`,
      [id, folder.source, folder.flags],
    );
    const text = await p.run('return document.body.textContent;');
    return subjects.every((subject) => text.includes(subject));
  }, timeoutMs);
}

// A composer window opened from the main window's New message, ready once its draft has loaded; answers the
// senders it offers, by address.
export async function openComposer(p) {
  await p.toMain();
  await p.click('button.surface-mail');
  await p.click('button.mail-new');
  await p.toNewWindow('the composer window');
  await waitFor('the composer ready', () =>
    p.run("const b = document.querySelector('button.compose-save'); return b !== null && !b.disabled;"), 30000);
  return p.run(`return [...document.querySelectorAll('select.compose-from option')].map((o) => o.value.split('\\n')[1]);`);
}

// A message written in a composer window and sent from the account's address.
export async function sendFromComposer(p, { from, to, subject, text }) {
  await waitFor(`${from} offered as a sender`, async () => (await openComposerOnce(p)).includes(from), 30000);
  const choice = await p.run(
    `return [...document.querySelectorAll('select.compose-from option')]
       .map((o) => o.value).find((v) => v.split('\\n')[1] === arguments[0]) ?? null;`,
    [from],
  );
  await p.choose('select.compose-from', choice);
  await p.type('input.compose-to', to);
  await p.type('input.compose-subject', subject);
  await p.typeKeys('.compose-editor', text);
  await p.click('button.compose-send');
}

// The composer of this program session, opened the first time it is asked for.
async function openComposerOnce(p) {
  if (!p.composer) {
    p.composer = true;
    return openComposer(p);
  }
  return p.run(`return [...document.querySelectorAll('select.compose-from option')].map((o) => o.value.split('\\n')[1]);`);
}

export const accountEntry = entryOf;
