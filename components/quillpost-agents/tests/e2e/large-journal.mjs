// The real program over an agent journal of a million audit rows, made before it starts as an older build or a
// restored backup leaves it: half the owner's share, half one agent's reads, over the journal's storage limit.
// While the program's upkeep brings both shares back to their thousand, the owner's first action (a new connection
// through the settings window's command) and the agent's first call (the official agent-protocol SDK client on the
// stdio bridge) are each answered within a few seconds, the main window's account and calendar lists keep answering,
// the agent's writes are admitted again once the pruning has freed the pages, and the file comes back under the limit
// as the freed pages leave it. Then the program is ended during
// that pruning, once by SIGTERM and once by closing its window: each time it ends within a few seconds, and the
// journal it leaves is whole, every share's count exact.
// Usage: node large-journal.mjs <quillpost> <large_journal> <keyring-peer.sh> <work folder>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import {
  endSession,
  killProgram,
  profileEnvironment,
  programExit,
  request,
  sleep,
  startSession,
  waitFor,
  windowSteps,
} from '../../../../apps/desktop/tests/e2e/driver.mjs';
import { peerScripts, runState } from '../../../../apps/desktop/tests/e2e/peers.mjs';

const [program, seeder, keyringPeer, folder] = process.argv.slice(2);
if (!program || !seeder || !keyringPeer || !folder) {
  console.error('usage: large-journal.mjs <quillpost> <large_journal> <keyring-peer.sh> <work folder>');
  process.exit(2);
}
const work = runState(folder);
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const dataDir = join(work, 'data');
const agentDir = join(dataDir, 'profile-default', 'agent-access');
const discovery = join(agentDir, 'bridge.json');
const peers = peerScripts(work);
const keyring = peers.start('keyring', keyringPeer);
const environment = profileEnvironment(work, keyring);

// What a user would call broken, not a measure of the machine: the bench measures these paths.
const answerBound = 5000;
const storageLimit = 201326592;
const token = randomBytes(32).toString('hex');
const rowsEach = 500000;

const check = () => JSON.parse(execFileSync(seeder, ['check', agentDir], { encoding: 'utf8' }));
// A journal of a million rows in place of the profile's, made by the journal's own code.
function seed() {
  rmSync(agentDir, { recursive: true, force: true });
  mkdirSync(agentDir, { recursive: true, mode: 0o700 });
  const started = Date.now();
  execFileSync(seeder, ['seed', agentDir, token, String(rowsEach), String(rowsEach)], { stdio: ['ignore', 'ignore', 'inherit'] });
  const made = check();
  console.log(`a journal of ${made.owner + made.agent} rows made in ${Date.now() - started} ms: ${JSON.stringify(made)}`);
  assert.deepEqual([made.owner, made.agent], [rowsEach, rowsEach]);
  assert.ok((made.pages - made.free_pages) * made.page_size > storageLimit, 'the journal is over its storage limit');
}
// The whole journal as a program that ended during its pruning leaves it: no transaction half done.
function assertWhole(when) {
  const left = check();
  console.log(`the journal after ${when}: ${JSON.stringify(left)}`);
  assert.equal(left.integrity, 'ok', when);
  assert.equal(left.counts_exact, true, when);
  return left;
}
// Each answer within the bound; the longest of each kind is told at the end.
const longest = new Map();
const timed = async (what, work) => {
  const started = Date.now();
  const value = await work();
  const took = Date.now() - started;
  longest.set(what, Math.max(longest.get(what) ?? 0, took));
  assert.ok(took < answerBound, `${what} took ${took} ms`);
  return value;
};
const logText = () => {
  try {
    return readFileSync(join(dataDir, 'logs', 'quillpost.log'), 'utf8');
  } catch {
    return '';
  }
};

