// What the end-to-end scripts share: their own X server, WebKitWebDriver on a free loopback port, a session that
// starts the program with the automation flag, waiting, the steps a user takes in a window, and steady screenshots and
// their pixels.
// Every process started here is stopped when the script ends.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

// The program and the output folder from the command line, then the script's own operands, named in `operands` as
// its usage line names them and answered in that order; a usage line and exit code 2 when any is missing.
export function scriptArguments(scriptName, ...operands) {
  const [program, output, ...rest] = process.argv.slice(2);
  if (!program || !output || operands.some((_, i) => !rest[i])) {
    const names = ['program', 'output folder', ...operands].map((name) => `<${name}>`);
    console.error(`usage: ${scriptName} ${names.join(' ')}`);
    process.exit(2);
  }
  mkdirSync(output, { recursive: true });
  return { program, output, operands: rest.slice(0, operands.length) };
}

// The environment of a program on a fresh profile of its own: its data and settings folders in `work`, the keyring
// on the private bus the keyring peer `keyring` answers on (none with null), and the same language and time zone on
// every machine; `more` adds to it.
export const profileEnvironment = (work, keyring, more = {}) => ({
  QUILLPOST_DATA_DIR: join(work, 'data'),
  XDG_CONFIG_HOME: join(work, 'config'),
  ...(keyring && { DBUS_SESSION_BUS_ADDRESS: keyring.BUS_ADDRESS }),
  LANG: 'C.UTF-8',
  TZ: 'UTC',
  ...more,
});

const children = [];
export function stopAll() {
  for (const child of children.reverse()) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  }
}
process.on('exit', stopAll);

