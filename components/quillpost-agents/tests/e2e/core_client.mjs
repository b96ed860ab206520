// What the end-to-end scripts over a real Core share: the host started with a fresh token, its ready line read, and
// SDK clients started on the real program's stdio bridge with a grant's token.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

// The host's data folder is memory-backed where the system has such a folder: a large calendar is thousands of
// files, and removing them from a busy disk takes minutes.
export async function startHost(hostProgram, work) {
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  const agentDir = join(work, 'agent-access');
  const data = existsSync('/dev/shm') ? mkdtempSync('/dev/shm/quillpost-e2e-') : join(work, 'data');
  const token = randomBytes(32).toString('hex');
  const host = spawn(hostProgram, [agentDir, data], {
    env: { ...process.env, QUILLPOST_E2E_TOKEN: token },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let output = '';
  const ready = await new Promise((resolve, reject) => {
    host.stdout.on('data', (chunk) => {
      output += chunk;
      const at = output.indexOf('ready ');
      const end = output.indexOf('\n', at);
      if (at >= 0 && end > at) resolve(JSON.parse(output.slice(at + 6, end)));
    });
    host.on('exit', (code) => reject(new Error(`the host ended with ${code}`)));
  });
  return {
    ready,
    discovery: join(agentDir, 'bridge.json'),
    // The token of the host's grant with this label.
    token: (label) => createHash('sha256').update(`${token}:${label}`).digest('hex'),
    // Stops the host and removes what it stored.
    async stop() {
      let code = host.exitCode;
      if (code === null) {
        host.stdin.end();
        [code] = await once(host, 'exit');
      }
      rmSync(data, { recursive: true, force: true });
      rmSync(work, { recursive: true, force: true });
      return code;
    },
  };
}

export async function connect(program, discovery, token) {
  const transport = new StdioClientTransport({
    command: program,
    args: ['--agent-stdio', '--discovery', discovery],
    env: { QUILLPOST_AGENT_TOKEN: token },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'quillpost-e2e', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// The tool's structured answer, which must not be an error.
export async function answer(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name} ${JSON.stringify(args)}: ${JSON.stringify(result.structuredContent)}`);
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}

// The tool's error, which it must answer.
export async function refusal(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true, `${name} ${JSON.stringify(args)}: ${JSON.stringify(result.structuredContent)}`);
  return result.structuredContent;
}

export const forbidden = {
  code: 'Forbidden',
  message: 'This agent is not authorized for this operation or item.',
  retryable: false,
};
