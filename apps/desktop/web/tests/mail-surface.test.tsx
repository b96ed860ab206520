import {act} from 'react';
import {createRoot, type Root} from 'react-dom/client';
import {afterEach, beforeAll, describe, expect, it, vi} from 'vitest';

import {App} from '../src/App';
import {chooseLanguage, tableLoader} from '../src/i18n';
import {kJobNoticeShownMs} from '../src/jobNotice';
import {deferred, fakeBridge, messageDetail, Refusal, row} from './fakeBridge';

beforeAll(() => {
    (globalThis as unknown as {IS_REACT_ACT_ENVIRONMENT: boolean}).IS_REACT_ACT_ENVIRONMENT = true;
});

let root: Root | null = null;
let host: HTMLElement | null = null;
afterEach(() => {
    act(() => root?.unmount());
    host?.remove();
    root = null;
});

async function settle() {
    for (let i = 0; i < 5; i++) {
        await act(async () => {
            await new Promise((resolve) => setTimeout(resolve, 0));
        });
    }
}

const folder = (id: string, name: string, role: string | null) => ({
    folder: {id, account_id: '1', parent_id: null, name, role, counts: {total: 2, unread: 1}},
    children: [],
});

// The main window on `bridge` with the Inbox chosen, and its first message opened when `openFirst`; answers the
// window's element.
async function openInbox(bridge: ReturnType<typeof mailBackEnd>['bridge'], openFirst = false): Promise<HTMLElement> {
    const at = document.body.appendChild(document.createElement('div'));
    host = at;
    root = createRoot(at);
    await act(async () => root!.render(<App choice={{view: 'mail'}} bridge={bridge} />));
    await settle();
    await act(async () => at.querySelector<HTMLElement>('.folder[data-folder-id="10"]')!.click());
    await settle();
    if (openFirst) {
        await act(async () => at.querySelector<HTMLElement>('[data-message-id="1"]')!.click());
        await settle();
    }
    return at;
}

function mailBackEnd(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    const rows = [
        row('1', {subject: 'Quarterly report'}),
        row('2', {subject: 'Lunch', flags: {...row('2').flags, seen: true}}),
    ];
    return fakeBridge({
        'accounts.list': () => [{id: '1', display_name: 'Local Folders', email: ''}],
        'folders.tree': () => [folder('10', 'Inbox', 'inbox'), folder('11', 'Archive', null)],
        'settings.get': () => ({'mail.mark_read_on_open': true, 'mail.download_external_images': false}),
        'messages.list': (args) => {
            const query = args.query as {folder_id: string; search?: string; offset: number; limit: number};
            if (query.folder_id !== '10') return {rows: [], total: 0};
            const found = query.search
                ? rows.filter((r) => r.subject.toLowerCase().includes(query.search!.toLowerCase()))
                : rows;
            return {rows: found.slice(query.offset, query.offset + query.limit), total: found.length};
        },
        'messages.get': (args) => {
            if (args.id === '2')
                throw new Refusal('BodyNotCached', 'Download this message before using its body or attachments', true);
            return {
                headers: {...rows[0], bcc: [], reply_to: [], attachments: []},
                body_html_sanitised: '<p>Figures <a href="https://example.org/q">inside</a></p>',
                body_text: 'Figures inside',
                attachments: [
                    {
                        part_id: '2',
                        filename: 'q.pdf',
                        mime_type: 'application/pdf',
                        size: 2048,
                        content_id: null,
                        blob_ref: null,
                    },
                ],
                remote_content_blocked: true,
                image_summary: {total: 1, cached: 0},
                inline_parts_shown: [],
            };
        },
        'messages.invitation': () => null,
        'messages.set_flags': () => null,
        ...extra,
    });
}

const job = (id: string, kind: string, total: number) => ({
    id,
    kind,
    state: 'queued',
    progress: {total, done: 0, failed: 0, skipped: 0},
    error: null,
});
const progress = (id: string, state: string, total: number, done: number) => ({
    job_id: id,
    state,
    progress: {total, done, failed: 0, skipped: 0},
});

