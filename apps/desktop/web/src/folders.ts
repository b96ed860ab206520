// The folder pane's model: each account with its folder tree, read through "accounts.list" and "folders.tree".
import {useEffect, useState} from 'react';
import type {Bridge, StoreChanged} from './bridge';
import {callCommand} from './commands';
import {t} from './i18n';
import type {AccountKind} from './accountKinds';

export interface Folder {
    id: string;
    account_id: string;
    parent_id: string | null;
    name: string;
    role: string | null;
    counts: {total: number; unread: number};
    is_virtual?: boolean;
    // The rights and sharing of the folder as the program stores them (absent: not granted).
    shared_role?: string | null;
    owner?: string | null;
    is_shared?: boolean;
    is_subscribed?: boolean;
    can_mark_seen?: boolean;
    can_mark_keywords?: boolean;
    can_remove_items?: boolean;
    can_create_child?: boolean;
    can_rename?: boolean;
    can_delete?: boolean;
}

export interface FolderNode {
    folder: Folder;
    children: FolderNode[];
}

// Whether the folder lies below its account's Trash, at any depth, in the account's tree.
export function liesInTrash(roots: readonly FolderNode[], folder: Pick<Folder, 'id'>): boolean {
    const below = (nodes: readonly FolderNode[], inTrash: boolean): boolean | null => {
        for (const node of nodes) {
            if (node.folder.id === folder.id) return inTrash;
            const trash = inTrash || node.folder.role === 'trash' || node.folder.shared_role === 'trash';
            const found = below(node.children, trash);
            if (found !== null) return found;
        }
        return null;
    };
    return below(roots, false) ?? false;
}

export interface Account {
    id: string;
    display_name: string;
    kind?: AccountKind;
    email: string;
    capabilities?: {mail_import: boolean; folder_hierarchy: boolean};
}

export interface AccountTree {
    account: Account;
    roots: FolderNode[];
}

// The name a folder is shown by: a folder with a role by the role's name in the user's language, whatever the
// server calls it ("INBOX", "Sent Items", "[Gmail]/Spam"); any other by its own name.
export function folderLabel(folder: Pick<Folder, 'name' | 'role'>): string {
    switch (folder.role) {
        case 'inbox':
            return t('Inbox');
        case 'drafts':
            return t('Drafts');
        case 'sent':
            return t('Sent');
        case 'junk':
            return t('Junk');
        case 'trash':
            return t('Trash');
        case 'archive':
            return t('Archive');
        case 'outbox':
            return t('Outbox');
        case 'all':
            return t('All Mail');
        case 'flagged':
            return t('Flagged');
        case 'important':
            return t('Important');
        default:
            return folder.name;
    }
}

// Role folders first in this order, then the others by name.
const kRoleOrder = ['inbox', 'drafts', 'sent', 'outbox', 'archive', 'junk', 'trash'];

function rank(node: FolderNode): number {
    const index = node.folder.role === null ? -1 : kRoleOrder.indexOf(node.folder.role);
    return index < 0 ? kRoleOrder.length : index;
}

export function sortTree(nodes: FolderNode[]): FolderNode[] {
    return [...nodes]
        .sort((a, b) => rank(a) - rank(b) || a.folder.name.localeCompare(b.folder.name))
        .map((node) => ({...node, children: sortTree(node.children)}));
}

// Every account with its roots, accounts in the order the back end lists them. Null when either command is not
// available in this build, so that the pane shows nothing rather than an error.
export async function loadAccountTrees(bridge: Bridge): Promise<AccountTree[] | null> {
    // Both at once: the folder pane is what the window shows first.
    const [accounts, roots] = await Promise.all([
        callCommand(bridge, 'accounts.list'),
        callCommand(bridge, 'folders.tree', {accountId: null}),
    ]);
    if (accounts.status === 'error' || roots.status === 'error') return null;
    return accounts.data.map((account) => ({
        account,
        roots: sortTree(roots.data.filter((node) => node.folder.account_id === account.id)),
    }));
}

// A reading that changes ask for: one asked while another is under way runs once after it, however often it was
// asked meanwhile, so that a burst of changes (a large move settling job after job) costs two readings where it cost
// one each, all competing with the work that made the changes, and the last reading still follows the last change.
// The one after waits as long as the reading before it took: through a steady stream of changes (each batch of a
// move of thousands) a reading that costs the store much then holds it at most half the time, where readings back
// to back held one of its readers all the while; a quick reading comes again almost at once.
export function readAgainAfter(read: () => Promise<unknown>): () => void {
    let reading = false;
    let again = false;
    const run = () => {
        reading = true;
        again = false;
        const began = performance.now();
        void read()
            .catch(() => undefined)
            .then(() => {
                if (again) setTimeout(run, restAfter(began));
                else reading = false;
            });
    };
    return () => {
        if (reading) again = true;
        else run();
    };
}

