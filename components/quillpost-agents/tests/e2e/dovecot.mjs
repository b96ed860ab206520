// The official agent-protocol SDK client against the real `quillpost --agent-stdio` bridge and the real mail tools
// over an IMAP account of the test Dovecot, its mail brought in by the sync engine (headers only). Within the grant
// the agent lists the account and its folders (as the server lists them), searches, reads a message whose body is
// not here yet, downloads it, reads it and its attachment; hostile search text matches literally; a message above
// the download admission limit is refused; a grant limited to the Inbox is refused the other folder's message.
// Usage: node dovecot.mjs <quillpost> <agents_e2e_core_host_dovecot> <work folder>
import assert from 'node:assert/strict';
import { answer, connect, forbidden, refusal, startHost } from './core_client.mjs';

const [program, hostProgram, work] = process.argv.slice(2);
const host = await startHost(hostProgram, work);
const { account_id: accountId, tag, outside, server_folders: serverFolders } = host.ready;
const clients = [];
try {
  const agent = await connect(program, host.discovery, host.token('whole'));
  clients.push(agent);
  const search = async (query, extra = {}) =>
    (await answer(agent, 'mail_search', { account_id: accountId, query: `${query} ${tag}`, ...extra })).rows;
  const subjects = (rows) => rows.map((row) => row.subject.replace(` ${tag}`, '')).sort();

  // The account and its folders, as the server lists them.
  const { accounts } = await answer(agent, 'mail_accounts');
  assert.deepEqual(accounts.map((account) => [account.id, account.email]), [[accountId, 'alice@example.test']]);
  const folders = (await answer(agent, 'mail_folders', { account_id: accountId })).data;
  // Each folder's path from its parents' names, with the server's separator.
  const separator = serverFolders.some((name) => name.includes('/')) ? '/' : '.';
  const byId = new Map(folders.map((folder) => [folder.id, folder]));
  const path = (folder) => (folder.parent_id ? `${path(byId.get(folder.parent_id))}${separator}` : '') + folder.name;
  // The IMAP tests share alice's mailbox and make, move and remove folders of their own meanwhile (named with their
  // process and a random number): those are left out on both sides.
  const ours = (name) => !/-\d+-\d+-\d+(\/|$)/.test(name);
  assert.deepEqual(folders.map(path).filter(ours).sort(), serverFolders.filter(ours).sort(),
    JSON.stringify(folders));
  assert.ok(serverFolders.includes(outside), JSON.stringify(serverFolders));

  // A message known by its headers: found, its body fetched on request, then read with its attachment.
  const [found] = await search('zucchini');
  assert.equal(found.subject, `Budget zucchini ${tag}`);
  assert.deepEqual(await search('courgette'), []);  // the body is not here yet
  const waiting = await refusal(agent, 'mail_read', { id: found.id });
  assert.equal(waiting.code, 'BodyNotCached');
  assert.equal(waiting.retryable, true);
  assert.deepEqual(await answer(agent, 'mail_download', { id: found.id, request_id: 'dovecot-download-0001' }),
    { id: found.id, status: 'cached' });
  const read = await answer(agent, 'mail_read', { id: found.id });
  assert.match(read.text, /See attached\. The courgette figures\./);
  assert.equal(read.content_is_untrusted, true);
  assert.equal(read.headers.subject, `Budget zucchini ${tag}`);
  assert.equal(read.attachments.length, 1, JSON.stringify(read.attachments));
  const attachment = await answer(agent, 'attachment_read', { id: found.id, part_id: read.attachments[0].part_id });
  assert.equal(attachment.filename, 'data.bin');
  const bytes = Buffer.from(attachment.data_base64, 'base64');
  assert.equal(bytes.length, 3000);
  assert.ok(bytes.every((b, i) => b === 0x61 + (i % 26)));
  // Now the downloaded text is searched too.
  assert.deepEqual((await search('courgette')).map((row) => row.id), [found.id]);

  // Search text is literal: the index's own syntax is searched as words, never obeyed.
  const cases = [
    ['subject:secret', ['notes on subject:secret']],
    ['plan*', []],
    ['NEAR(alpha beta)', ['near alpha beta']],
    ['"hello"', ['she said "hello" twice']],
    ['hello"', ['she said "hello" twice']],
    ['-costs', ['results minus costs']],
    ['alpha OR gamma', []],
    ['secret', ['notes on subject:secret', 'secret plans']],
  ];
  for (const [query, expected] of cases) assert.deepEqual(subjects(await search(query)), expected, query);

  // A message above the admission limit is refused before anything is fetched.
  const [oversized] = await search('Oversized');
  const tooLarge = await refusal(agent, 'mail_download', { id: oversized.id, request_id: 'dovecot-download-0002' });
  assert.deepEqual(tooLarge, { code: 'TooLarge', message: 'Message exceeds the limit of 104857600 bytes',
    retryable: false });

  // A grant limited to the Inbox sees neither the other folder nor its message.
  const [elsewhere] = await search('Outside folder');
  assert.ok(elsewhere, 'the other folder\'s message');
  const inboxOnly = await connect(program, host.discovery, host.token('inbox'));
  clients.push(inboxOnly);
  const inboxFolders = (await answer(inboxOnly, 'mail_folders', { account_id: accountId })).data;
  assert.deepEqual(inboxFolders.map((folder) => folder.role), ['inbox'], JSON.stringify(inboxFolders));
  for (const [name, args] of [['mail_read', { id: elsewhere.id }],
    ['mail_download', { id: elsewhere.id, request_id: 'dovecot-download-0003' }],
    ['mail_thread', { id: elsewhere.id }]]) {
    assert.deepEqual(await refusal(inboxOnly, name, args), forbidden, name);
  }
  const otherFolder = folders.find((folder) => path(folder) === outside);
  assert.deepEqual(await refusal(inboxOnly, 'mail_search', { account_id: accountId, folder_id: otherFolder.id,
    query: tag }), forbidden);
  assert.deepEqual((await answer(inboxOnly, 'mail_search', { account_id: accountId, query: `Outside ${tag}` })).rows,
    []);
  assert.equal((await answer(inboxOnly, 'mail_read', { id: found.id })).headers.subject, `Budget zucchini ${tag}`);
  console.log('passed: accounts, folders as the server lists them, search, read, download, attachment, literal '
    + 'search text, admission limit, a folder outside the grant');
} finally {
  for (const client of clients) await client.close().catch(() => {});
  const code = await host.stop();
  assert.equal(code, 0, 'the host left the mailbox as it found it');
}
