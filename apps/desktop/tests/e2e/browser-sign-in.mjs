// What the window tests of the Gmail and Microsoft 365 accounts share: the fake servers' state (their fixture started
// them, their control answers over HTTPS under their own CA), gnome-keyring on a private bus, the stand-in browser
// of the browser sign-ins, and the session's window helpers.
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  allFolders,
  dragRow,
  endSession,
  keepScreenshot,
  killProgram,
  request,
  startSession,
  timedWaitFor,
  waitFor as quietWaitFor,
  windowSteps,
} from './driver.mjs';
import { readState, runState } from './peers.mjs';

// Each wait says how long it took, so that a slow step shows in the log before it fails.
export const waitFor = timedWaitFor;

// The state file a fixture's fake server wrote (the run's own for `configured`), with the CA written where the program
// reads it.
export function fakeServers(configured, work) {
  const statePath = runState(configured);
  assert.ok(existsSync(statePath), `no fake server state at ${statePath}: its fixture did not run`);
  const state = JSON.parse(readFileSync(statePath, 'utf8'));
  const caPath = join(work, 'fake-ca.pem');
  writeFileSync(caPath, state.ca_pem);
  // The fake's control: a JSON answer, or a failure naming the request.
  const control = (method, path, body) =>
    new Promise((resolve, reject) => {
      const sent = body === undefined ? undefined : JSON.stringify(body);
      const call = https.request(
        `${state.control_origin}${path}`,
        { method, ca: state.ca_pem, headers: sent ? { 'content-type': 'application/json' } : {} },
        (answer) => {
          let text = '';
          answer.on('data', (chunk) => (text += chunk));
          answer.on('end', () =>
            answer.statusCode === 200 ? resolve(JSON.parse(text)) : reject(new Error(`${method} ${path}: ${text}`)),
          );
        },
      );
      call.on('error', reject);
      call.end(sent);
    });
  return { state, caPath, control };
}

// gnome-keyring on a private session bus, stopped when the script ends.
export function startKeyring(keyringPeer, work) {
  const keyringState = join(work, 'keyring.env');
  process.on('exit', () => {
    try {
      execFileSync('bash', [keyringPeer, 'stop', keyringState], { stdio: 'ignore' });
    } catch {}
  });
  execFileSync('bash', [keyringPeer, 'start', keyringState], { stdio: 'ignore' });
  return readState(keyringState);
}