// How long a reading asked for again waits after one that began at `began` ended: as long as that one took.
export function restAfter(began: number): number {
    return Math.max(0, performance.now() - began);
}

// The main window asks for its folders at start, beside the settings, so that its first frame already shows them:
// the folder pane drawn first takes the answer, once.
let startTrees: {bridge: Bridge; trees: Promise<AccountTree[] | null>; settled: AccountTree[] | null} | null = null;

export function askStartTrees(bridge: Bridge): Promise<void> {
    const trees = loadAccountTrees(bridge).catch(() => null);
    const asked = {bridge, trees, settled: null as AccountTree[] | null};
    startTrees = asked;
    return trees.then((answer) => {
        asked.settled = answer;
    });
}

// The start's folders when they are in and no pane took them yet; null otherwise.
export function takeStartTrees(bridge: Bridge): AccountTree[] | null {
    if (startTrees?.bridge !== bridge || startTrees.settled === null) return null;
    const trees = startTrees.settled;
    startTrees = null;
    return trees;
}

// The folder with this id in any of the trees; null when it is not there.
export function findFolder(trees: readonly AccountTree[], folderId: string | null | undefined): Folder | null {
    const visit = (nodes: FolderNode[]): Folder | null => {
        for (const node of nodes) {
            if (node.folder.id === folderId) return node.folder;
            const found = visit(node.children);
            if (found !== null) return found;
        }
        return null;
    };
    for (const tree of trees) {
        const found = visit(tree.roots);
        if (found !== null) return found;
    }
    return null;
}

// The role of the folder with this id in any of the trees; null when it has none or is not there.
export function folderRole(trees: AccountTree[], folderId: string | null | undefined): string | null {
    return findFolder(trees, folderId)?.role ?? null;
}

// Which flags of its messages the folder lets the user change, as the back end reports its rights (the Inbox of a
// POP3 account keeps none, a shared folder may keep some): the read state (`seen`) and the others (`keywords`). A
// folder not listed, or listed without its rights, is not refused here; the back end refuses what it must.
export function flagRights(
    trees: readonly AccountTree[] | null,
    folderId: string | null | undefined,
): {seen: boolean; keywords: boolean} {
    const folder = trees === null ? null : findFolder(trees, folderId);
    return {seen: folder?.can_mark_seen !== false, keywords: folder?.can_mark_keywords !== false};
}

// The folders of one account that can take messages, in tree order, each with its depth: the choices of a "Move
// to…" menu. The Outbox and other virtual folders take none.
export function messageTargets(trees: AccountTree[], accountId: string): {folder: Folder; depth: number}[] {
    const out: {folder: Folder; depth: number}[] = [];
    const walk = (nodes: FolderNode[], depth: number) => {
        for (const node of nodes) {
            if (!node.folder.is_virtual && node.folder.role !== 'outbox') out.push({folder: node.folder, depth});
            walk(node.children, depth + 1);
        }
    };
    walk(trees.find((tree) => tree.account.id === accountId)?.roots ?? [], 0);
    return out;
}

// Every account's tree, kept current as accounts and folders change; empty until read (and when it cannot be). A
// folder the window shows that the trees do not hold yet (one the Core made as a message went into it, such as an
// account's Outbox at its first queued send) reads them again.
export function useAccountTrees(bridge: Bridge, wanted = true, shownFolder: string | null = null): AccountTree[] {
    const [trees, setTrees] = useState<AccountTree[]>([]);
    const [reads, setReads] = useState(0);
    useEffect(() => {
        if (!wanted) return;
        const stop = bridge.listen<StoreChanged>('store:changed', (change) => {
            if (change.scope === 'folders' || change.scope === 'accounts') setReads((count) => count + 1);
        });
        return stop;
    }, [bridge, wanted]);
    const missingFolder = shownFolder !== null && findFolder(trees, shownFolder) === null ? shownFolder : null;
    useEffect(() => {
        if (!wanted) return;
        let live = true;
        void loadAccountTrees(bridge).then(
            (read) => live && setTrees(read ?? []),
            () => undefined,
        );
        return () => {
            live = false;
        };
    }, [bridge, wanted, reads, missingFolder]);
    return trees;
}

// The account a folder belongs to, in the trees.
export function accountOfFolder(trees: readonly AccountTree[], folderId: string): Account | undefined {
    const holds = (nodes: FolderNode[]): boolean =>
        nodes.some((node) => node.folder.id === folderId || holds(node.children));
    return trees.find((tree) => holds(tree.roots))?.account;
}
