import {describe, expect, it} from 'vitest';

import {Bridge} from '../src/bridge';
import {WindowOpener} from '../src/windows';

function shell(answer: (args: Record<string, unknown>) => boolean) {
    const asked: Array<Record<string, unknown>> = [];
    const bridge: Bridge = new Bridge({
        post: (message) => {
            const {id, cmd, args} = JSON.parse(message);
            expect(cmd).toBe('shell.open_window');
            asked.push(args);
            const ok = answer(args);
            setTimeout(() => bridge.answer(id, ok, ok ? null : {code: 'Protocol', message: 'no', retryable: false}), 5);
        },
    });
    return {opener: new WindowOpener(bridge), asked};
}

describe('opening windows', () => {
    it('asks the shell once for a message window already being opened', async () => {
        const {opener, asked} = shell(() => true);
        await Promise.all([
            opener.open({kind: 'message', id: '42', theme: 'dark'}),
            opener.open({kind: 'message', id: '42', theme: 'dark'}),
        ]);
        expect(asked).toEqual([{kind: 'message', id: '42', theme: 'dark'}]);
        await opener.open({kind: 'message', id: '42', theme: 'dark'});
        expect(asked).toHaveLength(2);
    });

    it("draws a message window in this window's theme unless told another", async () => {
        const {opener, asked} = shell(() => true);
        const root = document.documentElement;
        try {
            for (const theme of ['dark', 'light', undefined]) {
                if (theme === undefined) delete root.dataset.theme;
                else root.dataset.theme = theme;
                await opener.open({kind: 'message', id: '7'});
            }
            await opener.open({kind: 'message', id: '8', theme: 'light'});
        } finally {
            delete root.dataset.theme;
        }
        expect(asked.map((args) => args.theme)).toEqual(['dark', 'light', 'system', 'light']);
    });

    it('refuses a message reference that is no message id without asking', async () => {
        const {opener, asked} = shell(() => true);
        for (const id of ['0', '01', '12345678901234567890', 'x']) {
            await expect(opener.open({kind: 'message', id, theme: 'system'})).rejects.toThrow(
                'Invalid message reference.',
            );
        }
        expect(asked).toHaveLength(0);
    });

    it.each([
        [{kind: 'settings'} as const, 'Settings could not be opened. Please retry.'],
        [{kind: 'accounts', account: '3'} as const, 'Accounts could not be opened. Please retry.'],
        [{kind: 'message', id: '7', theme: 'system'} as const, 'The message window could not be opened. Try again.'],
    ])('reports a window the shell could not open: %o', async (request, text) => {
        const {opener} = shell(() => false);
        await expect(opener.open(request)).rejects.toThrow(text);
    });
});