// The stand-in browser: it notes the sign-in page it was sent to, where the user consents at once (the fake's
// sign-in page answers with its redirect), and follows that redirect to the program's loopback listener as a browser
// does: on a connection it keeps open (HTTP/1.1 keep-alive) until the answer comes, noting the answer. How the
// launch goes is the test's choice (`behave`):
// - 'waits' (the default): the launcher returns only once the page has its answer, as xdg-open does when it had to
//   start the browser and waits for it;
// - 'returns': the launcher exits at once and the browser, left running, sends the redirect;
// - 'half-closes': as 'waits', with the request's side of the connection shut once it is sent.
// A redirect without an answer within 10 seconds is noted as status 0. While the hold file exists the user has not
// finished yet: the page is opened and nothing more happens.
export function standInBrowser(work, caPath) {
  const path = join(work, 'browser.mjs');
  const visits = join(work, 'visits.log');
  const answers = join(work, 'answers.log');
  const hold = join(work, 'hold');
  const behaviour = join(work, 'behaviour');
  writeFileSync(
    path,
    `#!${process.execPath}
import { spawn } from 'node:child_process';
import { appendFileSync, existsSync, readFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';

const [page, followed] = process.argv.slice(2);
const behaviour = existsSync(${JSON.stringify(behaviour)}) ? readFileSync(${JSON.stringify(behaviour)}, 'utf8') : 'waits';

// The redirect on a connection of its own, kept open until the whole answer has come (or 10 s passed).
function follow(location, halfClose) {
  const target = new URL(location);
  const started = Date.now();
  return new Promise((resolve) => {
    let received = Buffer.alloc(0);
    let done = false;
    const socket = net.connect({ host: '127.0.0.1', port: Number(target.port), allowHalfOpen: true });
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      const text = received.toString('utf8');
      const blank = text.indexOf('\\r\\n\\r\\n');
      const status = blank < 0 ? 0 : Number(text.split(' ')[1]);
      appendFileSync(${JSON.stringify(answers)}, JSON.stringify({ location, behaviour, status, body: blank < 0 ? '' : text.slice(blank + 4), ms: Date.now() - started }) + '\\n');
      socket.destroy();
      resolve();
    };
    const timer = setTimeout(finish, 10000);
    socket.on('connect', () => {
      socket.write(\`GET \${target.pathname}\${target.search} HTTP/1.1\\r\\nHost: \${target.host}\\r\\nConnection: keep-alive\\r\\n\` +
        'User-Agent: Mozilla/5.0 (X11; Linux x86_64)\\r\\nAccept: text/html,*/*;q=0.8\\r\\n\\r\\n');
      if (halfClose) socket.end();
    });
    socket.on('data', (chunk) => {
      received = Buffer.concat([received, chunk]);
      const text = received.toString('latin1');
      const blank = text.indexOf('\\r\\n\\r\\n');
      const length = /\\r\\ncontent-length: *(\\d+)/i.exec(text.slice(0, blank));
      if (blank >= 0 && length && received.length >= blank + 4 + Number(length[1])) finish();
    });
    socket.on('end', finish);
    socket.on('error', finish);
  });
}

if (followed) {
  await follow(followed, false);
} else {
  appendFileSync(${JSON.stringify(visits)}, page + '\\n');
  if (existsSync(${JSON.stringify(hold)})) process.exit(0);
  const location = await new Promise((resolve) => {
    https.get(page, { ca: readFileSync(${JSON.stringify(caPath)}) }, (answer) => {
      answer.resume();
      resolve(answer.headers.location);
    }).on('error', () => resolve(undefined));
  });
  if (!location) process.exit(1);
  if (behaviour === 'returns') {
    spawn(process.execPath, [process.argv[1], page, location], { detached: true, stdio: 'ignore' }).unref();
  } else {
    await follow(location, behaviour === 'half-closes');
  }
}
`,
  );
  chmodSync(path, 0o755);
  const answered = () =>
    existsSync(answers) ? readFileSync(answers, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)) : [];
  return {
    path,
    visits: () => (existsSync(visits) ? readFileSync(visits, 'utf8').split('\n').filter(Boolean) : []),
    holdOn: () => writeFileSync(hold, ''),
    holdOff: () => rmSync(hold, { force: true }),
    behave: (how) => writeFileSync(behaviour, how),
    answers: answered,
    // The answer to the redirect of the last sign-in page visited, once it came: its status and body, as the browser
    // showed it, within `within` ms of the request; then the callback's port no longer takes a connection, the
    // sign-in being over.
    async lastAnswered(body, within = 3000) {
      const redirect = new URL(readFileSync(visits, 'utf8').split('\n').filter(Boolean).at(-1)).searchParams.get('redirect_uri');
      const answer = await waitFor(
        'the browser answered',
        () => answered().find((each) => each.location.startsWith(`${redirect}?`)) ?? null,
        15000,
      );
      assert.equal(answer.status, 200, JSON.stringify(answer));
      assert.equal(answer.body, body);
      assert.ok(answer.ms < within, `answered after ${answer.ms} ms (${answer.behaviour})`);
      const refused = await new Promise((resolve) => {
        const probe = net.connect({ host: '127.0.0.1', port: Number(new URL(answer.location).port) });
        probe.on('connect', () => (probe.destroy(), resolve(false)));
        probe.on('error', (error) => resolve(error.code === 'ECONNREFUSED'));
      });
      assert.ok(refused, 'the callback port is closed once the sign-in has ended');
      return answer;
    },
  };
}

// The query parameters of a sign-in page's address.
export function queryOf(url) {
  return Object.fromEntries(new URL(url).searchParams.entries());
}

