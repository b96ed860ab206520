// Drives the real program end to end: a private X server, WebKitWebDriver on a free port, the program started by
// the driver with the automation flag on a fresh data folder. Checks that the main window shows Local Folders with
// its folders, that the bridge answers and refuses commands, that the page's policy holds, and keeps a screenshot
// of the main window in the output folder. Usage: node main-window.mjs <program> <output folder>
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';

const [program, output] = process.argv.slice(2);
if (!program || !output) {
  console.error('usage: main-window.mjs <program> <output folder>');
  process.exit(2);
}
mkdirSync(output, { recursive: true });

const children = [];
function stopAll() {
  for (const child of children.reverse()) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  }
}
process.on('exit', stopAll);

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

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function startXvfb() {
  // A display whose lock file nobody holds; Xvfb refuses a taken one, so try the next.
  for (let display = 90 + (process.pid % 400); display < 1000; display++) {
    if (existsSync(`/tmp/.X${display}-lock`)) continue;
    const xvfb = spawn('Xvfb', [`:${display}`, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    children.push(xvfb);
    for (let i = 0; i < 50; i++) {
      if (xvfb.exitCode !== null) break;
      if (existsSync(`/tmp/.X11-unix/X${display}`)) return display;
      await sleep(100);
    }
    if (xvfb.exitCode === null) xvfb.kill();
  }
  throw new Error('no free X display');
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
  return json.value;
}

async function waitFor(what, check, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

const dataDir = mkdtempSync(join(tmpdir(), 'quillpost-e2e-'));
let session;
let base;
try {
  const display = await startXvfb();
  const port = await freePort();
  const env = { ...process.env, DISPLAY: `:${display}`, QUILLPOST_DATA_DIR: dataDir, LANG: 'C.UTF-8' };
  delete env.WAYLAND_DISPLAY;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  children.push(driver);
  base = `http://127.0.0.1:${port}`;
  await waitFor('the driver', async () => (await fetch(`${base}/status`)).ok);

  session = (
    await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
    })
  ).sessionId;
  const s = `/session/${session}`;
  const run = (script, args = []) => request(base, 'POST', `${s}/execute/sync`, { script, args });
  const runAsync = (script, args = []) => request(base, 'POST', `${s}/execute/async`, { script, args });

  // The page came from the program's own scheme, with its title.
  const url = await request(base, 'GET', `${s}/url`);
  assert.match(url, /^quillpost-page:\/\/localhost\//);
  assert.equal(await request(base, 'GET', `${s}/title`), 'Quillpost');

  // Local Folders and its folders, read through the bridge.
  const account = await waitFor('the Local Folders account', () =>
    run("const h = document.querySelector('.account h2'); return h ? h.textContent : null;"),
  );
  assert.equal(account, 'Local Folders');
  const folders = await run("return [...document.querySelectorAll('.account .folder-name')].map((e) => e.textContent);");
  for (const name of ['Inbox', 'Drafts', 'Sent', 'Trash']) assert.ok(folders.includes(name), `${name} in ${folders}`);

  // Clicking a folder selects it.
  const inbox = await request(base, 'POST', `${s}/element`, {
    using: 'xpath',
    value: "//button[contains(@class,'folder')][span[text()='Inbox']]",
  });
  const inboxId = Object.values(inbox)[0];
  await request(base, 'POST', `${s}/element/${inboxId}/click`, {});
  const selected = await run("return document.querySelector('li[aria-selected=\"true\"] .folder-name')?.textContent ?? null;");
  assert.equal(selected, 'Inbox');

  // A command the program does not know is refused as a script error; a known one answers.
  const unknown = await runAsync(
    "const done = arguments[0]; window.__quillpostBridge.invoke('no.such.command').then(() => done('answered'), (e) => done(e.message));",
  );
  assert.equal(unknown, 'Command no.such.command not found');
  const settings = await runAsync(
    "const done = arguments[0]; window.__quillpostBridge.invoke('settings.get').then((v) => done(typeof v), (e) => done('failed: ' + e.message));",
  );
  assert.equal(settings, 'object');

  // The page opens the other windows through the shell; a bad message reference is refused.
  const opened = await runAsync(
    "const done = arguments[0]; window.__quillpostBridge.invoke('shell.open_window', {kind: 'settings'}).then(() => done('opened'), (e) => done(e.message));",
  );
  assert.equal(opened, 'opened');
  const refusedWindow = await runAsync(
    "const done = arguments[0]; window.__quillpostBridge.invoke('shell.open_window', {kind: 'message', id: '012'}).then(() => done('opened'), (e) => done(e.message));",
  );
  assert.equal(refusedWindow, 'Invalid message reference.');
  const accountsButton = Object.values(
    await request(base, 'POST', `${s}/element`, { using: 'css selector', value: 'button.open-accounts' }),
  )[0];
  await request(base, 'POST', `${s}/element/${accountsButton}/click`, {});
  await sleep(500);
  assert.equal(await run("return document.querySelector('.toolbar-failure')?.textContent ?? null;"), null);

  // The regional record reached the page.
  const regional = await run('return window.__quillpostRegional ?? null;');
  assert.ok(regional && 'locale' in regional && 'hourCycle' in regional && 'datePattern' in regional);

  // The policy refuses an inline script the table does not name.
  const inline = await run(
    "window.__inlineRan = false; const el = document.createElement('script'); el.textContent = 'window.__inlineRan = true'; document.head.appendChild(el); return window.__inlineRan;",
  );
  assert.equal(inline, false);

  // A screenshot of the main window, once two in a row agree.
  let previous = null;
  const shot = await waitFor('a steady screenshot', async () => {
    const image = await request(base, 'GET', `${s}/screenshot`);
    const steady = image === previous;
    previous = image;
    return steady ? image : null;
  });
  writeFileSync(join(output, 'main-window.png'), Buffer.from(shot, 'base64'));
  console.log(`screenshot: ${join(output, 'main-window.png')}`);
} finally {
  if (session && base) {
    await fetch(`${base}/session/${session}`, { method: 'DELETE' }).catch(() => {});
  }
  stopAll();
  rmSync(dataDir, { recursive: true, force: true });
}
