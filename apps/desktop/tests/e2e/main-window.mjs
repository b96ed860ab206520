// Drives the real program end to end: a private X server, WebKitWebDriver on a free port, the program started by
// the driver with the automation flag on a fresh data folder. Checks that the main window shows Local Folders with
// its folders, that its web process runs in the web engine's sandbox where bubblewrap can run, that the bridge
// answers and refuses commands and names those it serves, that the page's policy holds;
// imports message files (the file dialog's answer comes from QUILLPOST_AUTOMATION_FILES under automation), finds them
// in the list (a window over its rows) with their own dates, shows an HTML table and an embedded picture, opens one,
// searches, answers it with the conversation shown below the reply, saves a draft from the composer with no email
// account (Local Folders keeps it), keeps a draft of a composer closed without Save and opens it in the composer,
// and moves a message by dragging it onto a new folder; refuses a second program on its data folder; keeps
// screenshots of the main window with the message open and of the reply in the output folder.
// Usage: node main-window.mjs <program> <output folder>
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { dragRow, endSession, keepScreenshot, request, scriptArguments, sleep, startSession, waitFor, webProcesses } from './driver.mjs';

const { program, output } = scriptArguments('main-window.mjs');

// Message files of our own: a plain message with an attachment and an HTML one with a link.
const fixtureMessages = [
  {
    file: 'quarterly.eml',
    subject: 'Quarterly report',
    text: [
      'From: Ann Lee <ann@example.org>',
      'To: Me <me@example.org>',
      'Subject: Quarterly report',
      'Date: Mon, 02 Mar 2026 09:30:00 +0100',
      'Message-ID: <quarterly-1@example.org>',
      'MIME-Version: 1.0',
      'Content-Type: multipart/mixed; boundary="part-boundary"',
      '',
      '--part-boundary',
      'Content-Type: text/plain; charset=utf-8',
      'Content-Transfer-Encoding: 8bit',
      '',
      'Figures for the quarter are attached. Regards, Ann',
      '',
      '--part-boundary',
      'Content-Type: text/plain; name="report.txt"',
      'Content-Disposition: attachment; filename="report.txt"',
      'Content-Transfer-Encoding: base64',
      '',
      Buffer.from('revenue,costs\n10,7\n').toString('base64'),
      '--part-boundary--',
      '',
    ].join('\r\n'),
  },
  {
    file: 'lunch.eml',
    subject: 'Lunch on Friday',
    text: [
      'From: "Bob Smith" <bob@example.org>',
      'To: me@example.org',
      'Subject: Lunch on Friday',
      'Date: Tue, 03 Mar 2026 12:00:00 +0000',
      'Message-ID: <lunch-1@example.org>',
      'MIME-Version: 1.0',
      'Content-Type: text/html; charset=utf-8',
      '',
      '<p>Shall we meet at <a href="https://example.org/menu">the usual place</a>?</p>',
      '',
    ].join('\r\n'),
  },
  {
    // An order confirmation as shops send it: label cells beside values, and a logo embedded as a data URL.
    file: 'order.eml',
    subject: 'Your order 4411',
    text: [
      'Received: from mx.shop.example (mx.shop.example [192.0.2.7])',
      '\tby mail.example.org with ESMTPS; Wed, 04 Mar 2026 07:15:02 +0000',
      'From: Shop <orders@shop.example>',
      'To: me@example.org',
      'Subject: Your order 4411',
      'Date: Wed, 04 Mar 2026 07:14:40 +0000',
      'Message-ID: <order-4411@shop.example>',
      'MIME-Version: 1.0',
      'Content-Type: text/html; charset=utf-8',
      '',
      '<p><img alt="logo" src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="></p>',
      '<table><tr><td>Delivery address</td><td>Long Street 1, 1000 Town, with a value long enough to need the room of the whole line and more besides</td></tr></table>',
      '',
    ].join('\r\n'),
  },
];
const fixtureDir = mkdtempSync(join(tmpdir(), 'quillpost-e2e-mail-'));
const fixturePaths = fixtureMessages.map(({ file, text }) => {
  const path = join(fixtureDir, file);
  writeFileSync(path, text);
  return path;
});

