// A bridge whose commands are answered by test handlers: a handler's value resolves the call, a thrown record
// rejects it as an error record, and a command without a handler is refused by name as the program refuses it.
import {Bridge} from '../src/bridge';

// Commands that take no argument; every other one refuses a call without arguments, as the dispatcher does.
const kWithoutArguments = new Set([
    'calendars.list',
    'calendars.palette',
    'addressbooks.list',
    'tasklists.list',
    'events.reminders_due',
    'tasks.reminders_due',
    'reminder_fallback_enabled',
    'settings.get',
    'compose.accounts',
    'ai.status',
    'ai.download_pause',
    'ai.download_resume',
    'ai.download_cancel',
    'ai.reminder_claim',
    'agents_status',
    'ai.assistant_rules',
    'accounts.list',
    'sync.status',
    'profiles.get',
]);

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
    cmd: string;
    args: Record<string, unknown>;
}

export function commandBridge(handlers: Record<string, Handler>): {bridge: Bridge; calls: Call[]} {
    const calls: Call[] = [];
    const bridge: Bridge = new Bridge({
        post(message) {
            const {id, cmd, args} = JSON.parse(message) as {
                id: number;
                cmd: string;
                args: Record<string, unknown>;
            };
            if (cmd === 'commands.served' && handlers[cmd] === undefined) {
                // The program answers from its registry: here, the commands with a handler.
                queueMicrotask(() => bridge.answer(id, true, [...Object.keys(handlers), cmd].sort()));
                return;
            }
            const handler = handlers[cmd];
            const probe = handler !== undefined && Object.keys(args).length === 0 && !kWithoutArguments.has(cmd);
            if (handler !== undefined && !probe) calls.push({cmd, args});
            queueMicrotask(() => {
                if (handler === undefined) {
                    bridge.answer(id, false, `Command ${cmd} not found`);
                    return;
                }
                if (probe) {
                    bridge.answer(id, false, `invalid args for command ${cmd}: missing field`);
                    return;
                }
                try {
                    bridge.answer(id, true, JSON.parse(JSON.stringify(handler(args) ?? null)));
                } catch (error) {
                    bridge.answer(id, false, error);
                }
            });
        },
    });
    return {bridge, calls};
}

export function coreError(code: string, message: string): {code: string; message: string; retryable: boolean} {
    return {code, message, retryable: false};
}
