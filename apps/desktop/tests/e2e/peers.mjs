// What the end-to-end scripts share of the servers they start beside the program: a peer script's state file, the
// peer scripts started and stopped on state files in the work folder, the mail peers of an IMAP account, a plain
// message, a message delivered over LMTP as a mail server receives it from outside, messages written straight into a
// Dovecot peer's Maildir, and the subjects it holds; a server's processes, to hold its answers with SIGSTOP.
import { execFileSync } from 'node:child_process';
import { chownSync, mkdirSync, readFileSync, readdirSync, renameSync, statSync, writeFileSync } from 'node:fs';
import assert from 'node:assert/strict';
import { createConnection } from 'node:net';
import { join } from 'node:path';

// The CTest run's own file for the state file `path`, named as the peer scripts name it (scripts/peers/run-state.sh):
// the run's name (QUILLPOST_TEST_RUN) before the extension, "dovecot-peer.env" becoming "dovecot-peer.<run>.env";
// `path` itself outside CTest and when it carries the name already. A state file that a CTest fixture made is read
// under this name, and a peer script given such a name keeps it.
export function runState(path, run = process.env.QUILLPOST_TEST_RUN) {
  if (!run) return path;
  const slash = path.lastIndexOf('/');
  const nameStart = slash + 1;
  let dot = path.lastIndexOf('.');
  // A name that starts with its only dot (".hidden") has no extension.
  if (dot <= nameStart) dot = path.length;
  const stem = path.slice(0, dot);
  if (stem.length - nameStart >= run.length + 1 && stem.endsWith(`.${run}`)) return path;
  return `${stem}.${run}${path.slice(dot)}`;
}

// A peer script's state file: KEY=VALUE lines.
export const readState = (path) =>
  Object.fromEntries(
    readFileSync(path, 'utf8')
      .split('\n')
      .filter((line) => line.includes('='))
      .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
  );

// Peer scripts run as `script start STATE ARGS...` and `script stop STATE`, each STATE the run's own name in the work
// folder. A peer takes ports that were free when it looked; on a busy machine another process may take one before
// the server binds it, so a start that fails is made again, with new ports. Every started peer is stopped by
// `stopAll`, in reverse order; `stop` ends one before that (a server that goes away while the program runs).
export function peerScripts(work, environment = {}) {
  const started = [];
  const run = (script, args) =>
    execFileSync('bash', [script, ...args], { stdio: 'ignore', env: { ...process.env, ...environment } });
  const state = (name) => runState(join(work, `${name}.state`));
  return {
    state,
    start(name, script, ...args) {
      const file = state(name);
      for (let attempt = 1; ; attempt++) {
        try {
          run(script, ['start', file, ...args]);
          started.push([script, file]);
          return readState(file);
        } catch (failure) {
          if (attempt === 3) throw failure;
          console.log(`${name} did not start (${failure.message.split('\n')[0]}): started again`);
        }
      }
    },
    stop(name) {
      const file = state(name);
      const at = started.findIndex(([, each]) => each === file);
      assert.ok(at >= 0, `${name} was not started`);
      const [[script]] = started.splice(at, 1);
      run(script, ['stop', file]);
    },
    stopAll() {
      for (const [script, state] of started.reverse()) {
        try {
          run(script, ['stop', state]);
        } catch {}
      }
    },
  };
}

// The IMAP component's Dovecot, its submission relay in front of it and gnome-keyring on a private bus, each with
// its state file in the work folder of `peers`: what a script driving an IMAP account starts.
export function startMailPeers(peers, mailPeerDir, keyringPeer) {
  const dovecot = peers.start('dovecot', join(mailPeerDir, 'dovecot-peer.sh'));
  const smtp = peers.start('smtp', join(mailPeerDir, 'smtp-peer.sh'), peers.state('dovecot'));
  const keyring = peers.start('keyring', keyringPeer);
  return { dovecot, smtp, keyring };
}

// A plain-text message from Anna as another mail program sends it, its lines ending in CRLF.
export const textMessage = ({ to, subject, messageId, body = `The text of ${subject}.` }) =>
  [
    'From: Anna <anna@example.org>',
    `To: ${to}`,
    `Subject: ${subject}`,
    'Date: Mon, 02 Mar 2026 09:30:00 +0000',
    `Message-ID: <${messageId}>`,
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8',
    '',
    body,
  ].join('\r\n');

// One message (its header and body, lines ending in CRLF) delivered over LMTP from `sender`; every reply of the
// server ends with a line whose fourth character is a space.
// Another mail client of a test server over IMAP (plain, on loopback), signed in as `who` with the peers' password:
// runs `script` (Python, with the connection as `m`) and answers what it printed. `values` are sys.argv[3…].
export function imapClient(port, who, script, ...values) {
  return execFileSync(
    'python3',
    [
      '-c',
      `import imaplib, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]))
m.login(sys.argv[2], 'secret')
${script}
m.logout()`,
      String(port),
      who,
      ...values,
    ],
    { encoding: 'utf8' },
  );
}

