// The settings window over agent journals that another program left: one the program cannot open (a folder in its
// place, one of a later version) tells the owner in the agents page, and the log, that agent access is off and why,
// while mail stays usable; one of 100,000 grants is listed a page at a time, the page staying small and answering.
// Usage: node journal-window.mjs <quillpost> <large_journal> <keyring-peer.sh> <work folder>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { endSession, profileEnvironment, request, startSession, waitFor, webProcesses, windowSteps } from
  '../../../../apps/desktop/tests/e2e/driver.mjs';
import { peerScripts, runState } from '../../../../apps/desktop/tests/e2e/peers.mjs';

const [program, seeder, keyringPeer, folder] = process.argv.slice(2);
if (!program || !seeder || !keyringPeer || !folder) {
  console.error('usage: journal-window.mjs <quillpost> <large_journal> <keyring-peer.sh> <work folder>');
  process.exit(2);
}
const work = runState(folder);
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const dataDir = join(work, 'data');
const agentDir = join(dataDir, 'profile-default', 'agent-access');
const journal = join(agentDir, 'agent-access.sqlite');
const peers = peerScripts(work);
const keyring = peers.start('keyring', keyringPeer);
const environment = profileEnvironment(work, keyring);
const logText = () => {
  try {
    return readFileSync(join(dataDir, 'logs', 'quillpost.log'), 'utf8');
  } catch {
    return '';
  }
};
const freshAgentFolder = () => {
  rmSync(agentDir, { recursive: true, force: true });
  mkdirSync(agentDir, { recursive: true, mode: 0o700 });
};

let base;
let session;
let passed = false;
// The program on the prepared journal, its settings window on the agents page.
async function openAgentsPage() {
  const { s, run, runAsync } = await startSession({
    program,
    environment,
    firstDisplay: 330,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });
  const steps = windowSteps({ base, s, run, runAsync });
  const main = await request(base, 'GET', `${s}/window`);
  await waitFor('the main window', () => run('return document.querySelector("button.open-settings") !== null;'), 60000);
  await steps.click('button.open-settings');
  const settings = await waitFor('the settings window', async () =>
    (await request(base, 'GET', `${s}/window/handles`)).find((handle) => handle !== main));
  await request(base, 'POST', `${s}/window`, { handle: settings });
  await waitFor('the agents page in the sidebar', () => run("return document.querySelector('button.settings-nav-agents') !== null;"));
  await steps.click('button.settings-nav-agents');
  const text = (css) => run('return document.querySelector(arguments[0])?.textContent ?? null;', [css]);
  return { s, run, runAsync, steps, main, settings, text };
}
const end = async () => {
  await endSession(base, session);
  session = undefined;
};

try {
  // Journals the program cannot open: a folder where the file belongs, and a file of a later version.
  const unopenable = [
    ['a folder at the journal', () => mkdirSync(journal), /Something else stands at (\S+) \(a link/, 'wrong-kind'],
    ['a journal of a later version', () => execFileSync(seeder, ['version', agentDir, '7']),
      /(\S+) was written by a later version of Quillpost/, 'later-version'],
  ];
  for (const [what, make, why, cause] of unopenable) {
    freshAgentFolder();
    make();
    const before = logText().length;
    const { text, steps, main, s } = await openAgentsPage();
    assert.equal(await waitFor(`${what}: the agents page`, () => text('.agent-running'), 60000),
      'Agent connection is unavailable');
    const said = await waitFor(`${what}: why`, () => text('.agent-start-error'));
    console.log(`${what}: the agents page says "${said}"`);
    assert.match(said, /Agent policy storage could not be opened/, what);
    assert.equal(said.match(why)?.[1], journal, `${what}: the page names the journal and what is wrong: ${said}`);
    // Mail stays usable: the main window's account list answers.
    await request(base, 'POST', `${s}/window`, { handle: main });
    assert.ok(Array.isArray(await steps.invoke('accounts.list')), what);
    const logged = logText().slice(before);
    const line = logged.split('\n').find((l) => / agents journal /.test(l));
    console.log(`${what}: the log says "${line}"`);
    assert.ok(line?.includes(`agent-access.sqlite not opened (${cause})`), `${what}: the log: ${logged}`);
    await end();
  }
  // A journal of 100,000 grants another program wrote: the page lists the first hundred at once and the rest a
  // hundred at a time as asked, its web process stays small, and the window keeps answering.
  freshAgentFolder();
  const seeded = Date.now();
  execFileSync(seeder, ['grants', agentDir, '100000'], { stdio: ['ignore', 'ignore', 'inherit'] });
  console.log(`100,000 grants written in ${Date.now() - seeded} ms`);
  {
    const { text, steps, run, s, main, settings } = await openAgentsPage();
    const started = Date.now();
    assert.equal(await waitFor('agent access running', () => text('.agent-running'), 60000),
      'Available while Quillpost is running');
    const listed = () => run("return document.querySelectorAll('.agent-grants li').length;");
    assert.equal(await waitFor('the first hundred agents', async () => ((await listed()) === 100 ? 100 : null), 30000),
      100);
    console.log(`the first page of agents drawn ${Date.now() - started} ms after the page opened`);
    const resident = () => webProcesses(session).reduce((total, { pid }) => {
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      return total + Number(status.match(/VmRSS:\s+(\d+)/)?.[1] ?? 0) * 1024;
    }, 0);
    // Two pages more, each asked for by the button under the list.
    for (const shown of [200, 300]) {
      await steps.click('button.agent-more');
      assert.equal(await waitFor(`${shown} agents`, async () => ((await listed()) === shown ? shown : null), 15000),
        shown);
    }
    assert.equal(await text('.agent-grants li:last-child .agent-grant-name'), 'Agent 300');
    // A connection of a later page opens in the editor with its own name.
    await run("document.querySelector('.agent-grants li[data-id=\"written-elsewhere-250\"] button.agent-edit').click();");
    assert.equal(await waitFor('the editor', () => run(
      'return document.querySelector(\'input[name="agent-name"]\')?.value ?? null;')), 'Agent 251');
    await run("[...document.querySelectorAll('.agent-editor button')].find((b) => b.textContent === 'Cancel').click();");
    await waitFor('the list again', async () => (await listed()) === 300);
    // The status is read again every few seconds; each reading answers at once and keeps the pages loaded.
    for (let round = 0; round < 3; round++) {
      const asked = Date.now();
      const status = await steps.invoke('agents_status');
      const took = Date.now() - asked;
      assert.ok(took < 3000, `agents_status took ${took} ms`);
      assert.equal(status.grants.length, 100);
      assert.equal(typeof status.grants_next, 'string');
      await new Promise((resolve) => setTimeout(resolve, 2000));
    }
    assert.equal(await listed(), 300);
    const bytes = resident();
    console.log(`the web processes hold ${Math.round(bytes / 1048576)} MiB with 300 of 100,000 agents listed`);
    assert.ok(bytes > 0 && bytes < 1024 * 1048576, `the web processes hold ${bytes} bytes`);
    // The main window answers meanwhile.
    await request(base, 'POST', `${s}/window`, { handle: main });
    assert.ok(Array.isArray(await steps.invoke('accounts.list')));
    await request(base, 'POST', `${s}/window`, { handle: settings });
    await end();
  }
  console.log('passed');
  passed = true;
} finally {
  if (session) await endSession(base, session);
  peers.stopAll();
  if (passed) rmSync(work, { recursive: true, force: true });
}