// A session on the program with the window helpers of these tests, the main window and the accounts window.
export async function openProgram({ program, output, environment, firstDisplay }) {
  let base;
  let session;
  const started = await startSession({
    program,
    environment,
    firstDisplay,
    screen: '1280x1024x24',
    onStart: (b, id) => {
      base = b;
      session = id;
    },
  });
  const { s, run } = started;
  const { find, click, type, typeKeys: keys, choose, textOf, texts, exists, call: invoke } = windowSteps({
    ...started,
    wait: waitFor,
  });
  const screenshot = async (name) => console.log(`screenshot: ${await keepScreenshot(base, s, output, name)}`);

  const mainHandle = await request(base, 'GET', `${s}/window`);
  await waitFor('the main window', () => exists('.open-accounts'), 60000);
  const mainUrl = await request(base, 'GET', `${s}/url`);
  const toMain = () => request(base, 'POST', `${s}/window`, { handle: mainHandle });
  let accountsHandle = null;
  const toAccounts = async () => {
    if (accountsHandle === null) {
      await toMain();
      await click('.open-accounts');
      accountsHandle = await waitFor('the accounts window', async () => {
        const handles = await request(base, 'GET', `${s}/window/handles`);
        return handles.find((handle) => handle !== mainHandle);
      });
    }
    await request(base, 'POST', `${s}/window`, { handle: accountsHandle });
    await waitFor('the accounts window drawn', () => exists('.account-entry[data-kind="Local"]'));
  };
  // The Jobs window, opened from the main window's rail the first time.
  let jobsHandle = null;
  const toJobs = async () => {
    if (jobsHandle === null) {
      await toMain();
      const before = await request(base, 'GET', `${s}/window/handles`);
      await click('button.open-jobs');
      jobsHandle = await waitFor('the Jobs window', async () =>
        (await request(base, 'GET', `${s}/window/handles`)).find((handle) => !before.includes(handle)));
    }
    await request(base, 'POST', `${s}/window`, { handle: jobsHandle });
    await waitFor('the Jobs window drawn', () => exists('.jobs-window'));
  };
  // The window that `act` opens (a new one of the program's), chosen: answers its address.
  const toWindowOpened = async (name, act, limit = 30000) => {
    const before = await request(base, 'GET', `${s}/window/handles`);
    await act();
    const handle = await waitFor(name, async () =>
      (await request(base, 'GET', `${s}/window/handles`)).find((each) => !before.includes(each)), limit);
    await request(base, 'POST', `${s}/window`, { handle });
    return request(base, 'GET', `${s}/url`);
  };
  // The main window's page shows another of the program's pages (the composer), and back.
  const showPage = async (url, ready) => {
    await toMain();
    await request(base, 'POST', `${s}/url`, { url });
    await waitFor(`the page ${url}`, ready, 30000);
  };
  const showMain = () => showPage(mainUrl, () => exists('.open-accounts'));
  // What the windows showed when a step failed: their text on standard error and a screenshot of each.
  const describeWindows = async () => {
    for (const [name, handle] of [['accounts', accountsHandle], ['main', mainHandle]]) {
      if (handle === null) continue;
      try {
        await request(base, 'POST', `${s}/window`, { handle });
        console.error(`--- the ${name} window:\n${await run('return document.body.innerText;')}`);
        const image = await request(base, 'GET', `${s}/screenshot`);
        writeFileSync(join(output, `failed-${name}-window.png`), Buffer.from(image, 'base64'));
      } catch (failure) {
        console.error(`--- the ${name} window could not be read: ${failure.message}`);
      }
    }
  };
  const end = () => endSession(base, session);
  // The program killed outright (SIGKILL), as a crash or a power cut ends it.
  const kill = () => {
    killProgram(session);
    return endSession(base, session, { killed: true });
  };
  return {
    run,
    find,
    click,
    type,
    keys,
    choose,
    textOf,
    texts,
    exists,
    invoke,
    screenshot,
    toMain,
    toAccounts,
    toJobs,
    toWindowOpened,
    showPage,
    showMain,
    describeWindows,
    end,
    kill,
  };
}

// Adds the account through the accounts window: the address typed, the provider's sign-in button (offered by the
// discovery, or beside the address form) clicked; first once while the user has not finished in the browser, which
// the window's Cancel ends, then for real, the browser shown `answer` at once. Answers the new account's id once it
// is listed and up to date.
export async function addThroughBrowser(window, browser, { email, kind, provider, discovered, answer }) {
  const { click, type, exists, run, textOf } = window;
  await window.toAccounts();
  await click('.add-account-button');
  await type('input[name="email"]', email);
  if (discovered) {
    await click('button.discover');
    await waitFor('the sign-in offered for the address', () => exists(`.proposal .sign-in-with-${provider}`), 30000);
    assert.equal(await exists('input[name="password"]'), false, 'no password asked for');
  }
  const button = discovered ? `.proposal .sign-in-with-${provider}` : `.sign-in-with-${provider}`;
  browser.holdOn();
  await click(button);
  await waitFor('the wait for the browser', () => exists(`.browser-sign-in-waiting[data-provider="${provider}"]`));
  await click('.cancel-browser-sign-in');
  await waitFor('the sign-in button again', () => exists(button));
  assert.equal(await exists('.browser-sign-in-failure'), false, 'a cancel shows no failure');
  browser.holdOff();
  await click(button);
  const entry = `.account-entry[data-kind="${kind}"]`;
  await waitFor('the signed-in account listed', () => exists(entry), 60000);
  await browser.lastAnswered(answer);
  const id = await run('return document.querySelector(arguments[0]).dataset.accountId;', [entry]);
  await waitFor('the account up to date', async () => (await textOf(`${entry} .account-status`)) === 'Up to date', 120000);
  return id;
}