// Each session's program runs under exit-status.sh, which writes its exit status into this folder.
const statusFolder = mkdtempSync(join(tmpdir(), 'quillpost-e2e-status-'));
process.on('exit', () => rmSync(statusFolder, { recursive: true, force: true }));
const statusWrapper = join(dirname(fileURLToPath(import.meta.url)), 'exit-status.sh');
// By session id: the file the program's exit status is written to, and its main window's handle.
const programs = new Map();
// Programs started so far: each gets a status file of its own, so a program started after another has ended never
// reads the ended one's exit status as its own.
let programsStarted = 0;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A display whose lock file nobody holds, searched from `first`; Xvfb refuses a taken one, so try the next. A
// display whose lock an X server was still making when it died (its temporary ".tX" file left behind, as on a full
// disk) makes the next server wait for it for good: such a display is passed over too. Gives the display's number
// and the server's process.
export async function startXvfbServer(first, screen) {
  for (let display = first + (process.pid % 400); display < first + 900; display++) {
    if (existsSync(`/tmp/.X${display}-lock`) || existsSync(`/tmp/.tX${display}-lock`)) continue;
    // The server writes its display's number to fd 3 once it listens there. A socket file alone says nothing: it
    // may be another server's, started on the same number a moment before this one (which then fails), or one a
    // killed server left behind; a program started on either finds no display, or loses it when that server ends.
    // Without -noreset the server starts over each time its last client leaves, and a client that connects while it
    // does is turned away ("cannot open display"): a program started again right after the one before it ended (a
    // test's next case, a start after a quit or a kill) then and again found no display on a busy machine.
    const args = [`:${display}`, '-screen', '0', screen, '-nolisten', 'tcp', '-noreset', '-displayfd', '3'];
    const xvfb = spawn('Xvfb', args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    children.push(xvfb);
    const ready = await new Promise((resolve) => {
      let said = '';
      const timer = setTimeout(() => resolve(false), 5000);
      const end = (value) => {
        clearTimeout(timer);
        resolve(value);
      };
      xvfb.stdio[3].on('data', (bytes) => {
        said += bytes;
        if (said.includes('\n')) end(said.trim() === String(display));
      });
      xvfb.stdio[3].on('error', () => end(false));
      xvfb.on('exit', () => end(false));
    });
    if (ready) {
      xvfb.stdio[3].destroy();
      return { display, xvfb };
    }
    if (xvfb.exitCode === null) xvfb.kill();
  }
  throw new Error('no free X display');
}

export const startXvfb = async (first, screen) => (await startXvfbServer(first, screen)).display;

export async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

// Asks `check` until it gives a truthy value, which is returned; errors count as "not yet". The first looks come
// soon after each other, as most waits are for a page that draws within a frame or two, then every 200 ms (or
// every `everyMs`, from the first look on, when it is given).
export async function waitFor(what, check, timeoutMs = 20000, everyMs = undefined) {
  const end = Date.now() + timeoutMs;
  let last;
  for (let look = 0; Date.now() < end; look++) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await sleep(everyMs ?? [25, 50, 100][look] ?? 200);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// The same wait, saying how long it took, so that a slow step shows in the log before it fails.
export async function timedWaitFor(what, check, timeoutMs) {
  const started = Date.now();
  const value = await waitFor(what, check, timeoutMs);
  console.log(`${what}: ${Date.now() - started} ms`);
  return value;
}

// The steps a user takes in the session's current window, each once the page drew what it needs: `find` waits for
// an element (through `wait`, the script's own wait), `click` clicks it where it stays, `type` fills a field,
// `typeKeys` sends keys as they stand, `choose` picks a select's value; `textOf`, `texts`, `exists` and `bodyText`
// read the page; `call` is a command of the program's bridge, answered as {ok, value} or {ok: false, code, message},
// and `invoke` the same command's value, its refusal failing the script with the command's name, code and message.
export function windowSteps({ base, s, run, runAsync, wait = waitFor }) {
  const find = (selector) =>
    wait(`"${selector}"`, async () =>
      Object.values(await request(base, 'POST', `${s}/element`, { using: 'css selector', value: selector }))[0],
    );
  // A click lands where the element was measured: one the page is still moving (a list that grows above it after
  // an answer) is clicked once it stayed put between two looks, or the click goes to whatever moved there. It can
  // still move after the last look (an account's status line gaining its detail), so a listener of the document
  // notes whether the click reached the element, and a click that went elsewhere is given again.
  const click = (selector) =>
    waitFor(`a click on ${selector}`, async () => {
      const element = await find(selector);
      let previous = null;
      await waitFor(
        `${selector} in place`,
        async () => {
          const rect = JSON.stringify(await request(base, 'GET', `${s}/element/${element}/rect`));
          const still = rect === previous;
          previous = rect;
          return still;
        },
        20000,
        200,
      );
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
        try {
          if (await run('return window.__clickReached === true;')) return true;
        } catch (error) {
          // A click that closes its window (the composer's Send) is not looked at again.
          if (String(error?.message).includes('"no such window"')) return true;
          throw error;
        }
        await sleep(200);
      }
      console.log(`the click on ${selector} went elsewhere: clicked again`);
      return false;
    });
  // The field emptied through an input event, as deleting its text does, then the text typed. (The driver's own
  // "clear" empties the field behind the page's back, and the next drawing of the page puts the old text back.)
  const type = async (selector, text) => {
    const element = await find(selector);
    await run(
      `const e = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(Object.getPrototypeOf(e), 'value').set.call(e, '');
       e.dispatchEvent(new Event('input', {bubbles: true}));`,
      [selector],
    );
    await request(base, 'POST', `${s}/element/${element}/value`, { text });
    const typed = await run('return document.querySelector(arguments[0]).value;', [selector]);
    assert.equal(typed, text, `the text typed into ${selector}`);
  };
  // Keys sent to an element as they stand (an editable element has no value to empty).
  const typeKeys = async (selector, text) =>
    request(base, 'POST', `${s}/element/${await find(selector)}/value`, { text });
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
  // A window just opened or switched to may not have run its page's script yet: the call waits for its bridge.
  const call = async (command, args) => {
    for (;;) {
      const answer = await runAsync(
        `const done = arguments[arguments.length - 1];
         const bridge = window.__quillpostBridge;
         if (!bridge) {
           done({missing: true});
           return;
         }
         bridge.invoke(arguments[0], arguments[1]).then(
           (value) => done({ok: true, value}), (error) => done({ok: false, code: error.code, message: error.message}));`,
        [command, args],
      );
      if (!answer?.missing) return answer;
      await waitFor("the page's bridge", () => run('return window.__quillpostBridge ? true : null;'), 60000, 100);
    }
  };
  const invoke = async (command, args = {}) => {
    const answer = await call(command, args);
    if (!answer.ok) throw new Error(`${command}: ${answer.code} ${answer.message}`);
    return answer.value;
  };
  return { find, click, type, typeKeys, choose, textOf, texts, exists, bodyText, call, invoke };
}

// The counts of the cards the Jobs window shows as finished ("5,120 of 5,120 done"), once `expected` of them show:
// the window is opened from the main window's button of a session's window (`started`, with windowSteps' `click`),
// read, and the main window chosen again.
export async function finishedJobCards(started, click, expected, timeoutMs = 30000) {
  const { base, s, run } = started;
  const main = await request(base, 'GET', `${s}/window`);
  await click('button.open-jobs');
  const jobsWindow = await waitFor('the Jobs window', async () =>
    (await request(base, 'GET', `${s}/window/handles`)).find((handle) => handle !== main),
  );
  await request(base, 'POST', `${s}/window`, { handle: jobsWindow });
  try {
    return await waitFor(
      'the job cards',
      async () => {
        const shown = await run(
          `if (!document.querySelector('.jobs-empty, .job')) return null;
           return [...document.querySelectorAll('.jobs-ended .job .job-counts')].map((e) => e.textContent);`,
        );
        return shown !== null && shown.length === expected ? shown : null;
      },
      timeoutMs,
    );
  } finally {
    await request(base, 'POST', `${s}/window`, { handle: main });
  }
}

// Every folder of the folder tree, parents before their children, through a bridge command runner such as
// windowSteps' `invoke`.
export async function allFolders(invoke) {
  const found = [];
  const walk = (nodes) => nodes.forEach((node) => (found.push(node.folder), walk(node.children)));
  walk(await invoke('folders.tree', {}));
  return found;
}

// An IMAP account of `email` (display name Alice, every message kept) on the Dovecot and submission peers, set up
// through the window's bridge command runner `invoke` with the peers' password: answers the account's id.
export async function addImapAccount(invoke, { email, dovecot, smtp, attemptId }) {
  const added = await invoke('accounts.setup', {
    settings: { kind: 'Imap', email, display_name: 'Alice', colour: '#3366cc', sync_window: 'All',
      endpoints: { imap_url: `imaps://localhost:${dovecot.IMAPS_PORT}`, smtp_url: `smtps://localhost:${smtp.SMTPS_PORT}` } },
    credentials: { Password: { username: email, password: 'secret' } },
    attemptId,
    accountId: null,
    profileSelection: null,
  });
  return added.id;
}

// Starts an X server, the driver and a session running the program. `onStart` receives the driver's address and
// the session id as soon as they exist, so the caller can end the session even if a later step fails. Answers
// the session's address prefix, its script runners and the X display it runs on.
export async function startSession({ program, environment, firstDisplay, screen, onStart }) {
  const display = await startXvfb(firstDisplay, screen);
  const port = await freePort();
  const status = join(statusFolder, `program-${++programsStarted}`);
  const env = {
    ...process.env,
    DISPLAY: `:${display}`,
    ...environment,
    QUILLPOST_E2E_PROGRAM: program,
    QUILLPOST_E2E_STATUS: status,
  };
  delete env.WAYLAND_DISPLAY;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  children.push(driver);
  const base = `http://127.0.0.1:${port}`;
  await waitFor('the driver', async () => (await fetch(`${base}/status`)).ok);
  const session = (
    await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: statusWrapper, args: ['--automation'] } } },
    })
  ).sessionId;
  const s = `/session/${session}`;
  programs.set(session, { status, main: await request(base, 'GET', `${s}/window`).catch(() => null) });
  onStart(base, session);
  const run = (script, args = []) => request(base, 'POST', `${s}/execute/sync`, { script, args });
  const runAsync = (script, args = []) => request(base, 'POST', `${s}/execute/async`, { script, args });
  return { base, s, run, runAsync, display: `:${display}` };
}

