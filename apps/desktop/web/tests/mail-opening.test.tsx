// Opening an unread message in its own window marks it read as the preference says, also when the settings
// answer after the message (a fresh window asks for both at once), and a refused flag change is shown.
import {afterEach, describe, expect, it} from 'vitest';

import MessageWindow from '../src/mail/MessageWindow';
import {deferred, fakeBridge, messageDetail, pop3Inbox, Refusal} from './fakeBridge';
import {mount, settle, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

const detail = messageDetail('7');

function backEnd(settings: Promise<Record<string, unknown>>, setFlags: () => unknown = () => null) {
    return fakeBridge({
        'settings.get': () => settings,
        'messages.get': () => detail,
        'messages.invitation': () => null,
        'messages.set_flags': setFlags,
    });
}

const markedRead = (fake: ReturnType<typeof backEnd>) =>
    fake.calls
        .filter((call) => call.cmd === 'messages.set_flags')
        .map((call) => (call.args.patch as {seen: unknown}).seen);

describe('marking a message read as it opens in its own window', () => {
    it.each([
        // The settings as the program answers them on a fresh profile: every preference with its default.
        {settings: {'mail.mark_read_on_open': true}, marked: [true]},
        {settings: {'mail.mark_read_on_open': false}, marked: []},
        // Settings that do not name it follow the program's default.
        {settings: {}, marked: [true]},
    ])('settings $settings arriving after the message: $marked', async ({settings, marked}) => {
        const answer = deferred<Record<string, unknown>>();
        const fake = backEnd(answer.promise);
        mounted = await mount(<MessageWindow bridge={fake.bridge} id="7" />);
        expect(mounted.container.querySelector('.reader-subject')?.textContent).toBe('Subject 7');
        // Nothing decided before the preference is known.
        expect(markedRead(fake)).toEqual([]);
        answer.resolve(settings);
        await settle();
        expect(markedRead(fake)).toEqual(marked);
        // A later change of the settings decides nothing again for this opening.
        fake.bridge.emit('store:changed', {scope: 'settings', account_id: null, folder_id: null, ids: null});
        await settle();
        expect(markedRead(fake)).toEqual(marked);
    });

    it('neither asks to mark read nor offers a flag control in a folder that keeps no flags (a POP3 Inbox)', async () => {
        const fake = fakeBridge({
            'settings.get': () => ({'mail.mark_read_on_open': true}),
            'messages.get': () => detail,
            'messages.invitation': () => null,
            'messages.set_flags': () => null,
            ...pop3Inbox,
        });
        mounted = await mount(<MessageWindow bridge={fake.bridge} id="7" />);
        await settle();
        expect(mounted.container.querySelector('.reader-subject')?.textContent).toBe('Subject 7');
        expect(markedRead(fake)).toEqual([]);
        expect(mounted.container.querySelector('.reader [role="alert"]')).toBeNull();
        expect(mounted.container.querySelector('.reader-toggle-read, .reader-toggle-flag')).toBeNull();
    });

    it('shows the refusal of an account that keeps no flags', async () => {
        const fake = backEnd(Promise.resolve({'mail.mark_read_on_open': true}), () => {
            throw new Refusal('Protocol', 'Flag changes are not supported for this provider yet');
        });
        mounted = await mount(<MessageWindow bridge={fake.bridge} id="7" />);
        expect(mounted.container.querySelector('.reader [role="alert"]')?.textContent).toBe(
            'Flag changes are not supported for this provider yet',
        );
    });
});
