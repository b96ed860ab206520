// What a new user meets first, through the real program on Local Folders: the window paints the page's own colour
// from the start (the view's background is set before the page loads, and matches the page's first colour); a
// folder of 10,000 messages keeps its place when row 650 is opened (the list stays long, the row stays selected and
// in view, the next arrow key goes on from it) and End, PageUp, Home and PageDown reach its real ends; and with the language set to German, the main window's chrome shows
// no English text the German table translates. One message is imported through the window; the store is then grown
// to 10,000 copies of it with the sqlite3 shell while the program is stopped (the window's import stores one or two
// messages a second on a loaded machine: 10,000 files would take well over an hour), and the program is started
// again on it.
// Usage: node first-day.mjs <program> <output folder>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { endSession, keepScreenshot, request, scriptArguments, sleep, startSession, waitFor, windowSteps } from './driver.mjs';

const { program, output } = scriptArguments('first-day.mjs');
const locales = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web', 'src', 'locales');
const english = JSON.parse(readFileSync(join(locales, 'en.json'), 'utf8'));
const german = JSON.parse(readFileSync(join(locales, 'de.json'), 'utf8'));

// Message n arrives n minutes after the first: the newest first, row r (from 1) holds message 10001 - r.
const count = 10000;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-first-day-'));
const dataDir = join(work, 'data');
const subjectOf = (n) => `Message ${String(n).padStart(5, '0')}`;
const first = join(work, 'm1.eml');
writeFileSync(
  first,
  [
    'From: Ann Lee <ann@example.org>',
    'To: me@example.org',
    `Subject: ${subjectOf(1)}`,
    'Date: Wed, 01 Jan 2025 08:01:00 +0000',
    'Message-ID: <m1@example.org>',
    'Content-Type: text/plain; charset=utf-8',
    '',
    'Body of message 1.',
    '',
  ].join('\r\n'),
);

// The store under the data folder, with the sqlite3 shell; the program must not be running.
function sql(query) {
  const profile = readdirSync(dataDir).find((name) => {
    try {
      return readdirSync(join(dataDir, name)).includes('quillpost.db');
    } catch {
      return false;
    }
  });
  assert.ok(profile, `no store under ${dataDir}`);
  return execFileSync('sqlite3', [join(dataDir, profile, 'quillpost.db'), query], { encoding: 'utf8' }).trim();
}

const environment = { QUILLPOST_DATA_DIR: dataDir, LANG: 'C.UTF-8', TZ: 'UTC', QUILLPOST_AUTOMATION_FILES: first };
let session;
let base;
// A session of the program on the data folder, with the helpers the steps use.
async function open() {
  const started = await startSession({
    program,
    environment,
    firstDisplay: 2400,
    screen: '1280x1024x24',
    onStart: (at, id) => {
      base = at;
      session = id;
    },
  });
  const { s, run } = started;
  const { click } = windowSteps(started);
  const invoke = (command, args) =>
    request(base, 'POST', `${s}/execute/async`, {
      script: `const done = arguments[2];
               window.__quillpostBridge.invoke(arguments[0], arguments[1]).then(done, (e) => done({failed: e.message}));`,
      args: [command, args],
    });
  await waitFor('the main window', () => run("return document.querySelector('button.mail-import') !== null;"));
  const inbox = await waitFor('the Inbox', () =>
    run(
      `return [...document.querySelectorAll('.folder[role="treeitem"]')]
         .find((b) => b.querySelector('.folder-name')?.textContent === 'Inbox')?.dataset.folderId ?? null;`,
    ),
  );
  const total = async () => {
    const folders = [];
    const walk = (nodes) => nodes.forEach((node) => (folders.push(node.folder), walk(node.children)));
    walk(await invoke('folders.tree', {}));
    return folders.find((folder) => folder.id === inbox)?.counts.total ?? null;
  };
  return { ...started, click, invoke, inbox, total };
}

