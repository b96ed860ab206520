import {afterEach, describe, expect, it} from 'vitest';

import Composer, {kAutosaveDelayMs} from '../src/composer/Composer';
import type {Draft} from '../src/draft';
import {historyEntries, loadThreadHistory} from '../src/composer/history';
import {commandBridge, coreError} from './commandFake';
import {row} from './fakeBridge';
import {click, enter, mount, settle, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

// What the back end gives when only Local Folders exists: its account and no sender.
function localDraft(overrides: Partial<Draft> = {}): Draft {
    return {
        id: null,
        revision: null,
        account_id: '3',
        identity_email: '',
        to: [],
        cc: [],
        bcc: [],
        subject: '',
        text: '',
        html: '<p></p>',
        in_reply_to: null,
        references: [],
        attachments: [],
        ...overrides,
    };
}

const draftFlags = {
    seen: true,
    flagged: false,
    answered: false,
    forwarded: false,
    draft: true,
    deleted: false,
    junk: false,
};

describe('thread history', () => {
    it('lists the conversation without drafts, marks the answered message and names each sender', () => {
        const rows = [
            row('5', {
                from: [{name: '  ', email: 'ann@example.org'}],
                sent_at: null,
                received_at: '2026-03-01T08:00:00Z',
            }),
            row('7', {from: [{name: 'Bob Smith', email: 'bob@example.org'}], sent_at: '2026-03-02T10:00:00Z'}),
            row('8', {from: [], flags: draftFlags}),
            row('9', {from: []}),
        ];
        const entries = historyEntries(rows as never, '7', (iso) => `on ${iso}`);
        expect(entries.map((entry) => [entry.id, entry.sender, entry.date, entry.answered])).toEqual([
            ['5', 'ann@example.org', 'on 2026-03-01T08:00:00Z', false],
            ['7', 'Bob Smith', 'on 2026-03-02T10:00:00Z', true],
            ['9', '', 'on 2026-03-01T09:29:00Z', false],
        ]);
        expect(entries[1]).toMatchObject({
            subject: 'Subject 7',
            snippet: 'Snippet 7',
            dateTime: '2026-03-02T10:00:00Z',
        });
    });

    it('asks the back end only for an answer or a forward, and passes its refusal on', async () => {
        const {bridge, calls} = commandBridge({
            'compose.thread_history': (args) => {
                if (args.sourceId === '404') throw coreError('NotFound', 'Item not found');
                return [row('7')];
            },
        });
        expect(await loadThreadHistory(bridge, 'New', '7')).toEqual([]);
        expect(await loadThreadHistory(bridge, 'Reply', null)).toEqual([]);
        expect(calls).toEqual([]);
        expect((await loadThreadHistory(bridge, 'Forward', '7')).map((entry) => entry.id)).toEqual(['7']);
        expect(calls).toEqual([{cmd: 'compose.thread_history', args: {sourceId: '7'}}]);
        await expect(loadThreadHistory(bridge, 'ReplyAll', '404')).rejects.toThrow('Item not found');
    });
});

describe('the compose window', () => {
    it('saves what the user typed once they pause, one save after another, and nothing untouched', async () => {
        const saved: Draft[] = [];
        const {bridge} = commandBridge({
            'compose.accounts': () => [],
            'compose.new': () => localDraft(),
            'compose.images': () => [],
            'compose.save': (args) => {
                saved.push(args.draft as Draft);
                return {...(args.draft as Draft), id: '61', revision: saved.length};
            },
        });
        mounted = await mount(<Composer bridge={bridge} kind="New" source={null} to={null} account={null} />);
        const view = mounted.container;
        await new Promise((resolve) => setTimeout(resolve, kAutosaveDelayMs + 200));
        expect(saved).toHaveLength(0);
        await enter(view.querySelector('input.compose-subject'), 'Typed, never saved by hand');
        await new Promise((resolve) => setTimeout(resolve, kAutosaveDelayMs + 300));
        await settle();
        expect(saved.map((draft) => draft.subject)).toEqual(['Typed, never saved by hand']);
        expect(view.querySelector('.compose-status')?.textContent).toBe('Draft saved.');
        // The next change saves on the revision the first save answered.
        await enter(view.querySelector('input.compose-subject'), 'Typed twice');
        await new Promise((resolve) => setTimeout(resolve, kAutosaveDelayMs + 300));
        await settle();
        expect(saved.map((draft) => [draft.subject, draft.revision])).toEqual([
            ['Typed, never saved by hand', null],
            ['Typed twice', 1],
        ]);
    });

    it('with only Local Folders saves a draft without a sender, cannot send it, and shows the thread below', async () => {
        const saved: Draft[] = [];
        const {bridge, calls} = commandBridge({
            'compose.accounts': () => [],
            'compose.new': () =>
                localDraft({to: [{name: 'Bob Smith', email: 'bob@example.org'}], subject: 'Re: Lunch'}),
            'compose.images': () => [],
            'compose.thread_history': () => [row('5', {subject: 'Lunch', from: []}), row('7', {subject: 'Re: Lunch'})],
            'compose.save': (args) => {
                saved.push(args.draft as Draft);
                return {...(args.draft as Draft), id: '60', revision: saved.length};
            },
            'compose.send': () => null,
            'shell.open_window': (args) => {
                if (args.id === '7') throw coreError('Internal', 'no window');
                return null;
            },
        });
        mounted = await mount(<Composer bridge={bridge} kind="Reply" source="7" to={null} account={null} />);
        const view = mounted.container;
        expect(view.querySelector('.compose-failure')).toBeNull();
        expect(view.querySelector('select.compose-from option')?.textContent).toBe('Local Folders (draft only)');
        expect((view.querySelector('button.compose-send') as HTMLButtonElement).disabled).toBe(true);
        const items = [...view.querySelectorAll('.compose-history-item')];
        expect(items.map((item) => item.querySelector('.history-subject')?.textContent)).toEqual([
            'Lunch',
            'Re: Lunch',
        ]);
        expect(items.map((item) => item.getAttribute('aria-current'))).toEqual([null, 'true']);
        expect(items.map((item) => item.querySelector('.history-sender')?.textContent)).toEqual([
            '(Unknown sender)',
            'Sender 7',
        ]);
        // An earlier message opens in its own window; a window that cannot open is said so.
        await click(items[0].querySelector('button.history-open'));
        expect(calls.filter((call) => call.cmd === 'shell.open_window').map((call) => call.args)).toEqual([
            {kind: 'message', id: '5', theme: 'system'},
        ]);
        expect(view.querySelector('.compose-failure')).toBeNull();
        await click(items[1].querySelector('button.history-open'));
        expect(view.querySelector('.compose-failure')?.textContent).toBe(
            'The message window could not be opened. Try again.',
        );

        await enter(view.querySelector('input.compose-subject'), 'Re: Lunch on Friday');
        await click(view.querySelector('button.compose-save'));
        expect(view.querySelector('.compose-status')?.textContent).toBe('Draft saved.');
        expect(saved).toHaveLength(1);
        expect(saved[0]).toMatchObject({account_id: '3', identity_email: '', subject: 'Re: Lunch on Friday'});
        expect(saved[0].to).toEqual([{name: 'Bob Smith', email: 'bob@example.org'}]);
        expect(calls.some((call) => call.cmd === 'compose.send')).toBe(false);
    });

    it('says so when the thread cannot be read, and still lets the draft be written', async () => {
        const {bridge} = commandBridge({
            'compose.accounts': () => [{id: '1', display_name: 'Me', email: 'me@example.org', identities: []}],
            'compose.new': () => localDraft({account_id: '1', identity_email: 'me@example.org'}),
            'compose.images': () => [],
            'compose.thread_history': () => {
                throw coreError('Protocol', 'Storage worker stopped');
            },
            'compose.save': (args) => ({...(args.draft as Draft), id: '61', revision: 1}),
            'compose.send': () => null,
        });
        mounted = await mount(<Composer bridge={bridge} kind="Forward" source="7" to={null} account={null} />);
        const view = mounted.container;
        expect(view.querySelector('.compose-history')).toBeNull();
        expect(view.querySelector('.compose-history-failure')?.textContent).toBe(
            'The earlier messages could not be shown.',
        );
        expect((view.querySelector('button.compose-save') as HTMLButtonElement).disabled).toBe(false);
        expect((view.querySelector('button.compose-send') as HTMLButtonElement).disabled).toBe(false);
    });
});
