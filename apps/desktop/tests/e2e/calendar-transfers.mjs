// Copies and moves appointments from Local Folders to a CalDAV account on a real Radicale through the real window:
// the DAV component's peer script starts Radicale (and its neighbours) on free loopback ports with a test CA, the
// password lives in gnome-keyring on a private bus; both are stopped at the end. Under automation the program trusts
// that CA and nothing else reaches it.
// - A single appointment copied through the appointment's menu (a right click) and the dialog, which lists only the
//   calendars it can go to; a weekly series moved through the dialog opened from the keyboard (Shift+F10); one
//   appointment dropped on the server's calendar in the calendar list (a move) and one dropped there with Ctrl held
//   (a copy).
// - Each transfer's job is followed in the window's progress line to its end, and its result is checked in the
//   program's store (through its commands) and in Radicale's own files.
// - Escape from the dialog gives the focus back to the appointment it was opened for; the server's calendars, which
//   take the copies, are not marked read only in the calendar list, and their names show whole at 900×600.
// - Appointments no reader can use, kept by a real Xandikos beside good ones: each named in the account's warnings,
//   every good one shown in the week.
// The appointments are made in the system's zone, TRANSFER_TZ (Europe/Amsterdam when unset; UTC in the second run).
// Usage: node calendar-transfers.mjs <program> <output folder> <dav peer script> <keyring peer script>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { endSession, keepScreenshot, request, scriptArguments, sleep, startSession, waitFor as waitUntil } from './driver.mjs';
import { readState, runState } from './peers.mjs';

const { program, output } = scriptArguments('calendar-transfers.mjs');
const [davPeer, keyringPeer] = process.argv.slice(4);
if (!davPeer || !keyringPeer) {
  console.error('usage: calendar-transfers.mjs <program> <output folder> <dav peer script> <keyring peer script>');
  process.exit(2);
}

// Each wait says how long it took, so that a slow step shows in the log before it fails.
const waitFor = async (what, check, timeoutMs) => {
  const started = Date.now();
  const value = await waitUntil(what, check, timeoutMs);
  console.log(`${what}: ${Date.now() - started} ms`);
  return value;
};

const zone = process.env.TRANSFER_TZ ?? 'Europe/Amsterdam';
// This script's own days and hours are the program's: near midnight the two zones' "today" differ.
process.env.TZ = zone;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-transfers-'));
// The peers' state files, each the run's own name in the work folder.
const state = (name) => runState(join(work, `${name}.state`));
const stopPeers = () => {
  for (const [script, name] of [[davPeer, 'dav'], [keyringPeer, 'keyring']]) {
    try {
      execFileSync('bash', [script, 'stop', state(name)], { stdio: 'ignore' });
    } catch {}
  }
};

// The iCalendar objects Radicale keeps for alice's "work" calendar, as its own files hold them.
function serverObjects(store) {
  const folder = join(store, 'alice', 'work');
  return readdirSync(folder)
    .filter((name) => name.endsWith('.ics'))
    .map((name) => readFileSync(join(folder, name), 'utf8').replace(/\r?\n[ \t]/g, ''));
}
const objectsWith = (store, uid) => serverObjects(store).filter((text) => text.split(/\r?\n/).includes(`UID:${uid}`));
// A request of a DAV client of the user's to this run's Radicale; the answer's status.
let davRequest;

