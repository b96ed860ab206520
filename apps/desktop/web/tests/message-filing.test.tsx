// The folders "Move to…" and "Copy to…" offer for a message, and those of the folder pane a dragged message may be
// dropped on: its own account's, and the other accounts' that take imported mail. Microsoft 365 takes none, so its
// folders take its own messages alone, which Graph moves and copies inside the mailbox.
import {act} from 'react';
import {afterEach, describe, expect, it} from 'vitest';

import {FolderPane} from '../src/App';
import {BridgeProvider} from '../src/bridgeContext';
import type {Account, AccountTree, Folder} from '../src/folders';
import {draggedAccounts, startMessageDrag} from '../src/mail/actions';
import {MessageList} from '../src/mail/MessageList';
import {folderChoices} from '../src/mail/MessageMenu';
import {kDefaultSort, kNoFilters} from '../src/mail/query';
import type {MenuEntry} from '../src/ui/Menu';
import {commandBridge} from './commandFake';
import {row as messageRow} from './fakeBridge';
import {mount, settle, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

const node = (id: string, account: string, name: string, role: string | null = null) => ({
    folder: {id, account_id: account, parent_id: null, name, role, counts: {total: 0, unread: 0}} as Folder,
    children: [],
});

const account = (id: string, name: string, kind: Account['kind'], mailImport?: boolean): Account => ({
    id,
    display_name: name,
    email: `me@${name.toLowerCase()}.example`,
    kind,
    ...(mailImport !== undefined && {capabilities: {mail_import: mailImport, folder_hierarchy: true}}),
});
const trees: AccountTree[] = [
    {
        account: account('m365', 'Contoso', 'MicrosoftGraph', false),
        roots: [node('g-inbox', 'm365', 'Inbox', 'inbox'), node('g-projects', 'm365', 'Projects')],
    },
    {
        account: account('imap', 'Home', 'Imap', true),
        roots: [node('i-inbox', 'imap', 'Inbox', 'inbox'), node('i-archive', 'imap', 'Archive')],
    },
    {account: account('pop', 'Old', 'Pop3'), roots: [node('p-inbox', 'pop', 'Inbox', 'inbox')]},
    {account: account('pop-known', 'Older', 'Pop3', false), roots: [node('q-inbox', 'pop-known', 'Inbox', 'inbox')]},
];

// The choices as "account: folder" texts.
function offered(entries: MenuEntry[]): string[] {
    const labels: string[] = [];
    let heading = '';
    for (const entry of entries) {
        if ('kind' in entry && entry.kind === 'heading') heading = entry.label;
        else if ('id' in entry) labels.push(`${heading}: ${entry.label.trim()}`);
    }
    return labels;
}

describe('the folders a message is moved or copied to', () => {
    it.each([
        {
            from: 'a Microsoft 365 message',
            row: {account_id: 'm365', folder_id: 'g-inbox'},
            // Its own mailbox first; an account whose capabilities are not known yet stays offered.
            expected: ['Contoso: Projects', 'Home: Inbox', 'Home: Archive', 'Old: Inbox'],
        },
        {
            from: "another account's message",
            row: {account_id: 'imap', folder_id: 'i-inbox'},
            expected: ['Home: Archive', 'Old: Inbox'],
        },
        {
            from: 'a message of an account that takes no imports',
            row: {account_id: 'pop-known', folder_id: 'q-inbox'},
            expected: ['Home: Inbox', 'Home: Archive', 'Old: Inbox'],
        },
    ])('$from', ({row, expected}) => {
        expect(offered(folderChoices(trees, row, [row.account_id], () => undefined))).toEqual(expected);
    });
});

// Four accounts: Microsoft 365 (1), two IMAP accounts (2, 3) and one whose capabilities are not read yet (4), with
// the pane's folders of each.
const accounts = [
    account('1', 'Contoso', 'MicrosoftGraph', false),
    account('2', 'Home', 'Imap', true),
    account('3', 'Work', 'Imap', true),
    account('4', 'Old', 'Imap'),
];
const folders = [
    node('10', '1', 'Inbox', 'inbox'),
    node('11', '1', 'Projects'),
    node('20', '2', 'Inbox', 'inbox'),
    node('21', '2', 'Archive'),
    node('30', '3', 'Inbox', 'inbox'),
    node('40', '4', 'Inbox', 'inbox'),
];
const paneTrees: AccountTree[] = accounts.map((account) => ({
    account: {...account},
    roots: folders.filter(({folder}) => folder.account_id === account.id),
}));

// The messages' accounts (null: not known, as for rows of a unified folder not read yet), the folder they go to,
// and whether it takes them.
const pairs: {name: string; sources: string[] | null; target: string; takes: boolean}[] = [
    {name: 'inside one Microsoft 365 mailbox', sources: ['1'], target: '11', takes: true},
    {name: 'from IMAP to Microsoft 365', sources: ['2'], target: '11', takes: false},
    {name: 'from IMAP to the Microsoft 365 Inbox', sources: ['3'], target: '10', takes: false},
    {name: 'from Microsoft 365 and IMAP together to Microsoft 365', sources: ['1', '2'], target: '11', takes: false},
    {name: 'of accounts not known to Microsoft 365', sources: null, target: '11', takes: false},
    {name: 'from Microsoft 365 to IMAP', sources: ['1'], target: '21', takes: true},
    {name: 'from IMAP to another IMAP account', sources: ['2'], target: '30', takes: true},
    {name: 'of accounts not known to IMAP', sources: null, target: '30', takes: true},
    {name: 'to an account whose capabilities are not known yet', sources: ['2'], target: '40', takes: true},
];

// The messages' own folder: the Inbox of their first account.
const sourceRow = (sources: string[] | null) => {
    const account = sources?.[0] ?? '2';
    return {account_id: account, folder_id: `${account}0`};
};

describe('the one rule of the menu and the drop', () => {
    it.each(pairs)('"Move to" $name: offered $takes', ({sources, target, takes}) => {
        const ids = folderChoices(paneTrees, sourceRow(sources), sources, () => undefined).flatMap((entry) =>
            'id' in entry ? [entry.id] : [],
        );
        expect(ids.includes(`folder-${target}`)).toBe(takes);
    });

    // A drag as the web engine hands it over: its types all along, its data only at the drop.
    class Transfer {
        private readonly data = new Map<string, string>();
        dropping = false;
        dropEffect = 'none';
        effectAllowed = 'all';
        get types(): string[] {
            return [...this.data.keys()];
        }
        setData(type: string, value: string) {
            this.data.set(type.toLowerCase(), value);
        }
        getData(type: string): string {
            return this.dropping ? (this.data.get(type.toLowerCase()) ?? '') : '';
        }
    }
    const dragEvent = (type: string, transfer: Transfer, ctrlKey = false) => {
        const event = new MouseEvent(type, {bubbles: true, cancelable: true, ctrlKey});
        Object.defineProperty(event, 'dataTransfer', {value: transfer});
        return event;
    };

    async function pane(selected?: string) {
        const fake = commandBridge({
            'accounts.list': () => accounts,
            'folders.tree': () => folders,
            'messages.move': () => [],
            'messages.copy': () => [],
        });
        mounted = await mount(<FolderPane bridge={fake.bridge} selected={selected} />);
        await settle();
        return fake;
    }
    const transfers = (fake: ReturnType<typeof commandBridge>) =>
        fake.calls.filter((call) => call.cmd === 'messages.move' || call.cmd === 'messages.copy');

    it.each(pairs)('a drop $name: taken $takes', async ({sources, target, takes}) => {
        const fake = await pane();
        const folder = mounted!.container.querySelector(`.folder[data-folder-id="${target}"]`)!;
        for (const copy of [false, true]) {
            const transfer = new Transfer();
            startMessageDrag(transfer as unknown as DataTransfer, ['501', '502'], sources);
            const over = dragEvent('dragover', transfer, copy);
            await act(async () => folder.dispatchEvent(over));
            // Refused, the cursor says no drop is possible here.
            expect(over.defaultPrevented).toBe(takes);
            if (takes) expect(transfer.dropEffect).toBe(copy ? 'copy' : 'move');
            transfer.dropping = true;
            const drop = dragEvent('drop', transfer, copy);
            await act(async () => folder.dispatchEvent(drop));
            expect(drop.defaultPrevented).toBe(takes);
            await settle();
        }
        expect(transfers(fake)).toEqual(
            takes
                ? [
                      // No folder is open in the pane: the messages leave their own folders.
                      {
                          cmd: 'messages.move',
                          args: {ids: ['501', '502'], targetFolderId: target, sourceFolderId: null, sourceRole: null},
                      },
                      {cmd: 'messages.copy', args: {ids: ['501', '502'], targetFolderId: target}},
                  ]
                : [],
        );
        expect(mounted!.container.querySelector('[role="alert"]')).toBeNull();
    });

    // Messages dragged from the list of the folder open in the pane leave that folder, which may only file them
    // (a Gmail label) besides the folder their row belongs to; a unified folder names its role, which each
    // message's own account's folder of that role has.
    it.each([
        {open: '10', from: '10', role: null},
        {open: 'unified:inbox', from: null, role: 'inbox'},
        {open: 'unified:trash:3', from: null, role: 'trash'},
    ])('a drop from the list of $open moves out of $from / $role', async ({open, from, role}) => {
        const fake = await pane(open);
        const folder = mounted!.container.querySelector('.folder[data-folder-id="11"]')!;
        const transfer = new Transfer();
        startMessageDrag(transfer as unknown as DataTransfer, ['501'], ['1']);
        transfer.dropping = true;
        await act(async () => folder.dispatchEvent(dragEvent('drop', transfer, false)));
        await settle();
        expect(transfers(fake)).toEqual([
            {cmd: 'messages.move', args: {ids: ['501'], targetFolderId: '11', sourceFolderId: from, sourceRole: role}},
        ]);
    });
});

// The rows of a unified Inbox, of Microsoft 365 (1) and IMAP (2) in turn, dragged and filed together.
describe('the accounts of the messages chosen in the list', () => {
    async function unifiedInbox() {
        const fake = commandBridge({
            'messages.list': (args) => {
                const {offset, limit} = args.query as {offset: number; limit: number};
                const rows = [];
                for (let i = offset; i < Math.min(4, offset + limit); i++) {
                    const account = i % 2 === 0 ? '1' : '2';
                    rows.push(messageRow(String(i + 1), {account_id: account, folder_id: `${account}0`}));
                }
                return {rows, total: 4};
            },
            'messages.move': () => [],
            'messages.copy': () => [],
            'accounts.list': () => accounts,
            'folders.tree': () => folders,
        });
        mounted = await mount(
            <BridgeProvider bridge={fake.bridge}>
                <MessageList
                    folderId="unified:inbox"
                    initialSort={kDefaultSort}
                    initialFilters={kNoFilters}
                    selectedId={null}
                    onSelect={() => undefined}
                    onOpen={() => undefined}
                />
            </BridgeProvider>,
        );
        await settle(8);
    }
    const rowOf = (id: string) => document.querySelector<HTMLElement>(`.message-row[data-message-id="${id}"]`)!;
    const ctrlClick = async (id: string) => {
        await act(async () => {
            rowOf(id).dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, ctrlKey: true}));
        });
        await settle();
    };
    const dragged = (id: string) => {
        const data = new Map<string, string>();
        const transfer = {
            get types() {
                return [...data.keys()];
            },
            setData: (type: string, value: string) => data.set(type, value),
            effectAllowed: 'all',
        };
        const event = new MouseEvent('dragstart', {bubbles: true, cancelable: true});
        Object.defineProperty(event, 'dataTransfer', {value: transfer});
        act(() => {
            rowOf(id).dispatchEvent(event);
        });
        return {
            ids: JSON.parse(data.get('application/x-quillpost-messages') ?? 'null') as string[],
            accounts: draggedAccounts(transfer as unknown as DataTransfer)?.sort(),
        };
    };
    const moveChoices = async (id: string) => {
        await act(async () => {
            rowOf(id).dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}));
        });
        await settle();
        await act(async () => document.querySelector<HTMLElement>('[data-menu-id="move"]')!.click());
        const ids = [...document.querySelectorAll<HTMLElement>('[data-menu-id^="folder-"]')].map(
            (item) => item.dataset.menuId,
        );
        await act(async () =>
            document
                .querySelector<HTMLElement>('[role="menu"]')!
                .dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})),
        );
        await settle();
        return ids;
    };

    it('a Microsoft 365 message alone goes to its own folders; with an IMAP one, to neither', async () => {
        await unifiedInbox();
        expect(dragged('1')).toEqual({ids: ['1'], accounts: ['1']});
        expect(await moveChoices('1')).toContain('folder-11');
        await ctrlClick('1');
        await ctrlClick('2');
        expect(dragged('1')).toEqual({ids: ['1', '2'], accounts: ['1', '2']});
        const together = await moveChoices('1');
        expect(together).not.toContain('folder-11');
        expect(together).toEqual(expect.arrayContaining(['folder-21', 'folder-30']));
    });
});
