// The smallest useful tool server the official agent-protocol SDK makes: two reading tools of the same names and
// argument forms as the program's, over stdio, answering from memory a page of 50 rows and one message. The latency
// bench sends both servers the same lines in interleaved rounds.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';
import { readFileSync } from 'node:fs';

const id = z.string().regex(/^[1-9][0-9]*$/).max(19);
// The values the program answered for the same calls, which the bench hands over as JSON files, so that both
// servers carry the same content.
const page = JSON.parse(readFileSync(process.env.QUILLPOST_SDK_PAGE, 'utf8'));
const message = JSON.parse(readFileSync(process.env.QUILLPOST_SDK_MESSAGE, 'utf8'));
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
