// The official agent-protocol SDK client through the real `quillpost --agent-stdio` bridge while a local process
// holds hundreds of connections to the endpoint that prove nothing: silent, one byte, a byte every 500 ms, each
// reopened as soon as the server drops it; held without being reopened; and all of those kinds at once, more than the
// endpoint keeps open. Then requests that announce a body of 8 MiB and drip it, with no token, a wrong one or on the
// identity request: the endpoint's memory and descriptors stay within what its cap on such connections allows.
// Every call of the agent with a valid token is answered, each within a few seconds however busy the machine.
// Usage: node hostile.mjs <quillpost> <agents_e2e_host> <work folder>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readdirSync, rmSync, readFileSync } from 'node:fs';
import { connect as connectSocket } from 'node:net';
import { join } from 'node:path';
import { once } from 'node:events';
import { setTimeout as sleep } from 'node:timers/promises';
import { connect } from './core_client.mjs';

const [quillpost, hostProgram, work] = process.argv.slice(2);
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const agentDir = join(work, 'agent-access');
const discovery = join(agentDir, 'bridge.json');
const token = randomBytes(32).toString('hex');

const host = spawn(hostProgram, [agentDir], {
  env: { ...process.env, QUILLPOST_E2E_TOKEN: token, QUILLPOST_E2E_REVOKED_TOKEN: randomBytes(32).toString('hex') },
  stdio: ['pipe', 'pipe', 'inherit'],
});
let hostOutput = '';
await new Promise((resolve, reject) => {
  host.stdout.on('data', (chunk) => {
    hostOutput += chunk;
    if (hostOutput.includes('ready')) resolve();
  });
  host.on('exit', (code) => reject(new Error(`the host ended with ${code}`)));
});
const { port } = JSON.parse(readFileSync(discovery, 'utf8'));

// What each kind of holder does once connected; `reopen` opens it again as soon as the server drops it.
const kinds = {
  silent: { reopen: true, start() {} },
  'one byte': { reopen: true, start(socket) { socket.write('G'); } },
  drip: {
    reopen: true,
    start(socket) {
      const timer = setInterval(() => socket.write('G'), 500);
      socket.once('close', () => clearInterval(timer));
    },
  },
  'held, not reopened': { reopen: false, start(socket) { socket.write('G'); } },
};

// Requests that announce the largest body the endpoint takes and send it 8 KiB every 100 ms, still after the server's
// answer, until the server closes the connection: after the server's proof, without a token or with a wrong one; and
// on the identity request itself.
const announced = 8 * 1024 * 1024;
const piece = Buffer.alloc(8192, 0x20);
const identityRequest = (extra = '') =>
  `GET /identity/${'a'.repeat(64)} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: keep-alive\r\n${extra}\r\n`;
const postHead = (authorization) =>
  `POST /request HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${authorization}Content-Type: application/json\r\n` +
  `Content-Length: ${announced}\r\nConnection: close\r\n\r\n`;
function dripBody(socket, head) {
  socket.write(head);
  const timer = setInterval(() => socket.write(piece), 100);
  socket.once('close', () => clearInterval(timer));
}
const afterProof = (authorization) => (socket) => {
  socket.write(identityRequest());
  socket.once('data', () => dripBody(socket, postHead(authorization)));
};
const bodyKinds = {
  'no token, 8 MiB dripped': { reopen: true, halfOpen: true, start: afterProof('') },
  'wrong token, 8 MiB dripped': {
    reopen: true,
    halfOpen: true,
    start: afterProof(`Authorization: Bearer ${randomBytes(32).toString('hex')}\r\n`),
  },
  'identity, 8 MiB dripped': {
    reopen: true,
    halfOpen: true,
    start(socket) { dripBody(socket, identityRequest(`Content-Length: ${announced}\r\n`)); },
  },
};

