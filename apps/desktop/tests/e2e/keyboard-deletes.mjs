// Deleting by keyboard in the real window, on a fresh data folder: an appointment, a contact and a task, each the
// middle one of three, opened with Enter and deleted with the editor's Delete button pressed by Enter. The focus
// goes on to the next item (the one after it, else the one before), never to the page's body; the last one left,
// deleted too, hands the focus to its list. Light and dark screenshots of the focused next contact, one of the
// emptied list.
// Usage: node keyboard-deletes.mjs <program> <output folder>
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { endSession, keepScreenshot, profileEnvironment, request, scriptArguments, startSession, waitFor, windowSteps } from './driver.mjs';

const { program, output } = scriptArguments('keyboard-deletes.mjs');

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-keyboard-deletes-'));
let base;
let session;
try {
  const started = await startSession({
    program,
    environment: profileEnvironment(work, null),
    firstDisplay: 4700,
    screen: '1400x1000x24',
    onStart: (address, id) => {
      base = address;
      session = id;
    },
  });
  const { s, run } = started;
  const p = windowSteps(started);
  const screenshot = async (name) => console.log(`screenshot: ${await keepScreenshot(base, s, output, name)}`);
  const setField = (css, value) =>
    run(
      `const el = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`,
      [css, value],
    );
  // The key goes to whatever has the focus, as a user's key does.
  const press = async (key) => {
    const active = await run('return document.activeElement;');
    await request(base, 'POST', `${s}/element/${Object.values(active)[0]}/value`, { text: key });
  };
  const focused = () =>
    run(`const e = document.activeElement;
         if (e === null || e === document.body) return 'body';
         const item = e.closest('[data-event-id], [data-contact-id], [data-task-id]');
         return {tag: e.tagName, cls: e.className, item: item ? (item.dataset.eventId ?? item.dataset.contactId ?? item.dataset.taskId) : null,
                 text: e.textContent.trim().slice(0, 40), list: e.closest('.ui-virtual-list, .calendar-grid, [role="grid"]') !== null};`);
  await p.find('button.surface-calendar');

  // Opens the item with Enter, moves to the editor's Delete button with Tab as a user does, and presses Enter.
  const deleteByKeyboard = async (itemCss, deleteCss, editorCss) => {
    await run('document.querySelector(arguments[0]).focus();', [itemCss]);
    await press('\uE007');
    await waitFor('the editor', () => p.exists(editorCss));
    for (let tab = 0; tab < 60; tab++) {
      if (await run('return document.activeElement?.matches(arguments[0]) ?? false;', [deleteCss])) break;
      await press('\uE004');
    }
    assert.ok(await run('return document.activeElement?.matches(arguments[0]) ?? false;', [deleteCss]), 'Tab reaches Delete');
    await press('\uE007');
    await waitFor('the editor closed', async () => !(await p.exists(editorCss)), 30000);
    await waitFor('the item gone', async () => !(await p.exists(itemCss)), 30000);
  };

  // ---- Contacts: Ann, Ben, Cid; Ben deleted, then Cid, Ann ----
  await p.click('button.surface-people');
  for (const name of ['Ann Lee', 'Ben Cho', 'Cid Moe']) {
    await p.click('button.new-contact');
    await p.type('.contact-editor input[name="display_name"]', name);
    await p.click('.contact-editor button.save-contact');
    await waitFor(`${name} listed`, async () => (await p.texts('.contact-name')).includes(name));
  }
  const contactId = (name) =>
    run("return [...document.querySelectorAll('[data-contact-id]')].find((e) => e.textContent.includes(arguments[0]))?.dataset.contactId;", [name]);
  const [ann, ben, cid] = [await contactId('Ann Lee'), await contactId('Ben Cho'), await contactId('Cid Moe')];
  await deleteByKeyboard(`[data-contact-id="${ben}"]`, '.contact-editor button.delete-contact', '.contact-editor');
  await waitFor('the focus on the next contact', async () => (await focused()).item === cid, 10000).catch(async () =>
    assert.fail(`after deleting a contact the focus is on ${JSON.stringify(await focused())}`));
  for (const theme of ['light', 'dark']) {
    await p.invoke('settings.set', { patch: { 'appearance.theme': theme } });
    await waitFor(`the ${theme} theme`, async () => (await run('return document.documentElement.dataset.theme;')) === theme);
    await screenshot(`keyboard-delete-contact-${theme}.png`);
  }
  await p.invoke('settings.set', { patch: { 'appearance.theme': 'light' } });
  // The last of the list: the focus goes back to the one before it.
  await deleteByKeyboard(`[data-contact-id="${cid}"]`, '.contact-editor button.delete-contact', '.contact-editor');
  await waitFor('the focus on the contact before', async () => (await focused()).item === ann, 10000).catch(async () =>
    assert.fail(`after deleting the last contact the focus is on ${JSON.stringify(await focused())}`));
  await deleteByKeyboard(`[data-contact-id="${ann}"]`, '.contact-editor button.delete-contact', '.contact-editor');
  await waitFor('the focus in the emptied list', async () => (await focused()).list === true, 10000).catch(async () =>
    assert.fail(`after deleting the only contact the focus is on ${JSON.stringify(await focused())}`));
  await screenshot('keyboard-delete-contact-emptied.png');

  // ---- Tasks: three, the middle one deleted ----
  await p.click('button.surface-tasks');
  for (const title of ['Alpha task', 'Beta task', 'Gamma task']) {
    await p.click('button.new-task');
    await p.type('.task-editor input[name="title"]', title);
    await p.click('.task-editor button.save-task');
    await waitFor(`${title} listed`, async () => (await p.texts('.task-title')).includes(title));
  }
  const taskIds = await run("return [...document.querySelectorAll('[data-task-id]')].map((e) => [e.dataset.taskId, e.textContent]);");
  const middle = taskIds[1][0];
  const after = taskIds[2][0];
  await deleteByKeyboard(`[data-task-id="${middle}"] button.item`, '.task-editor button.delete-task', '.task-editor');
  await waitFor('the focus on the next task', async () => (await focused()).item === after, 10000).catch(async () =>
    assert.fail(`after deleting a task the focus is on ${JSON.stringify(await focused())} (${JSON.stringify(taskIds)})`));

  // ---- Appointments: three today, the middle one deleted ----
  await p.click('button.surface-calendar');
  const today = await run(
    "const d = new Date(); return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;",
  );
  for (const [title, hour] of [['Early call', '09'], ['Team lunch', '12'], ['Late review', '15']]) {
    await p.click('button.new-event');
    await p.type('.event-editor input[name="title"]', title);
    await setField('.event-editor input[name="start-date"]', today);
    await setField('.event-editor input[name="start-time"]', `${hour}:00`);
    await setField('.event-editor input[name="end-date"]', today);
    await setField('.event-editor input[name="end-time"]', `${hour}:30`);
    await p.click('.event-editor button.save-event');
    await waitFor(`${title} shown`, async () => (await p.texts('.event-chip .event-title')).includes(title));
  }
  const chip = (title) =>
    run("return [...document.querySelectorAll('.event-chip')].find((e) => e.textContent.includes(arguments[0]))?.dataset.eventId;", [title]);
  const lunch = await chip('Team lunch');
  const late = await chip('Late review');
  await deleteByKeyboard(`.event-chip[data-event-id="${lunch}"]`, '.event-editor button.delete-event', '.event-editor');
  await waitFor('the focus on the next appointment', async () => (await focused()).item === late, 10000).catch(async () =>
    assert.fail(`after deleting an appointment the focus is on ${JSON.stringify(await focused())}`));
} finally {
  await endSession(base, session);
  rmSync(work, { recursive: true, force: true });
}
