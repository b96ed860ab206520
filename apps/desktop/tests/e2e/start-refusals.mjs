// The real program on a data folder it cannot start on: a store or lock it may not write, files of another user (as
// a start with sudo leaves them), a first start on a full disk, something planted at a store file or at the folder
// lock. Each time it shows its window "Quillpost could not start" (a dialog of its own, before any page), says the
// same on the standard error stream and, where it can write there, in its log, naming the file, the cause and what
// to do, starts nothing on the folder and ends with status 101 once asked to; the dialog is kept as a picture in the
// output folder. The first start makes a real data folder that the cases are laid out from.
// Cases of another user run the program as "nobody" and the full disk is a small tmpfs: both need the superuser,
// and are left out (said so) without it. Exit code 77 when none could run.
// Usage: node start-refusals.mjs <program> <output folder>
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync,
  chownSync,
  cpSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { scriptArguments, sleep, startXvfb, stopAll, waitFor } from './driver.mjs';

const { program, output } = scriptArguments('start-refusals.mjs');
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-start-refusals-'));
// Reachable by the other user's program.
chmodSync(work, 0o755);
const superuser = process.getuid() === 0;
const nobody = 65534;
const title = 'Quillpost could not start';

// The windows of the display with their titles and places, from xwininfo.
function windows(display) {
  const tree = execFileSync('xwininfo', ['-root', '-tree', '-display', display], { encoding: 'utf8' });
  return [...tree.matchAll(/^\s*0x[0-9a-f]+ "([^"]*)".*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$/gm)].map(
    ([, name, width, height, x, y]) => ({ name, width: +width, height: +height, x: +x, y: +y }),
  );
}

// The pixels of the part of an xwd picture of the screen that `area` covers (four bytes a pixel, as Xvfb's 24-bit
// screen gives them), as rows of RGB with PNG's filter byte before each.
function xwdPixels(xwd, area) {
  const field = (i) => xwd.readUInt32BE(i * 4);
  const [headerSize, screenWidth, byteOrder, bytesPerLine, colours] = [0, 4, 7, 12, 19].map(field);
  assert.equal(bytesPerLine / screenWidth, 4, 'four bytes a pixel');
  const pixels = headerSize + colours * 12;
  const { x, y, width, height } = area;
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let row = 0; row < height; row++) {
    raw[row * (width * 3 + 1)] = 0;
    for (let column = 0; column < width; column++) {
      const at = pixels + (y + row) * bytesPerLine + (x + column) * 4;
      const value = byteOrder === 0 ? xwd.readUInt32LE(at) : xwd.readUInt32BE(at);
      const to = row * (width * 3 + 1) + 1 + column * 3;
      raw[to] = (value >> 16) & 0xff;
      raw[to + 1] = (value >> 8) & 0xff;
      raw[to + 2] = value & 0xff;
    }
  }
  return raw;
}

// The same as a PNG.
function pngOf(raw, { width, height }) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const byte of bytes) c = table[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// One run of the program on `data` as `user` (this process's own when undefined): its output, its exit status and
// the windows it showed, once `until` says so (given the windows) or it ended; then it is asked to end (SIGTERM).
async function runProgram(display, data, { user, until, timeoutMs = 60000 }) {
  const home = join(work, `home-${user ?? 'own'}`);
  mkdirSync(join(home, 'config'), { recursive: true });
  if (user !== undefined) for (const path of [home, join(home, 'config')]) chownSync(path, user, user);
  const child = spawn(program, [], {
    env: {
      PATH: process.env.PATH,
      DISPLAY: display,
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      QUILLPOST_DATA_DIR: data,
      LANG: 'C.UTF-8',
      TZ: 'UTC',
    },
    stdio: ['ignore', 'ignore', 'pipe'],
    ...(user !== undefined && { uid: user, gid: user }),
  });
  let stderr = '';
  child.stderr.on('data', (bytes) => (stderr += bytes));
  const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ? 128 : code)));
  let shown = [];
  let finishing = {};
  const started = Date.now();
  try {
    await waitFor(
      'the program',
      () => {
        if (child.exitCode !== null) return true;
        shown = windows(display);
        return until(shown);
      },
      timeoutMs,
      100,
    );
    const took = Date.now() - started;
    // The dialog once drawn (not of one colour) and steady: two pictures in a row agree.
    const dialog = dialogOf(shown);
    let picture = null;
    if (dialog && child.exitCode === null) {
      let previous = null;
      picture = await waitFor('the dialog drawn', () => {
        const xwd = execFileSync('xwd', ['-root', '-silent', '-display', display], { maxBuffer: 64 * 1024 * 1024 });
        const pixels = xwdPixels(xwd, dialog);
        const drawn = previous !== null && pixels.equals(previous) && new Set(pixels).size > 2;
        previous = pixels;
        return drawn ? pixels : null;
      });
    }
    finishing = { took, picture };
  } finally {
    if (child.exitCode === null) child.kill('SIGTERM');
  }
  const { took, picture } = finishing;
  const status = await Promise.race([ended, sleep(30000).then(() => 'still running')]);
  if (status === 'still running') child.kill('SIGKILL');
  return { status, stderr, shown, took, picture };
}