// The host's resident memory in KiB, its open descriptors, and its cap on connections that have proven nothing: a
// quarter of its limit on open files, between 64 and 1,024.
const residentKiB = () => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${host.pid}/status`, 'utf8'))[1]);
const openDescriptors = () => readdirSync(`/proc/${host.pid}/fd`).length;
const openFileLimit = Number(/Max open files\s+(\d+)/.exec(readFileSync(`/proc/${host.pid}/limits`, 'utf8'))[1]);
const unprovenCap = Math.min(1024, Math.max(64, Math.floor(openFileLimit / 4)));

// `count` holders of each of the kinds; resolves once all of them are connected.
async function holders(kindNames, count) {
  const state = { stopped: false, reopened: 0, sockets: new Set() };
  const open = (kind) => new Promise((resolve) => {
    const socket = connectSocket({ host: '127.0.0.1', port, allowHalfOpen: kind.halfOpen === true });
    state.sockets.add(socket);
    socket.on('error', () => {});
    socket.on('data', () => {});
    socket.once('connect', () => { kind.start(socket); resolve(); });
    socket.once('close', () => {
      state.sockets.delete(socket);
      resolve();
      if (!state.stopped && kind.reopen) {
        state.reopened += 1;
        void open(kind);
      }
    });
  });
  const opened = [];
  for (const name of kindNames) for (let i = 0; i < count; i += 1) opened.push(open(kinds[name] ?? bodyKinds[name]));
  await Promise.all(opened);
  state.stop = () => {
    state.stopped = true;
    for (const socket of state.sockets) socket.destroy();
  };
  return state;
}

// Calls for 4.5 s, past the 2 s in which the server drops a head that is not complete, so that dropped holders are
// reopened meanwhile, and at least 20 times however slow a busy machine makes them; every call is answered, each
// within what an agent's user would call hung (a starved endpoint answers none, or only once the holders go).
const kCallBound = 5000;
const kLeastCalls = 20;
async function callsAllAnswered(client, label) {
  const until = performance.now() + 4500;
  let answered = 0;
  while (performance.now() < until || answered < kLeastCalls) {
    const started = performance.now();
    const result = await client.callTool({ name: 'mail_read', arguments: {} });
    const took = performance.now() - started;
    assert.equal(result.isError, false, `${label}: ${JSON.stringify(result)}`);
    assert.equal(result.structuredContent.tool, 'mail_read', label);
    assert.ok(took < kCallBound, `${label}: a call took ${Math.round(took)} ms`);
    answered += 1;
    await sleep(50);
  }
  return answered;
}

const results = [];
try {
  const client = await connect(quillpost, discovery, token);
  const cases = [
    ...Object.keys(kinds).map((name) => [name, [name]]),
    ['every kind at once', Object.keys(kinds)],
  ];
  for (const [label, kindNames] of cases) {
    const held = await holders(kindNames, 512);
    try {
      const answered = await callsAllAnswered(client, label);
      if (kindNames.some((name) => kinds[name].reopen)) assert.ok(held.reopened > 0, `${label}: none was dropped`);
      results.push(`${label}: ${answered} calls, ${held.reopened} reopened`);
    } finally {
      held.stop();
    }
    await sleep(200);
  }

  // None of these bodies is read: each request is answered on its head and dropped, so the host holds no more than
  // its cap of such connections, each with its buffers of a few KiB, however much they announce and send.
  {
    const label = 'bodies announced without a grant';
    const before = { resident: residentKiB(), descriptors: openDescriptors() };
    const most = { ...before };
    const sampler = setInterval(() => {
      most.resident = Math.max(most.resident, residentKiB());
      most.descriptors = Math.max(most.descriptors, openDescriptors());
    }, 100);
    // Fewer than the cap, so that none is ended to make room: each lives as long as the endpoint keeps it.
    const held = await holders(Object.keys(bodyKinds), Math.floor((unprovenCap * 0.9) / 3));
    try {
      const answered = await callsAllAnswered(client, label);
      const grown = Math.round((most.resident - before.resident) / 1024);
      assert.ok(grown < 64, `${label}: the host's memory grew by ${grown} MiB`);
      const descriptors = most.descriptors - before.descriptors;
      assert.ok(descriptors <= unprovenCap + 64, `${label}: ${descriptors} descriptors more, over ${unprovenCap}`);
      assert.ok(held.reopened > 0, `${label}: none was dropped`);
      results.push(`${label}: ${answered} calls, ${held.reopened} reopened, ${grown} MiB, ${descriptors} descriptors`);
    } finally {
      clearInterval(sampler);
      held.stop();
    }
  }
  await client.close();
  console.log(`passed: ${results.join('; ')}`);
} finally {
  host.stdin.end();
  await Promise.race([once(host, 'exit'), sleep(5000)]);
  if (host.exitCode === null) host.kill();
}