// The web processes of the session's program, each with whether it runs in the web engine's sandbox: in mount and
// PID namespaces other than this script's, as bubblewrap makes them. Read from /proc: the processes descending from
// the program's session leader, other engineers' programs aside.
export function webProcesses(session) {
  const program = programs.get(session);
  const leader = Number(readFileSync(`${program.status}.group`, 'utf8').trim());
  const processes = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      processes.set(Number(entry), {
        name: stat.slice(stat.indexOf('(') + 1, close),
        parent: Number(stat.slice(close + 2).split(' ')[1]),
      });
    } catch {}
  }
  const descends = (pid) => {
    for (let at = pid, hops = 0; at > 1 && hops < 64; hops++) {
      if (at === leader) return true;
      at = processes.get(at)?.parent ?? 0;
    }
    return false;
  };
  const namespace = (pid, kind) => {
    try {
      return readlinkSync(`/proc/${pid}/ns/${kind}`);
    } catch {
      return null;
    }
  };
  return [...processes]
    .filter(([pid, p]) => p.name.startsWith('WebKitWebProces') && descends(pid))
    .map(([pid]) => ({
      pid,
      sandboxed: ['mnt', 'pid'].every((kind) => {
        const theirs = namespace(pid, kind);
        return theirs !== null && theirs !== namespace('self', kind);
      }),
    }));
}

