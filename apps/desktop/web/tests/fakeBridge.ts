// A bridge whose native side is a table of handlers in the test: each call is answered on a later turn, a thrown
// error record becomes a refusal, and every call is recorded in order.
import {Bridge} from '../src/bridge';

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export class Refusal {
    constructor(
        readonly code: string,
        readonly message: string,
        readonly retryable = false,
        // The id of the back end's text and its values, as the back end sends them.
        readonly text?: string,
        readonly args?: unknown[],
    ) {}
}

export function fakeBridge(handlers: Record<string, Handler>) {
    const calls: Array<{cmd: string; args: Record<string, unknown>}> = [];
    const bridge: Bridge = new Bridge({
        post: (message) => {
            const {id, cmd, args} = JSON.parse(message) as {
                id: number;
                cmd: string;
                args: Record<string, unknown>;
            };
            if (cmd === 'commands.served' && handlers[cmd] === undefined) {
                // The program answers from its registry: here, the commands with a handler.
                void Promise.resolve().then(() => bridge.answer(id, true, [...Object.keys(handlers), cmd].sort()));
                return;
            }
            calls.push({cmd, args});
            const handler = handlers[cmd];
            void (async () => {
                await Promise.resolve();
                if (handler === undefined) {
                    bridge.answer(id, false, `Command ${cmd} not found`);
                    return;
                }
                try {
                    bridge.answer(id, true, await handler(args));
                } catch (error) {
                    if (error instanceof Refusal) {
                        bridge.answer(id, false, {
                            code: error.code,
                            message: error.message,
                            retryable: error.retryable,
                            ...(error.text === undefined ? {} : {text: error.text, args: error.args ?? []}),
                        });
                    } else {
                        bridge.answer(id, false, String(error));
                    }
                }
            })();
        },
    });
    return {bridge, calls, names: () => calls.map((call) => call.cmd)};
}

// A promise with its resolver, to hold an answer back until the test lets it go.
export function deferred<T>() {
    let resolve!: (value: T) => void;
    const promise = new Promise<T>((done) => {
        resolve = done;
    });
    return {promise, resolve};
}

// The detail of the message `row(id)` as the reader receives it: a short HTML body, no attachments, no images.
export function messageDetail(id: string) {
    return {
        headers: {...row(id), bcc: [], reply_to: [], attachments: []},
        body_html_sanitised: '<p>Hello</p>',
        body_text: 'Hello',
        attachments: [],
        remote_content_blocked: false,
        image_summary: {total: 0, cached: 0},
        inline_parts_shown: [],
    };
}

export function row(id: string, overrides: Record<string, unknown> = {}) {
    return {
        id,
        account_id: '1',
        folder_id: '10',
        remote: {account_id: '1', remote_id: id, remote_rev: null},
        message_id: `<${id}@example.org>`,
        thread_id: id,
        size: 1200,
        received_at: '2026-03-01T09:30:00Z',
        sent_at: '2026-03-01T09:29:00Z',
        from: [{name: `Sender ${id}`, email: `sender${id}@example.org`}],
        to: [{name: null, email: 'me@example.org'}],
        cc: [],
        subject: `Subject ${id}`,
        snippet: `Snippet ${id}`,
        flags: {
            seen: false,
            flagged: false,
            answered: false,
            forwarded: false,
            draft: false,
            deleted: false,
            junk: false,
        },
        keywords: [],
        importance: 'Normal',
        has_attachments: false,
        body_cached: true,
        ...overrides,
    };
}

// The folders of a POP3 account as the back end lists them: its one Inbox (folder 10 of account 1, where `row` and
// `messageDetail` put their messages), in which no flag may change.
export const pop3Inbox = {
    'accounts.list': () => [{id: '1', display_name: 'Mail', email: 'pop@example.test', kind: 'Pop3'}],
    'folders.tree': () => [
        {
            folder: {
                id: '10',
                account_id: '1',
                parent_id: null,
                name: 'Inbox',
                role: 'inbox',
                can_mark_seen: false,
                can_mark_keywords: false,
            },
            children: [],
        },
    ],
};
