// The message list on the virtualiser, driven from the keyboard over a folder far longer than what is loaded.
import {act, useState} from 'react';
import {BridgeProvider} from '../src/bridgeContext';
import {afterAll, afterEach, beforeAll, describe, expect, it} from 'vitest';

import {MessageList} from '../src/mail/MessageList';
import {kDefaultSort, kNoFilters, kPageSize} from '../src/mail/query';
import type {MessageRow} from '../src/mailTypes';
import {fakeBridge, pop3Inbox, Refusal, row} from './fakeBridge';
import {mount, settle, type Mounted} from './mount';

// The test document lays nothing out: the list's box is given a screenful's height and the height of its rows,
// as the engine would, so that it can be scrolled.
const kBoxHeight = 1200;
const own = {
    clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight')!,
    scrollHeight: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollHeight')!,
};
beforeAll(() => {
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
        configurable: true,
        get(this: HTMLElement) {
            return this.classList.contains('list-rows') ? kBoxHeight : own.clientHeight.get!.call(this);
        },
    });
    Object.defineProperty(HTMLElement.prototype, 'scrollHeight', {
        configurable: true,
        get(this: HTMLElement) {
            if (!this.classList.contains('list-rows')) return own.scrollHeight.get!.call(this);
            return Math.max(
                kBoxHeight,
                parseFloat((this.firstElementChild as HTMLElement | null)?.style.height ?? '0'),
            );
        },
    });
});
afterAll(() => {
    delete (HTMLElement.prototype as {clientHeight?: number}).clientHeight;
    delete (HTMLElement.prototype as {scrollHeight?: number}).scrollHeight;
});

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

// A folder of `total` messages; with `ids`, the program also answers the view's ids without their rows.
function folderOf(total: number, ids = false) {
    return fakeBridge({
        'messages.list': (args) => {
            const query = args.query as {offset: number; limit: number};
            const rows = [];
            for (let i = query.offset; i < Math.min(total, query.offset + query.limit); i++)
                rows.push(row(String(i + 1), {subject: `Message ${i + 1}`}));
            return {rows, total};
        },
        ...(ids && {
            'messages.ids': (args: Record<string, unknown>) => {
                const query = args.query as {offset: number; limit: number};
                return Array.from({length: Math.max(0, Math.min(total - query.offset, query.limit))}, (_, i) =>
                    String(query.offset + i + 1),
                );
            },
        }),
        'messages.set_flags': () => null,
        'messages.set_flags_until_sent': () => ({count: 1, pending: null}),
    });
}

function Selecting({
    bridge,
    chosen,
    folderId = '10',
}: {
    bridge: ReturnType<typeof folderOf>['bridge'];
    chosen: string[];
    folderId?: string;
}) {
    const [selected, setSelected] = useState<MessageRow | null>(null);
    return (
        <BridgeProvider bridge={bridge}>
            <MessageList
                folderId={folderId}
                initialSort={kDefaultSort}
                initialFilters={kNoFilters}
                selectedId={selected?.id ?? null}
                onSelect={(next) => {
                    setSelected(next);
                    if (next) chosen.push(next.id);
                }}
                onOpen={() => undefined}
            />
        </BridgeProvider>
    );
}

// A key pressed in the list, with the modifiers in `init`.
const keyDown = (key: string, init: KeyboardEventInit = {}) =>
    document
        .querySelector('.list-rows')!
        .dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true, ...init}));

async function press(key: string, init: KeyboardEventInit = {}): Promise<void> {
    await act(async () => {
        keyDown(key, init);
    });
    await settle(8);
}

const selectedRow = () => {
    const selected = document.querySelector('.message-row[aria-selected="true"]');
    return (
        selected && [selected.getAttribute('aria-posinset'), selected.querySelector('.row-subject-text')?.textContent]
    );
};

