// An account's sync warnings where the user looks for its state: under its row in the accounts window and on its
// heading in the folder pane, each in the interface language by the ids of the texts it was made from.
import {act} from 'react';
import {afterEach, describe, expect, it} from 'vitest';

import {AccountsWindow} from '../src/accounts/AccountsWindow';
import type {AccountRecord} from '../src/accounts/api';
import {FolderPane} from '../src/App';
import {chooseLanguage} from '../src/i18n';
import {commandBridge} from './commandFake';
import {mount, settle, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(async () => {
    mounted?.unmount();
    mounted = null;
    await act(async () => chooseLanguage('en'));
});

const kWork: AccountRecord = {
    id: '7',
    kind: 'CalDav',
    display_name: 'Work',
    email: 'ann@example.test',
    colour: '#0078d4',
    order: 0,
    sync_window: 'All',
    identities: [],
};

// As the sync engine writes them: the English of each warning, and the text it was made from ("{0}: {1}" with the
// part's name and the reason, each a text of its own); a server's own words carry no id.
const kCalendarWarning = {
    text: 'sync.LabeledTemplate',
    args: [
        {text: 'sync.LabelCalendar', args: []},
        {text: 'sync.DetachedCalendarResource', args: []},
    ],
};
const kWarned = {
    account_id: '7',
    state: 'idle',
    detail: null,
    progress: null,
    warnings: ['Calendar: Detached calendar resources without a master', 'Tasks: 507 Insufficient Storage'],
    warning_texts: [kCalendarWarning, 'Tasks: 507 Insufficient Storage'],
};

const kGerman = ['Kalender: Abgelöste Kalenderressourcen ohne Haupttermin', 'Tasks: 507 Insufficient Storage'];

// The "sync:status" event as the program sends it: the state and detail, never the warnings.
const event = (state: string) => ({account_id: '7', state, detail: null, progress: null});

describe("an account's sync warnings", () => {
    it('are listed under its row in the accounts window, read again once a round has settled', async () => {
        await act(async () => chooseLanguage('de'));
        let answer: unknown[] = [kWarned];
        const {bridge} = commandBridge({'accounts.list': () => [kWork], 'sync.status': () => answer});
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        const row = () => mounted!.container.querySelector('[data-account-id="7"]')!;
        const warnings = () => [...row().querySelectorAll('.account-warnings li')].map((item) => item.textContent);
        expect(row().querySelector('.account-status')?.textContent).toBe('Aktuell');
        expect(warnings()).toEqual(kGerman);

        // A round under way keeps the last ones; the round that ends without them takes them away.
        answer = [event('idle')];
        await act(async () => bridge.emit('sync:status', event('syncing')));
        await settle();
        expect(warnings()).toEqual(kGerman);
        await act(async () => bridge.emit('sync:status', event('idle')));
        await settle();
        expect(row().querySelector('.account-warnings')).toBeNull();
        // A round that ends with warnings is in error with the first as its detail, which is not said twice.
        const failed = {
            ...event('error'),
            detail: kWarned.warnings[0],
            detail_text: kCalendarWarning.text,
            detail_args: kCalendarWarning.args,
        };
        answer = [{...kWarned, ...failed}];
        await act(async () => bridge.emit('sync:status', failed));
        await settle();
        expect(row().querySelector('.account-status')?.textContent).toBe(
            `Synchronisierung fehlgeschlagen — ${kGerman[0]}`,
        );
        expect(warnings()).toEqual([kGerman[1]]);
    });

    it("are the tooltip of the account's heading in the folder pane, beside its state", async () => {
        await act(async () => chooseLanguage('de'));
        let answer: unknown[] = [kWarned];
        const {bridge} = commandBridge({
            'accounts.list': () => [kWork],
            'folders.tree': () => [],
            'sync.status': () => answer,
        });
        mounted = await mount(<FolderPane bridge={bridge} />);
        const mark = () => mounted!.container.querySelector('[data-account-id="7"] h2 .account-sync');
        // Up to date but for the warnings: a warning icon named by them.
        expect(mark()?.getAttribute('title')).toBe(kGerman.join('\n'));
        expect(mark()?.querySelector('[role="img"]')?.getAttribute('aria-label')).toBe(kGerman.join('\n'));

        await act(async () => bridge.emit('sync:status', event('backoff')));
        await settle();
        expect(mark()?.getAttribute('title')).toBe(['Warten auf erneuten Versuch', ...kGerman].join('\n'));

        // A round that failed says why, in the server's own words where it gave some.
        const words = 'The server refused the folder action. The server said: The folder is kept by a policy.';
        await act(async () => bridge.emit('sync:status', {...event('error'), detail: words}));
        await settle();
        expect(mark()?.getAttribute('title')).toBe(['Synchronisierung fehlgeschlagen', words, ...kGerman].join('\n'));

        answer = [event('idle')];
        await act(async () => bridge.emit('sync:status', event('idle')));
        await settle();
        expect(mark()).toBeNull();
    });
});