// The account's folders by role and name, and the rows of one, through the bridge.
export async function foldersOf(window, account) {
  const tree = await window.invoke('folders.tree', { accountId: account });
  assert.equal(tree.ok, true, JSON.stringify(tree));
  const folders = [];
  const walk = (nodes) => nodes.forEach((node) => (folders.push(node.folder), walk(node.children)));
  walk(tree.value);
  return folders;
}

export async function rowsIn(window, folderId) {
  const page = await window.invoke('messages.page', { query: { folder_id: folderId, limit: 100 }, cursor: null });
  assert.equal(page.ok, true, JSON.stringify(page));
  return page.value.rows;
}

// The open message moved with the reader's "Move to…" (with `copy`, copied with its "Copy to…") once it offers the
// folder (the folder list loads after the message).
export async function moveInReader(window, folderId, copy = false) {
  const select = `.reader select.reader-${copy ? 'copy' : 'move'}`;
  await waitFor(`the folder offered in "${copy ? 'Copy' : 'Move'} to…"`, () =>
    window.exists(`${select} option[value="${folderId}"]`), 30000);
  await window.choose(select, folderId);
}

// The steps of a bulk move on an open program (openProgram's window `w`): a command's value (its refusal thrown), the
// folders of the pane, Ctrl+A in a folder, and the drop of the chosen rows onto another folder as a user makes it
// (a row that cannot be dragged yet, its choice's ids still being read, is tried again until it can), which answers
// when the drop was made and what the drag reported.
export function moveSteps(w) {
  const invoke = async (command, args = {}) => {
    const answer = await w.invoke(command, args);
    if (!answer.ok) throw new Error(`${command}: ${answer.code} ${answer.message}`);
    return answer.value;
  };
  const folders = () => allFolders(invoke);
  const folderOf = async (account, test) => (await folders()).find((f) => f.account_id === account && test(f)) ?? null;
  const total = async (id) => (await folders()).find((f) => f.id === id)?.counts.total ?? -1;
  const chooseAll = async (id) => {
    await w.run('document.querySelector(arguments[0])?.scrollIntoView({block: "center"});', [`.folder[data-folder-id="${id}"]`]);
    await w.click(`.folder[data-folder-id="${id}"]`);
    await quietWaitFor('the rows', () => w.exists('.message-row[data-message-id]'), 60000);
    await w.click('.message-row[data-message-id]');
    await w.keys('.list-rows', '\uE009a\uE000');
    await quietWaitFor('every row chosen', () =>
      w.run("return document.querySelectorAll('.message-row[aria-selected=\"true\"]').length > 1;"), 60000);
  };
  const drop = async (toId) => {
    await quietWaitFor('a chosen row that can be dragged', () =>
      w.run('return document.querySelector(\'.message-row[aria-selected="true"]\')?.draggable === true;'), 120000, 50);
    // The page's clock against the wall clock, taken at a tick of Date.now() (a whole millisecond) before the drag,
    // so that the page's own moment of the drop can be told in milliseconds since 1970.
    const pageClock = await w.run(
      'const start = Date.now(); let now = start; while (now === start) now = Date.now(); return now - performance.now();');
    // Milliseconds since 1970, to the fraction: a measure compares it with what a fake says it did when. This is
    // the moment just before the driver sends the drag: the driver's own time to synthesise it counts in.
    const dropped = performance.timeOrigin + performance.now();
    const answer = await dragRow(w.run, '.message-row[aria-selected="true"]', `.folder[data-folder-id="${toId}"]`);
    // The moment the page received the drop (the drop event's timeStamp), read back from the page once asked.
    const pageDropped = async () => {
      const stamp = await w.run('return window.driverDropStamp ?? null;');
      return stamp === null ? null : pageClock + stamp;
    };
    return { dropped, answer, pageDropped };
  };
  return { invoke, folders, folderOf, total, chooseAll, drop };
}
