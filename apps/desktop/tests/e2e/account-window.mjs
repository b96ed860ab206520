// What the window tests of the account kinds share: the peers' state files, deliveries over LMTP, the program under
// automation on a data folder (started again on the same folder for a restart), and the accounts window driven as a
// user drives it: adding an account from its address or by hand, waiting for its state, the main window's folders,
// messages and views, and a composer window.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createConnection } from 'node:net';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { endSession, keepScreenshot, request, sleep, startSession, waitFor as waitUntil } from './driver.mjs';

// Each wait says how long it took, so that a slow step shows in the log before it fails.
export const waitFor = async (what, check, timeoutMs) => {
  const started = Date.now();
  const value = await waitUntil(what, check, timeoutMs);
  console.log(`${what}: ${Date.now() - started} ms`);
  return value;
};

// A peer script's state file: KEY=VALUE lines.
export const readState = (path) =>
  Object.fromEntries(
    readFileSync(path, 'utf8')
      .split('\n')
      .filter((line) => line.includes('='))
      .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
  );

// Peer scripts run as `script start STATE ARGS...` and `script stop STATE`. A peer takes ports that were free when
// it looked; on a busy machine another process may take one before the server binds it, so a start that fails is
// made again, with new ports. Every started peer is stopped by `stopAll`, in reverse order.
export function peerScripts(work, environment = {}) {
  const started = [];
  const run = (script, args) =>
    execFileSync('bash', [script, ...args], { stdio: 'ignore', env: { ...process.env, ...environment } });
  return {
    state: (name) => join(work, `${name}.state`),
    start(name, script, ...args) {
      const state = join(work, `${name}.state`);
      for (let attempt = 1; ; attempt++) {
        try {
          run(script, ['start', state, ...args]);
          started.push([script, state]);
          return readState(state);
        } catch (failure) {
          if (attempt === 3) throw failure;
          console.log(`${name} did not start (${failure.message.split('\n')[0]}): started again`);
        }
      }
    },
    stopAll() {
      for (const [script, state] of started.reverse()) {
        try {
          run(script, ['stop', state]);
        } catch {}
      }
    },
  };
}

// One message delivered over LMTP, as a mail server receives it from outside.
export function deliver(port, recipient, subject, body = `${subject}, sent to ${recipient}.`) {
  return new Promise((resolve, reject) => {
    const socket = createConnection({ host: '127.0.0.1', port });
    const lines = [
      'LHLO e2e.test',
      'MAIL FROM:<news@example.org>',
      `RCPT TO:<${recipient}>`,
      'DATA',
      `From: News <news@example.org>\r\nTo: <${recipient}>\r\nSubject: ${subject}\r\n` +
        `Date: ${new Date().toUTCString()}\r\nMessage-ID: <${Date.now()}.${Math.random()}@example.org>\r\n` +
        `MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${body}\r\n.`,
      'QUIT',
    ];
    let buffer = '';
    socket.on('data', (chunk) => {
      buffer += chunk.toString();
      let match;
      while ((match = buffer.match(/^(\d{3}) .*\r\n/m))) {
        buffer = buffer.slice(buffer.indexOf(match[0]) + match[0].length);
        if (Number(match[1]) >= 400) return reject(new Error(`LMTP answered ${match[0].trim()}`));
        const next = lines.shift();
        if (next === undefined) return socket.end(), resolve();
        socket.write(`${next}\r\n`);
      }
    });
    socket.on('error', reject);
  });
}

// The subjects of the messages in a Maildir of the Dovecot peer.
export function maildirSubjects(dovecotDir, user) {
  const subjects = [];
  for (const sub of ['new', 'cur']) {
    let files = [];
    try {
      files = readdirSync(join(dovecotDir, 'mail', user, 'Maildir', sub));
    } catch {
      continue;
    }
    for (const file of files) {
      const text = readFileSync(join(dovecotDir, 'mail', user, 'Maildir', sub, file), 'latin1');
      const match = text.match(/^Subject: (.*)$/im);
      if (match) subjects.push(match[1].trim());
    }
  }
  return subjects;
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
    const { s, run, runAsync } = started;
    const find = (selector) =>
      waitFor(`"${selector}"`, async () =>
        Object.values(await request(base, 'POST', `${s}/element`, { using: 'css selector', value: selector }))[0],
      );
    // A click lands where the element was measured: it waits until the element stayed put between two looks, and a
    // click that went elsewhere (the page moved under it) is given again.
    const click = (selector) =>
      waitUntil(`a click on ${selector}`, async () => {
        const element = await find(selector);
        let previous = null;
        await waitUntil(`${selector} in place`, async () => {
          const rect = JSON.stringify(await request(base, 'GET', `${s}/element/${element}/rect`));
          const still = rect === previous;
          previous = rect;
          return still;
        });
        await run(
          `window.__clickReached = false;
           const selector = arguments[0];
           document.addEventListener('click', (event) => {
             if (event.target instanceof Element && event.target.closest(selector)) window.__clickReached = true;
           }, {capture: true, once: true});`,
          [selector],
        );
        await request(base, 'POST', `${s}/element/${element}/click`, {});
        for (let look = 0; look < 5; look++) {
          if (await run('return window.__clickReached === true;')) return true;
          await sleep(200);
        }
        console.log(`the click on ${selector} went elsewhere: clicked again`);
        return false;
      });
    // The field emptied through an input event, as deleting its text does, then the text typed.
    const type = async (selector, text) => {
      const element = await find(selector);
      await run(
        `const e = document.querySelector(arguments[0]);
         Object.getOwnPropertyDescriptor(Object.getPrototypeOf(e), 'value').set.call(e, '');
         e.dispatchEvent(new Event('input', {bubbles: true}));`,
        [selector],
      );
      await request(base, 'POST', `${s}/element/${element}/value`, { text });
      assert.equal(await run('return document.querySelector(arguments[0]).value;', [selector]), text, selector);
    };
    // Keys sent to an element as they stand (an editable element has no value to empty).
    const typeKeys = async (selector, text) => {
      const element = await find(selector);
      await request(base, 'POST', `${s}/element/${element}/value`, { text });
    };
    const choose = async (selector, value) => {
      await find(selector);
      return run(
        `const e = document.querySelector(arguments[0]);
         const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
         set.call(e, arguments[1]); e.dispatchEvent(new Event('change', {bubbles: true})); return e.value;`,
        [selector, value],
      );
    };
    const textOf = (selector) =>
      run('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [selector]);
    const texts = (selector) =>
      run('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', [selector]);
    const exists = (selector) => run('return document.querySelector(arguments[0]) !== null;', [selector]);
    const bodyText = () => run('return document.body.innerText;');
    // A command of the program's bridge from the current window; its value, or an error naming its code.
    const invoke = async (command, args = {}) => {
      const answer = await runAsync(
        `const done = arguments[arguments.length - 1];
         window.__quillpostBridge.invoke(arguments[0], arguments[1]).then(
           (value) => done({ok: true, value}), (error) => done({ok: false, code: error.code, message: error.message}));`,
        [command, args],
      );
      if (!answer.ok) throw new Error(`${command}: ${answer.code} ${answer.message}`);
      return answer.value;
    };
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
export async function addFromAddress(p, { email, kind, username, password, expectServers }) {
  const before = await p.invoke('accounts.list');
  await p.click('.add-account-button');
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
  await p.click('.add-account-button');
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