let base;
let session;
let describeWindow = async () => {};
try {
  // A peer takes ports that were free when it looked; on a busy machine another process may take one first, and
  // the start fails. A new start picks new ports.
  for (let attempt = 1; ; attempt++) {
    try {
      execFileSync('bash', [davPeer, 'start', state('dav')], { stdio: 'ignore' });
      break;
    } catch (failure) {
      if (attempt === 3) throw failure;
      console.log(`the DAV peer did not start (${failure.message.split('\n')[0]}): started again`);
    }
  }
  execFileSync('bash', [keyringPeer, 'start', state('keyring')], { stdio: 'ignore' });
  const dav = readState(state('dav'));
  const keyring = readState(state('keyring'));

  const started = await startSession({
    program,
    firstDisplay: 600,
    screen: '1400x1000x24',
    environment: {
      QUILLPOST_DATA_DIR: join(work, 'data'),
      XDG_CONFIG_HOME: join(work, 'config'),
      DBUS_SESSION_BUS_ADDRESS: keyring.BUS_ADDRESS,
      QUILLPOST_AUTOMATION_MAIL_CA: dav.DAV_CA_PEM,
      LANG: 'C.UTF-8',
      TZ: zone,
    },
    onStart: (b, id) => {
      base = b;
      session = id;
    },
  });
  const { s, run, runAsync } = started;
  describeWindow = async () => {
    try {
      console.error(`--- the window:\n${await run('return document.body.innerText;')}`);
      const image = await request(base, 'GET', `${s}/screenshot`);
      writeFileSync(join(output, 'failed-window.png'), Buffer.from(image, 'base64'));
    } catch (failure) {
      console.error(`--- the window could not be read: ${failure.message}`);
    }
  };
  const element = (css) =>
    waitFor(`"${css}"`, async () =>
      Object.values(await request(base, 'POST', `${s}/element`, { using: 'css selector', value: css }))[0],
    );
  const click = async (css) => request(base, 'POST', `${s}/element/${await element(css)}/click`, {});
  const exists = (css) => run('return document.querySelector(arguments[0]) !== null;', [css]);
  const texts = (css) => run('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', [css]);
  const choose = (css, value) =>
    run(
      `const e = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(e, arguments[1]);
       e.dispatchEvent(new Event('change', {bubbles: true})); return e.value;`,
      [css, value],
    );
  const invoke = async (command, args) => {
    const answer = await runAsync(
      `const done = arguments[arguments.length - 1];
       window.__quillpostBridge.invoke(arguments[0], arguments[1]).then(
         (value) => done({ok: true, value}), (error) => done({ok: false, message: error.message}));`,
      [command, args],
    );
    assert.equal(answer.ok, true, `${command}: ${answer.message}`);
    return answer.value;
  };
  // Input through the driver's action chains, as a mouse and a keyboard give it.
  const perform = (actions) => request(base, 'POST', `${s}/actions`, { actions });
  const release = () => request(base, 'DELETE', `${s}/actions`);
  const chipOf = (title) => `.event-chip[data-title="${title}"]`;

  davRequest = (user, method, path, body, type = 'text/calendar; charset=utf-8', port = dav.RADICALE_PORT) =>
    new Promise((resolve, reject) => {
      const call = httpsRequest(
        {
          host: '127.0.0.1', port: Number(port), path, method, ca: readFileSync(dav.DAV_CA_PEM),
          auth: `${user}:secret`, headers: { 'Content-Type': type },
        },
        (answer) => { answer.resume(); answer.on('end', () => resolve(answer.statusCode)); },
      );
      call.on('error', reject);
      call.end(body);
    });
  await waitFor('the main window', () => exists('.surface-tabs'));

  // The CalDAV account, signed in to alice's calendars on Radicale; its calendars arrive with its first sync.
  const account = await invoke('accounts.add', {
    settings: {
      kind: 'CalDav',
      email: 'alice@example.test',
      display_name: 'Radicale',
      colour: '#336699',
      sync_window: 'All',
      endpoints: { caldav_url: `https://127.0.0.1:${dav.RADICALE_PORT}/` },
    },
    credentials: { Password: { username: 'alice', password: 'secret' } },
    profileSelection: null,
  });
  const accounts = await invoke('accounts.list', {});
  const localAccount = accounts.find((a) => a.kind === 'Local').id;
  const calendarOf = async (accountId, name) =>
    (await invoke('calendars.list', {})).find(
      (row) => row.calendar.account_id === accountId && (name === undefined || row.calendar.name === name),
    )?.calendar;
  const work_ = await waitFor('the server calendar', () => calendarOf(account.id, 'Work'), 60000);
  const home = await calendarOf(localAccount);
  assert.ok(home, 'a calendar in Local Folders');

  // Four appointments in Local Folders: two today, a weekly series of four from today, one tomorrow.
  const today = new Date();
  const at = (days, hour) =>
    new Date(today.getFullYear(), today.getMonth(), today.getDate() + days, hour).toISOString().replace('.000Z', 'Z');
  const create = async (title, days, hour, recurrence = null) =>
    (
      await invoke('events.upsert', {
        event: {
          id: null,
          calendar_id: home.id,
          expected_revision: null,
          creation_token: `calendar-transfers-${title.replaceAll(" ", "-")}-${process.pid}`,
          uid: null,
          title,
          description: `${title}, made in Local Folders`,
          location: '',
          start: at(days, hour),
          end: at(days, hour + 1),
          all_day: false,
          tz: zone,
          recurrence,
          recurrence_id: null,
          organizer: null,
          attendees: [],
          reminders: [{ minutes_before: 15, description: null }],
          status: 'Confirmed',
          transparency: 'Busy',
          meet: null,
          attachments: [],
        },
        sendInvites: false,
      })
    ).event;
  const dentist = await create('Dentist', 0, 9);
  const series = await create('Team sync', 0, 13, { rrule: 'FREQ=WEEKLY;COUNT=4', rdates: [], exdates: [] });
  const budget = await create('Budget review', 0, 16);
  const offsite = await create('Offsite', 1, 11);

  await click('button.surface-calendar');
  await click('button.view-day');
  // The chips carry their titles for the selectors below.
  await run(
    `window.__lines = [];
     window.__drags = {mousedown: 0, dragstart: 0, dragend: 0, drop: 0};
     for (const type of Object.keys(window.__drags)) document.addEventListener(type, () => window.__drags[type]++, true);
     let last = null;
     new MutationObserver(() => {
       const line = document.querySelector('.transfer-progress')?.textContent ?? null;
       if (line !== null && line !== last) window.__lines.push(line);
       last = line;
     }).observe(document.body, {subtree: true, childList: true, characterData: true});
     const name = () => { for (const chip of document.querySelectorAll('.event-chip'))
       chip.dataset.title = chip.querySelector('.event-title').textContent; };
     new MutationObserver(name).observe(document.body, {subtree: true, childList: true});
     name();`,
  );
  await waitFor('the appointments of today', async () => {
    const shown = await texts('.event-chip .event-title');
    return ['Dentist', 'Team sync', 'Budget review'].every((title) => shown.includes(title));
  });

  // A transfer queued from the window: a new job of the kind, followed in the progress line to its end.
  const jobsBefore = async () => new Set((await invoke('jobs.list', {})).map((job) => job.id));
  const followed = async (known, kind, ending) => {
    const job = await waitFor(`the ${kind} job`, async () =>
      (await invoke('jobs.list', {})).find((each) => !known.has(each.id) && each.kind === kind),
    );
    // The job's end first: the line may still show the last transfer's ending in the same words ("Moved the
    // appointment." after a move) while this job is running.
    const detail = await waitFor(`the end of the ${kind} job`, async () => {
      const current = await invoke('jobs.get', { id: job.id });
      return ['done', 'failed', 'cancelled'].includes(current.job.state) ? current : null;
    }, 60000);
    assert.deepEqual([detail.job.state, detail.job.progress], ['done', { total: 1, done: 1, failed: 0, skipped: 0 }]);
    const line = await waitFor(`the line "${ending}"`, async () => {
      const shown = await texts('.transfer-progress');
      return shown[0] === ending ? shown[0] : null;
    }, 60000);
    // The line stands under the header bar, in view, however far the day below it is scrolled.
    const inView = await run(
      `const line = document.querySelector('.transfer-progress');
       const box = line.getBoundingClientRect();
       const at = document.elementFromPoint(box.left + Math.min(20, box.width / 2), box.top + box.height / 2);
       return document.querySelector('.calendar-scroll').scrollTop > 0 && at !== null && line.contains(at);`,
    );
    assert.equal(inView, true, 'the progress line is in view above the scrolled day');
    const lines = await run('const l = window.__lines; window.__lines = []; return l;');
    for (const each of lines) {
      assert.match(each, /^(Copying|Moving) appointments: [01] of 1…$|^(Copied|Moved) the appointment\.$/, lines.join(' | '));
    }
    // A line the last transfer already showed in the same words draws nothing new.
    if (lines.length > 0) assert.equal(lines.at(-1), line);
    console.log(`${kind}: ${lines.join(' → ')}`);
    return detail.job;
  };
  const listed = async (event, days = 1) =>
    (await invoke('events.range', { from: at(0, 0), to: at(days, 0) })).filter((instance) => instance.event.uid === event.uid);

  // Escape from the dialog gives the focus back to the appointment it was opened for: after a right click on one
  // while another has the focus, after Shift+F10 on the focused one, and from the appointment's editor.
  const focused = () => run('return document.activeElement?.dataset?.title ?? document.activeElement?.className ?? null;');
  const escape = async () => {
    await perform([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }]);
    await release();
    await waitFor('the dialog closed by Escape', async () => !(await exists('.event-transfer')));
  };
  const rightClick = async (title) => {
    await perform([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': await element(chipOf(title)) }, x: 0, y: 0 },
          { type: 'pointerDown', button: 2 },
          { type: 'pointerUp', button: 2 },
        ],
      },
    ]);
    await release();
  };
  await run('document.querySelector(arguments[0]).focus();', [chipOf('Budget review')]);
  await rightClick('Dentist');
  await waitFor('the dialog from a right click', () => exists('.event-transfer'));
  await escape();
  assert.equal(await focused(), 'Dentist', 'the focus after Escape from the dialog of a right click');
  await run('document.querySelector(arguments[0]).focus();', [chipOf('Budget review')]);
  await perform([
    {
      type: 'key',
      id: 'keyboard',
      actions: [
        { type: 'keyDown', value: '\uE008' },
        { type: 'keyDown', value: '\uE03A' },
        { type: 'keyUp', value: '\uE03A' },
        { type: 'keyUp', value: '\uE008' },
      ],
    },
  ]);
  await release();
  await waitFor('the dialog from Shift+F10', () => exists('.event-transfer'));
  await escape();
  assert.equal(await focused(), 'Budget review', 'the focus after Escape from the dialog of Shift+F10');
  await click(chipOf('Dentist'));
  await click('.event-editor .transfer-event');
  await waitFor('the dialog from the editor', () => exists('.event-transfer'));
  await escape();
  assert.equal(await focused(), 'Dentist', 'the focus after Escape from the dialog of the editor');

  // 1. A copy through the appointment's menu: a right click, the dialog, Work, Copy.
  let known = await jobsBefore();
  const dentistChip = await element(chipOf('Dentist'));
  await perform([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': dentistChip }, x: 0, y: 0 },
        { type: 'pointerDown', button: 2 },
        { type: 'pointerUp', button: 2 },
      ],
    },
  ]);
  await release();
  await waitFor('the transfer dialog', () => exists('.event-transfer'));
  // Only calendars that take the appointment: none of Local Folders' own, none that cannot hold appointments.
  const offered = await run(
    "return [...document.querySelectorAll('.event-transfer .transfer-target option')].map((o) => [o.value, o.textContent]);",
  );
  assert.ok(offered.some(([id]) => id === work_.id), JSON.stringify(offered));
  assert.ok(!offered.some(([id]) => id === home.id), JSON.stringify(offered));
  console.log(`offered: ${offered.map(([, name]) => name).join(', ')}`);
  // Each calendar stands under its account's name, as calendars of two accounts share names ("Work", "calendar").
  const grouped = await run(
    `return [...document.querySelectorAll('.event-transfer .transfer-target option')].map((o) =>
       [o.value, o.parentElement.tagName === 'OPTGROUP' ? o.parentElement.label : null]);`,
  );
  assert.ok(grouped.every(([, group]) => group !== null), `every calendar under its account: ${JSON.stringify(grouped)}`);
  assert.ok(grouped.find(([id]) => id === work_.id)[1].includes('Radicale'), JSON.stringify(grouped));
  await choose('.event-transfer .transfer-target', work_.id);
  await click('.event-transfer .transfer-copy');
  await followed(known, 'CopyEvents', 'Copied the appointment.');
  assert.equal(objectsWith(dav.RADICALE_STORE, dentist.uid).length, 1, 'the copy on the server');
  assert.ok(objectsWith(dav.RADICALE_STORE, dentist.uid)[0].includes('SUMMARY:Dentist'));
  assert.deepEqual((await listed(dentist)).map((i) => i.event.calendar_id).sort(), [home.id, work_.id].sort());

  // 2. The weekly series moved through the dialog opened from the keyboard: Shift+F10 on the focused appointment.
  known = await jobsBefore();
  await run('document.querySelector(arguments[0]).focus();', [chipOf('Team sync')]);
  await perform([
    {
      type: 'key',
      id: 'keyboard',
      actions: [
        { type: 'keyDown', value: '\uE008' },
        { type: 'keyDown', value: '\uE03A' },
        { type: 'keyUp', value: '\uE03A' },
        { type: 'keyUp', value: '\uE008' },
      ],
    },
  ]);
  await release();
  await waitFor('the transfer dialog from the keyboard', () => exists('.event-transfer'));
  assert.equal(await run('return document.activeElement?.className;'), 'transfer-target', 'the focus in the dialog');
  await choose('.event-transfer .transfer-target', work_.id);
  await click('.event-transfer .transfer-move');
  await followed(known, 'MoveEvents', 'Moved the appointment.');
  const seriesThere = objectsWith(dav.RADICALE_STORE, series.uid);
  assert.equal(seriesThere.length, 1, 'the series on the server');
  assert.ok(seriesThere[0].split(/\r?\n/).some((line) => line.startsWith('RRULE:') && line.includes('COUNT=4')), seriesThere[0]);
  const occurrences = await listed(series, 28);
  assert.equal(occurrences.length, 4, JSON.stringify(occurrences));
  assert.ok(occurrences.every((i) => i.event.calendar_id === work_.id), 'every occurrence in the server calendar');
  await waitFor('the series gone from Local Folders', async () =>
    (await invoke('events.range', { from: at(0, 0), to: at(28, 0) })).every(
      (i) => i.event.uid !== series.uid || i.event.calendar_id === work_.id,
    ));

  // 3 and 4. Dropped on Work in the calendar list: a plain drop moves, a drop with Ctrl held copies. The driver's
  // pointer drags first; where the web view starts no drag from it, the page gets the drag's events directly, with
  // the modifier in them.
  const target = `.calendar-list li[data-calendar-id="${work_.id}"]`;
  const drag = async (title, ctrl) => {
    const from = await element(chipOf(title));
    const to = await element(target);
    const modifier = ctrl ? [{ type: 'keyDown', value: '\uE009' }] : [];
    await perform([
      {
        type: 'key',
        id: 'keyboard',
        actions: [...modifier, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }],
      },
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          ...(ctrl ? [{ type: 'pause' }] : []),
          { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': from }, x: 0, y: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', origin: 'pointer', x: 5, y: 5, duration: 100 },
          { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': to }, x: 0, y: 0, duration: 300 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
    await release();
    const queued = async () => (await invoke('jobs.list', {})).some((job) => !known.has(job.id));
    const end = Date.now() + 2000;
    while (Date.now() < end && !(await queued())) await sleep(200);
    if (await queued()) return 'the pointer';
    const seen = await run('const d = {...window.__drags}; window.__drags = {mousedown: 0, dragstart: 0, dragend: 0, drop: 0}; return d;');
    console.log(`the driver's pointer: ${JSON.stringify(seen)}, no job`);
    await run(
      `const chip = document.querySelector(arguments[0]);
       const list = document.querySelector(arguments[1]);
       const init = {bubbles: true, cancelable: true, ctrlKey: arguments[2]};
       chip.dispatchEvent(new DragEvent('dragstart', init));
       list.dispatchEvent(new DragEvent('dragover', init));
       list.dispatchEvent(new DragEvent('drop', init));
       chip.dispatchEvent(new DragEvent('dragend', init));`,
      [chipOf(title), target, ctrl],
    );
    return 'the drag events';
  };
  known = await jobsBefore();
  console.log(`the plain drop came through ${await drag('Budget review', false)}`);
  await followed(known, 'MoveEvents', 'Moved the appointment.');
  assert.equal(objectsWith(dav.RADICALE_STORE, budget.uid).length, 1, 'the moved appointment on the server');
  assert.deepEqual((await listed(budget)).map((i) => i.event.calendar_id), [work_.id]);

  await click('button.next');
  await waitFor('tomorrow', async () => (await texts('.event-chip .event-title')).includes('Offsite'));
  known = await jobsBefore();
  console.log(`the drop with Ctrl came through ${await drag('Offsite', true)}`);
  await followed(known, 'CopyEvents', 'Copied the appointment.');
  assert.equal(objectsWith(dav.RADICALE_STORE, offsite.uid).length, 1, 'the copied appointment on the server');
  assert.deepEqual((await listed(offsite, 2)).map((i) => i.event.calendar_id).sort(), [home.id, work_.id].sort());

  // The server holds each appointment once; Local Folders keeps the copied ones only.
  for (const event of [dentist, series, budget, offsite]) assert.equal(objectsWith(dav.RADICALE_STORE, event.uid).length, 1, event.title);
  await click('button.previous');
  await keepScreenshot(base, s, output, 'calendar-transfers.png');

  // A faulty client may leave an appointment on the server that ends before it starts, which Radicale keeps: the
  // calendar cannot take it, the round goes on and says so as a warning of the account, which the folder pane's
  // heading and the accounts window show in the interface language.
  const basic = (iso) => iso.replace(/[-:]/g, '');
  const backwards = [
    'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Example Corp//Planner 1.0//EN', 'BEGIN:VEVENT',
    'UID:ends-before-start@example.org', `DTSTAMP:${basic(at(0, 8))}`, `DTSTART:${basic(at(2, 11))}`,
    `DTEND:${basic(at(2, 10))}`, 'SUMMARY:Ends before it starts', 'END:VEVENT', 'END:VCALENDAR', '',
  ].join('\r\n');
  const mainHandle = await request(base, 'GET', `${s}/window`);
  const before = await request(base, 'GET', `${s}/window/handles`);
  await click('button.open-accounts');
  const accountsHandle = await waitFor('the accounts window', async () =>
    (await request(base, 'GET', `${s}/window/handles`)).find((each) => !before.includes(each)));
  await request(base, 'POST', `${s}/window`, { handle: accountsHandle });
  const entry = `.account-entry[data-account-id="${account.id}"]`;
  await waitFor('the account in the accounts window', () => exists(entry));
  const put = await davRequest('alice', 'PUT', '/alice/work/ends-before-start.ics', backwards);
  assert.ok(put === 201 || put === 204, `Radicale took the appointment: ${put}`);
  await invoke('sync.now', { accountId: account.id });
  // The round that met it leaves the appointment out and settles up to date, with a warning that names it; the window
  // reads the warnings once the round has settled and lists them under the account.
  const warned = await waitFor('the warning of the account', async () => {
    const status = (await invoke('sync.status', {})).find((each) => each.account_id === account.id);
    return (status?.warnings ?? []).length > 0 ? status : null;
  }, 90000).catch(async (failure) => {
    console.error('status:', JSON.stringify(await invoke('sync.status', {})));
    throw failure;
  });
  assert.match(warned.warnings[0], /^Calendar: Work: “Ends before it starts” was left out: .*Invalid calendar resource$/,
    'the warning names the calendar, the appointment and why');
  assert.equal(warned.warning_texts[0]?.text, 'sync.LabeledTemplate', 'the warning carries the id of its text');
  await waitFor('the account up to date', async () => (await texts(`${entry} .account-status`))[0] === 'Up to date');
  await waitFor('the warnings under the account', async () =>
    JSON.stringify(await texts(`${entry} .account-warnings li`)) === JSON.stringify(warned.warnings));
  await keepScreenshot(base, s, output, 'accounts-warnings-light.png');
  // The name and the address keep their room beside the status and the warning.
  const widths = await run(`return ['.account-name', '.account-email'].map((part) =>
    Math.round(document.querySelector(arguments[0] + ' ' + part).getBoundingClientRect().width));`, [entry]);
  assert.ok(widths.every((width) => width > 60), `the account's name and address: ${widths}`);
  await request(base, 'POST', `${s}/window`, { handle: mainHandle });
  const heading = await run(`return document.querySelector('.folder-pane [data-account-id="' + arguments[0] + '"] h2 .account-sync')
                              ?.getAttribute('title') ?? null;`, [account.id]);
  assert.equal(heading, warned.warnings.join('\n'), 'the tooltip of the account\'s heading');

  // Calendars of another account, one with its colour on the server (calendar-color, with two digits of opacity as
  // some clients write it) and one with none: each is drawn in its own colour, the server's or a default of its
  // own, in the calendar list and on its appointments, in both themes.
  const xml = 'application/xml';
  for (const [name, colour] of [['home', '#2E86C1FF'], ['sport', null]]) {
    const made = await davRequest('bob', 'MKCALENDAR', `/bob/${name}/`,
      `<?xml version="1.0" encoding="utf-8"?><c:mkcalendar xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"
         xmlns:i="http://apple.com/ns/ical/"><d:set><d:prop><d:displayname>${name[0].toUpperCase() + name.slice(1)}</d:displayname>
         ${colour === null ? '' : `<i:calendar-color>${colour}</i:calendar-color>`}</d:prop></d:set></c:mkcalendar>`, xml);
    assert.equal(made, 201, `bob's ${name} calendar`);
    const event = [
      'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Example Corp//Planner 1.0//EN', 'BEGIN:VEVENT',
      `UID:bob-${name}@example.org`, `DTSTAMP:${basic(at(0, 6))}`, `DTSTART:${basic(at(0, name === 'home' ? 7 : 8))}`,
      `DTEND:${basic(at(0, name === 'home' ? 8 : 9))}`, `SUMMARY:Bob ${name}`, 'END:VEVENT', 'END:VCALENDAR', '',
    ].join('\r\n');
    assert.ok([201, 204].includes(await davRequest('bob', 'PUT', `/bob/${name}/bob-${name}.ics`, event)));
  }
  const bob = await invoke('accounts.add', {
    settings: {
      kind: 'CalDav', email: 'bob@example.test', display_name: 'Bob', colour: '#0078d4', sync_window: 'All',
      endpoints: { caldav_url: `https://127.0.0.1:${dav.RADICALE_PORT}/` },
    },
    credentials: { Password: { username: 'bob', password: 'secret' } },
    profileSelection: null,
  });
  const bobs = await waitFor("bob's calendars", async () => {
    const rows = (await invoke('calendars.list', {})).filter((row) => row.calendar.account_id === bob.id);
    return rows.length === 2 ? rows : null;
  }, 60000);
  const byName = Object.fromEntries(bobs.map((row) => [row.calendar.name, row]));
  assert.equal(byName.Home.display_colour, '#2E86C1', "the server's colour");
  assert.notEqual(byName.Sport.display_colour, byName.Home.display_colour, 'a default of its own');
  await click('button.view-day');
  await click('button.today');
  const drawn = await waitFor("bob's calendars drawn", () =>
    run(`const rows = arguments[0];
         const chips = ['Bob home', 'Bob sport'].map((title) => [...document.querySelectorAll('.day-column .event-chip')]
           .find((chip) => chip.querySelector('.event-title').textContent === title));
         if (chips.some((chip) => chip === undefined)) return null;
         return rows.map((id, at) => ({
           swatch: getComputedStyle(document.querySelector('.calendar-list li[data-calendar-id="' + id + '"] .swatch')).backgroundColor,
           edge: getComputedStyle(chips[at]).borderLeftColor,
         }));`, [[byName.Home.calendar.id, byName.Sport.calendar.id]]), 60000);
  assert.equal(drawn[0].swatch, 'rgb(46, 134, 193)', JSON.stringify(drawn));
  assert.notEqual(drawn[0].swatch, drawn[1].swatch, JSON.stringify(drawn));
  for (const each of drawn) assert.equal(each.edge, each.swatch, JSON.stringify(drawn));
  for (const theme of ['light', 'dark']) {
    await invoke('settings.set', { patch: { 'appearance.theme': theme } });
    await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
    await keepScreenshot(base, s, output, `calendar-colours-${theme}.png`);
  }

  // The CalDAV calendars the server lets the user change take copies and moves (above): the list does not call them
  // read only, and at 900×600 it shows their names whole.
  const size = await request(base, 'GET', `${s}/window/rect`);
  await request(base, 'POST', `${s}/window/rect`, { width: 900, height: 600 });
  const caldav = (await invoke('calendars.list', {})).filter((row) => [account.id, bob.id].includes(row.calendar.account_id));
  assert.ok(caldav.length >= 3 && caldav.every((row) => row.calendar.can_write), JSON.stringify(caldav.map((row) => row.calendar)));
  const rowsShown = await waitFor('the list at 900×600', () =>
    run(`if (innerWidth > 900) return null;
         return arguments[0].map((id) => {
           const item = document.querySelector('.calendar-list li[data-calendar-id="' + id + '"]');
           const name = item.querySelector('.calendar-name');
           return { name: name.textContent, whole: name.scrollWidth <= name.clientWidth, readOnly: item.querySelector('.calendar-read-only') !== null, title: item.getAttribute('title') };
         });`, [caldav.map((row) => row.calendar.id)]));
  for (const each of rowsShown) assert.deepEqual([each.whole, each.readOnly], [true, false], JSON.stringify(rowsShown));
  // Their tooltip says what they take, not that nothing can be changed there.
  for (const each of rowsShown)
    assert.equal(each.title, 'Appointments of this account are shown as its server has them; they can be copied or moved into it here, but not made or edited.');
  for (const theme of ['light', 'dark']) {
    await invoke('settings.set', { patch: { 'appearance.theme': theme } });
    await waitFor(`the ${theme} theme`, () => run('return document.documentElement.dataset.theme === arguments[0];', [theme]));
    await keepScreenshot(base, s, output, `calendar-list-900-${theme}.png`);
  }
  await request(base, 'POST', `${s}/window/rect`, { width: size.width, height: size.height });

  // Appointments no reader can use, as Xandikos keeps and serves them (Radicale refuses most at PUT): rules that parse
  // but cannot be expanded, a zone nobody knows, an EXDATE period, an end before the start, beside five good
  // appointments today. The round names each unusable one in its warnings, which the folder pane's heading shows,
  // and the week still shows every good appointment and none of the others.
  const local = (iso) => basic(iso).slice(0, -1);
  const unusable = {
    'Sometimes': [`DTSTART:${basic(at(0, 9))}`, 'RRULE:FREQ=SOMETIMES;INTERVAL=-3'],
    'Negative interval': [`DTSTART:${basic(at(0, 9))}`, 'RRULE:FREQ=WEEKLY;INTERVAL=-2'],
    'Zero interval': [`DTSTART:${basic(at(0, 9))}`, 'RRULE:FREQ=DAILY;INTERVAL=0'],
    'Count zero': [`DTSTART:${basic(at(0, 9))}`, 'RRULE:FREQ=DAILY;COUNT=0'],
    'Month thirteen': [`DTSTART:${basic(at(0, 9))}`, 'RRULE:FREQ=YEARLY;BYMONTH=13'],
    'Hour thirty': [`DTSTART:${basic(at(0, 9))}`, 'RRULE:FREQ=DAILY;BYHOUR=30'],
    'On Mars': [`DTSTART;TZID=Mars/Olympus_Mons:${local(at(0, 9))}`, `DTEND;TZID=Mars/Olympus_Mons:${local(at(0, 10))}`],
    'Period exception': [`DTSTART:${basic(at(0, 9))}`, 'RRULE:FREQ=DAILY', `EXDATE:${basic(at(1, 9))}/PT1H`],
    'Backwards': [`DTSTART:${basic(at(0, 9))}`, `DTEND:${basic(at(0, 8))}`],
  };
  const good = {};
  for (const [n, title] of ['Xandikos one', 'Xandikos two', 'Xandikos three', 'Xandikos four'].entries())
    good[title] = [`DTSTART:${basic(at(0, 9 + 2 * n))}`, `DTEND:${basic(at(0, 10 + 2 * n))}`];
  good['Xandikos weekly'] = [`DTSTART:${basic(at(0, 18))}`, `DTEND:${basic(at(0, 19))}`, 'RRULE:FREQ=WEEKLY;COUNT=4'];
  const calendarName = `unusable-${process.pid}`;
  const madeOn = await davRequest('alice', 'MKCALENDAR', `/alice/calendars/${calendarName}/`,
    `<?xml version="1.0" encoding="utf-8"?><c:mkcalendar xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">
       <d:set><d:prop><d:displayname>Planning</d:displayname></d:prop></d:set></c:mkcalendar>`, xml, dav.XANDIKOS_PORT);
  assert.equal(madeOn, 201, "alice's calendar on Xandikos");
  const folderOnXandikos = join(dav.XANDIKOS_STORE, 'alice', 'calendars', calendarName);
  for (const [title, lines] of [...Object.entries(unusable), ...Object.entries(good)]) {
    const uid = title.toLowerCase().replaceAll(' ', '-');
    writeFileSync(join(folderOnXandikos, `${uid}.ics`), [
      'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Example Corp//Planner 1.0//EN', 'BEGIN:VEVENT', `UID:${uid}@example.org`,
      `DTSTAMP:${basic(at(0, 6))}`, `SUMMARY:${title}`, ...lines, 'END:VEVENT', 'END:VCALENDAR', '',
    ].join('\r\n'));
  }
  // And one over the size an appointment may have (5 MB of description): left out as an appointment, not a message.
  writeFileSync(join(folderOnXandikos, 'huge-review.ics'), [
    'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Example Corp//Planner 1.0//EN', 'BEGIN:VEVENT', 'UID:huge-review@example.org',
    `DTSTAMP:${basic(at(0, 6))}`, 'SUMMARY:Huge review', `DTSTART:${basic(at(0, 13))}`, `DTEND:${basic(at(0, 14))}`,
    `DESCRIPTION:${'The minutes of the review, at length. '.repeat(140000)}`, 'END:VEVENT', 'END:VCALENDAR', '',
  ].join('\r\n'));
  const git = ['-C', folderOnXandikos, '-c', 'core.autocrlf=false', '-c', 'user.name=Tests', '-c', 'user.email=t@example.test'];
  execFileSync('git', [...git, 'add', '-A', '.']);
  execFileSync('git', [...git, 'commit', '-q', '-m', 'Add the appointments']);
  const onXandikos = await invoke('accounts.add', {
    settings: {
      kind: 'CalDav', email: 'alice@example.test', display_name: 'Xandikos', colour: '#26a269', sync_window: 'All',
      endpoints: { caldav_url: `https://127.0.0.1:${dav.XANDIKOS_PORT}/` },
    },
    credentials: { Password: { username: 'alice', password: 'secret' } },
    profileSelection: null,
  });
  const named = await waitFor('the warnings of the Xandikos account', async () => {
    const status = (await invoke('sync.status', {})).find((each) => each.account_id === onXandikos.id);
    return status?.state === 'idle' && (status.warnings ?? []).length > 0 ? status.warnings : null;
  }, 120000);
  for (const title of Object.keys(unusable))
    assert.ok(named.some((warning) => warning.includes(`“${title}”`)), `${title} is named: ${JSON.stringify(named)}`);
  for (const title of Object.keys(good))
    assert.ok(!named.some((warning) => warning.includes(title)), `${title} is named: ${JSON.stringify(named)}`);
  assert.ok(named.some((warning) => warning.includes('“Huge review” was left out: The appointment exceeds the limit of 4194304 bytes')),
    `the huge appointment is left out as an appointment and named by its title: ${JSON.stringify(named)}`);
  assert.ok(!named.some((warning) => warning.includes('Message exceeds')), JSON.stringify(named));
  const tooltip = await waitFor('the heading of the Xandikos account', () =>
    run(`return document.querySelector('.folder-pane [data-account-id="' + arguments[0] + '"] h2 .account-sync')
           ?.getAttribute('title') ?? null;`, [onXandikos.id]));
  for (const title of Object.keys(unusable)) assert.ok(tooltip.includes(`“${title}”`), `${title} in ${tooltip}`);
  assert.ok(tooltip.includes('“Huge review”'), `the huge appointment by its title in ${tooltip}`);
  await click('button.view-week');
  await click('button.today');
  const week = await waitFor('every good appointment of the week', async () => {
    const shown = await texts('.event-chip .event-title');
    return Object.keys(good).every((title) => shown.includes(title)) ? shown : null;
  }, 60000);
  for (const title of Object.keys(unusable)) assert.ok(!week.includes(title), `${title} is not shown: ${week}`);
  await keepScreenshot(base, s, output, 'calendar-unusable-week.png');
  console.log('calendar transfers: every step passed');
} catch (error) {
  console.error(error);
  await describeWindow();
  process.exitCode = 1;
} finally {
  await endSession(base, session);
  stopPeers();
  rmSync(work, { recursive: true, force: true });
}
