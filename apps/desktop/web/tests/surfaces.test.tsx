import {afterEach, describe, expect, it, vi} from 'vitest';

import {MainWindow} from '../src/surfaces';
import {commandBridge} from './commandFake';
import {click, mount, settle, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

describe('the main window', () => {
    it('keeps the tabs and the other views working when one view fails on what it was given', async () => {
        const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
        try {
            const {bridge} = commandBridge({
                // A contact without its e-mail list.
                'contacts.list': () => [{id: '1', display_name: 'Ann', emails: null}],
                'tasks.list': () => [],
                'tasklists.list': () => [],
            });
            mounted = await mount(<MainWindow initial="mail" bridge={bridge} mail={<p className="mail-stub" />} />);
            expect(mounted.container.querySelector('.mail-stub')).not.toBeNull();
            // The people and tasks views load their code when first shown: wait for it, on the clock.
            const shown = async (selector: string): Promise<Element | null> => {
                const end = Date.now() + 5000;
                while (mounted!.container.querySelector(selector) === null && Date.now() < end) await settle(1);
                return mounted!.container.querySelector(selector);
            };
            await click(mounted.container.querySelector('.surface-people'));
            expect(await shown('.view-failure')).not.toBeNull();
            await click(mounted.container.querySelector('.surface-tasks'));
            expect(await shown('.tasks-surface')).not.toBeNull();
            expect(mounted.container.querySelector('.view-failure')).toBeNull();
            await click(mounted.container.querySelector('.surface-mail'));
            expect(mounted.container.querySelector('.mail-stub')).not.toBeNull();
        } finally {
            quiet.mockRestore();
        }
    });

    it('lists due reminders in the window only where the desktop cannot show them with buttons', async () => {
        for (const fallback of [true, false]) {
            const {bridge, calls} = commandBridge({
                reminder_fallback_enabled: () => fallback,
                'events.reminders_due': () => [
                    {key: 'r1', event_id: '4', title: 'Dentist', start: '2026-03-02T09:00:00Z', location: null},
                ],
                'events.reminder_snooze': () => null,
                'events.reminder_dismiss': () => null,
            });
            mounted = await mount(<MainWindow initial="mail" bridge={bridge} mail={<p className="mail-stub" />} />);
            await settle();
            const title = mounted.container.querySelector('.reminders .reminder-title');
            expect(title?.textContent ?? null).toBe(fallback ? 'Dentist' : null);
            if (fallback) {
                await click(mounted.container.querySelector('.reminders .dismiss'));
                expect(calls.some((call) => call.cmd === 'events.reminder_dismiss')).toBe(true);
            }
            mounted.unmount();
            mounted = null;
        }
    });

    it('opens the accounts window on its form for a new account from the first-run invitation', async () => {
        const {bridge, calls} = commandBridge({
            'accounts.list': () => [{id: '1', kind: 'Local', display_name: 'Local Folders', email: ''}],
            'shell.open_window': () => null,
        });
        mounted = await mount(<MainWindow initial="mail" bridge={bridge} mail={<p className="mail-stub" />} />);
        await click(mounted.container.querySelector('button.add-first-account'));
        expect(calls.filter((c) => c.cmd === 'shell.open_window').map((c) => c.args)).toEqual([
            {kind: 'accounts', add: true},
        ]);
    });
});
