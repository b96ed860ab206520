// The smallest useful tool server the official agent-protocol SDK makes: two reading tools of the same names and
// argument forms as the program's, over stdio, answering from memory a page of 50 rows and a short message. The
// latency bench sends both servers the same lines in interleaved rounds.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const id = z.string().regex(/^[1-9][0-9]*$/).max(19);
const rows = Array.from({ length: 50 }, (_, n) => ({
  id: String(n + 1),
  subject: `Weekly notes ${n}`,
  from: `Sender ${n} <s${n}@example.org>`,
  received_at: '2026-02-01T10:00:00Z',
  seen: false,
  flagged: false,
}));
const page = { rows, next_cursor: null };
const message = { id: '1', subject: 'Weekly notes 1', from: 'Sender 1 <s1@example.org>', text: 'Body 1\n' };
const answer = (value) => ({ content: [{ type: 'text', text: JSON.stringify(value) }], structuredContent: value });

const server = new McpServer({ name: 'minimal', version: '1.0.0' });
server.registerTool('mail_search', {
  description: 'List messages of one folder.',
  inputSchema: { account_id: id, folder_id: id.optional(), query: z.string().max(1000).optional(),
    limit: z.number().int().min(1).max(100).optional(), cursor: z.string().max(4096).optional() },
  annotations: { readOnlyHint: true },
}, async () => answer(page));
server.registerTool('mail_read', {
  description: 'Read one message.',
  inputSchema: { id },
  annotations: { readOnlyHint: true },
}, async () => answer(message));
await server.connect(new StdioServerTransport());