const dialogOf = (shown) => shown.find((w) => w.name === title);

const done = [];
const left = [];
let display;
const mounts = [];
try {
  display = `:${await startXvfb(5400, '1280x800x24')}`;
  // A data folder as a first start leaves it, once its agents' server is up (the last thing a start makes).
  const seed = join(work, 'seed');
  const first = await runProgram(display, seed, {
    until: () => existsSync(join(seed, 'profile-default', 'agent-access', 'bridge.json')),
  });
  assert.equal(first.status, 0, `the first start ended with ${first.status}: ${first.stderr}`);

  const profile = (data) => join(data, 'profile-default');
  const database = (data) => join(profile(data), 'quillpost.db');
  const lock = (data) => join(data, 'quillpost.lock');
  const lead = 'Quillpost could not make sure that no other Quillpost is using this data folder, so it did not start.';
  const chownAll = (path, user) => execFileSync('chown', ['-R', `${user}:${user}`, path]);
  // Each case: how its data folder is laid out (a copy of the seed unless it says otherwise), who runs the program,
  // what its window, stderr and log must say, and whether it can write its log there; a disk is a tmpfs of 4 MiB,
  // filled, or of `entries` entries, all taken.
  const cases = [
    {
      name: 'a read-only database',
      user: nobody,
      lay: (data) => chmodSync(database(data), 0o400),
      says: (data) => [
        `Quillpost may not read and write ${database(data)} (its permissions are 0400).`,
        `chmod u+rw '${database(data)}'`,
      ],
      logged: true,
    },
    {
      name: 'a read-only folder lock',
      user: nobody,
      lay: (data) => chmodSync(lock(data), 0o400),
      says: (data) => [lead, `Quillpost may not read and write ${lock(data)} (its permissions are 0400).`],
      logged: true,
    },
    {
      name: 'a folder lock of another user',
      user: nobody,
      lay: (data) => chownSync(lock(data), 0, 0),
      says: (data) => [lead, `${lock(data)} belongs to another user (root), so Quillpost may not use it.`,
                       `sudo chown -R nobody '${data}'`],
      logged: true,
    },
    {
      name: 'the store left to root, as after a start with sudo',
      user: nobody,
      lay: (data) => chownAll(profile(data), 'root'),
      says: (data) => [`${profile(data)} belongs to another user (root), so Quillpost may not use it.`],
      logged: true,
    },
    {
      name: 'the whole data folder left to root',
      user: nobody,
      lay: () => {},
      owner: 'root',
      says: (data) => [lead, `${data} belongs to another user (root), so Quillpost may not use it.`],
      logged: false,
    },
    {
      name: 'a FIFO at the folder lock',
      lay: (data) => {
        rmSync(lock(data));
        execFileSync('mkfifo', [lock(data)]);
      },
      says: (data) => [lead, `${lock(data)} is not a regular file`],
      logged: true,
    },
    {
      name: 'a folder at the database',
      lay: (data) => {
        for (const suffix of ['', '-wal', '-shm']) rmSync(database(data) + suffix, { force: true });
        mkdirSync(database(data));
      },
      says: (data) => [`${database(data)} is not a regular file`],
      logged: true,
    },
    {
      name: 'a file at the store\'s folder',
      lay: (data) => {
        rmSync(profile(data), { recursive: true });
        writeFileSync(profile(data), 'not a folder');
      },
      says: (data) => [`${profile(data)} is not a folder: a file, link or other entry stands at its name.`],
      logged: true,
    },
    {
      name: 'a dangling link at the database',
      lay: (data) => {
        for (const suffix of ['', '-wal', '-shm']) rmSync(database(data) + suffix, { force: true });
        symlinkSync(join(work, 'elsewhere', 'quillpost.db'), database(data));
      },
      says: (data) => [`${database(data)} is not a regular file`],
      check: () => assert.ok(!existsSync(join(work, 'elsewhere')), 'nothing made where the link leads'),
      logged: true,
    },
    {
      name: 'a first start on a full disk',
      fresh: true,
      disk: true,
      says: (data) => [`The disk that holds ${data}`, 'is full. Free some space on it, then start Quillpost again.'],
      logged: false,
    },
    {
      name: 'a disk without room for the data folder',
      fresh: true,
      disk: true,
      entries: 1,
      says: (data) => [lead, `The disk that holds ${data} is full.`],
      logged: false,
    },
  ];
  for (const c of cases) {
    if (!superuser && (c.user !== undefined || c.disk)) {
      left.push(`${c.name} (needs the superuser${c.disk ? ' to mount a small disk' : ' to run as another user'})`);
      continue;
    }
    const folder = join(work, `case-${done.length + left.length}`);
    mkdirSync(folder);
    chmodSync(folder, 0o755);
    if (c.disk) {
      try {
        const options = `size=4m,mode=0755${c.entries ? `,nr_inodes=${c.entries}` : ''}`;
        execFileSync('mount', ['-t', 'tmpfs', '-o', options, 'tmpfs', folder], { stdio: 'pipe' });
        mounts.push(folder);
      } catch (error) {
        left.push(`${c.name} (no tmpfs could be mounted: ${String(error.stderr ?? error.message).trim()})`);
        continue;
      }
      // Filled to the last block by a file of someone else's (where an entry is left for one).
      if (!c.entries) {
        try {
          execFileSync('dd', ['if=/dev/zero', `of=${join(folder, 'filler')}`, 'bs=64k'], { stdio: 'ignore' });
        } catch {}
      }
    }
    const data = join(folder, 'data');
    if (!c.fresh) cpSync(seed, data, { recursive: true });
    if (c.user !== undefined && !c.fresh) chownAll(data, c.user);
    c.lay?.(data);
    if (c.owner === 'root') chownAll(data, 'root');
    const before = c.fresh ? null : execFileSync('ls', ['-lR', '--time-style=+', data], { encoding: 'utf8' });
    const run = await runProgram(display, data, { user: c.user, until: dialogOf, timeoutMs: 30000 });
    const dialog = dialogOf(run.shown);
    const ended = `it ended with ${run.status} after ${run.took} ms, saying: ${run.stderr}`;
    assert.ok(dialog, `${c.name}: the window "${title}" (shown: ${run.shown.map((w) => w.name).join(', ')}); ${ended}`);
    assert.equal(run.shown.filter((w) => w.name === 'Quillpost').length, 0, `${c.name}: no main window beside it; ${ended}`);
    writeFileSync(join(output, `${c.name.replaceAll(/[^a-z0-9]+/gi, '-')}.png`), pngOf(run.picture, dialog));
    assert.equal(run.status, 101, `${c.name}: exit status`);
    const line = run.stderr.split('\n').find((l) => l.startsWith('Quillpost desktop could not build: '));
    assert.ok(line, `${c.name}: the stderr line, in ${run.stderr}`);
    for (const words of c.says(data)) assert.ok(line.includes(words), `${c.name}: "${words}" in ${line}`);
    const log = join(data, 'logs', 'quillpost.log');
    if (c.logged) {
      const logged = readFileSync(log, 'utf8').split('\n').find((l) => l.includes(' program could not start: '));
      assert.ok(logged, `${c.name}: the log line`);
      for (const words of c.says(data)) assert.ok(logged.includes(words), `${c.name}: "${words}" in the log`);
    }
    // Nothing of the folder changed, the log aside.
    if (before !== null) {
      const after = execFileSync('ls', ['-lR', '--time-style=+', data], { encoding: 'utf8' });
      const withoutLogs = (listing) => listing.replace(/^.*quillpost\.log$/gm, '').replace(/^total \d+$/gm, '');
      assert.equal(withoutLogs(after), withoutLogs(before), `${c.name}: the folder as it was`);
    }
    c.check?.();
    console.log(`${c.name}: refused in ${run.took} ms: ${line.slice(35)}`);
    done.push(c.name);
  }
  for (const name of left) console.log(`left out: ${name}`);
  if (done.length === 0) process.exitCode = 77;
} finally {
  stopAll();
  for (const mount of mounts) {
    try {
      execFileSync('umount', [mount]);
    } catch {}
  }
  rmSync(work, { recursive: true, force: true });
}
