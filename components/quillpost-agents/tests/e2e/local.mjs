// The official agent-protocol SDK client against the real `quillpost --agent-stdio` bridge and the real calendar,
// contact and task tools over Local Folders: a single and a weekly event, a contact and a task created, updated and
// read back; the organizer of an event in a calendar shared by its owner kept to that owner on an edit too; a
// 31-day window of a calendar of 20,000 appointments listed whole; a time no tool reads refused before its receipt;
// identifiers of a million digits in every tool that takes one refused, the program answering on.
// Usage: node local.mjs <quillpost> <agents_e2e_core_host_local> <work folder>
import assert from 'node:assert/strict';
import { answer, connect, refusal, startHost } from './core_client.mjs';

const [program, hostProgram, work] = process.argv.slice(2);
const host = await startHost(hostProgram, work);
const { large_calendar: large } = host.ready;
let agent;
try {
  agent = await connect(program, host.discovery, host.token('collections'));
  const names = (await agent.listTools()).tools.map((tool) => tool.name);
  assert.deepEqual(names.filter((name) => name.startsWith('mail_') || name.startsWith('draft_')), []);

  const calendars = (await answer(agent, 'calendars_list')).data;
  const calendar = (name) => calendars.find((view) => view.calendar.name === name).calendar.id;
  const own = calendar('Calendar');
  const revisionOf = (detail) => detail.revision;

  // Events: a single one and a weekly series, created, edited under their revisions, read back.
  const base = { calendar_id: own, description: '', location: 'Room 4', all_day: false, attendees: [], reminders: [],
    status: 'Confirmed', transparency: 'Busy', attachments: [] };
  const single = await answer(agent, 'events_upsert', { request_id: 'local-event-0001', draft: { ...base,
    title: 'Dentist', start: '2026-05-04T08:00:00Z', end: '2026-05-04T08:30:00Z' } });
  const weekly = await answer(agent, 'events_upsert', { request_id: 'local-event-0002', draft: { ...base,
    title: 'Review', start: '2026-05-05T13:00:00+02:00', end: '2026-05-05T14:00:00+02:00', tz: 'Europe/Berlin',
    recurrence: { rrule: 'FREQ=WEEKLY;COUNT=4', rdates: [], exdates: [] } } });
  // The same request again answers the same event rather than making a second one.
  const replayed = await answer(agent, 'events_upsert', { request_id: 'local-event-0002', draft: { ...base,
    title: 'Review', start: '2026-05-05T13:00:00+02:00', end: '2026-05-05T14:00:00+02:00', tz: 'Europe/Berlin',
    recurrence: { rrule: 'FREQ=WEEKLY;COUNT=4', rdates: [], exdates: [] } } });
  assert.equal(replayed.event.id, weekly.event.id);
  const may = { calendar_id: own, from: '2026-05-01T00:00:00Z', to: '2026-05-31T00:00:00Z' };
  const listed = await answer(agent, 'events_list', may);
  assert.deepEqual(listed.events.map((item) => [item.event.title, item.start]), [
    ['Dentist', '2026-05-04T08:00:00Z'], ['Review', '2026-05-05T11:00:00Z'], ['Review', '2026-05-12T11:00:00Z'],
    ['Review', '2026-05-19T11:00:00Z'], ['Review', '2026-05-26T11:00:00Z']]);
  assert.equal(listed.truncated, false);
  const movedSingle = await answer(agent, 'events_upsert', { request_id: 'local-event-0003', draft: { ...base,
    id: single.event.id, expected_revision: revisionOf(single), title: 'Dentist (moved)',
    start: '2026-05-06T08:00:00Z', end: '2026-05-06T08:30:00Z' } });
  const weeklyNow = await answer(agent, 'events_get', { id: weekly.event.id });
  await answer(agent, 'events_upsert', { request_id: 'local-event-0004', draft: { ...base, id: weekly.event.id,
    expected_revision: revisionOf(weeklyNow), title: 'Design review', start: '2026-05-05T13:00:00+02:00',
    end: '2026-05-05T14:00:00+02:00', tz: 'Europe/Berlin',
    recurrence: { rrule: 'FREQ=WEEKLY;COUNT=2', rdates: [], exdates: [] } } });
  const stale = await refusal(agent, 'events_upsert', { request_id: 'local-event-0005', draft: { ...base,
    id: single.event.id, expected_revision: revisionOf(single), title: 'Dentist',
    start: '2026-05-04T08:00:00Z', end: '2026-05-04T08:30:00Z' } });
  assert.equal(stale.code, 'Conflict', JSON.stringify(stale));
  assert.deepEqual((await answer(agent, 'events_list', may)).events.map((item) => [item.event.title, item.start]), [
    ['Design review', '2026-05-05T11:00:00Z'], ['Dentist (moved)', '2026-05-06T08:00:00Z'],
    ['Design review', '2026-05-12T11:00:00Z']]);
  const got = await answer(agent, 'events_get', { id: single.event.id });
  assert.equal(got.event.title, 'Dentist (moved)');
  assert.deepEqual(got.revision, movedSingle.revision);

  // A contact, found by its address, edited, read back.
  const book = (await answer(agent, 'addressbooks_list')).data[0].id;
  const card = { addressbook_id: book, display_name: 'Ann Example', given: 'Ann', family: 'Example', org: 'Acme',
    title: '', notes: '', emails: [{ label: 'work', value: 'ann@example.org' }], phones: [], addresses: [] };
  const contact = await answer(agent, 'contacts_upsert', { request_id: 'local-contact-0001', draft: card });
  const search = async (query) => (await answer(agent, 'contacts_list', { addressbook_id: book, query })).data;
  assert.deepEqual((await search('ann@example')).map((c) => c.id), [contact.id]);
  for (const query of ['label', 'value', 'work', '"']) assert.deepEqual(await search(query), [], query);
  const edited = await answer(agent, 'contacts_upsert', { request_id: 'local-contact-0002', draft: { ...card,
    id: contact.id, expected_revision: contact.vcard_blob_ref, org: 'Acme Europe',
    emails: [{ label: 'work', value: 'ann@acme.example' }] } });
  assert.equal(edited.id, contact.id);
  const readBack = await answer(agent, 'contacts_get', { id: contact.id });
  assert.equal(readBack.org, 'Acme Europe');
  assert.deepEqual(readBack.emails, [{ label: 'work', value: 'ann@acme.example' }]);
  assert.deepEqual(await search('ann@example'), []);
  assert.deepEqual((await search('ACME.EXAMPLE')).map((c) => c.id), [contact.id]);

  // A task, completed, read back.
  const list = (await answer(agent, 'tasklists_list')).data[0].id;
  const todo = { list_id: list, title: 'File the report', description: 'Quarterly', status: 'NeedsAction',
    percent_complete: 0, priority: 1, due: { Date: '2026-05-29' } };
  const task = await answer(agent, 'tasks_upsert', { request_id: 'local-task-0001', draft: todo });
  const done = await answer(agent, 'tasks_upsert', { request_id: 'local-task-0002', draft: { ...todo,
    id: task.task.id, expected_revision: task.revision, status: 'Completed', percent_complete: 100 } });
  const taskBack = await answer(agent, 'tasks_get', { id: task.task.id });
  assert.equal(taskBack.task.status, 'Completed');
  assert.equal(taskBack.task.percent_complete, 100);
  assert.deepEqual(taskBack.task.due, { Date: '2026-05-29' });
  assert.deepEqual(taskBack.revision, done.revision);
  assert.deepEqual((await answer(agent, 'tasks_list', { list_id: list, query: 'report' })).data.map((t) => t.task.id),
    [task.task.id]);

  // In the calendar its owner shares, the organizer stays the owner, on a creation and on an edit.
  const team = { ...base, calendar_id: calendar('Team'), title: 'Team sync', start: '2026-05-07T09:00:00Z',
    end: '2026-05-07T09:30:00Z' };
  const meeting = await answer(agent, 'events_upsert', { request_id: 'local-event-0101', draft: team });
  assert.equal(meeting.event.organizer.email, 'boss@example.org');
  const takeover = await refusal(agent, 'events_upsert', { request_id: 'local-event-0102', draft: { ...team,
    id: meeting.event.id, expected_revision: meeting.revision,
    organizer: { name: 'Mallory', email: 'mallory@example.net' } } });
  assert.deepEqual(takeover, { code: 'Protocol', message: 'The organizer must own the selected calendar',
    retryable: false });
  assert.equal((await answer(agent, 'events_get', { id: meeting.event.id })).event.organizer.email,
    'boss@example.org');

  // A window of the calendar of 20,000 appointments answers every occurrence in it, in order.
  const window = await answer(agent, 'events_list', { calendar_id: calendar('Archive'), from: large.from,
    to: large.to });
  assert.equal(window.truncated, false);
  assert.equal(window.unreadable_events, 0);
  assert.equal(window.events.length, large.occurrences);
  const starts = window.events.map((item) => Date.parse(item.start));
  assert.deepEqual(starts, [...starts].sort((a, b) => a - b));
  assert.ok(starts.every((start) => start >= Date.parse(large.from) && start < Date.parse(large.to)));
  // A time the tools cannot read is refused before a receipt is written, so the corrected call under the same
  // request_id runs rather than meeting a conflict.
  const tomorrow = await refusal(agent, 'events_upsert', { request_id: 'local-event-0201', draft: { ...base,
    title: 'Later', start: 'tomorrow', end: '2026-05-08T09:30:00Z' } });
  assert.deepEqual(tomorrow, { code: 'Protocol', message: 'Invalid tool arguments: draft', retryable: false });
  const later = await answer(agent, 'events_upsert', { request_id: 'local-event-0201', draft: { ...base,
    title: 'Later', start: '2026-05-08T09:00:00Z', end: '2026-05-08T09:30:00Z' } });
  assert.equal(later.event.title, 'Later');

  // Identifiers of 10^5 and 10^6 digits in every argument that takes one, under a grant of every tool: each is
  // refused by name, and the program answers on afterwards.
  const everything = await connect(program, host.discovery, host.token('all'));
  try {
    // A fitting value of each required argument, so that the long identifier is the one misfit.
    const fitting = (schema) => (schema.pattern ? '1' : schema.format ? '2026-01-01T00:00:00Z'
      : schema.minimum ?? 'request-0001');
    let refused = 0;
    for (const tool of (await everything.listTools()).tools) {
      const { properties, required } = tool.inputSchema;
      for (const [name, schema] of Object.entries(properties)) {
        if (schema.pattern === undefined || name === 'request_id') continue;
        for (const length of [1e5, 1e6]) {
          const args = Object.fromEntries(required.filter((member) => member !== 'draft')
            .map((member) => [member, fitting(properties[member])]));
          args[name] = '7'.repeat(length);
          if (properties.request_id) args.request_id = `long-id-${tool.name}-${name}-${length}`.slice(0, 128);
          assert.deepEqual(await refusal(everything, tool.name, args),
            { code: 'Protocol', message: `Invalid tool arguments: ${name}`, retryable: false }, `${tool.name} ${name}`);
          refused += 1;
        }
      }
    }
    assert.ok(refused >= 2 * 23, `${refused} refusals`);
    assert.equal((await answer(everything, 'calendars_list')).data.length, calendars.length);
  } finally {
    await everything.close().catch(() => {});
  }
  assert.equal((await answer(agent, 'events_get', { id: single.event.id })).event.title, 'Dentist (moved)');
  console.log(`passed: events, a contact and a task written and read back, the shared calendar's organizer, `
    + `${window.events.length} occurrences of ${large.events} appointments, times the tools cannot read refused `
    + 'before their receipt, identifiers of a million digits refused');
} finally {
  await agent?.close().catch(() => {});
  await host.stop();
}
