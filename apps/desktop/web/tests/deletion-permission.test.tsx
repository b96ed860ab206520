// A deletion for good that Gmail refuses for want of Google's full-mail permission: the permission is offered,
// asked for in the browser (a wait the user may cancel), and the deletion runs again once it is granted.
import {useState} from 'react';
import {BridgeProvider} from '../src/bridgeContext';
import {afterEach, describe, expect, it} from 'vitest';

import {useDeletionPermission} from '../src/DeletionPermission';
import {useFolderMenu} from '../src/mail/FolderMenu';
import {folderRole, type AccountTree} from '../src/folders';
import {BridgeError, type Bridge} from '../src/bridge';
import {fakeBridge, Refusal} from './fakeBridge';
import {act} from 'react';
import {click, mount, settle, type Mounted} from './mount';

// As the bridge rejects a refused command.
const refused = (code: string, message: string) => new BridgeError({code, message, retryable: false});
const kPermission = refused(
    'GoogleDeletionPermissionRequired',
    'Google requires additional permission to permanently delete mail. Allow access in Google, then confirm deletion again.',
);

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});
const query = (selector: string) => mounted!.container.querySelector<HTMLElement>(selector);

// A view that deletes through the hook, as the reader does, and shows how the deletion ended.
function Deleting({bridge, work}: {bridge: Bridge; work: () => Promise<unknown>}) {
    const permission = useDeletionPermission(bridge);
    const [outcome, setOutcome] = useState('');
    const start = () =>
        permission.run('4', work).then(
            (deleted) => setOutcome(deleted ? 'deleted' : 'kept'),
            (error: unknown) => setOutcome(`failed: ${(error as Error).message}`),
        );
    return (
        <div>
            <button type="button" className="start" onClick={() => void start()} />
            <output>{outcome}</output>
            {permission.panel}
        </div>
    );
}

describe('the permission to delete for good', () => {
    it('asks Google for it and deletes again once it is granted', async () => {
        let attempts = 0;
        const {bridge, calls} = fakeBridge({'accounts.google_authorize_deletion': () => null});
        const work = () => (++attempts === 1 ? Promise.reject(kPermission) : Promise.resolve(null));
        mounted = await mount(<Deleting bridge={bridge} work={work} />);
        await click(query('.start'));
        expect(query('.deletion-permission-offer')?.textContent).toContain(kPermission.message);
        expect(query('output')?.textContent).toBe('');
        await click(query('.allow-deletion'));
        const asked = calls.find((call) => call.cmd === 'accounts.google_authorize_deletion');
        expect(asked?.args.id).toBe('4');
        expect(String(asked?.args.attemptId)).toMatch(/^[A-Za-z0-9_-]{8,80}$/);
        expect(attempts).toBe(2);
        expect(query('output')?.textContent).toBe('deleted');
        expect(query('.deletion-permission')).toBeNull();
    });

    it('lets the user cancel the wait or decline, and hands other refusals on', async () => {
        let refuse!: (refusal: Refusal) => void;
        const {bridge, calls} = fakeBridge({
            'accounts.google_authorize_deletion': () =>
                new Promise((_, reject) => {
                    refuse = reject;
                }),
            'accounts.cancel_setup': () => true,
        });
        mounted = await mount(<Deleting bridge={bridge} work={() => Promise.reject(kPermission)} />);
        await click(query('.start'));
        await click(query('.allow-deletion'));
        expect(query('.deletion-permission-waiting')).not.toBeNull();
        await click(query('.cancel-deletion-permission'));
        const attemptId = calls.find((call) => call.cmd === 'accounts.google_authorize_deletion')?.args.attemptId;
        expect(calls.find((call) => call.cmd === 'accounts.cancel_setup')?.args).toEqual({attemptId});
        refuse(new Refusal('Cancelled', 'Account setup cancelled. No account was saved.'));
        await settle();
        // Back to the offer, without a message.
        expect(query('.deletion-permission-failure')).toBeNull();
        await click(query('.keep-deletion-permission'));
        expect(query('output')?.textContent).toBe('kept');

        mounted.unmount();
        mounted = await mount(
            <Deleting bridge={bridge} work={() => Promise.reject(refused('Network', 'Could not contact Google.'))} />,
        );
        await click(query('.start'));
        expect(query('.deletion-permission')).toBeNull();
        expect(query('output')?.textContent).toBe('failed: Could not contact Google.');
    });

    it('is asked for when a Gmail Trash is emptied, and the Trash is emptied once it is granted', async () => {
        let empties = 0;
        const {bridge, calls} = fakeBridge({
            'folders.empty': () => {
                if (++empties === 1) throw new Refusal(kPermission.code, kPermission.message);
                return {count: 3, pending: null};
            },
            'accounts.google_authorize_deletion': () => null,
        });
        const trash = {
            id: '41',
            account_id: '4',
            parent_id: null,
            name: 'Trash',
            role: 'trash',
            counts: {total: 3, unread: 0},
            can_remove_items: true,
        };
        const gmail = {id: '4', display_name: 'Gmail', email: 'a@gmail.com', kind: 'Gmail'};
        const notices: string[] = [];
        let menu!: ReturnType<typeof useFolderMenu>;
        function FolderPane() {
            menu = useFolderMenu(bridge, new Set(['folders.empty']), (notice) => notices.push(notice));
            return <div>{menu.element}</div>;
        }
        mounted = await mount(
            <BridgeProvider bridge={bridge}>
                <FolderPane />
            </BridgeProvider>,
        );
        const at = {preventDefault: () => undefined, clientX: 10, clientY: 10, currentTarget: null};
        await act(async () => menu.open(at as never, trash as never, gmail as never));
        const emptyItem = [...document.querySelectorAll('.ui-menu-item')].find((item) =>
            item.textContent?.includes('Empty Trash'),
        );
        await click(emptyItem ?? null);
        await click(document.querySelector('button.folder-empty-confirm'));
        // Refused for the permission: the dialog offers it instead of a bare failure.
        expect(document.querySelector('.folder-empty-dialog .deletion-permission-offer')?.textContent).toContain(
            kPermission.message,
        );
        expect(document.querySelector('.folder-dialog-failure')).toBeNull();
        await click(document.querySelector('.allow-deletion'));
        expect(calls.find((call) => call.cmd === 'accounts.google_authorize_deletion')?.args.id).toBe('4');
        expect(empties).toBe(2);
        expect(document.querySelector('.folder-empty-dialog')).toBeNull();
        expect(notices).toEqual(['3 messages deleted from “Trash”.']);
    });

    it('finds the role of a folder anywhere in the trees', () => {
        const folder = (id: string, role: string | null) => ({
            id,
            account_id: '4',
            parent_id: null,
            name: id,
            role,
            counts: {total: 0, unread: 0},
        });
        const trees: AccountTree[] = [
            {
                account: {id: '1', display_name: 'Local', email: ''},
                roots: [{folder: folder('10', 'inbox'), children: []}],
            },
            {
                account: {id: '4', display_name: 'Gmail', email: 'a@gmail.com'},
                roots: [{folder: folder('40', null), children: [{folder: folder('41', 'trash'), children: []}]}],
            },
        ];
        expect(folderRole(trees, '41')).toBe('trash');
        expect(folderRole(trees, '10')).toBe('inbox');
        expect(folderRole(trees, '40')).toBeNull();
        expect(folderRole(trees, '99')).toBeNull();
    });
});