try {
  // ---- The first paint: the view's colour before its page loaded is the page's own first colour ----
  let { s, run, click, invoke, inbox, total } = await open();
  const paint = await run(
    `return {view: window.__quillpostViewBackground ?? null,
             page: getComputedStyle(document.documentElement).backgroundColor};`,
  );
  const rgb = (text) => (text ?? '').replace(/\s+/g, '').replace(/^rgba\((\d+,\d+,\d+),1\)$/, 'rgb($1)');
  assert.ok(paint.view !== null, 'the shell set the view background before the page loaded');
  assert.equal(rgb(paint.view), rgb(paint.page), JSON.stringify(paint));
  assert.notEqual(rgb(paint.page), 'rgba(0,0,0,0)', JSON.stringify(paint));

  // ---- One message imported through the window, grown to 10,000 in the stopped program's store ----
  await click(`.folder[data-folder-id="${inbox}"]`);
  await click('button.mail-import');
  await waitFor('the imported message', async () => (await total()) === 1, 60000);
  await endSession(base, session);
  session = undefined;
  const source = sql(`SELECT id FROM messages WHERE subject='${subjectOf(1)}'`);
  assert.match(source, /^\d+$/);
  // Each copy is a conversation of its own, as each imported message would be.
  const threads = Number(sql('SELECT coalesce(max(id), 0) FROM threads'));
  sql(`WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
       INSERT INTO threads(id, account_id, remote_thread_id, subject_norm, newest_at)
       SELECT ${threads} + i, t.account_id, NULL, 'message ' || printf('%05d', i), t.newest_at
       FROM threads t, n WHERE t.id = (SELECT thread_id FROM messages WHERE id = ${source});`);
  sql(`WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
       INSERT INTO messages(account_id, folder_id, remote_id, remote_rev, fingerprint, message_id, thread_id, blob_hash,
                            size, received_at, sent_at, from_json, to_json, cc_json, bcc_json, reply_to_json, subject,
                            snippet, seen, flagged, answered, forwarded, draft, deleted, junk, importance,
                            keywords_json, sidecar_json, followup_due, followup_done, has_attachments,
                            attachments_json, body_cached, in_flight_job_id)
       SELECT account_id, folder_id, CASE WHEN remote_id IS NULL THEN NULL ELSE remote_id || '-' || i END, remote_rev,
              fingerprint, '<m' || i || '@example.org>', ${threads} + i, blob_hash, size,
              received_at + (i - 1) * CASE WHEN received_at > 100000000000000000 THEN 60000000000
                                           WHEN received_at > 100000000000000 THEN 60000000
                                           WHEN received_at > 100000000000 THEN 60000 ELSE 60 END,
              sent_at, from_json, to_json, cc_json, bcc_json, reply_to_json, 'Message ' || printf('%05d', i), snippet,
              seen, flagged, answered, forwarded, draft, deleted, junk, importance, keywords_json, sidecar_json,
              followup_due, followup_done, has_attachments, attachments_json, body_cached, in_flight_job_id
       FROM messages, n WHERE id = ${source};
       UPDATE blobs SET refcount = refcount + ${count - 1}
         WHERE hash = (SELECT blob_hash FROM messages WHERE id = ${source});
       UPDATE folders SET total_count = ${count}, unread_count = ${count} WHERE id = ${inbox};
       UPDATE folder_message_totals SET messages = messages + ${count - 1} WHERE folder_id = ${inbox} AND messages > 0;`);
  assert.equal(sql(`SELECT count(*) FROM messages WHERE folder_id = ${inbox}`), String(count));

  ({ s, run, click, invoke, inbox, total } = await open());
  assert.equal(await total(), count);
  const keys = async (css, text) => {
    const id = Object.values(await request(base, 'POST', `${s}/element`, { using: 'css selector', value: css }))[0];
    return request(base, 'POST', `${s}/element/${id}/value`, { text });
  };

  // ---- Row 650 of 10,000 opened: the list keeps its length, the row, its place and the selection ----
  const target = 650;
  await click(`.folder[data-folder-id="${inbox}"]`);
  let seen = null;
  await waitFor(
    `row ${target} in the list`,
    async () => {
      seen = await run(
        `const box = document.querySelector('.list-rows');
         const row = document.querySelector('.message-row[aria-posinset="' + arguments[0] + '"]');
         if (row) { row.scrollIntoView({block: 'center'}); return true; }
         box.scrollTop += box.clientHeight;
         const rows = document.querySelectorAll('.message-row');
         return {rows: rows.length, size: rows[0]?.getAttribute('aria-setsize') ?? null, top: box.scrollTop,
                 height: box.scrollHeight, failure: document.querySelector('.list-failure')?.textContent ?? null};`,
        [target],
      );
      return seen === true;
    },
    60000,
  ).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
  });
  await sleep(300);
  const wanted = subjectOf(count + 1 - target);
  const before = await run(
    `const row = document.querySelector('.message-row[aria-posinset="' + arguments[0] + '"]');
     return {subject: row.querySelector('.row-subject-text').textContent, id: row.dataset.messageId,
             top: document.querySelector('.list-rows').scrollTop};`,
    [target],
  );
  assert.equal(before.subject, wanted, JSON.stringify(before));
  await click(`.message-row[data-message-id="${before.id}"]`);
  await waitFor('the reader showing row 650', () =>
    run(`return document.querySelector('.reader[data-message-id="' + arguments[0] + '"] .reader-subject') !== null;`, [
      before.id,
    ]),
  );
  // Opening it marks it read and the list reloads: wait out that reload, then the place must be kept.
  await waitFor('the row shown as read', () =>
    run(
      `const row = document.querySelector('.message-row[data-message-id="' + arguments[0] + '"]');
       return row !== null && !row.classList.contains('unseen');`,
      [before.id],
    ),
  );
  await sleep(2500);
  const after = await run(
    `const row = document.querySelector('.message-row[data-message-id="' + arguments[0] + '"]');
     const box = document.querySelector('.list-rows');
     const rect = row?.getBoundingClientRect(); const view = box.getBoundingClientRect();
     return {present: row !== null, selected: row?.getAttribute('aria-selected') ?? null,
             position: row?.getAttribute('aria-posinset') ?? null, size: Number(row?.getAttribute('aria-setsize') ?? 0),
             inView: row !== null && rect.top >= view.top - 1 && rect.bottom <= view.bottom + 1,
             top: box.scrollTop, reader: document.querySelector('.reader')?.dataset.messageId ?? null};`,
    [before.id],
  );
  assert.deepEqual(
    [after.present, after.selected, after.position, after.inView, after.reader],
    [true, 'true', String(target), true, before.id],
    JSON.stringify(after),
  );
  assert.ok(after.size > target, JSON.stringify(after));
  assert.ok(Math.abs(after.top - before.top) < 2, JSON.stringify({ before, after }));
  // The next arrow key goes on from row 650, not from the top.
  await keys('.list-rows', '\uE015');
  const next = await waitFor('row 651 selected by the arrow key', () =>
    run(
      `const row = document.querySelector('.message-row[aria-selected="true"]');
       return row && row.getAttribute('aria-posinset') !== arguments[0]
         ? {position: row.getAttribute('aria-posinset'), subject: row.querySelector('.row-subject-text').textContent}
         : null;`,
      [String(target)],
    ),
  );
  assert.deepEqual(next, { position: String(target + 1), subject: subjectOf(count - target) });
  // End, PageUp, Home and PageDown reach the folder's real ends and move by a box of rows, wherever the rows read so
  // far end: the selected row is the one at that place of the folder, in view.
  const selectedAfter = async (key, name, fits) => {
    let last = null;
    await keys('.list-rows', key);
    await waitFor(`the row ${name} selected`, async () => {
      last = await run(
        `const row = document.querySelector('.message-row[aria-selected="true"]');
         const box = document.querySelector('.list-rows');
         if (!row) return null;
         const rect = row.getBoundingClientRect(); const view = box.getBoundingClientRect();
         return {position: Number(row.getAttribute('aria-posinset')),
                 subject: row.querySelector('.row-subject-text')?.textContent ?? null,
                 inView: rect.top >= view.top - 1 && rect.bottom <= view.bottom + 1,
                 rowsInBox: Math.floor(box.clientHeight / rect.height),
                 atTop: box.scrollTop === 0, atBottom: box.scrollTop + box.clientHeight >= box.scrollHeight - 2};`,
      );
      return last !== null && fits(last) ? last : null;
    }).catch((error) => {
      throw new Error(`${error.message}: ${JSON.stringify(last)}`);
    });
    return last;
  };
  const end = await selectedAfter('\uE010', 'at End', (row) => row.position === count && row.subject === subjectOf(1));
  assert.deepEqual([end.inView, end.atBottom], [true, true], JSON.stringify(end));
  const pageUp = await selectedAfter('\uE00E', 'a box above the end', (row) => row.position < count);
  assert.ok(count - pageUp.position >= 1 && count - pageUp.position <= pageUp.rowsInBox, JSON.stringify(pageUp));
  assert.equal(pageUp.subject, subjectOf(count + 1 - pageUp.position), JSON.stringify(pageUp));
  assert.ok(pageUp.inView, JSON.stringify(pageUp));
  const home = await selectedAfter('\uE011', 'at Home', (row) => row.position === 1 && row.subject === subjectOf(count));
  assert.deepEqual([home.inView, home.atTop], [true, true], JSON.stringify(home));
  const pageDown = await selectedAfter('\uE00F', 'a box below the top', (row) => row.position > 1);
  assert.ok(pageDown.position - 1 <= pageDown.rowsInBox, JSON.stringify(pageDown));
  assert.equal(pageDown.subject, subjectOf(count + 1 - pageDown.position), JSON.stringify(pageDown));
  assert.ok(pageDown.inView, JSON.stringify(pageDown));
  console.log(`screenshot: ${await keepScreenshot(base, s, output, 'first-day-row-650.png')}`);

  // ---- The window in German: no English text of the chrome is left ----
  const set = await invoke('settings.set', { patch: { 'appearance.language': 'de' } });
  assert.equal(set?.failed, undefined, JSON.stringify(set));
  await request(base, 'POST', `${s}/refresh`, {});
  await waitFor('the main window again', () => run("return document.querySelector('button.mail-import') !== null;"));
  await waitFor('the page in German', () => run("return document.documentElement.lang === 'de' || null;"));
  await sleep(1500);
  // Every visible text of the chrome (texts, button labels, placeholders, titles, accessible names) outside the
  // messages themselves; one the German table gives another wording for is English left over.
  const shown = await run(
    `const skip = (node) => node.closest('.list-window, .reader-body, iframe, .reader-headers, .row-subject');
     const out = new Set();
     const visible = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
     const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
     for (let node = walker.nextNode(); node; node = walker.nextNode()) {
       const el = node.parentElement; const text = node.textContent.trim();
       if (text && el && !skip(el) && visible(el)) out.add(text);
     }
     for (const el of document.querySelectorAll('[placeholder], [title], [aria-label]')) {
       if (skip(el) || !visible(el)) continue;
       for (const name of ['placeholder', 'title', 'aria-label']) {
         const value = el.getAttribute(name)?.trim(); if (value) out.add(value);
       }
     }
     return [...out];`,
  );
  const leftOver = shown.filter((text) => Object.hasOwn(english, text) && german[text] !== undefined && german[text] !== text);
  assert.deepEqual(leftOver, [], `English left in the German window: ${JSON.stringify(leftOver)}`);
  // And the German wording is what shows: the import button's label among them.
  assert.ok(shown.includes(german['Import messages…']), JSON.stringify(shown));
  console.log(`screenshot: ${await keepScreenshot(base, s, output, 'first-day-german.png')}`);

  // ---- Numbers and dates in German: the Inbox's unread count grouped, a reply's quote dated as the window is ----
  const folders = [];
  const walk = (nodes) => nodes.forEach((node) => (folders.push(node.folder), walk(node.children)));
  walk(await invoke('folders.tree', {}));
  const unread = folders.find((folder) => folder.id === inbox).counts.unread;
  assert.ok(unread >= 1000, String(unread));
  assert.equal(
    await run(`return document.querySelector('.folder[data-folder-id="' + arguments[0] + '"] .unread')?.textContent ?? null;`, [inbox]),
    new Intl.NumberFormat('de-DE').format(unread),
  );
  // The system's region is C, whose dates are ISO ("2025-01-01 08:01 UTC"); the German window writes the reply's
  // quote header as its own dates are written, under its own labels.
  const newest = (await invoke('messages.page', { query: { folder_id: inbox, limit: 1 }, cursor: null })).rows[0];
  await request(base, 'POST', `${s}/url`, {
    url: `quillpost-page://localhost/index.html?view=compose&kind=Reply&theme=system&source=${newest.id}`,
  });
  const quote = await waitFor('the reply in the composer', () =>
    run(
      "const text = document.querySelector('.compose-editor')?.innerText ?? ''; return text.includes(arguments[0]) ? text : null;",
      [german['Sent:']],
    ),
  );
  assert.equal(german['Sent:'], 'Gesendet:');
  assert.match(quote, /\nGesendet: \d{2}\.\d{2}\.\d{4}, \d{2}:\d{2}\n/, quote);
  for (const label of ['From:', 'To:', 'Subject:']) assert.ok(quote.includes(`${german[label]} `), `${label}: ${quote}`);
  console.log(`screenshot: ${await keepScreenshot(base, s, output, 'first-day-german-reply.png')}`);
  await invoke('settings.set', { patch: { 'appearance.theme': 'dark' } });
  await waitFor('the reply in the dark composer', () =>
    run(`const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/[0-9.]+/g).slice(0, 3).map(Number);
         return r + g + b < 200 && (document.querySelector('.compose-editor')?.innerText ?? '').includes(arguments[0]);`,
      [german['Subject:']]),
  );
  console.log(`screenshot: ${await keepScreenshot(base, s, output, 'first-day-german-reply-dark.png')}`);
} finally {
  await endSession(base, session);
  rmSync(work, { recursive: true, force: true });
}