describe('the message list', () => {
    it('reaches the real ends of a folder of 10,000 messages with End and Home, reading only the pages it shows', async () => {
        const fake = folderOf(10000);
        const chosen: string[] = [];
        mounted = await mount(<Selecting bridge={fake.bridge} chosen={chosen} />);
        await settle(8);
        const rows = document.querySelectorAll('.message-row');
        expect(rows.length).toBeGreaterThan(0);
        expect(rows.length).toBeLessThan(60);
        expect(rows[0].getAttribute('aria-setsize')).toBe('10000');

        await press('End');
        expect(chosen.at(-1)).toBe('10000');
        expect(selectedRow()).toEqual(['10000', 'Message 10000']);
        expect(document.querySelector('.list-rows')?.getAttribute('aria-activedescendant')).toBe('message-10000');
        // The pages between the first and the last were never read.
        const offsets = fake.calls
            .filter((call) => call.cmd === 'messages.list')
            .map((call) => (call.args.query as {offset: number}).offset);
        expect(Math.max(...offsets)).toBe(10000 - kPageSize);
        expect(offsets.length).toBeLessThan(8);
        // Past the end there is nowhere to go.
        await press('ArrowDown');
        expect(selectedRow()).toEqual(['10000', 'Message 10000']);
        await press('ArrowUp');
        expect(selectedRow()).toEqual(['9999', 'Message 9999']);

        await press('Home');
        expect(selectedRow()).toEqual(['1', 'Message 1']);
        await press('PageDown');
        const [position] = selectedRow() ?? ['0'];
        expect(Number(position)).toBeGreaterThan(2);
    });

    it('marks a row read or flagged from its own icons', async () => {
        const fake = folderOf(3);
        mounted = await mount(<Selecting bridge={fake.bridge} chosen={[]} />);
        await settle(8);
        const first = () => document.querySelector('.message-row[data-message-id="1"]')!;
        expect(first().classList.contains('unseen')).toBe(true);
        await act(async () => first().querySelector<HTMLElement>('.row-unread.row-action')!.click());
        await settle();
        expect(first().classList.contains('unseen')).toBe(false);
        expect(first().querySelector('.row-unread')?.getAttribute('title')).toBe('Mark as unread');
        await act(async () => first().querySelector<HTMLElement>('.row-flag.row-action')!.click());
        await settle();
        expect(first().querySelector('.row-flag')?.getAttribute('data-pressed')).toBe('true');
        // They are the mouse's: no control inside the row's option.
        expect(first().querySelectorAll('button, [tabindex]')).toHaveLength(0);
        const patches = fake.calls.filter((call) => call.cmd === 'messages.set_flags').map((call) => call.args);
        expect(patches).toEqual([
            {ids: ['1'], patch: expect.objectContaining({seen: true, flagged: null})},
            {ids: ['1'], patch: expect.objectContaining({seen: null, flagged: true})},
        ]);
        // The icons act on their row without selecting it.
        expect(document.querySelector('.message-row[aria-selected="true"]')).toBeNull();
    });

    it('offers no flag change where the folder keeps none (a POP3 Inbox): no icons, no menu items, no keys', async () => {
        const fake = fakeBridge({
            'messages.list': () => ({rows: [row('1'), row('2')], total: 2}),
            'messages.set_flags': () => null,
            ...pop3Inbox,
        });
        mounted = await mount(<Selecting bridge={fake.bridge} chosen={[]} />);
        await settle(8);
        const first = document.querySelector('.message-row[data-message-id="1"]')!;
        expect(first.querySelectorAll('.row-action')).toHaveLength(0);
        await act(async () => {
            first.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));
        });
        await settle();
        const items = [...document.querySelectorAll<HTMLElement>('[data-menu-id]')].map((item) => item.dataset.menuId);
        expect(items).toContain('open');
        expect(items.filter((id) => id === 'toggle-read' || id === 'toggle-flag')).toEqual([]);
        await act(async () =>
            document
                .querySelector<HTMLElement>('[role="menu"]')!
                .dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})),
        );
        await press('ArrowDown');
        await press('u');
        await press('s');
        expect(fake.calls.filter((call) => call.cmd === 'messages.set_flags')).toEqual([]);
    });
});