const dataDir = mkdtempSync(join(tmpdir(), 'quillpost-e2e-'));
let session;
let base;
try {
  const { s, run, runAsync } = await startSession({
    program,
    environment: { QUILLPOST_DATA_DIR: dataDir, LANG: 'C.UTF-8', TZ: 'UTC', QUILLPOST_AUTOMATION_FILES: fixturePaths.join('\n') },
    firstDisplay: 90,
    screen: '1280x1024x24',
    onStart: (started, id) => {
      base = started;
      session = id;
    },
  });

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

  // The page's web process runs in the web engine's sandbox wherever bubblewrap can make its namespaces.
  const sandboxRuns =
    spawnSync('bwrap', ['--unshare-all', '--die-with-parent', '--ro-bind', '/', '/', '--proc', '/proc', '--dev', '/dev', 'true'])
      .status === 0;
  const web = webProcesses(session);
  assert.ok(web.length >= 1, 'a web process of the program');
  assert.deepEqual(
    web.filter((p) => p.sandboxed !== sandboxRuns),
    [],
    sandboxRuns ? 'every web process sandboxed' : 'bubblewrap cannot run here',
  );
  console.log(`${web.length} web process(es), ${sandboxRuns ? 'each in the sandbox' : 'no sandbox on this machine'}`);

  // A second program on the same data folder that runs on its own (on a display of its own, and under automation
  // handing nothing to the first, as on another session bus): it says so and ends, and the first goes on.
  const second = spawnSync('xvfb-run', ['-a', program, '--automation'], {
    env: { ...process.env, QUILLPOST_DATA_DIR: dataDir, LANG: 'C.UTF-8' },
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.equal(second.error, undefined, String(second.error));
  assert.match(second.stderr, /Quillpost is already running with this data folder/, second.stderr);
  assert.equal(await request(base, 'GET', `${s}/title`), 'Quillpost');

  // Clicking a folder selects it.
  const inbox = await request(base, 'POST', `${s}/element`, {
    using: 'xpath',
    value: "//*[@role='treeitem'][span[text()='Inbox']]",
  });
  const inboxId = Object.values(inbox)[0];
  await request(base, 'POST', `${s}/element/${inboxId}/click`, {});
  const selected = await waitFor('the selected folder', () =>
    run("return document.querySelector('.folder[aria-selected=\"true\"] .folder-name')?.textContent ?? null;"));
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
  // Which commands are served comes in one answer from the program's command registry.
  const served = await runAsync(
    "const done = arguments[0]; window.__quillpostBridge.invoke('commands.served').then(done, (e) => done('failed: ' + e.message));",
  );
  assert.ok(Array.isArray(served), String(served));
  for (const name of ['commands.served', 'messages.page', 'settings.get', 'settings.set']) {
    assert.ok(served.includes(name), `${name} in ${served}`);
  }
  assert.ok(!served.includes('no.such.command'));
  assert.deepEqual([...served].sort(), served, 'in the order of the command table');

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

  // The first window fits the 1280 x 1024 screen rather than taking its default 1440 x 900.
  const size = await run('return [window.outerWidth, window.outerHeight];');
  assert.ok(size[0] <= 1280 && size[1] <= 1024 && size[0] >= 900, JSON.stringify(size));

  // ---- Mail: import message files, find them, open one, search ----
  const click = async (using, value) => {
    const element = Object.values(await request(base, 'POST', `${s}/element`, { using, value }))[0];
    await request(base, 'POST', `${s}/element/${element}/click`, {});
    return element;
  };
  const type = async (selector, text) => {
    const element = Object.values(await request(base, 'POST', `${s}/element`, { using: 'css selector', value: selector }))[0];
    await request(base, 'POST', `${s}/element/${element}/value`, { text });
    return element;
  };
  const rowSubjects = () => run("return [...document.querySelectorAll('.message-row .row-subject-text')].map((e) => e.textContent);");

  await click('css selector', 'button.mail-import');
  const imported = await waitFor('the imported messages in the list', async () => {
    const subjects = await rowSubjects();
    return subjects.length === fixtureMessages.length ? subjects : null;
  }, 60000);
  for (const { subject } of fixtureMessages) assert.ok(imported.includes(subject), `${subject} in ${imported}`);
  // The list is a window over its rows: room for every row, each row placed by its position among all of them.
  const layout = await run(`
    const rows = [...document.querySelectorAll('.message-row')];
    const room = document.querySelector('.list-window');
    return {sizes: rows.map((r) => r.getAttribute('aria-setsize')), height: room ? room.offsetHeight : -1,
            rowHeight: rows.length ? rows[0].offsetHeight : 0};`);
  assert.deepEqual(layout.sizes, fixtureMessages.map(() => String(fixtureMessages.length)));
  assert.ok(layout.rowHeight > 0);
  assert.equal(layout.height, layout.rowHeight * fixtureMessages.length);

  // Each imported row carries its own arrival time (the last Received hop, else its Date), not the file's.
  const dates = await runAsync(`
    const done = arguments[0];
    window.__quillpostBridge.invoke('messages.search', {query: ''})
      .then((page) => done(Object.fromEntries(page.rows.map((r) => [r.subject, r.received_at]))), (e) => done('failed: ' + e.message));`);
  assert.equal(typeof dates, 'object', String(dates));
  assert.match(dates['Quarterly report'] ?? '', /^2026-03-02T08:30:00/);
  assert.match(dates['Lunch on Friday'] ?? '', /^2026-03-03T12:00:00/);
  assert.match(dates['Your order 4411'] ?? '', /^2026-03-04T07:15:02/);
  const shownDates = await run("return [...document.querySelectorAll('.message-row .row-date')].map((r) => r.textContent);");
  assert.equal(new Set(shownDates).size, fixtureMessages.length, JSON.stringify(shownDates));

  // HTML mail: a table keeps its label cells' words whole, and the embedded logo is shown.
  await click('xpath', "//div[contains(@class,'message-row')][.//span[contains(@class,'row-subject-text')][text()='Your order 4411']]");
  const order = await waitFor('the order message', () =>
    run(`const f = document.querySelector('iframe.message-body'); const d = f?.contentDocument;
         const cell = d?.querySelector('td'); const img = d?.querySelector('img');
         if (!cell || !img || !img.complete) return null;
         const line = parseFloat(getComputedStyle(cell).lineHeight) || 20;
         return {lines: Math.round(cell.getBoundingClientRect().height / line), src: img.getAttribute('src').slice(0, 22),
                 width: img.naturalWidth};`));
  // Its words may wrap, never its letters: "Delivery address" takes at most two lines.
  assert.ok(order.lines <= 2, JSON.stringify(order));
  assert.equal(order.src, 'data:image/png;base64,');
  assert.equal(order.width, 1);

  await click('xpath', "//div[contains(@class,'message-row')][.//span[contains(@class,'row-subject-text')][text()='Quarterly report']]");
  const reading = await waitFor('the reader', () =>
    run("const h = document.querySelector('.reader-subject'); return h ? h.textContent : null;"));
  assert.equal(reading, 'Quarterly report');
  // The frame exists before its document has loaded: wait for the body's text.
  const frame = await waitFor('the message body', () =>
    run(
      "const f = document.querySelector('iframe.message-body'); const text = f?.contentDocument?.body?.textContent ?? ''; return f && text ? {sandbox: f.getAttribute('sandbox'), text} : null;",
    ));
  assert.equal(frame.sandbox, 'allow-same-origin');
  assert.match(frame.text, /Figures for the quarter/);
  assert.equal(
    await waitFor('the attachment', () => run("return document.querySelector('.attachment-name')?.textContent ?? null;")),
    'report.txt',
  );

  const screenshot = async (name) => console.log(`screenshot: ${await keepScreenshot(base, s, output, name)}`);
  await screenshot('main-window.png');

  await type('input.list-search', 'lunch\uE007');
  const found = await waitFor('the search result', async () => {
    const subjects = await rowSubjects();
    return subjects.length === 1 ? subjects : null;
  });
  assert.deepEqual(found, ['Lunch on Friday']);

  // ---- Compose: a reply shows its conversation below ----
  const lunchId = await runAsync(`
    const done = arguments[0];
    window.__quillpostBridge.invoke('messages.search', {query: 'lunch'})
      .then((page) => done(page.rows.map((r) => r.id)), (e) => done('failed: ' + e.message));`);
  assert.ok(Array.isArray(lunchId) && lunchId.length === 1, String(lunchId));
  await request(base, 'POST', `${s}/url`, { url: `quillpost-page://localhost/index.html?view=compose&kind=Reply&source=${lunchId[0]}` });
  const composerFailure = "const f = document.querySelector('.compose-failure'); if (f) return 'failed: ' + f.textContent;";
  const history = await waitFor('the conversation below the reply', () =>
    run(`${composerFailure} const items = [...document.querySelectorAll('.compose-history-item')]; return items.length ? items.map((i) => [i.querySelector('.history-subject').textContent, i.getAttribute('aria-current')]) : null;`));
  assert.deepEqual(history, [['Lunch on Friday', 'true']]);
  // The subject fills in once the reply's draft has loaded, which may come after the conversation list.
  const replySubject = await waitFor('the reply subject', async () => {
    const value = await run("return document.querySelector('input.compose-subject')?.value ?? '';");
    return value ? value : null;
  });
  assert.equal(replySubject, 'Re: Lunch on Friday');
  await screenshot('reply-window.png');

  // ---- Compose: a new message saved as a draft into Local Folders ----
  await request(base, 'POST', `${s}/url`, { url: 'quillpost-page://localhost/index.html?view=compose&kind=New' });
  const ready = await waitFor('the composer', () =>
    run(`${composerFailure} const b = document.querySelector('button.compose-save'); return b && !b.disabled ? 'ready' : null;`));
  assert.equal(ready, 'ready');
  await type('input.compose-to', 'Carol <carol@example.org>');
  await type('input.compose-subject', 'Draft from the test');
  await type('.compose-editor', 'Hello Carol');
  await click('css selector', 'button.compose-save');
  const saved = await waitFor('the saved draft', () =>
    run(`${composerFailure} const s = document.querySelector('.compose-status'); return s && s.textContent === 'Draft saved.' ? s.textContent : null;`));
  assert.equal(saved, 'Draft saved.');
  const drafts = await runAsync(`
    const done = arguments[0];
    const bridge = window.__quillpostBridge;
    (async () => {
      const find = (nodes) => { for (const n of nodes) { if (n.folder.role === 'drafts' || n.folder.role === 'Drafts') return n.folder.id; const c = find(n.children); if (c) return c; } return null; };
      const folder = find(await bridge.invoke('folders.tree', {}));
      const page = await bridge.invoke('messages.page', {query: {folder_id: folder, limit: 20}, cursor: null});
      done(page.rows.map((r) => ({subject: r.subject, to: r.to.map((a) => a.email), snippet: r.snippet})));
    })().catch((e) => done('failed: ' + e.message));`);
  assert.ok(Array.isArray(drafts), String(drafts));
  assert.ok(drafts.some((d) => d.subject === 'Draft from the test' && d.to.includes('carol@example.org')), JSON.stringify(drafts));

  // ---- Compose: a window closed with text in it keeps a draft without Save ----
  await request(base, 'POST', `${s}/url`, { url: 'quillpost-page://localhost/index.html?view=compose&kind=New' });
  await waitFor('a new composer', () =>
    run(`${composerFailure} const b = document.querySelector('button.compose-save'); return b && !b.disabled ? 'ready' : null;`));
  await type('input.compose-subject', 'Typed and closed');
  await type('.compose-editor', 'Nothing typed is lost');
  // The user pauses, then closes the window: leaving the page is what closing does to it.
  await waitFor('the draft kept while the user pauses', () =>
    run("const s = document.querySelector('.compose-status'); return s && s.textContent === 'Draft saved.' ? true : null;"), 10000);
  await request(base, 'POST', `${s}/url`, { url: 'quillpost-page://localhost/index.html' });
  const kept = await waitFor('the kept draft in Drafts', async () => {
    const rows = await runAsync(`
      const done = arguments[0];
      const bridge = window.__quillpostBridge;
      (async () => {
        const find = (nodes) => { for (const n of nodes) { if (n.folder.role === 'drafts' || n.folder.role === 'Drafts') return n.folder.id; const c = find(n.children); if (c) return c; } return null; };
        const folder = find(await bridge.invoke('folders.tree', {}));
        const page = await bridge.invoke('messages.page', {query: {folder_id: folder, limit: 20}, cursor: null});
        done(page.rows.filter((r) => r.subject === 'Typed and closed')
          .map((r) => ({id: r.id, subject: r.subject, snippet: r.snippet, draft: r.flags.draft})));
      })().catch((e) => done('failed: ' + e.message));`);
    return Array.isArray(rows) && rows.length > 0 ? rows : null;
  });
  assert.ok(Array.isArray(kept) && kept.length === 1, JSON.stringify(kept));
  assert.equal(kept[0].draft, true);
  assert.match(kept[0].snippet, /Nothing typed is lost/);

  // ---- A saved draft opens in the composer, not read-only ----
  await request(base, 'POST', `${s}/url`, {
    url: `quillpost-page://localhost/index.html?view=compose&kind=New&source=${kept[0].id}`,
  });
  const reopened = await waitFor('the draft in the composer', async () => {
    const value = await run(`${composerFailure} return document.querySelector('input.compose-subject')?.value ?? '';`);
    return value ? value : null;
  });
  assert.equal(reopened, 'Typed and closed');
  assert.match(await run("return document.querySelector('.compose-editor').textContent;"), /Nothing typed is lost/);

  // ---- A message dragged from the list onto another folder moves there ----
  await request(base, 'POST', `${s}/url`, { url: 'quillpost-page://localhost/index.html' });
  await waitFor('the bridge of the reloaded page', () => run('return window.__quillpostBridge ? true : null;'));
  // The folder is made in the pane, as the user makes it.
  await waitFor('the new-folder button', () =>
    run("return document.querySelector('.folder-pane section.account button.folder-new') ? true : null;"));
  await click('css selector', '.folder-pane section.account button.folder-new');
  await type('.folder-new-form input[name="folder-name"]', 'Projects');
  await click('css selector', '.folder-new-form button.folder-create');
  await waitFor('the new folder in the pane', () =>
    run("return [...document.querySelectorAll('.folder-name')].some((e) => e.textContent === 'Projects') || null;"));
  await click('xpath', "//*[@role='treeitem'][span[text()='Inbox']]");
  await waitFor('the Inbox rows', async () => ((await rowSubjects()).includes('Lunch on Friday') ? true : null));
  const [dragged, projectsFolder] = await run(`
    const row = [...document.querySelectorAll('.message-row')].find((r) => r.textContent.includes('Lunch on Friday'));
    const folder = [...document.querySelectorAll('.folder[role="treeitem"]')].find((b) => b.textContent.includes('Projects'));
    return [row?.dataset.messageId, folder?.dataset.folderId];`);
  assert.deepEqual(
    await dragRow(run, `.message-row[data-message-id="${dragged}"]`, `.folder[data-folder-id="${projectsFolder}"]`),
    { over: true, drop: true },
  );
  await waitFor('the message gone from the Inbox', async () =>
    (!(await rowSubjects()).includes('Lunch on Friday') ? true : null));
  await click('xpath', "//*[@role='treeitem'][span[text()='Projects']]");
  const moved = await waitFor('the message in Projects', async () => {
    const subjects = await rowSubjects();
    return subjects.length ? subjects : null;
  });
  assert.deepEqual(moved, ['Lunch on Friday']);

  // ---- The reader's menu moves it back to the Inbox ----
  await click('xpath', "//div[contains(@class,'message-row')][.//span[contains(@class,'row-subject-text')][text()='Lunch on Friday']]");
  const moveMenu = await waitFor('the move menu', () =>
    run(`const menu = document.querySelector('select.reader-move');
      return menu ? [...menu.options].map((o) => o.textContent) : null;`));
  assert.ok(moveMenu.includes('Inbox') && !moveMenu.includes('Projects'), JSON.stringify(moveMenu));
  assert.equal(await run(`const menu = document.querySelector('select.reader-move');
    const inbox = [...menu.options].find((o) => o.textContent === 'Inbox');
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(menu, inbox.value);
    menu.dispatchEvent(new Event('change', {bubbles: true}));
    return 'chosen';`), 'chosen');
  await waitFor('the message gone from Projects', async () => ((await rowSubjects()).length === 0 ? true : null));
  await click('xpath', "//*[@role='treeitem'][span[text()='Inbox']]");
  await waitFor('the message back in the Inbox', async () =>
    ((await rowSubjects()).includes('Lunch on Friday') ? true : null));
} finally {
  await endSession(base, session);
  rmSync(dataDir, { recursive: true, force: true });
  rmSync(fixtureDir, { recursive: true, force: true });
}
