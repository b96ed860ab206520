// Contacts and tasks whose stored rows no reader can use, as an older build, another program or a torn copy leaves
// them: three of each are made in the real window, the program is stopped, rows are written beside them with the
// sqlite3 shell (text that is not JSON, a field of the wrong kind, a day that does not exist, bytes where text
// belongs), and the program is started again on the same data folder. The People and Tasks views show every good
// item, none of the damaged ones and no failure, and a new item saved afterwards joins them. Light and dark
// screenshots of both views.
// Usage: node damaged-rows.mjs <program> <output folder>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { endSession, keepScreenshot, scriptArguments, startSession, waitFor, windowSteps } from './driver.mjs';

const { program, output } = scriptArguments('damaged-rows.mjs');

const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-damaged-rows-'));
const dataDir = join(work, 'data');
const environment = { QUILLPOST_DATA_DIR: dataDir, LANG: 'C.UTF-8', TZ: 'UTC' };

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

let base;
let session;
async function open() {
  const started = await startSession({
    program,
    environment,
    firstDisplay: 4900,
    screen: '1400x1000x24',
    onStart: (address, id) => {
      base = address;
      session = id;
    },
  });
  const p = windowSteps(started);
  await p.find('button.surface-people');
  return { ...started, p };
}

const contacts = ['Ann Lee', 'Ben Cho', 'Cid Moe'];
const tasks = ['Alpha task', 'Beta task', 'Gamma task'];
try {
  let { p, run, s } = await open();
  await p.click('button.surface-people');
  for (const name of contacts) {
    await p.click('button.new-contact');
    await p.type('.contact-editor input[name="display_name"]', name);
    await p.click('.contact-editor button.save-contact');
    await waitFor(`${name} listed`, async () => (await p.texts('.contact-name')).includes(name));
  }
  await p.click('button.surface-tasks');
  for (const title of tasks) {
    await p.click('button.new-task');
    await p.type('.task-editor input[name="title"]', title);
    await p.click('.task-editor button.save-task');
    await waitFor(`${title} listed`, async () => (await p.texts('.task-title')).includes(title));
  }
  await endSession(base, session);
  session = undefined;

  // Rows beside the good ones, sorted among them (by name, by due day), each copied from a good row and damaged.
  const taskDamages = [
    ["'{torn'", 'Alpha damaged'],
    ["json_set(data_json,'$.title',7)", 'Beta damaged'],
    ["json_set(data_json,'$.status','Sometimes')", 'Beta damaged status'],
    ["json_set(data_json,'$.due',json('{\"Date\":\"2025-02-30\"}'))", 'Gamma damaged'],
    ["json_set(data_json,'$.percent_complete',300)", 'Gamma damaged percent'],
    ["x'00ff'", 'Alpha damaged bytes'],
  ];
  taskDamages.forEach(([data, title], n) =>
    sql(`INSERT INTO tasks(list_id,uid,vtodo_blob_hash,title,status,due_sort,data_json)
         SELECT list_id,'damaged-${n}',vtodo_blob_hash,'${title}',status,due_sort,${data} FROM tasks
         WHERE id=(SELECT min(id) FROM tasks)`),
  );
  const contactDamages = [
    ['emails_json', "'[{\"label\":\"work\",'", 'Ann damaged'],
    ['emails_json', "'[\"ben@example.org\"]'", 'Ben damaged'],
    ['phones_json', "'{\"value\":1}'", 'Cid damaged'],
    ['uid', "x'6161'", 'Ann damaged uid'],
    ['photo_blob_hash', "x'0102'", 'Ben damaged photo'],
  ];
  contactDamages.forEach(([column, value, name], n) => {
    sql(`INSERT INTO contacts(addressbook_id,uid,vcard_blob_hash,display_name,emails_json)
         SELECT addressbook_id,'damaged-${n}',vcard_blob_hash,'${name}',emails_json FROM contacts
         WHERE id=(SELECT min(id) FROM contacts)`);
    sql(`UPDATE contacts SET ${column}=${value} WHERE uid='damaged-${n}'`);
  });
  assert.equal(Number(sql('SELECT count(*) FROM tasks')), tasks.length + taskDamages.length);
  assert.equal(Number(sql('SELECT count(*) FROM contacts')), contacts.length + contactDamages.length);

  ({ p, run, s } = await open());
  const failures = () => p.texts('[role="alert"]');
  await p.click('button.surface-people');
  await waitFor('every good contact', async () => (await p.texts('.contact-name')).length === contacts.length, 30000).catch(
    async () => assert.fail(`People shows ${JSON.stringify(await p.texts('.contact-name'))}, ${JSON.stringify(await failures())}`),
  );
  assert.deepEqual(await p.texts('.contact-name'), contacts);
  assert.deepEqual(await failures(), []);
  await p.click('button.surface-tasks');
  await waitFor('every good task', async () => (await p.texts('.task-title')).length === tasks.length, 30000).catch(async () =>
    assert.fail(`Tasks shows ${JSON.stringify(await p.texts('.task-title'))}, ${JSON.stringify(await failures())}`),
  );
  assert.deepEqual((await p.texts('.task-title')).sort(), [...tasks].sort());
  assert.deepEqual(await failures(), []);
  for (const theme of ['light', 'dark']) {
    await p.invoke('settings.set', { patch: { 'appearance.theme': theme } });
    await waitFor(`the ${theme} theme`, async () => (await run('return document.documentElement.dataset.theme;')) === theme);
    console.log(`screenshot: ${await keepScreenshot(base, s, output, `damaged-rows-tasks-${theme}.png`)}`);
  }
  await p.invoke('settings.set', { patch: { 'appearance.theme': 'light' } });

  // The lists go on as before: a new task joins the good ones.
  await p.click('button.new-task');
  await p.type('.task-editor input[name="title"]', 'Delta task');
  await p.click('.task-editor button.save-task');
  await waitFor('Delta task listed', async () => (await p.texts('.task-title')).includes('Delta task'));
  assert.equal((await p.texts('.task-title')).length, tasks.length + 1);
  await p.click('button.surface-people');
  await waitFor('the contacts again', async () => (await p.texts('.contact-name')).length === contacts.length, 30000);
  console.log(`screenshot: ${await keepScreenshot(base, s, output, 'damaged-rows-people-light.png')}`);
} finally {
  if (session !== undefined) await endSession(base, session);
  rmSync(work, { recursive: true, force: true });
}