describe('the Outbox list', () => {
    it('says in the row of a send that stopped that it could not be sent, and why', async () => {
        const fake = fakeBridge({
            'messages.list': () => ({rows: [row('1', {snippet: 'Hello'}), row('2', {snippet: 'Waiting'})], total: 2}),
            'outbox.get': (args) =>
                args.id === '1'
                    ? {
                          draft_id: '1',
                          state: 'Failed',
                          reason: 'Mailbox unavailable',
                          attempts: 3,
                          can_retry: true,
                          can_discard: true,
                      }
                    : {draft_id: '2', state: 'Pending', reason: null, attempts: 0, can_retry: false, can_discard: true},
        });
        mounted = await mount(
            <BridgeProvider bridge={fake.bridge}>
                <MessageList
                    folderId="12"
                    recipients
                    initialSort={kDefaultSort}
                    initialFilters={kNoFilters}
                    selectedId={null}
                    onSelect={() => undefined}
                    onOpen={() => undefined}
                />
            </BridgeProvider>,
        );
        await settle(8);
        const line = (id: string) => document.querySelector(`.message-row[data-message-id="${id}"] .row-snippet`);
        expect(line('1')?.classList.contains('row-send-failed')).toBe(true);
        expect(line('1')?.textContent).toBe('This message could not be sent. Mailbox unavailable');
        expect(line('2')?.classList.contains('row-send-failed')).toBe(false);
        expect(line('2')?.textContent).toBe('Waiting');
    });
});