let base;
let session;
let client;
let passed = false;
const start = () =>
  startSession({
    program,
    environment,
    firstDisplay: 260,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
try {
  // The owner's first action and the agent's first call, while the window's lists keep answering.
  seed();
  {
    const { s, run, runAsync } = await start();
    const main = await request(base, 'GET', `${s}/window`);
    const steps = () => windowSteps({ base, s, run, runAsync });
    await waitFor('the main window', () => run('return document.querySelector("button.open-settings") !== null;'), 60000);
    await steps().click('button.open-settings');
    const settings = await waitFor('the settings window', async () =>
      (await request(base, 'GET', `${s}/window/handles`)).find((handle) => handle !== main));
    await request(base, 'POST', `${s}/window`, { handle: settings });
    await waitFor('agent access running', async () => (await steps().invoke('agents_status')).running, 60000);
    const created = await timed('the first owner action (a new connection)', () => steps().invoke('agents_create_grant', {
      input: { name: 'Added beside a large journal', account_scope: 'all', account_ids: [], folder_ids: [], profile_id: null,
        permissions: { read: true, drafts: false, organize: false, attachments: false, send: false, calendar: false,
          contacts: false, tasks: false },
        send_policy: { mode: 'approval', allowed_recipients: [], daily_limit: 20 } },
    }));
    assert.match(created.token, /^[0-9a-f]{64}$/);
    await request(base, 'POST', `${s}/window`, { handle: main });

    // The agent's side: its first call, then a draft tried until the pruning let the journal take writes again.
    let agentDone = false;
    const agent = (async () => {
      try {
        const transport = new StdioClientTransport({ command: program, args: ['--agent-stdio', '--discovery', discovery],
          env: { QUILLPOST_AGENT_TOKEN: token }, stderr: 'pipe' });
        client = new Client({ name: 'quillpost-large-journal-e2e', version: '1.0.0' });
        await client.connect(transport);
        const first = await timed('the agent\'s first call', () => client.callTool({ name: 'mail_accounts', arguments: {} }));
        assert.equal(first.isError, false, JSON.stringify(first.structuredContent));
        const local = first.structuredContent.accounts[0];
        assert.ok(local, JSON.stringify(first.structuredContent));
        const deadline = Date.now() + 240000;
        for (let attempt = 1; ; attempt++) {
          const tried = await timed('an agent\'s draft', () => client.callTool({ name: 'draft_create',
            arguments: { account_id: String(local.id), subject: `Written beside the upkeep ${attempt}`,
              request_id: `large-journal-draft-${attempt}` } }));
          if (!tried.isError) return attempt;
          assert.match(tried.structuredContent.message, /reached its storage limit/, JSON.stringify(tried.structuredContent));
          assert.ok(Date.now() < deadline, 'the journal took no writes again within four minutes');
          await sleep(1000);
        }
      } finally {
        agentDone = true;
      }
    })();
    // The main window meanwhile: the calendar and account lists, each answered within the bound, until the agent
    // writes again and the pages the upkeep freed have left the file.
    const journalFile = join(agentDir, 'agent-access.sqlite');
    const deadline = Date.now() + 300000;
    let reads = 0;
    const { invoke } = steps();
    while (!agentDone || statSync(journalFile).size >= storageLimit) {
      assert.ok(Date.now() < deadline, `the journal file is still ${statSync(journalFile).size} bytes`);
      await timed('calendars.list', () => invoke('calendars.list', {}));
      await timed('accounts.list', () => invoke('accounts.list'));
      reads += 1;
      await sleep(250);
    }
    const attempts = await agent;
    console.log(`the agent's writes were admitted again at attempt ${attempts}; the file under the limit after ` +
      `${reads} rounds of the window's lists; the longest answers: ${JSON.stringify(Object.fromEntries(longest))}`);
    // The owner's listing of the audit, pruned to its newest entries.
    await request(base, 'POST', `${s}/window`, { handle: settings });
    const status = await timed('agents_status', () => steps().invoke('agents_status'));
    assert.ok(status.audit.some((entry) => entry.tool === 'grant.create'), JSON.stringify(status.audit.slice(0, 3)));
    await client.close();
    client = undefined;
    await endSession(base, session);
    session = undefined;
    const left = assertWhole('the first run');
    assert.deepEqual([left.owner, left.agent], [1000, 1000]);
    assert.ok(left.file_size < storageLimit, 'the journal file is back under its limit');
  }

  // Ended during the pruning of a fresh million rows: by SIGTERM, then by closing the main window. Each run gets a
  // journal of its own, as a run that went on from the one before could find the owner's share already pruned.
  for (const how of ['SIGTERM', 'the window closed']) {
    seed();
    const { run } = await start();
    await waitFor('the agent server', () => existsSync(discovery), 60000);
    await waitFor('the main window', () => run('return document.querySelector("button.open-settings") !== null;'), 60000);
    await sleep(1000);
    const before = logText().length;
    const started = Date.now();
    if (how === 'SIGTERM') {
      killProgram(session, 'SIGTERM');
      assert.equal(await programExit(session, 60000), 0, 'the program ends by itself after SIGTERM');
      await endSession(base, session, { killed: true });
    } else {
      await endSession(base, session);
    }
    session = undefined;
    const took = Date.now() - started;
    console.log(`the program ended ${took} ms after ${how}`);
    assert.ok(took < 10000, `the program took ${took} ms to end after ${how}`);
    assert.equal(existsSync(discovery), false, 'bridge.json went with the program');
    assert.match(logText().slice(before), /program stopped/);
    const left = assertWhole(how);
    assert.ok(left.owner > 1000 && left.agent > 1000, `the program ended during the pruning: ${JSON.stringify(left)}`);
  }
  console.log('passed: a journal of a million audit rows answers the owner and the agent at once, keeps the window '
    + 'answering and takes writes again after its upkeep; SIGTERM and a closed window end the program during the '
    + 'upkeep within seconds and leave the journal whole');
  passed = true;
} finally {
  await client?.close().catch(() => {});
  if (session) await endSession(base, session);
  peers.stopAll();
  if (passed) rmSync(work, { recursive: true, force: true });
}

