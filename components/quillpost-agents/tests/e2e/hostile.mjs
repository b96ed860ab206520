// The official agent-protocol SDK client through the real `quillpost --agent-stdio` bridge while a local process
// holds hundreds of connections to the endpoint that prove nothing: silent, one byte, a byte every 500 ms, each
// reopened as soon as the server drops it; held without being reopened; and all of those kinds at once, more than the
// endpoint keeps open. Every call of the agent with a valid token is answered, each within a second.
// Usage: node hostile.mjs <quillpost> <agents_e2e_host> <work folder>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, rmSync, readFileSync } from 'node:fs';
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

// `count` holders of each of the kinds; resolves once all of them are connected.
async function holders(kindNames, count) {
  const state = { stopped: false, reopened: 0, sockets: new Set() };
  const open = (kind) => new Promise((resolve) => {
    const socket = connectSocket({ host: '127.0.0.1', port });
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
  for (const name of kindNames) for (let i = 0; i < count; i += 1) opened.push(open(kinds[name]));
  await Promise.all(opened);
  state.stop = () => {
    state.stopped = true;
    for (const socket of state.sockets) socket.destroy();
  };
  return state;
}

// Calls for 4.5 s, past the 2 s in which the server drops a head that is not complete, so that dropped holders are
// reopened meanwhile; every call is answered, each within a second.
async function callsAllAnswered(client, label) {
  const until = performance.now() + 4500;
  let answered = 0;
  while (performance.now() < until) {
    const started = performance.now();
    const result = await client.callTool({ name: 'mail_read', arguments: {} });
    const took = performance.now() - started;
    assert.equal(result.isError, false, `${label}: ${JSON.stringify(result)}`);
    assert.equal(result.structuredContent.tool, 'mail_read', label);
    assert.ok(took < 1000, `${label}: a call took ${Math.round(took)} ms`);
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
      assert.ok(answered >= 20, `${label}: only ${answered} calls`);
      if (kindNames.some((name) => kinds[name].reopen)) assert.ok(held.reopened > 0, `${label}: none was dropped`);
      results.push(`${label}: ${answered} calls, ${held.reopened} reopened`);
    } finally {
      held.stop();
    }
    await sleep(200);
  }
  await client.close();
  console.log(`passed: ${results.join('; ')}`);
} finally {
  host.stdin.end();
  await Promise.race([once(host, 'exit'), sleep(5000)]);
  if (host.exitCode === null) host.kill();
}