// The Message-IDs of a mailbox's messages on a test server (without angle brackets, one for each message, repeats
// kept, '' for a message without one), read by another client over IMAP as `who`.
export function mailboxMessageIds(port, who, box) {
  return imapClient(
    port,
    who,
    `import sys, re
assert m.select('"' + sys.argv[3] + '"', readonly=True)[0] == 'OK'
typ, data = m.uid('FETCH', '1:*', '(BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])')
assert typ == 'OK'
for part in data:
    if isinstance(part, tuple):
        found = re.search(rb'<([^>]*)>', part[1])
        print(found.group(1).decode() if found else '')`,
    box,
  )
    .split('\n')
    .filter(Boolean);
}

// How many of a mailbox's messages on a test server match an IMAP search (`criteria`, "UNSEEN" say), as another
// client signed in as `who` finds them.
export function mailboxSearchCount(port, who, box, criteria = 'ALL') {
  return Number(
    imapClient(
      port,
      who,
      `import sys
assert m.select('"' + sys.argv[3] + '"', readonly=True)[0] == 'OK'
typ, data = m.search(None, sys.argv[4])
assert typ == 'OK'
print(len(data[0].split()))`,
      box,
      criteria,
    ).trim(),
  );
}

// How many messages a mailbox holds on a test server, as its STATUS tells another client signed in as `who`.
export function mailboxCount(port, who, box) {
  return Number(
    imapClient(
      port,
      who,
      `import sys
typ, data = m.status('"' + sys.argv[3] + '"', '(MESSAGES)')
assert typ == 'OK'
print(data[0].decode().split('MESSAGES ')[1].rstrip(')'))`,
      box,
    ).trim(),
  );
}

// Cyrus starts its HTTP service at the first request, which on a loaded machine can outlast a discovery's or a
// sign-in's limit: one anonymous request first, as a server that has been running would have had.
export function wakeCyrusHttp(cyrus) {
  execFileSync('curl', ['-s', '-o', '/dev/null', '--max-time', '30', '--cacert', cyrus.CA_PEM,
    `https://localhost:${cyrus.HTTPS_PORT}/.well-known/jmap`]);
}

export function deliverMessage(port, recipient, message, sender = 'anna@example.org') {
  return new Promise((resolve, reject) => {
    const socket = createConnection({ host: '127.0.0.1', port });
    const lines = ['LHLO e2e.test', `MAIL FROM:<${sender}>`, `RCPT TO:<${recipient}>`, 'DATA', `${message}\r\n.`, 'QUIT'];
    let buffer = '';
    socket.on('data', (chunk) => {
      buffer += chunk.toString();
      let match;
      while ((match = buffer.match(/^(\d{3}) .*\r\n/m))) {
        buffer = buffer.slice(buffer.indexOf(match[0]) + match[0].length);
        if (Number(match[1]) >= 400) return reject(new Error(`LMTP answered ${match[0].trim()}`));
        const next = lines.shift();
        if (next === undefined) return socket.end(), resolve();
        socket.write(`${next}\r\n`);
      }
    });
    socket.on('error', reject);
  });
}

// Messages written straight into a folder of a user's Maildir on the Dovecot peer ("" for the Inbox), as another
// program of the server leaves them: `count` files in its new/, `message(i)` the text of each, owned as the Maildir
// is. Dovecot takes them in at its next look at the folder, far faster than as many deliveries or appends.
export function fillMaildir(dovecotDir, user, folder, count, message) {
  const maildir = join(dovecotDir, 'mail', user, 'Maildir');
  const target = folder ? join(maildir, `.${folder}`) : maildir;
  const { uid, gid } = statSync(maildir);
  for (const sub of ['new', 'cur', 'tmp']) {
    mkdirSync(join(target, sub), { recursive: true });
    chownSync(join(target, sub), uid, gid);
  }
  const stamp = Math.floor(Date.now() / 1000);
  // Each file is written and owned in tmp/, then renamed into new/, as a delivery does: Dovecot may take a file of
  // new/ into cur/ as soon as it is there, before it could be given its owner.
  for (let i = 0; i < count; i++) {
    const name = `${stamp}.M${i}P${process.pid}.e2e`;
    const file = join(target, 'tmp', name);
    writeFileSync(file, message(i));
    chownSync(file, uid, gid);
    renameSync(file, join(target, 'new', name));
  }
}

// The subjects of the messages in a user's Maildir on the Dovecot peer.
export function maildirSubjects(dovecotDir, user) {
  const subjects = [];
  for (const sub of ['new', 'cur']) {
    let files = [];
    try {
      files = readdirSync(join(dovecotDir, 'mail', user, 'Maildir', sub));
    } catch {
      continue;
    }
    for (const file of files) {
      const text = readFileSync(join(dovecotDir, 'mail', user, 'Maildir', sub, file), 'latin1');
      const match = text.match(/^Subject: (.*)$/im);
      if (match) subjects.push(match[1].trim());
    }
  }
  return subjects;
}

// A process and every process below it, as /proc has them now.
export function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {}
  }
  const tree = [root];
  for (let at = 0; at < tree.length; at++) tree.push(...(children.get(tree[at]) ?? []));
  return tree;
}

// The number in a pid file.
export const pidIn = (file) => Number(readFileSync(file, 'utf8').trim());

// A Dovecot peer's master process and every process below it: stopped with SIGSTOP, a server that holds its answers.
export const dovecotProcesses = (dir) => processTree(pidIn(join(dir, 'run', 'master.pid')));

// `name` sent to each of `pids`, those that have ended passed over.
export function signal(pids, name) {
  for (const pid of pids) {
    try {
      process.kill(pid, name);
    } catch {}
  }
}
