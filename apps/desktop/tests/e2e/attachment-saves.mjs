// Attachments as loose mailers encode them, saved through the window against the IMAP component's private Dovecot
// (started here and stopped at the end) with the password in gnome-keyring on a private bus. Each message is
// delivered over LMTP, synchronised through an IMAP account set up in the window, opened in the reading pane, and its
// attachment saved with the row's "Save…" into the folder the file dialog answers; the file saved must have the name
// and the bytes that Python's email package (policy=default) reads from the same message: base64 without its
// padding, a file name given as an unpadded base64 encoded word, x-uuencode whose lines lost their trailing spaces on
// the way, and quoted-printable whose last line ends in a broken escape ("=5"). The reading pane is shot in the light
// and the dark theme with an attachment listed.
// Usage: node attachment-saves.mjs <program> <output folder> <imap peer folder> <keyring peer script>
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import {
  addImapAccount,
  endSession,
  folderSteps,
  keepScreenshot,
  profileEnvironment,
  scriptArguments,
  startSession,
  waitFor,
  windowSteps,
} from './driver.mjs';
import { deliverMessage, peerScripts, startMailPeers } from './peers.mjs';

const {
  program,
  output,
  operands: [mailPeerDir, keyringPeer],
} = scriptArguments('attachment-saves.mjs', 'imap peer folder', 'keyring peer script');

const tag = `a${process.pid}`;
const work = mkdtempSync(join(tmpdir(), 'quillpost-e2e-attachment-saves-'));
const saveDir = join(work, 'saved');
mkdirSync(saveDir);
const peers = peerScripts(work);
const alice = 'alice@example.test';

// Every byte value, then a tail that leaves the last base64 group short (257 bytes: one "=" left out).
const binary = Buffer.from([...Array(256).keys(), 0x0a]);
const base64Lines = (bytes, unpadded) => {
  const text = bytes.toString('base64').replace(unpadded ? /=+$/ : /$^/, '');
  return text.match(/.{1,76}/g).join('\r\n');
};
// uuencoded as uuencode writes it (zero bytes as spaces), then each line's trailing spaces stripped, as relays do. A
// last line of 14 bytes would begin with "." and need dot-stuffing over LMTP: 93 bytes avoid it.
const zipLike = Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), Buffer.alloc(40), Buffer.from('notes', 'latin1'),
  Buffer.alloc(44)]);
const uuLines = (bytes) => {
  const lines = [];
  for (let at = 0; at < bytes.length; at += 45) {
    const chunk = bytes.subarray(at, at + 45);
    let line = String.fromCharCode(32 + chunk.length);
    for (let i = 0; i < chunk.length; i += 3) {
      const [a, b = 0, c = 0] = chunk.subarray(i, i + 3);
      for (const sextet of [a >> 2, ((a & 3) << 4) | (b >> 4), ((b & 15) << 2) | (c >> 6), c & 63])
        line += String.fromCharCode(32 + sextet);
    }
    lines.push(line.replace(/ +$/, ''));
  }
  return lines.join('\r\n');
};

const mixed = (subject, part) =>
  [
    'From: Anna <anna@example.org>',
    `To: ${alice}`,
    `Subject: ${subject}`,
    `Message-ID: <${subject.replace(/\W+/g, '-')}-${tag}@example.org>`,
    'Date: Fri, 01 Jan 2027 08:00:00 +0000',
    'MIME-Version: 1.0',
    'Content-Type: multipart/mixed; boundary="b1"',
    '',
    '--b1',
    'Content-Type: text/plain; charset=utf-8',
    '',
    `The file of ${subject}.`,
    '--b1',
    ...part,
    '--b1--',
    '',
  ].join('\r\n');

const messages = [
  mixed('Unpadded base64', [
    'Content-Type: application/octet-stream; name="every-byte.bin"',
    'Content-Disposition: attachment; filename="every-byte.bin"',
    'Content-Transfer-Encoding: base64',
    '',
    base64Lines(binary, true),
  ]),
  mixed('Encoded name', [
    'Content-Type: application/pdf; name="=?UTF-8?B?UXVhcnRlcmx5IHJlcG9ydC5wZGY?="',
    'Content-Disposition: attachment; filename="=?UTF-8?B?UXVhcnRlcmx5IHJlcG9ydC5wZGY?="',
    'Content-Transfer-Encoding: base64',
    '',
    base64Lines(Buffer.from('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n%%EOF\n', 'latin1'), false),
  ]),
  mixed('Uuencoded zip', [
    'Content-Type: application/zip; name="notes.zip"',
    'Content-Disposition: attachment; filename="notes.zip"',
    'Content-Transfer-Encoding: x-uuencode',
    '',
    'begin 644 notes.zip',
    uuLines(zipLike),
    '`',
    'end',
  ]),
  mixed('Broken escape', [
    'Content-Type: text/plain; charset=us-ascii; name="link.txt"',
    'Content-Disposition: attachment; filename="link.txt"',
    'Content-Transfer-Encoding: quoted-printable',
    '',
    'Caf=C3=A9 menu: https://example.org/menu?id=5',
  ]),
];