// Kills the session's program outright (SIGKILL), as a crash or a power cut ends it; its session is then ended with
// `killed`. Another signal (SIGTERM, as the session's end or a service manager sends) asks it to end.
export function killProgram(session, signal = 'SIGKILL') {
  const program = programs.get(session);
  const leader = Number(readFileSync(`${program.status}.group`, 'utf8').trim());
  for (const entry of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === leader) process.kill(Number(entry), signal);
    } catch {}
  }
}

// The program's exit status once it has ended (a signal as 128 + its number), or null after `timeoutMs`.
async function exitStatus(status, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (existsSync(status)) return Number(readFileSync(status, 'utf8').trim());
    await sleep(100);
  }
  return null;
}

// The session's program's exit status once it has ended by itself (a signal as 128 + its number), or null after
// `timeoutMs`.
export const programExit = (session, timeoutMs) => exitStatus(programs.get(session).status, timeoutMs);

// Quits the session's program as a user does, by closing its main window, and checks that it ended by itself with
// exit status 0; a program that crashed, failed or did not end within a minute fails the script (without hiding
// an error the script is already ending with). `killed`: the script killed the program itself (SIGKILL) on purpose.
async function quitProgram(base, session, killed) {
  const program = programs.get(session);
  if (!program) return;
  programs.delete(session);
  const s = `/session/${session}`;
  if (program.main) await request(base, 'POST', `${s}/window`, { handle: program.main }).catch(() => {});
  await fetch(`${base}${s}/window`, { method: 'DELETE' }).catch(() => {});
  const status = await exitStatus(program.status, 60000);
  if (killed && status === 128 + 9) return;
  if (status === 0) {
    console.log('the program quit from its window with exit status 0');
    return;
  }
  if (status === null) {
    try {
      process.kill(-Number(readFileSync(`${program.status}.group`, 'utf8')), 'SIGKILL');
    } catch {}
  }
  const said =
    status === null
      ? 'did not end within 60 s of its main window closing'
      : status > 128
        ? `ended by signal ${status - 128}`
        : `ended with exit status ${status}`;
  console.error(`the program ${said}`);
  process.exitCode = 1;
}

// Ends the session if one was started: the program quit from its main window and its exit status checked, then
// every process started here stopped. A script that killed the program on purpose says so with `killed`.
export async function endSession(base, session, { killed = false } = {}) {
  if (session && base) {
    await quitProgram(base, session, killed);
    await fetch(`${base}/session/${session}`, { method: 'DELETE' }).catch(() => {});
  }
  stopAll();
}

// A drag of the list's row `row` onto the folder pane's `target` (selectors) as the web view delivers it: dragstart
// on the row, then dragover and drop on the target and dragend on the row, one DataTransfer carried between them, Ctrl
// held for `copy`. The driver's pointer actions start no drag of the web engine, so the page dispatches the events.
// The drop follows even where the target refused the drag over it, so that a refused drop is seen to send nothing.
// Answers whether the target took the drag over it and the drop, or 'not draggable'.
export async function dragRow(run, row, target, copy = false) {
  return run(`
    const [row, target] = [document.querySelector(arguments[0]), document.querySelector(arguments[1])];
    if (!row || !target || !row.draggable) return 'not draggable';
    const init = {bubbles: true, cancelable: true, dataTransfer: new DataTransfer(), ctrlKey: arguments[2]};
    row.dispatchEvent(new DragEvent('dragstart', init));
    const over = new DragEvent('dragover', init);
    target.dispatchEvent(over);
    const drop = new DragEvent('drop', init);
    // The moment the page received the drop, on the page's clock, for a measure to read back after.
    window.driverDropStamp = drop.timeStamp;
    target.dispatchEvent(drop);
    row.dispatchEvent(new DragEvent('dragend', init));
    return {over: over.defaultPrevented, drop: drop.defaultPrevented};`, [row, target, copy]);
}

