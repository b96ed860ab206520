// What the end-to-end scripts share: their own X server, WebKitWebDriver on a free loopback port, a session that
// starts the program with the automation flag, waiting, and steady screenshots. Every process started here is
// stopped when the script ends.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';

// The program and the output folder from the command line; a usage line and exit code 2 without them.
export function scriptArguments(scriptName) {
  const [program, output] = process.argv.slice(2);
  if (!program || !output) {
    console.error(`usage: ${scriptName} <program> <output folder>`);
    process.exit(2);
  }
  mkdirSync(output, { recursive: true });
  return { program, output };
}

const children = [];
export function stopAll() {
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

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A display whose lock file nobody holds, searched from `first`; Xvfb refuses a taken one, so try the next.
async function startXvfb(first, screen) {
  for (let display = first + (process.pid % 400); display < first + 900; display++) {
    if (existsSync(`/tmp/.X${display}-lock`)) continue;
    const xvfb = spawn('Xvfb', [`:${display}`, '-screen', '0', screen, '-nolisten', 'tcp'], { stdio: 'ignore' });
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

// Asks `check` every 200 ms until it gives a truthy value, which is returned; errors count as "not yet".
export async function waitFor(what, check, timeoutMs = 20000) {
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

// Starts an X server, the driver and a session running the program. `onStart` receives the driver's address and
// the session id as soon as they exist, so the caller can end the session even if a later step fails. Answers
// the session's address prefix and script runners.
export async function startSession({ program, environment, firstDisplay, screen, onStart }) {
  const display = await startXvfb(firstDisplay, screen);
  const port = await freePort();
  const env = { ...process.env, DISPLAY: `:${display}`, ...environment };
  delete env.WAYLAND_DISPLAY;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  children.push(driver);
  const base = `http://127.0.0.1:${port}`;
  await waitFor('the driver', async () => (await fetch(`${base}/status`)).ok);
  const session = (
    await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } } },
    })
  ).sessionId;
  onStart(base, session);
  const s = `/session/${session}`;
  const run = (script, args = []) => request(base, 'POST', `${s}/execute/sync`, { script, args });
  const runAsync = (script, args = []) => request(base, 'POST', `${s}/execute/async`, { script, args });
  return { base, s, run, runAsync };
}

// Ends the session if one was started, stops every process started here.
export async function endSession(base, session) {
  if (session && base) {
    await fetch(`${base}/session/${session}`, { method: 'DELETE' }).catch(() => {});
  }
  stopAll();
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
