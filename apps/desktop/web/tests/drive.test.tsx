import {act} from 'react';
import {BridgeProvider} from '../src/bridgeContext';
import {afterEach, describe, expect, it, vi} from 'vitest';

import Composer from '../src/composer/Composer';
import type {Draft} from '../src/draft';
import type {DriveNode} from '../src/driveAccess';
import {DriveSettings} from '../src/drive/DriveSettings';
import {SaveToDrive} from '../src/SaveToDrive';
import {kJobNoticeShownMs} from '../src/jobNotice';
import {commandBridge, coreError} from './commandFake';
import {click, enter, fire, mount, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
    vi.useRealTimers();
});

function draft(overrides: Partial<Draft> = {}): Draft {
    return {
        id: null,
        revision: null,
        account_id: '1',
        identity_email: 'ada@ruzuvir.com',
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

const root = '00000000-0000-0000-0000-000000000001';
const report: DriveNode = {
    id: 'bbbbbbbb-0000-0000-0000-000000000001',
    space_id: 's1',
    parent_id: 'aaaaaaaa-0000-0000-0000-000000000001',
    name: 'report.pdf',
    kind: 'file',
    size_bytes: 2048,
};
const folder: DriveNode = {
    ...report,
    id: 'aaaaaaaa-0000-0000-0000-000000000001',
    parent_id: root,
    name: 'Reports',
    kind: 'folder',
};

function driveBridge(linked: boolean, more: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    return commandBridge({
        'accounts.list': () => [
            {id: '1', kind: 'Ruzuvir', display_name: 'Ada', email: 'ada@ruzuvir.com'},
            {id: '2', kind: 'Imap', display_name: 'Bob', email: 'bob@example.net'},
        ],
        'compose.accounts': () => [
            {id: '1', display_name: 'Ada', email: 'ada@ruzuvir.com', identities: []},
            {id: '2', display_name: 'Bob', email: 'bob@example.net', identities: []},
        ],
        'compose.new': () => draft(),
        'compose.images': () => [],
        'compose.save': (args) => ({...(args.draft as Draft), id: '60', revision: 1}),
        'drive.status': () => ({
            url: 'https://drive.ruzuvir.com',
            linked_as: linked ? 'ada@ruzuvir.com' : null,
            linking: false,
            error: null,
        }),
        'drive.spaces': () => [{id: 's1', name: 'My files', kind: 'personal', permission: 'write', root_node_id: root}],
        'drive.children': (args) => {
            if (args.folder === root) return args.pageToken === null ? [[folder], '1'] : [[], null];
            return [[report, {...report, id: 'cccccccc-0000-0000-0000-000000000001', name: 'big.iso'}], null];
        },
        'drive.attach_copy': (args) => {
            if ((args.node as DriveNode).name === 'big.iso')
                throw coreError('Protocol', 'This Drive file is too large to attach');
            return draft({
                id: '60',
                revision: 2,
                attachments: [
                    {
                        source_id: '60',
                        fingerprint: [15],
                        part_id: '2',
                        filename: 'report.pdf',
                        mime_type: 'application/pdf',
                        size: 2048,
                        content_id: null,
                    },
                ],
            });
        },
        'drive.create_link': () => 'https://drive.ruzuvir.com/s/abc',
        'drive.search': (args) => (args.query === 'report' ? [report] : []),
        'drive.open_item': () => null,
        'drive.confirm_host': (args) => ({url: args.url, linked_as: 'ada@ruzuvir.com', linking: false, error: null}),
        ...more,
    });
}

async function openDrive() {
    mounted = await mount(
        <Composer bridge={driveBridge(true).bridge} kind="New" source={null} to={null} account={null} />,
    );
    return mounted.container;
}

describe('the composer drive browser', () => {
    it('opens a folder, attaches a copy of a file to the saved draft and inserts a share link', async () => {
        const {bridge, calls} = driveBridge(true);
        mounted = await mount(<Composer bridge={bridge} kind="New" source={null} to={null} account={null} />);
        const view = mounted.container;
        await click(view.querySelector('button.compose-drive'));
        await click(view.querySelector('button.drive-space'));
        // The space's top folder holds one folder and a second page.
        expect([...view.querySelectorAll('button.drive-folder')].map((b) => b.textContent)).toEqual(['Reports']);
        await click(view.querySelector('button.drive-more'));
        expect(calls.filter((c) => c.cmd === 'drive.children').map((c) => c.args.pageToken)).toEqual([null, '1']);
        await click(view.querySelector('button.drive-folder'));

        const rows = [...view.querySelectorAll('li.drive-file')];
        expect(rows.map((r) => r.querySelector('.drive-file-name')?.textContent)).toEqual([
            'report.pdf (2 KB)',
            'big.iso (2 KB)',
        ]);
        await click(rows[0].querySelector('button.drive-attach'));
        const attach = calls.find((c) => c.cmd === 'drive.attach_copy');
        expect(attach?.args).toEqual({account: '1', node: report, draft: '60'});
        expect(calls.findIndex((c) => c.cmd === 'compose.save')).toBeLessThan(
            calls.findIndex((c) => c.cmd === 'drive.attach_copy'),
        );
        expect(view.querySelector('.compose-attachments')?.textContent).toContain('report.pdf');

        await click(rows[1].querySelector('button.drive-attach'));
        expect(view.querySelector('.drive-failure')?.textContent).toBe('This Drive file is too large to attach');

        await click(rows[0].querySelector('button.drive-link'));
        const link = view.querySelector('.compose-editor a');
        expect(link?.getAttribute('href')).toBe('https://drive.ruzuvir.com/s/abc');
        expect(link?.textContent).toBe('report.pdf');
        expect(calls.find((c) => c.cmd === 'drive.create_link')?.args).toEqual({
            account: '1',
            node: report.id,
            days: 7,
        });
    });

    it('searches the drive, opens a hit in the browser and attaches it', async () => {
        const {bridge, calls} = driveBridge(true);
        mounted = await mount(<Composer bridge={bridge} kind="New" source={null} to={null} account={null} />);
        const view = mounted.container;
        await click(view.querySelector('button.compose-drive'));
        await enter(view.querySelector('.drive-search input'), ' report');
        await fire(view.querySelector('form.drive-search'), 'submit');
        // Sent as typed: the back end decides what a short search is.
        expect(calls.find((c) => c.cmd === 'drive.search')?.args).toEqual({account: '1', query: ' report'});
        await enter(view.querySelector('.drive-search input'), 'report');
        await fire(view.querySelector('form.drive-search'), 'submit');
        const hits = [...view.querySelectorAll('.drive-hits li')];
        expect(hits.map((hit) => hit.querySelector('.drive-file-name')?.textContent)).toEqual(['report.pdf (2 KB)']);
        await click(hits[0].querySelector('button.drive-open'));
        expect(calls.find((c) => c.cmd === 'drive.open_item')?.args).toEqual({account: '1', node: report.id});
        await click(hits[0].querySelector('button.drive-attach'));
        expect(calls.find((c) => c.cmd === 'drive.attach_copy')?.args).toEqual({
            account: '1',
            node: report,
            draft: '60',
        });
        // Back to the spaces: the hits give way to the drive's top.
        await click(view.querySelector('button.drive-spaces'));
        expect(view.querySelector('.drive-hits')).toBeNull();
        expect(view.querySelector('button.drive-space')?.textContent).toBe('My files');
    });

    it('puts a share link where the caret was in the text', async () => {
        const view = await openDrive();
        const editor = view.querySelector('.compose-editor') as HTMLElement;
        editor.innerHTML = '<p>See the report here. Thanks</p>';
        const text = editor.querySelector('p')!.firstChild!;
        const range = document.createRange();
        range.setStart(text, 'See the report here.'.length);
        range.collapse(true);
        window.getSelection()!.removeAllRanges();
        window.getSelection()!.addRange(range);
        await fire(editor, 'keyup');
        await click(view.querySelector('button.compose-drive'));
        await click(view.querySelector('button.drive-space'));
        await click(view.querySelector('button.drive-folder'));
        await click(view.querySelector('li.drive-file button.drive-link'));
        expect(editor.innerHTML).toBe(
            '<p>See the report here.<a href="https://drive.ruzuvir.com/s/abc">report.pdf</a> Thanks</p>',
        );
    });

    it("offers the drive only for an account of the maker's service", async () => {
        const {bridge} = driveBridge(true);
        mounted = await mount(<Composer bridge={bridge} kind="New" source={null} to={null} account={null} />);
        const view = mounted.container;
        expect(view.querySelector('button.compose-drive')).not.toBeNull();
        await enter(view.querySelector('select.compose-from'), '2\nbob@example.net');
        expect(view.querySelector('button.compose-drive')).toBeNull();
    });

    it("asks the user to trust a drive address outside the maker's domain, then lists the drive", async () => {
        let confirmed = false;
        const {bridge, calls} = driveBridge(true, {
            'drive.status': () => ({
                url: 'https://drive.example.org',
                linked_as: 'ada@ruzuvir.com',
                linking: false,
                error: null,
            }),
            'drive.spaces': () => {
                if (!confirmed)
                    throw coreError(
                        'DriveHostUnconfirmed',
                        'Confirm this Drive address before Quillpost signs in to it',
                    );
                return [{id: 's1', name: 'My files', kind: 'personal', permission: 'write', root_node_id: root}];
            },
            'drive.confirm_host': (args) => {
                confirmed = true;
                return {url: args.url, linked_as: 'ada@ruzuvir.com', linking: false, error: null};
            },
        });
        mounted = await mount(<Composer bridge={bridge} kind="New" source={null} to={null} account={null} />);
        const view = mounted.container;
        await click(view.querySelector('button.compose-drive'));
        expect(view.querySelector('.drive-failure')?.textContent).toBe(
            'Confirm this Drive address before Quillpost signs in to it',
        );
        expect(view.querySelector('button.drive-space')).toBeNull();
        await click(view.querySelector('button.drive-confirm-host'));
        // The question names the address in force, as the back end reads it.
        expect(view.querySelector('.drive-confirm-question')?.textContent).toBe(
            'Sign in to https://drive.example.org with this account?',
        );
        await click(view.querySelector('button.drive-confirm-yes'));
        expect(calls.find((c) => c.cmd === 'drive.confirm_host')?.args).toEqual({
            account: '1',
            url: 'https://drive.example.org',
        });
        expect(view.querySelector('.drive-failure')).toBeNull();
        expect(view.querySelector('button.drive-space')?.textContent).toBe('My files');
    });

    it('asks to link the drive first and lists nothing while it is not linked', async () => {
        const {bridge, calls} = driveBridge(false);
        mounted = await mount(<Composer bridge={bridge} kind="New" source={null} to={null} account={null} />);
        await click(mounted.container.querySelector('button.compose-drive'));
        expect(mounted.container.querySelector('.drive-failure')?.textContent).toBe(
            'Link Ruzuvir Drive in Settings first.',
        );
        expect(calls.some((c) => c.cmd === 'drive.spaces')).toBe(false);
    });

    it('offers no drive button when the program serves no drive command', async () => {
        const {bridge} = commandBridge({
            'compose.accounts': () => [],
            'compose.new': () => draft(),
            'compose.images': () => [],
        });
        mounted = await mount(<Composer bridge={bridge} kind="New" source={null} to={null} account={null} />);
        expect(mounted.container.querySelector('button.compose-drive')).toBeNull();
    });
});

describe('the drive settings', () => {
    it("asks for the consent a drive address outside the maker's domain needs, and gives it for that address", async () => {
        let trusted = false;
        const status = (url: string) => ({url, linked_as: null, linking: false, error: null});
        const {bridge, calls} = commandBridge({
            'accounts.list': () => [
                {id: '1', kind: 'Ruzuvir', display_name: 'Ada', email: 'ada@ruzuvir.com'},
                {id: '2', kind: 'Imap', display_name: 'Bob', email: 'bob@example.net'},
            ],
            'drive.status': () => status('https://drive.example.org'),
            'drive.set_url': (args) => status(args.url as string),
            'drive.start_link': () => {
                if (!trusted)
                    throw coreError(
                        'DriveHostUnconfirmed',
                        'Confirm this Drive address before Quillpost signs in to it',
                    );
                return status('https://drive.example.org');
            },
            'drive.confirm_host': (args) => {
                trusted = true;
                return status(args.url as string);
            },
        });
        mounted = await mount(<DriveSettings bridge={bridge} />);
        const view = mounted.container;
        // Only the maker's accounts have a drive.
        expect([...view.querySelectorAll('fieldset.drive-account')].map((f) => f.getAttribute('data-account'))).toEqual(
            ['1'],
        );
        expect(view.querySelector('.drive-confirm')).toBeNull();
        await click(view.querySelector('button.drive-start-link'));
        expect(view.querySelector('.drive-error')?.textContent).toBe(
            'Confirm this Drive address before Quillpost signs in to it',
        );
        await click(view.querySelector('button.drive-confirm-host'));
        expect(view.querySelector('.drive-confirm-question')?.textContent).toBe(
            'Sign in to https://drive.example.org with this account?',
        );
        // Saying no records nothing.
        await click(view.querySelector('button.drive-confirm-no'));
        expect(calls.some((c) => c.cmd === 'drive.confirm_host')).toBe(false);
        await click(view.querySelector('button.drive-confirm-host'));
        await click(view.querySelector('button.drive-confirm-yes'));
        expect(calls.filter((c) => c.cmd === 'drive.confirm_host').map((c) => c.args)).toEqual([
            {account: '1', url: 'https://drive.example.org'},
        ]);
        expect(view.querySelector('.drive-confirm')).toBeNull();
        expect(view.querySelector('.drive-error')).toBeNull();
        await click(view.querySelector('button.drive-start-link'));
        expect(calls.filter((c) => c.cmd === 'drive.start_link')).toHaveLength(2);
        expect(view.querySelector('.drive-error')).toBeNull();
    });
});

describe('saving messages to the drive', () => {
    // The save is a job: its notice says so while it runs, then its outcome, and then goes.
    it.each([
        ['done', 'Copied to Ruzuvir Drive.'],
        ['failed', 'Copying to Ruzuvir Drive did not finish; the Jobs window says why.'],
    ])('follows the save to its end (%s) and then clears the notice', async (state, outcome) => {
        const {bridge, calls} = commandBridge({
            'drive.status': () => ({
                url: 'https://drive.ruzuvir.com',
                linked_as: 'ada@ruzuvir.com',
                linking: false,
                error: null,
            }),
            'drive.recent_folders': () => [],
            'drive.spaces': () => [
                {id: 's1', name: 'My files', kind: 'personal', permission: 'write', root_node_id: 'r1'},
            ],
            'drive.save_messages': () => ({
                id: '31',
                kind: 'SaveDrive',
                state: 'Queued',
                progress: {total: 1, done: 0, failed: 0, skipped: 0},
            }),
        });
        mounted = await mount(
            <BridgeProvider bridge={bridge}>
                <SaveToDrive account="4" ids={['9']} onFailure={() => undefined} />
            </BridgeProvider>,
        );
        const notice = () => mounted!.container.querySelector('.reader-save-drive-notice')?.textContent ?? null;
        await click(mounted.container.querySelector('button.reader-save-drive'));
        await enter(mounted.container.querySelector('select.reader-save-drive-folder'), 'r1');
        expect(calls.find((c) => c.cmd === 'drive.save_messages')?.args).toEqual({
            account: '4',
            ids: ['9'],
            folder: 'r1',
        });
        expect(notice()).toBe('Saving to Ruzuvir Drive…');
        vi.useFakeTimers();
        await act(async () =>
            bridge.emit('job:progress', {
                job_id: '31',
                state: state === 'done' ? 'Done' : 'Failed',
                progress: {total: 1, done: state === 'done' ? 1 : 0, failed: state === 'done' ? 0 : 1, skipped: 0},
            }),
        );
        expect(notice()).toBe(outcome);
        await act(async () => vi.advanceTimersByTime(kJobNoticeShownMs + 1));
        expect(notice()).toBeNull();
        // The control is there for the next save.
        expect(mounted.container.querySelector('button.reader-save-drive')).not.toBeNull();
    });
});