// A screenshot of the window, once two in a row agree, written to `output`/`name`; answers the file's path.
export async function keepScreenshot(base, s, output, name) {
  let previous = null;
  const shot = await waitFor('a steady screenshot', async () => {
    const image = await request(base, 'GET', `${s}/screenshot`);
    const steady = image === previous;
    previous = image;
    return steady ? image : null;
  });
  const path = join(output, name);
  writeFileSync(path, Buffer.from(shot, 'base64'));
  return path;
}

// The pixels of a WebDriver screenshot (an 8-bit RGB or RGBA PNG, as WebKit writes it).
export function decodePng(png) {
  let at = 8;
  let width = 0;
  let channels = 4;
  const data = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('ascii', at + 4, at + 8);
    const chunk = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = chunk.readUInt32BE(0);
      channels = chunk[9] === 6 ? 4 : 3;
    }
    if (type === 'IDAT') data.push(chunk);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const height = raw.length / (stride + 1);
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? out[y * stride + x - channels] : 0;
      const up = y > 0 ? out[(y - 1) * stride + x] : 0;
      const corner = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      let value = raw[y * (stride + 1) + 1 + x];
      if (filter === 1) value += left;
      else if (filter === 2) value += up;
      else if (filter === 3) value += (left + up) >> 1;
      else if (filter === 4) {
        const guess = left + up - corner;
        const [a, b, c] = [Math.abs(guess - left), Math.abs(guess - up), Math.abs(guess - corner)];
        value += a <= b && a <= c ? left : b <= c ? up : corner;
      }
      out[y * stride + x] = value & 255;
    }
  }
  return (x, y) => [...out.subarray((y * width + x) * channels, (y * width + x) * channels + 3)];
}

// The folder pane's steps of a session's window (with windowSteps' `find`, `exists` and `invoke`): keys sent to an
// element, a folder's menu from the keyboard (Shift+F10, as the context menu key opens it), the account's folder that
// passes `test` (null when none does), and the theme set and waited for.
export function folderSteps({ base, s, run, find, exists, invoke }) {
  const sendKeys = async (selector, text) =>
    request(base, 'POST', `${s}/element/${await find(selector)}/value`, { text });
  const folderMenu = async (id) => {
    await sendKeys(`.folder[data-folder-id="${id}"]`, '\uE008\uE03A\uE000');
    await waitFor('the menu', () => exists('.ui-menu'));
  };
  const folderOf = async (account, test) =>
    (await allFolders(invoke)).find((f) => f.account_id === account && test(f)) ?? null;
  const setTheme = async (theme) => {
    await invoke('settings.set', { patch: { 'appearance.theme': theme } });
    await waitFor(`the ${theme} theme`, () =>
      run(`const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/[0-9.]+/g).slice(0, 3).map(Number);
           return ((0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 < 0.5) === (arguments[0] === 'dark');`, [theme]));
  };
  return { sendKeys, folderMenu, folderOf, setTheme };
}

// A name the server refuses, given from the folder's menu ("rename" or "new-subfolder" of the folder `id`): the
// dialog stays open and shows the refusal, which is answered; the dialog is left open for a screenshot.
export async function refusedFolderName({ click, type, textOf, exists }, folderMenu, id, action, name) {
  await folderMenu(id);
  await click(`.ui-menu-item[data-menu-id="${action}"]`);
  await waitFor('the name dialog', () => exists('.folder-name-dialog'));
  await type('.folder-name-field', name);
  await click('.folder-name-confirm');
  return waitFor('the refusal in the dialog', async () =>
    (await textOf('.folder-name-dialog .folder-dialog-failure')) || false, 60000);
}