describe('mail surface', () => {
    it('lists the chosen folder, opens a message in the sandboxed frame and moves with the keyboard', async () => {
        const fake = mailBackEnd({'messages.load_images': () => null, 'messages.download': () => null});
        host = document.body.appendChild(document.createElement('div'));
        root = createRoot(host);
        await act(async () => root!.render(<App choice={{view: 'mail'}} bridge={fake.bridge} />));
        await settle();
        const inbox = host.querySelector<HTMLElement>('.folder[data-folder-id="10"]')!;
        await act(async () => inbox.click());
        await settle();
        const subjects = () =>
            Array.from(host!.querySelectorAll('.message-row .row-subject-text')).map((e) => e.textContent);
        expect(subjects()).toEqual(['Quarterly report', 'Lunch']);

        await act(async () => host!.querySelector<HTMLElement>('[data-message-id="1"]')!.click());
        await settle();
        expect(host.querySelector('.reader-subject')?.textContent).toBe('Quarterly report');
        const frame = host.querySelector('iframe.message-body')!;
        expect(frame.getAttribute('sandbox')).toBe('allow-same-origin');
        expect(frame.getAttribute('srcdoc')).toContain('<a href="https://example.org/q">inside</a>');
        expect(host.querySelector('.remote-images-load')).not.toBeNull();
        expect(host.querySelector('.attachment-name')?.textContent).toBe('q.pdf');
        // Unread and the preference asks for it: marked read on opening (the served commands were asked once, without running any).
        expect(
            fake.calls
                .filter((call) => call.cmd === 'messages.set_flags' && 'ids' in call.args)
                .map((call) => call.args),
        ).toEqual([
            {
                ids: ['1'],
                patch: {
                    seen: true,
                    flagged: null,
                    answered: null,
                    forwarded: null,
                    draft: null,
                    deleted: null,
                    junk: null,
                },
            },
        ]);
        // Remote images stay blocked: the preference is off, nothing loads by itself.
        expect(fake.calls.some((call) => call.cmd === 'messages.load_images' && 'id' in call.args)).toBe(false);

        const list = host.querySelector<HTMLElement>('.list-rows')!;
        await act(async () => list.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', bubbles: true})));
        await settle();
        expect(host.querySelector('[aria-selected="true"][data-message-id="2"]')).not.toBeNull();
        expect(host.querySelector('.reader-download')?.textContent).toBe('Download message');
        // A body not on this device is fetched as the message opens, once; the button stays for another try.
        expect(fake.calls.filter((call) => call.cmd === 'messages.download').map((call) => call.args)).toEqual([
            {id: '2'},
        ]);
    });

    it('leaves a message as the list set it when the read state changed while the reader was still reading it', async () => {
        // A read message, opened, and marked unread from its menu before the reader has it: the reader then reads
        // the message as the change left it, unread.
        const stored = row('1', {subject: 'Budget', flags: {...row('1').flags, seen: true}});
        const held = deferred<void>();
        const fake = mailBackEnd({
            'messages.list': () => ({rows: [stored], total: 1}),
            'messages.get': async () => {
                await held.promise;
                return {...messageDetail('1'), headers: {...stored, bcc: [], reply_to: [], attachments: []}};
            },
            'messages.set_flags': (args) => {
                const patch = args.patch as {seen: boolean | null};
                if (patch.seen !== null) stored.flags = {...stored.flags, seen: patch.seen};
                return null;
            },
        });
        host = await openInbox(fake.bridge, true);
        const budget = host.querySelector<HTMLElement>('[data-message-id="1"]')!;
        await act(async () => {
            budget.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));
        });
        await settle();
        await act(async () => document.querySelector<HTMLElement>('[data-menu-id="toggle-read"]')!.click());
        await settle();
        await act(async () => held.resolve());
        await settle();
        expect(host.querySelector('.reader-subject')?.textContent).toBe('Budget');
        const seenAsked = fake.calls
            .filter((call) => call.cmd === 'messages.set_flags')
            .map((call) => (call.args.patch as {seen: boolean | null}).seen);
        expect(seenAsked).toEqual([false]);
        expect(stored.flags.seen).toBe(false);
    });

    it("shows the Outbox reason of the program's own text by its id in the chosen language", async () => {
        const fake = mailBackEnd({
            'outbox.get': () => ({
                draft_id: '1',
                state: 'Failed',
                reason: 'The server did not take the message',
                attempts: 3,
                can_retry: true,
                can_discard: false,
                reason_text: 'store.SendNeverBegan',
                reason_args: [],
            }),
        });
        await chooseLanguage('de');
        try {
            host = await openInbox(fake.bridge, true);
            const german = (await tableLoader('de')!()).default;
            expect(host.querySelector('.outbox-reason')?.textContent).toBe(
                german['The server did not take the message for sending'],
            );
            expect(german['The server did not take the message for sending']).not.toBe(
                'The server did not take the message for sending',
            );
        } finally {
            await act(() => chooseLanguage('en'));
        }
    });

    it('shows a send set aside in the Outbox with its reason, and retries, reopens or discards it', async () => {
        let item: Record<string, unknown> | null = {
            draft_id: '1',
            state: 'Failed',
            reason: '554 5.7.1 Relay access denied',
            attempts: 3,
            can_retry: true,
            can_discard: false,
        };
        const fake = mailBackEnd({
            'outbox.get': () => item,
            'outbox.retry': () => null,
            'outbox.reopen': () => {
                item = null;
                return null;
            },
            'outbox.discard': () => null,
            'compose.new': () => null,
            'shell.open_window': () => null,
        });
        host = await openInbox(fake.bridge, true);
        const panel = host.querySelector('.outbox-item')!;
        expect(panel.querySelector('.outbox-state')?.textContent).toBe('This message could not be sent.');
        expect(panel.querySelector('.outbox-reason')?.textContent).toBe('554 5.7.1 Relay access denied');
        // This account cannot discard drafts: no button that would only refuse.
        expect(panel.querySelector('.outbox-discard')).toBeNull();
        await act(async () => panel.querySelector<HTMLButtonElement>('.outbox-retry')!.click());
        await settle();
        expect(fake.calls.some((call) => call.cmd === 'outbox.retry' && call.args.id === '1')).toBe(true);
        await act(async () => host!.querySelector<HTMLButtonElement>('.outbox-reopen')!.click());
        await settle();
        expect(fake.calls.some((call) => call.cmd === 'outbox.reopen' && call.args.id === '1')).toBe(true);
        // Taken back, it opens in the composer.
        expect(
            fake.calls.some(
                (call) => call.cmd === 'shell.open_window' && call.args.kind === 'compose' && call.args.source === '1',
            ),
        ).toBe(true);
    });

    // A message opened in its own window takes the folder of the list with it, which the window's moves leave.
    it('opens a message in its window with the folder of the list', async () => {
        const fake = mailBackEnd({'shell.open_window': () => null});
        host = await openInbox(fake.bridge, true);
        await act(async () =>
            host!
                .querySelector('.list-rows')!
                .dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true})),
        );
        await settle();
        const opened = fake.calls.filter((call) => call.cmd === 'shell.open_window').map((call) => call.args);
        expect(opened).toEqual([expect.objectContaining({kind: 'message', id: '1', folder: '10'})]);
    });

    it('searches the folder through the list query', async () => {
        const fake = mailBackEnd();
        host = await openInbox(fake.bridge);
        const search = host.querySelector<HTMLInputElement>('input.list-search')!;
        await act(async () => {
            const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
            setValue.call(search, 'lunch');
            search.dispatchEvent(new Event('input', {bubbles: true}));
        });
        await act(async () => search.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})));
        await settle();
        expect(Array.from(host.querySelectorAll('.message-row .row-subject-text')).map((e) => e.textContent)).toEqual([
            'Lunch',
        ]);
        const last = fake.calls.filter((call) => call.cmd === 'messages.list').at(-1)!;
        expect(last.args.query).toMatchObject({folder_id: '10', search: 'lunch'});
    });

    it('moves or copies the open message through its menus and creates a folder in the pane', async () => {
        const created: Record<string, unknown>[] = [];
        const fake = mailBackEnd({
            'messages.move': () => null,
            'messages.copy': () => job('c1', 'CopyMessages', 1),
            'folders.create': (args) => {
                if (args.name === 'Inbox') throw new Refusal('AlreadyExists', 'Folder already exists', false);
                created.push(args);
                return {id: '12', account_id: '1', parent_id: null, name: args.name, role: null};
            },
        });
        host = await openInbox(fake.bridge, true);

        // The menus offer the account's other folders, not the message's own.
        const choose = async (selector: string, value: string) => {
            const menu = host!.querySelector<HTMLSelectElement>(selector)!;
            const options = Array.from(menu.options).map((option) => option.value);
            const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!;
            await act(async () => {
                setter.call(menu, value);
                menu.dispatchEvent(new Event('change', {bubbles: true}));
            });
            await settle();
            return options;
        };
        expect(await choose('select.reader-copy', '11')).toEqual(['', '11']);
        expect(host.querySelector('.reader [role="status"]')?.textContent).toBe('Copying to Archive…');
        await act(async () => fake.bridge.emit('job:progress', progress('c1', 'Done', 1, 1)));
        expect(host.querySelector('.reader [role="status"]')?.textContent).toBe('Copied to Archive.');
        expect(await choose('select.reader-move', '11')).toEqual(['', '11']);
        const filed = fake.calls.filter((call) => ['messages.copy', 'messages.move'].includes(call.cmd));
        expect(filed.map((call) => [call.cmd, call.args])).toEqual([
            ['messages.copy', {ids: ['1'], targetFolderId: '11'}],
            // Out of the folder the message was opened from, which Gmail may file it in besides its own.
            ['messages.move', {ids: ['1'], targetFolderId: '11', sourceFolderId: '10', sourceRole: null}],
        ]);

        // A refused name keeps the form open with the reason; a good one closes it.
        await act(async () => host!.querySelector<HTMLButtonElement>('button.folder-new')!.click());
        const field = host.querySelector<HTMLInputElement>('input[name="folder-name"]')!;
        const type = async (text: string) => {
            const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
            await act(async () => {
                setter.call(field, text);
                field.dispatchEvent(new Event('input', {bubbles: true}));
            });
        };
        await type('Inbox');
        await act(async () => host!.querySelector<HTMLButtonElement>('button.folder-create')!.click());
        await settle();
        expect(host.querySelector('.folder-new-form [role="alert"]')?.textContent).toBe('Folder already exists');
        await type('  Receipts ');
        await act(async () => host!.querySelector<HTMLButtonElement>('button.folder-create')!.click());
        await settle();
        expect(created).toEqual([{accountId: '1', parentId: null, name: 'Receipts'}]);
        expect(host.querySelector('.folder-new-form')).toBeNull();
    });

    it('shows a control only when this build serves its command', async () => {
        const mount = async (extra: Record<string, (args: Record<string, unknown>) => unknown>) => {
            const fake = mailBackEnd(extra);
            host = await openInbox(fake.bridge, true);
            const present = [
                'button.mail-import',
                'button.mail-new',
                'button.reader-reply',
                'button.reader-delete',
                'button.attachment-open',
                'button.attachment-save',
                'button.remote-images-load',
                'button.reader-export',
            ].filter((selector) => host!.querySelector(selector) !== null);
            act(() => root!.unmount());
            host!.remove();
            root = null;
            return present;
        };
        expect(await mount({})).toEqual([]);
        const all = await mount({
            'messages.import_files': () => null,
            'compose.new': () => null,
            'messages.delete': () => null,
            'messages.open_part': () => null,
            'messages.save_parts': () => null,
            'messages.load_images': () => null,
            'messages.export_eml': () => null,
        });
        expect(all).toEqual([
            'button.mail-import',
            'button.mail-new',
            'button.reader-reply',
            'button.reader-delete',
            'button.attachment-open',
            'button.attachment-save',
            'button.remote-images-load',
            'button.reader-export',
        ]);
    });

    it("offers Save to Ruzuvir Drive only on a message of the maker's accounts", async () => {
        const saveOffered = async (kind: string) => {
            const fake = mailBackEnd({
                'accounts.list': () => [{id: '1', kind, display_name: 'Ada', email: 'ada@ruzuvir.com'}],
                'drive.save_messages': () => null,
            });
            host = await openInbox(fake.bridge, true);
            const offered = host!.querySelector('button.reader-save-drive') !== null;
            const reading = host!.querySelector('button.reader-reply, button.reader-window') !== null;
            act(() => root!.unmount());
            host!.remove();
            root = null;
            return {offered, reading};
        };
        expect(await saveOffered('Ruzuvir')).toEqual({offered: true, reading: true});
        expect(await saveOffered('Imap')).toEqual({offered: false, reading: true});
    });

    it('keeps the notice of a copy, an export or an import only while its jobs run, then shows the outcome a while', async () => {
        const imports: string[][] = [];
        const fake = mailBackEnd({
            'accounts.list': () => [{id: '1', kind: 'Local', display_name: 'Local Folders', email: ''}],
            'messages.copy': () => job('c1', 'CopyMessages', 1),
            'messages.export_eml': () => [job('e1', 'ExportFile', 1)],
            'messages.import_files': (args) => {
                imports.push(args.paths as string[]);
                return [job('i1', 'ImportFile', 256), job('i2', 'ImportFile', 44)];
            },
            'shell.choose_files': (args) =>
                args.purpose === 'folder' ? ['/home/ann/export'] : Array.from({length: 300}, (_, i) => `/m/${i}.eml`),
        });
        host = await openInbox(fake.bridge, true);
        const listNotice = () => host!.querySelector('.message-list .list-notice')?.textContent ?? null;
        const readerNotice = () => host!.querySelector('.reader [role="status"]')?.textContent ?? null;
        const footer = () => host!.querySelector('.mail-notice')?.textContent ?? null;

        // Copy to from the list's menu: the list says so until the job is done, then that it was copied.
        await act(async () =>
            host!
                .querySelector('[data-message-id="1"]')!
                .dispatchEvent(
                    new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 50, clientY: 50}),
                ),
        );
        const item = (label: string) =>
            Array.from(document.querySelectorAll<HTMLElement>('[role="menuitem"]')).find(
                (entry) => entry.textContent?.trim() === label,
            )!;
        await act(async () => item('Copy to…').click());
        await act(async () => item('Archive').click());
        await settle();
        expect(listNotice()).toBe('Copying to Archive…');
        await act(async () => fake.bridge.emit('job:progress', progress('c1', 'Running', 1, 0)));
        expect(listNotice()).toBe('Copying to Archive…');
        vi.useFakeTimers();
        try {
            await act(async () => fake.bridge.emit('job:progress', progress('c1', 'Done', 1, 1)));
            expect(listNotice()).toBe('Copied to Archive.');
            await act(async () => vi.advanceTimersByTime(kJobNoticeShownMs));
            expect(listNotice()).toBeNull();
        } finally {
            vi.useRealTimers();
        }

        // The reader's export, whose job ends before its command answers.
        fake.bridge.emit('job:progress', progress('e1', 'Done', 1, 1));
        await act(async () => host!.querySelector<HTMLButtonElement>('button.reader-export')!.click());
        await settle();
        expect(readerNotice()).toBe('Exported the message.');

        // 300 files go in one command as two jobs whose last events come in one turn; the footer follows both as one
        // import.
        await act(async () => host!.querySelector<HTMLButtonElement>('button.mail-import')!.click());
        await settle();
        expect(imports.map((paths) => paths.length)).toEqual([300]);
        expect(footer()).toBe('Importing 0 of 300…');
        await act(async () => {
            fake.bridge.emit('job:progress', progress('i1', 'Running', 256, 200));
            fake.bridge.emit('job:progress', progress('i2', 'Running', 44, 10));
        });
        expect(footer()).toBe('Importing 210 of 300…');
        await act(async () => {
            fake.bridge.emit('job:progress', progress('i1', 'Done', 256, 256));
            fake.bridge.emit('job:progress', progress('i2', 'Done', 44, 44));
        });
        expect(footer()).toBe('Imported 300 messages.');
    });

    it("names a folder with a role by the role in the user's language, whatever the server calls it", async () => {
        const fake = mailBackEnd({
            'accounts.list': () => [{id: '1', kind: 'Imap', display_name: 'Ann', email: 'ann@example.org'}],
            'folders.tree': () => [
                folder('10', 'INBOX', 'inbox'),
                folder('11', 'Sent Items', 'sent'),
                folder('12', '[Gmail]/All Mail', 'all'),
                folder('13', 'Receipts', null),
            ],
            'messages.move': () => null,
            'messages.copy': () => job('c1', 'CopyMessages', 1),
        });
        const names = () => [...host!.querySelectorAll('.folder-pane .folder-name')].map((name) => name.textContent);
        const copyChoices = () =>
            [...host!.querySelectorAll<HTMLOptionElement>('select.reader-copy option')].map((option) =>
                option.textContent?.trim(),
            );
        host = await openInbox(fake.bridge, true);
        expect(names()).toEqual(['Inbox', 'Sent', 'All Mail', 'Receipts']);
        act(() => root!.unmount());
        host.remove();
        await chooseLanguage('de');
        try {
            host = await openInbox(fake.bridge, true);
            const german = (await tableLoader('de')!()).default;
            expect(names()).toEqual([german['Inbox'], german['Sent'], german['All Mail'], 'Receipts']);
            expect(copyChoices()).toEqual([german['Copy to…'], german['Sent'], german['All Mail'], 'Receipts']);
            expect(german['Inbox']).toBe('Posteingang');
        } finally {
            await act(() => chooseLanguage('en'));
        }
    });

    it('names the recipients of an Outbox row, whose sender is the account itself', async () => {
        const queued = row('5', {
            folder_id: '12',
            subject: 'Minutes',
            from: [{name: 'Me', email: 'me@example.org'}],
            to: [
                {name: 'Bob Smith', email: 'bob@example.org'},
                {name: null, email: 'carol@example.org'},
            ],
        });
        const inboxRow = row('1', {subject: 'Quarterly report'});
        // The Outbox comes with the first queued send: the folder pane, which reads the folders again as messages
        // change, shows it before the list's own copy of the folders holds it.
        let outbox = false;
        const fake = mailBackEnd({
            'folders.tree': () => [
                folder('10', 'Inbox', 'inbox'),
                ...(outbox ? [folder('12', 'Outbox', 'outbox')] : []),
            ],
            'messages.list': (args) => {
                const query = args.query as {folder_id: string};
                const rows = query.folder_id === '12' ? [queued] : [inboxRow];
                return {rows, total: rows.length};
            },
        });
        host = await openInbox(fake.bridge);
        const from = () => [...host!.querySelectorAll('.message-row .row-from')].map((name) => name.textContent);
        expect(from()).toEqual(['Sender 1']);
        outbox = true;
        await act(async () =>
            fake.bridge.emit('store:changed', {scope: 'messages', account_id: '1', folder_id: '12', ids: ['5']}),
        );
        await settle();
        await act(async () => host!.querySelector<HTMLElement>('.folder[data-folder-id="12"]')!.click());
        await settle();
        expect(from()).toEqual(['To: Bob Smith, carol@example.org']);
    });
});