describe('choosing several messages', () => {
    // `total` messages (six unless told) in the Inbox (10) of one account with an Archive (11); `handlers` answer
    // in place of the plain ones.
    function inbox(total = 6, handlers: Parameters<typeof fakeBridge>[0] = {}) {
        return fakeBridge({
            'messages.list': (args) => {
                const query = args.query as {offset: number; limit: number};
                const rows = [];
                for (let i = query.offset; i < Math.min(total, query.offset + query.limit); i++)
                    rows.push(row(String(i + 1), {subject: `Message ${i + 1}`}));
                return {rows, total};
            },
            'messages.set_flags': () => null,
            'messages.move': () => null,
            'accounts.list': () => [{id: '1', display_name: 'Ann', email: 'ann@example.org', kind: 'Imap'}],
            'folders.tree': () =>
                ['10:Inbox:inbox', '11:Archive:archive'].map((text) => {
                    const [id, name, role] = text.split(':');
                    return {
                        folder: {id, account_id: '1', parent_id: null, name, role, counts: {total: 0, unread: 0}},
                        children: [],
                    };
                }),
            ...handlers,
        });
    }
    const rowOf = (id: string) => document.querySelector<HTMLElement>(`.message-row[data-message-id="${id}"]`)!;
    const clickRow = async (id: string, init: MouseEventInit = {}) => {
        await act(async () => {
            rowOf(id).dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, ...init}));
        });
        await settle(8);
    };
    const chosenRows = () =>
        [...document.querySelectorAll('.message-row[aria-selected="true"]')].map((e) =>
            e.getAttribute('data-message-id'),
        );
    const callsOf = (fake: ReturnType<typeof inbox>, cmd: string) =>
        fake.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
    // "Move to…" the folder `target` from the menu the pointer opens on row `id`.
    const moveFromMenu = async (id: string, target: string) => {
        await act(async () => {
            rowOf(id).dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));
        });
        await settle();
        await act(async () => document.querySelector<HTMLElement>('[data-menu-id="move"]')!.click());
        await act(async () => document.querySelector<HTMLElement>(`[data-menu-id="folder-${target}"]`)!.click());
        await settle(8);
    };

    it('flags a Shift range and moves a Ctrl set through the menu', async () => {
        const fake = inbox();
        mounted = await mount(<Selecting bridge={fake.bridge} chosen={[]} />);
        await settle(8);
        expect(document.querySelector('.list-rows')?.getAttribute('aria-multiselectable')).toBe('true');

        await clickRow('2');
        await clickRow('4', {shiftKey: true});
        expect(chosenRows()).toEqual(['2', '3', '4']);
        await press('s');
        expect(callsOf(fake, 'messages.set_flags')).toEqual([
            {ids: ['2', '3', '4'], patch: expect.objectContaining({flagged: true})},
        ]);
        expect(['2', '3', '4'].map((id) => rowOf(id).classList.contains('flagged'))).toEqual([true, true, true]);

        // A plain click chooses one row again; Ctrl adds rows and takes them out.
        await clickRow('1');
        expect(chosenRows()).toEqual(['1']);
        await clickRow('3', {ctrlKey: true});
        await clickRow('5', {ctrlKey: true});
        await clickRow('3', {ctrlKey: true});
        expect(chosenRows()).toEqual(['1', '5']);
        await moveFromMenu('5', '11');
        expect(callsOf(fake, 'messages.move')).toEqual([
            {ids: ['1', '5'], targetFolderId: '11', sourceFolderId: '10', sourceRole: null},
        ]);
        expect(document.querySelector('.message-row[data-message-id="5"]')).toBeNull();
    });

    // A search narrows the list of the folder shown: its results leave that folder, or for a unified folder each
    // message's folder of that role, which Gmail may only file them in besides the folder their row belongs to.
    it.each([
        {shown: '10', query: {folder_id: '10'}, from: {sourceFolderId: '10', sourceRole: null}},
        {shown: 'unified:inbox', query: {virtual: 'unified_inbox'}, from: {sourceFolderId: null, sourceRole: 'inbox'}},
    ])('moves the results of a search in $shown out of it', async ({shown, query, from}) => {
        const fake = inbox();
        mounted = await mount(<Selecting bridge={fake.bridge} chosen={[]} folderId={shown} />);
        await settle(8);
        const search = document.querySelector<HTMLInputElement>('input.list-search')!;
        await act(async () => {
            Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(search, 'figures');
            search.dispatchEvent(new Event('input', {bubbles: true}));
        });
        await act(async () => search.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})));
        await settle(8);
        expect(callsOf(fake, 'messages.list').at(-1)!.query).toMatchObject({...query, search: 'figures'});
        await clickRow('2');
        await moveFromMenu('2', '11');
        expect(callsOf(fake, 'messages.move')).toEqual([{ids: ['2'], targetFolderId: '11', ...from}]);
    });

    // "Not junk" is offered in the list of a JMAP account's Junk also for a message whose row belongs to its Inbox,
    // which the server files in Junk besides.
    it('offers Not junk in the list of Junk whatever folder the row belongs to', async () => {
        const fake = inbox(6, {
            'accounts.list': () => [{id: '1', display_name: 'Ann', email: 'ann@example.org', kind: 'Ruzuvir'}],
            'folders.tree': () =>
                ['10:Inbox:inbox', '12:Junk:junk'].map((text) => {
                    const [id, name, role] = text.split(':');
                    return {
                        folder: {id, account_id: '1', parent_id: null, name, role, counts: {total: 0, unread: 0}},
                        children: [],
                    };
                }),
            'messages.mark_not_junk': () => null,
        });
        mounted = await mount(<Selecting bridge={fake.bridge} chosen={[]} folderId="12" />);
        await settle(8);
        await act(async () => {
            rowOf('2').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));
        });
        await settle();
        await act(async () => document.querySelector<HTMLElement>('[data-menu-id="not-junk"]')!.click());
        await settle(8);
        expect(callsOf(fake, 'messages.mark_not_junk')).toEqual([{ids: ['2']}]);
    });

    it('chooses every message with Ctrl+A, and the keys act on all of them', async () => {
        const fake = inbox();
        mounted = await mount(<Selecting bridge={fake.bridge} chosen={[]} />);
        await settle(8);
        await clickRow('1');
        await press('a', {ctrlKey: true});
        expect(chosenRows()).toEqual(['1', '2', '3', '4', '5', '6']);
        await press('u');
        expect(callsOf(fake, 'messages.set_flags')).toEqual([
            {ids: ['1', '2', '3', '4', '5', '6'], patch: expect.objectContaining({seen: true})},
        ]);
        // An arrow goes back to one row.
        await press('ArrowDown');
        expect(chosenRows()).toEqual(['2']);
    });

    it('chooses every one of 100,000 messages with Ctrl+A at once, and flags them in one command once their ids are in', async () => {
        const fake = folderOf(100000);
        mounted = await mount(<Selecting bridge={fake.bridge} chosen={[]} />);
        await settle(8);
        await clickRow('1');
        // The ids are read in pages of 500, the largest the list takes.
        const idReads = () =>
            fake.calls.filter(
                (call) => call.cmd === 'messages.list' && (call.args.query as {limit: number}).limit === 500,
            ).length;
        // The rows in view show as chosen as the key is handled, before any read is answered.
        act(() => {
            keyDown('a', {ctrlKey: true});
        });
        const shown = document.querySelectorAll('.message-row').length;
        expect(shown).toBeGreaterThan(0);
        expect(chosenRows().length).toBe(shown);
        // A key pressed while the ids are read acts on every message once they are in, all in one command.
        await press('u');
        await settle(40);
        const batches = callsOf(fake, 'messages.set_flags_until_sent').map((call) => call.ids as string[]);
        expect(batches.length).toBe(1);
        expect(new Set(batches.flat()).size).toBe(100000);
        expect(idReads()).toBe(200);
    });

    it("opens the menu of Ctrl+A's messages from the keyboard once their ids are in, acting on all of them", async () => {
        const fake = folderOf(100000);
        mounted = await mount(<Selecting bridge={fake.bridge} chosen={[]} />);
        await settle(8);
        await clickRow('1');
        act(() => {
            keyDown('a', {ctrlKey: true});
        });
        // Shift+F10 while the ids are read: the menu opened at once acted on the selected row alone.
        await press('F10', {shiftKey: true});
        await settle(40);
        await act(async () => document.querySelector<HTMLElement>('[data-menu-id="toggle-read"]')!.click());
        await settle(40);
        const marked = callsOf(fake, 'messages.set_flags_until_sent').flatMap((call) => call.ids as string[]);
        expect(new Set(marked).size).toBe(100000);
        expect(callsOf(fake, 'messages.set_flags')).toEqual([]);
    });

    it('reads the ids behind Ctrl+A without their rows where the program answers them so', async () => {
        const fake = folderOf(100000, true);
        mounted = await mount(<Selecting bridge={fake.bridge} chosen={[]} />);
        await settle(8);
        await clickRow('1');
        const listed = fake.calls.filter((call) => call.cmd === 'messages.list').length;
        act(() => {
            keyDown('a', {ctrlKey: true});
        });
        await press('s');
        await settle(40);
        const batches = callsOf(fake, 'messages.set_flags_until_sent').map((call) => call.ids as string[]);
        expect(batches.length).toBe(1);
        expect(new Set(batches.flat()).size).toBe(100000);
        // One read of every id, none of the rows.
        expect(callsOf(fake, 'messages.ids').map((call) => (call.query as {offset: number}).offset)).toEqual([0]);
        expect(fake.calls.filter((call) => call.cmd === 'messages.list').length).toBe(listed);
    });

    it("keeps Ctrl+A's choice of a large folder when the folder changes while its ids are read", async () => {
        // A change of the folder's messages while the pages are read (the synchronisation writing what another
        // client or a batch before did) reads the shown rows again: the choice is still the whole view.
        const fake = folderOf(10300);
        mounted = await mount(<Selecting bridge={fake.bridge} chosen={[]} />);
        await settle(8);
        await clickRow('1');
        act(() => keyDown('a', {ctrlKey: true}));
        await act(async () =>
            fake.bridge.emit('store:changed', {scope: 'messages', account_id: '2', folder_id: '10', ids: ['7']}),
        );
        await press('s');
        await settle(40);
        const batches = callsOf(fake, 'messages.set_flags_until_sent').map((call) => call.ids as string[]);
        expect(new Set(batches.flat()).size).toBe(10300);
        expect(document.querySelector('.list-failure')).toBeNull();
    });

    // The program answers a change of many once the servers have it, or, when its wait for them ran out, with what
    // they do not have yet: the notice says it is stored here until they have it (then it goes, as for a change
    // they took at once), and a refusal of theirs takes its place, never a notice gone as if done.
    const kPending = {accounts: ['2'], first: '5', last: '7'};
    const kForbidden = 'The server did not permit a mail change. Server flags were restored.';
    describe.each([
        ['the flag key', 'key'],
        ['"Mark as read" from the menu', 'menu'],
    ])('a change of 600 by %s', (_name, how) => {
        it.each([
            ['taken at once', false, null, null],
            ['refused at once', false, 'refused', kForbidden],
            ['taken after the wait', true, 'sent', null],
            ['refused after the wait', true, 'refused', kForbidden],
        ])('says done only once the servers have it (%s)', async (_case, late, ending, failure) => {
            let release: () => void = () => undefined;
            let land: () => void = () => undefined;
            let asked = 0;
            const fake = inbox(600, {
                'messages.set_flags_until_sent': async ({ids}) => {
                    // The program answers once the servers have the change, or once its wait ran out.
                    await new Promise<void>((resolve) => (release = resolve));
                    if (!late && ending === 'refused')
                        throw new Refusal('Protocol', kForbidden, false, 'store.FlagForbidden');
                    return {count: (ids as string[]).length, pending: late ? kPending : null};
                },
                'messages.changes_sent': async ({pending}) => {
                    expect(pending).toEqual(kPending);
                    // The first wait runs out with the change still unsent; the next one sees it land.
                    if (++asked === 1) return false;
                    await new Promise<void>((resolve) => (land = resolve));
                    if (ending === 'refused') throw new Refusal('Protocol', kForbidden, false, 'store.FlagForbidden');
                    return ending === 'sent';
                },
            });
            mounted = await mount(<Selecting bridge={fake.bridge} chosen={[]} />);
            await settle(8);
            await clickRow('1');
            await act(async () => {
                keyDown('a', {ctrlKey: true});
            });
            await settle(20);
            if (how === 'key') {
                await press('s');
            } else {
                await act(async () => {
                    rowOf('2').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));
                });
                await settle();
                await act(async () => document.querySelector<HTMLElement>('[data-menu-id="toggle-read"]')!.click());
            }
            await settle(20);
            expect(callsOf(fake, 'messages.set_flags')).toEqual([]);
            expect(document.querySelector('.list-notice')?.textContent).toContain('of 600 done');
            release();
            await settle(20);
            expect(
                new Set(callsOf(fake, 'messages.set_flags_until_sent').flatMap((call) => call.ids as string[])).size,
            ).toBe(600);
            const notice = () => document.querySelector('.list-notice')?.textContent ?? null;
            if (!late) {
                expect(notice()).toBeNull();
                expect(document.querySelector('.list-failure')?.textContent ?? null).toBe(failure);
                expect(callsOf(fake, 'messages.changes_sent')).toEqual([]);
                return;
            }
            expect(notice()).toBe('Stored here; the change goes to the server when it answers');
            expect(callsOf(fake, 'messages.changes_sent')).toHaveLength(2);
            land();
            await settle(20);
            expect(notice()).toBeNull();
            expect(document.querySelector('.list-failure')?.textContent ?? null).toBe(failure);
        });
    });

    it('moves 600 chosen messages through the menu in one command, saying it is under way until it answers', async () => {
        const moved = new Set<string>();
        let release: () => void = () => undefined;
        const fake = inbox(600, {
            'messages.move': async ({ids}) => {
                // The answer waits, so that the notice can be read while the program stores the move.
                await new Promise<void>((resolve) => (release = resolve));
                for (const id of ids as string[]) moved.add(id);
                return [];
            },
        });
        mounted = await mount(<Selecting bridge={fake.bridge} chosen={[]} />);
        await settle(8);
        await clickRow('1');
        await act(async () => {
            keyDown('a', {ctrlKey: true});
        });
        await settle(20);
        await moveFromMenu('2', '11');
        expect(document.querySelector('.list-notice')?.textContent).toContain('0 of 600 done');
        release();
        await settle(20);
        const batches = callsOf(fake, 'messages.move').map((call) => call.ids as string[]);
        expect(batches.map((ids) => ids.length)).toEqual([600]);
        expect(moved.size).toBe(600);
        expect(document.querySelector('.list-notice')).toBeNull();
    });
});