// Python's reading of each message: the attachment's file name and its bytes.
const oracle = (raw) => {
  const file = join(work, 'oracle.eml');
  writeFileSync(file, raw);
  const answer = execFileSync(
    'python3',
    [
      '-c',
      `import sys, json, base64, email
from email import policy
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
parts = [p for p in m.walk() if p.is_attachment()]
print(json.dumps([{'name': p.get_filename(), 'bytes': base64.b64encode(p.get_payload(decode=True)).decode()} for p in parts]))`,
      file,
    ],
    { encoding: 'utf8' },
  );
  return JSON.parse(answer).map(({ name, bytes }) => ({ name, bytes: Buffer.from(bytes, 'base64') }));
};

let session;
let base;
try {
  const expected = messages.map((raw) => {
    const found = oracle(raw);
    assert.equal(found.length, 1, `Python lists one attachment: ${JSON.stringify(found)}`);
    return found[0];
  });
  // The oracle reads these shapes whole: the test is of the program, not of the inputs.
  assert.deepEqual(expected.map((e) => e.name), ['every-byte.bin', 'Quarterly report.pdf', 'notes.zip', 'link.txt']);
  assert.deepEqual(expected[0].bytes, binary);
  assert.deepEqual(expected[2].bytes, zipLike);
  assert.equal(expected[3].bytes.toString('utf8'), 'Café menu: https://example.org/menu?id=5');

  const { dovecot, smtp, keyring } = startMailPeers(peers, mailPeerDir, keyringPeer);
  for (const raw of messages) await deliverMessage(Number(dovecot.LMTP_PORT), alice, raw);

  const { s, run, runAsync } = await startSession({
    program,
    environment: profileEnvironment(work, keyring, {
      QUILLPOST_AUTOMATION_MAIL_CA: dovecot.CA_PEM,
      QUILLPOST_AUTOMATION_FOLDER: saveDir,
    }),
    firstDisplay: 2520,
    screen: '1280x1024x24',
    onStart: (at, id) => {
      base = at;
      session = id;
    },
  });
  const { find, click, exists, textOf, invoke } = windowSteps({ base, s, run, runAsync });
  const { folderOf, setTheme } = folderSteps({ base, s, run, find, exists, invoke });
  await waitFor('the main window', () => exists('button.mail-import'), 60000);

  const account = await addImapAccount(invoke, { email: alice, dovecot, smtp, attemptId: `setup-${tag}` });
  const inbox = await waitFor('the Inbox in the pane', () => folderOf(account, (f) => f.role === 'inbox'), 90000);
  const rows = await waitFor('the delivered messages', async () => {
    const page = await invoke('messages.page', { query: { folder_id: inbox.id, limit: 20 }, cursor: null });
    return page.rows.length >= messages.length ? page.rows : null;
  }, 90000);
  await click(`.folder[data-folder-id="${inbox.id}"]`);

  const subjects = ['Unpadded base64', 'Encoded name', 'Uuencoded zip', 'Broken escape'];
  for (const [index, subject] of subjects.entries()) {
    const { name, bytes } = expected[index];
    const row = rows.find((r) => r.subject === subject);
    assert.ok(row, `${subject} among ${rows.map((r) => r.subject).join(', ')}`);
    await click(`.message-row[data-message-id="${row.id}"]`);
    const listed = await waitFor(`${subject}: its attachment listed`, async () =>
      (await textOf('.reader-subject')) === subject ? textOf('.attachments .attachment-name') : null, 60000);
    assert.equal(listed, name, `${subject}: the name listed`);
    if (index === 0) {
      for (const theme of ['light', 'dark']) {
        await setTheme(theme);
        console.log(`screenshot: ${await keepScreenshot(base, s, output, `attachment-saves-${theme}.png`)}`);
      }
      await setTheme('light');
    }
    await click('.attachments .attachment-save');
    const note = await waitFor(`${subject}: saved`, () => textOf('.attachments [role="status"]'), 30000);
    const path = join(saveDir, name);
    assert.ok(existsSync(path), `${subject}: "${name}" saved (${note})`);
    const saved = readFileSync(path);
    assert.equal(saved.length, bytes.length, `${subject}: ${saved.length} bytes saved of ${bytes.length}`);
    assert.deepEqual(saved, bytes, `${subject}: the bytes Python reads`);
  }
} finally {
  await endSession(base, session);
  peers.stopAll();
  rmSync(work, { recursive: true, force: true });
}
