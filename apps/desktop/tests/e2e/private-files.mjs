// The real program's data folder is its user's alone: every folder 0700 and every file 0600 after a start on a new
// folder, and after a start on a folder laid out as an older build left it, everything 0755 and 0644 (the data
// folder, its logs, the window's size, the lock files, the profile, the store and the agents' journal); looked at
// while the program runs and again once it has quit, when it has written the window's size.
// Usage: node private-files.mjs <program> <output folder>
import assert from 'node:assert/strict';
import { chmodSync, existsSync, lstatSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { endSession, request, scriptArguments, startSession, waitFor } from './driver.mjs';

const { program } = scriptArguments('private-files.mjs');
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-private-files-'));
const data = join(work, 'data');

// Every entry under the folder, the folder too, links aside (none is followed).
function entries(folder) {
  const found = [folder];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    const info = lstatSync(path);
    if (info.isSymbolicLink()) continue;
    if (info.isDirectory()) found.push(...entries(path));
    else found.push(path);
  }
  return found;
}

// The entries whose modes let anyone but their user in, as "path mode".
function open(folder) {
  return entries(folder)
    .map((path) => ({ path, info: lstatSync(path) }))
    .filter(({ info }) => (info.mode & 0o7777) !== (info.isDirectory() ? 0o700 : 0o600))
    .map(({ path, info }) => `${relative(work, path) || '.'} ${(info.mode & 0o7777).toString(8)}`);
}

// One run of the program: its main window, the agents' server (the last thing a start makes), a look at the folder,
// a resize so that the window's size is written, then a quit from the window.
async function oneRun(name, firstDisplay) {
  let base;
  let session;
  try {
    const { s, run } = await startSession({
      program,
      environment: { QUILLPOST_DATA_DIR: data, LANG: 'C.UTF-8', TZ: 'UTC' },
      firstDisplay,
      screen: '1600x1200x24',
      onStart: (at, id) => {
        base = at;
        session = id;
      },
    });
    await waitFor('the main window', () => run("return document.querySelector('button.mail-new') !== null;"));
    await waitFor('the agents server', () => existsSync(join(data, 'profile-default', 'agent-access', 'bridge.json')));
    assert.deepEqual(open(data), [], `${name}, while the program runs`);
    await request(base, 'POST', `${s}/window/rect`, { width: 1280, height: 900 });
  } finally {
    await endSession(base, session);
  }
  assert.ok(existsSync(join(data, 'window-size.json')));
  assert.deepEqual(open(data), [], `${name}, after it quit`);
}

try {
  await oneRun('a new data folder', 4800);
  // As an older build left the folder: open to everyone to read.
  for (const path of entries(data)) chmodSync(path, lstatSync(path).isDirectory() ? 0o755 : 0o644);
  const older = open(data);
  for (const name of ['data 755', 'data/logs/quillpost.log 644', 'data/window-size.json 644', 'data/quillpost.lock 644',
                      'data/profile-default/quillpost.db 644', 'data/profile-default/agent-access/agent-access.sqlite 644']) {
    assert.ok(older.includes(name), `${name} in ${older.join(', ')}`);
  }
  await oneRun('an older build\'s data folder', 4800);
  console.log(`${older.length} entries made private`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
