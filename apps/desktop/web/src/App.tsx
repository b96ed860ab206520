import {useBridge, withBridge} from './bridgeContext';
import {lazy, Suspense, useMemo, useEffect, useState, type KeyboardEvent, type MouseEvent, type ReactNode} from 'react';
import type {LucideIcon} from 'lucide-react';
import type {Bridge, StoreChanged} from './bridge';
import type {SyncStatus} from './generated/bindings';
import {
    folderLabel,
    loadAccountTrees,
    readAgainAfter,
    takeStartTrees,
    type Account,
    type AccountTree,
    type Folder,
    type FolderNode,
} from './folders';
import {formatNumber, t, textOf, translator} from './i18n';
import {accountDisplayName} from './accountNames';
import {draggedAccounts, droppedMessages, kMessageDragType, takesMessagesOf} from './mail/actions';
import {MailApi} from './mail/api';
import {useServed} from './served';
import type {InvalidWindow, WindowChoice} from './params';
import {MailSurface} from './mail/MailSurface';
import {OutboxFolderMark} from './mail/ReaderCards';
import {kFolderMenuCommands, useFolderMenu} from './mail/FolderMenu';
import {useProfiles} from './profiles';
import {ProfileChooser, UnifiedFolders} from './mail/UnifiedFolders';
import {onTreeKey, treeTabStop} from './mail/folderTree';
import {kUnifiedRoles, unifiedFolderId} from './mail/query';
import {Button, Spinner} from './ui';
import {
    AddIcon,
    ArchiveFolderIcon,
    DeleteIcon,
    DraftsIcon,
    ErrorIcon,
    FolderIcon,
    InboxIcon,
    JunkIcon,
    OfflineIcon,
    OutboxIcon,
    SentIcon,
    SignInIcon,
    WarningIcon,
} from './ui/icons';
import {roundSettled, syncWarningTexts} from './syncWarnings';

const kPaneCommands = [
    'messages.move',
    'messages.copy',
    'folders.create',
    'sync.status',
    'profiles.get',
    'profiles.select',
    'messages.folder_counts',
    ...kFolderMenuCommands,
] as const;

// A folder's menu, bound to its account.
interface FolderMenuBinding {
    open: (event: MouseEvent, folder: Folder) => void;
    keyHandler: (folder: Folder) => (event: KeyboardEvent<HTMLElement>) => void;
}

const kRoleIcons: Record<string, LucideIcon> = {
    inbox: InboxIcon,
    drafts: DraftsIcon,
    sent: SentIcon,
    outbox: OutboxIcon,
    archive: ArchiveFolderIcon,
    junk: JunkIcon,
    trash: DeleteIcon,
};

// What an account's synchronisation is doing, as the icon beside its name says it; nothing while it is up to date.
const kSyncStates: Record<string, {text: () => string; icon: LucideIcon | 'spinner'; tone?: 'error'}> = {
    syncing: {text: () => t('Synchronizing…'), icon: 'spinner'},
    connecting: {text: () => t('Connecting…'), icon: 'spinner'},
    error: {text: () => t('Synchronization failed'), icon: ErrorIcon, tone: 'error'},
    backoff: {text: () => t('Waiting to retry'), icon: OfflineIcon},
    auth_required: {text: () => t('Sign-in required'), icon: SignInIcon, tone: 'error'},
};

// An account's state as its heading shows it: what its synchronisation is doing, and what of its last round failed
// while the rest went on (a warning icon while it is otherwise up to date; the warnings in the tooltip either way).
interface AccountSync {
    state: string;
    // Why its last round failed or waits, in the server's words where it gave some.
    detail?: string;
    warnings: string[];
}

// What a failed or waiting round says beyond its state ("The server refused the folder action… The server said: …").
function syncDetail(status: SyncStatus): string | undefined {
    if ((status.state !== 'error' && status.state !== 'backoff') || !status.detail) return undefined;
    return translator.backEnd(status.detail, status.detail_text, status.detail_args);
}

function SyncState({sync}: {sync: AccountSync | undefined}) {
    const shown = sync === undefined ? undefined : kSyncStates[sync.state];
    const warnings = sync?.warnings ?? [];
    if (shown === undefined && warnings.length === 0) return null;
    const label = [
        ...(shown === undefined ? [] : [shown.text()]),
        ...(sync?.detail === undefined ? [] : [sync.detail]),
        ...warnings,
    ].join('\n');
    if (shown?.icon === 'spinner')
        return (
            <span className="account-sync" data-state={sync?.state} title={label}>
                <Spinner label={label} size={14} />
            </span>
        );
    const Icon = shown?.icon ?? WarningIcon;
    return (
        <span
            className={`account-sync${shown?.tone ? ' error' : ''}`}
            data-state={sync?.state}
            data-warnings={warnings.length > 0 ? warnings.length : undefined}
            title={label}
        >
            <Icon role="img" aria-label={label} size={14} />
        </span>
    );
}

// Each account's latest synchronisation state and warnings: asked once, then followed from the events.
function useSyncStates(bridge: Bridge, asked: boolean): Record<string, AccountSync> {
    const [states, setStates] = useState<Record<string, AccountSync>>({});
    useEffect(() => {
        if (!asked) return;
        let live = true;
        const sync = (status: SyncStatus): AccountSync => {
            const detail = syncDetail(status);
            return {
                state: status.state,
                detail,
                warnings: syncWarningTexts(status, {besideDetail: detail !== undefined}),
            };
        };
        new MailApi(bridge).syncStatus().then(
            (answer) => {
                if (!live || answer.status !== 'ok') return;
                setStates((before) => {
                    const next = {...before};
                    for (const status of answer.data) next[status.account_id] ??= sync(status);
                    return next;
                });
            },
            () => undefined,
        );
        // The event carries no warnings: those last read stay until the round has settled and they are read again.
        const readWarnings = () =>
            new MailApi(bridge).syncStatus().then(
                (answer) => {
                    if (!live || answer.status !== 'ok') return;
                    setStates((before) => {
                        const next = {...before};
                        for (const status of answer.data) {
                            const shown = next[status.account_id];
                            if (shown !== undefined)
                                next[status.account_id] = {
                                    ...shown,
                                    warnings: syncWarningTexts(status, {besideDetail: shown.detail !== undefined}),
                                };
                        }
                        return next;
                    });
                },
                () => undefined,
            );
        const stops = [
            bridge.listen<SyncStatus>('sync:status', (status) => {
                setStates((before) => ({
                    ...before,
                    [status.account_id]: {
                        state: status.state,
                        detail: syncDetail(status),
                        warnings: before[status.account_id]?.warnings ?? [],
                    },
                }));
                if (roundSettled(status.state)) void readWarnings();
            }),
            bridge.listen<{account_id: string}>('account:auth_required', ({account_id}) =>
                setStates((before) => ({
                    ...before,
                    [account_id]: {state: 'auth_required', warnings: before[account_id]?.warnings ?? []},
                })),
            ),
        ];
        return () => {
            live = false;
            stops.forEach((stop) => stop());
        };
    }, [bridge, asked]);
    return states;
}

// The windows that open now and then load their code when they do.
const Composer = lazy(() => import('./composer/Composer'));
const MessageWindow = lazy(() => import('./mail/MessageWindow'));

// The ids of a tree's folders in the order they are shown.
const folderIds = (nodes: FolderNode[]): string[] =>
    nodes.flatMap((node) => [node.folder.id, ...folderIds(node.children)]);

function FolderItem({
    node,
    account,
    depth,
    selected,
    tabStop,
    onSelect,
    onDrop,
    menu,
}: {
    node: FolderNode;
    account: Account;
    depth: number;
    selected: string | null;
    tabStop: string | null;
    onSelect: (id: string) => void;
    onDrop?: (ids: string[], folderId: string, copy: boolean) => void;
    menu?: FolderMenuBinding;
}) {
    const unread = node.folder.counts.unread;
    const Icon = (node.folder.role !== null && kRoleIcons[node.folder.role]) || FolderIcon;
    // The Outbox and other virtual folders take no messages; an account that takes no imported mail takes none of
    // another account's, and its folders are then no drop target at all, so nothing is offered that would fail.
    const takes = (transfer: DataTransfer) =>
        onDrop !== undefined &&
        !node.folder.is_virtual &&
        node.folder.role !== 'outbox' &&
        transfer.types.includes(kMessageDragType) &&
        takesMessagesOf(account, draggedAccounts(transfer));
    return (
        <li role="none">
            <div
                role="treeitem"
                aria-selected={selected === node.folder.id}
                aria-level={depth + 1}
                aria-expanded={node.children.length > 0 ? true : undefined}
                tabIndex={tabStop === node.folder.id ? 0 : -1}
                className="folder"
                data-folder-id={node.folder.id}
                data-role={node.folder.role ?? undefined}
                style={{paddingLeft: `calc(var(--space-2) + ${depth} * var(--space-3))`}}
                onClick={() => onSelect(node.folder.id)}
                onContextMenu={menu ? (event) => menu.open(event, node.folder) : undefined}
                onKeyDown={menu?.keyHandler(node.folder)}
                aria-haspopup={menu ? 'menu' : undefined}
                onDragOver={(event) => {
                    if (!takes(event.dataTransfer)) return;
                    event.preventDefault();
                    event.dataTransfer.dropEffect = event.ctrlKey ? 'copy' : 'move';
                }}
                onDrop={(event) => {
                    const ids = takes(event.dataTransfer) ? droppedMessages(event.dataTransfer) : null;
                    if (ids === null) return;
                    event.preventDefault();
                    const copy = event.ctrlKey;
                    // A drag that started while the ids behind the choice were read acts once they are.
                    if (Array.isArray(ids)) onDrop?.(ids, node.folder.id, copy);
                    else void ids.then((read) => read.length > 0 && onDrop?.(read, node.folder.id, copy));
                }}
            >
                <Icon className="folder-icon" aria-hidden="true" size={16} />
                <span className="folder-name">{folderLabel(node.folder)}</span>
                {node.folder.role === 'outbox' && <OutboxFolderMark folder={node.folder} />}
                {unread > 0 && <span className="unread">{formatNumber(unread)}</span>}
            </div>
            {node.children.length > 0 && (
                <ul role="group">
                    {node.children.map((child) => (
                        <FolderItem
                            key={child.folder.id}
                            node={child}
                            account={account}
                            depth={depth + 1}
                            selected={selected}
                            tabStop={tabStop}
                            onSelect={onSelect}
                            onDrop={onDrop}
                            menu={menu}
                        />
                    ))}
                </ul>
            )}
        </li>
    );
}

// A new folder at the top of an account, named in place.
function NewFolder({accountId}: {accountId: string}) {
    const bridge = useBridge();
    const [name, setName] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const [failure, setFailure] = useState<string | null>(null);
    if (name === null)
        return (
            <Button kind="flat" className="folder-new" icon={AddIcon} onClick={() => setName('')}>
                {t('New folder')}
            </Button>
        );
    return (
        <form
            className="folder-new-form"
            onSubmit={(event) => {
                event.preventDefault();
                setBusy(true);
                setFailure(null);
                new MailApi(bridge)
                    .createFolder(accountId, null, name.trim())
                    .then(
                        () => setName(null),
                        (error: unknown) => setFailure(translator.error(error)),
                    )
                    .finally(() => setBusy(false));
            }}
        >
            <input
                type="text"
                name="folder-name"
                aria-label={t('Folder name')}
                placeholder={t('Folder name')}
                value={name}
                autoFocus
                onChange={(event) => setName(event.target.value)}
                onKeyDown={(event) => {
                    if (event.key === 'Escape') setName(null);
                }}
            />
            <Button type="submit" kind="suggested" className="folder-create" disabled={busy || name.trim() === ''}>
                {t('Create')}
            </Button>
            <Button className="folder-create-cancel" onClick={() => setName(null)}>
                {t('Cancel')}
            </Button>
            {failure !== null && (
                <p role="alert" className="folder-failure">
                    {failure}
                </p>
            )}
        </form>
    );
}

// The first frame with the folders in it, as a user timing mark ("quillpost:main-window-drawn"), for measuring the
// start from outside.
let drawnMarked = false;
function markDrawn() {
    if (drawnMarked || typeof performance?.mark !== 'function' || typeof requestAnimationFrame !== 'function') return;
    drawnMarked = true;
    requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('quillpost:main-window-drawn')));
}

function FolderPaneView({
    bridge,
    selected: chosen,
    onSelect,
}: {
    bridge: Bridge;
    selected?: string | null;
    onSelect?: (id: string) => void;
}) {
    const [trees, setTrees] = useState<AccountTree[] | null>(() => takeStartTrees(bridge));
    const [own, setOwn] = useState<string | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    const served = useServed(bridge, kPaneCommands);
    // The messages come from the list of the folder open in the pane.
    const drop = (ids: string[], folderId: string, copy: boolean) => {
        setFailure(null);
        new MailApi(bridge)
            .moveOrCopy(ids, folderId, copy, undefined, chosen !== undefined ? chosen : own)
            .catch((error: unknown) => setFailure(translator.error(error)));
    };
    const takesDrops = served.has('messages.move') && served.has('messages.copy');
    const syncStates = useSyncStates(bridge, served.has('sync.status'));
    const [notice, setNotice] = useState<string | null>(null);
    const folderMenu = useFolderMenu(bridge, served, setNotice);
    const shownNotice = folderMenu.notice !== null ? folderMenu.notice() : notice;
    const [profiles, setProfiles] = useProfiles(bridge, served.has('profiles.get'));
    const active = profiles?.profiles.find((profile) => profile.id === profiles.active_profile_id) ?? null;
    const bind = (account: Account, roots: FolderNode[]): FolderMenuBinding => ({
        open: (event, folder) => {
            setNotice(null);
            folderMenu.clearNotice();
            folderMenu.open(event, folder, account, roots);
        },
        keyHandler: (folder) => folderMenu.keyHandler(folder, account, roots),
    });
    const selected = chosen !== undefined ? chosen : own;
    const setSelected = onSelect ?? setOwn;
    const reload = useMemo(
        () => readAgainAfter(() => loadAccountTrees(bridge).then(setTrees, () => setTrees(null))),
        [bridge],
    );
    useEffect(() => {
        reload();
        return bridge.listen<StoreChanged>('store:changed', (change) => {
            if (['folders', 'messages', 'accounts'].includes(change.scope)) reload();
        });
    }, [bridge, reload]);
    if (trees === null) return <nav className="folder-pane" aria-label={t('Folders')} />;
    markDrawn();
    // The accounts of the chosen profile; all of them without one.
    const shown = active === null ? trees : trees.filter(({account}) => active.account_ids.includes(account.id));
    const unified = shown.length > 1 && served.has('messages.folder_counts');
    const tabStop = treeTabStop(
        [
            ...(unified ? kUnifiedRoles.map((role) => unifiedFolderId(role, active?.id ?? null)) : []),
            ...shown.flatMap(({roots}) => folderIds(roots)),
        ],
        selected,
    );
    return (
        <nav className="folder-pane" aria-label={t('Folders')} onKeyDown={onTreeKey}>
            {profiles !== null && served.has('profiles.select') && (
                <ProfileChooser state={profiles} onChange={setProfiles} onFailure={setFailure} />
            )}
            {unified && (
                <UnifiedFolders
                    profileId={active?.id ?? null}
                    selected={selected}
                    tabStop={tabStop}
                    onSelect={setSelected}
                />
            )}
            {shown.map(({account, roots}) => (
                <section key={account.id} className="account" data-account-id={account.id}>
                    <h2>
                        <span className="account-name">{accountDisplayName(account)}</span>
                        <SyncState sync={syncStates[account.id]} />
                    </h2>
                    <ul role="tree">
                        {roots.map((node) => (
                            <FolderItem
                                key={node.folder.id}
                                node={node}
                                account={account}
                                depth={0}
                                selected={selected}
                                tabStop={tabStop}
                                onSelect={setSelected}
                                onDrop={takesDrops ? drop : undefined}
                                menu={bind(account, roots)}
                            />
                        ))}
                    </ul>
                    {served.has('folders.create') && <NewFolder accountId={account.id} />}
                </section>
            ))}
            {failure !== null && (
                <p role="alert" className="folder-failure">
                    {failure}
                </p>
            )}
            {shownNotice !== null && (
                <p role="status" className="folder-notice">
                    {shownNotice}
                </p>
            )}
            {folderMenu.element}
        </nav>
    );
}

export const FolderPane = withBridge(FolderPaneView);

// What a window whose address names nothing it can show says instead; the shell's own texts where it has one.
const kInvalidWindowTexts: Record<InvalidWindow, () => string> = {
    'message-reference': () => t('This message window has an invalid message reference.'),
    'compose-reference': () => textOf('desktop.InvalidComposeReference'),
    recipient: () => textOf('desktop.InvalidRecipient'),
    'not-opened': () => textOf('desktop.WindowNotOpened'),
};

function invalidWindowText(problem: InvalidWindow): string {
    return kInvalidWindowTexts[problem]();
}

function WindowFrame({view, title, children}: {view: string; title: string; children?: ReactNode}) {
    return (
        <main className="window-frame" data-view={view}>
            <header>
                <h1>{title}</h1>
            </header>
            {children}
        </main>
    );
}

function AppView({choice, bridge}: {choice: WindowChoice; bridge: Bridge}) {
    switch (choice.view) {
        case 'invalid':
            return (
                <main className="window-error" role="alert">
                    {invalidWindowText(choice.problem)}
                </main>
            );
        case 'settings':
            return <WindowFrame view="settings" title={t('Settings')} />;
        case 'accounts':
            return <WindowFrame view="accounts" title={t('Accounts')} />;
        case 'jobs':
            return <WindowFrame view="jobs" title={t('Jobs')} />;
        case 'message':
            return (
                <Suspense fallback={<p className="window-loading">{t('Opening message…')}</p>}>
                    <MessageWindow bridge={bridge} id={choice.id} folder={choice.folder} />
                </Suspense>
            );
        case 'compose':
            return (
                <Suspense fallback={<p className="window-loading">{t('Opening message editor…')}</p>}>
                    <Composer
                        bridge={bridge}
                        kind={choice.kind}
                        source={choice.source}
                        to={choice.to}
                        account={choice.account}
                    />
                </Suspense>
            );
        case 'mail':
            return (
                <div className="main-surface" data-surface="mail">
                    <MailSurface
                        folderPane={(selected, onSelect) => (
                            <FolderPane bridge={bridge} selected={selected} onSelect={onSelect} />
                        )}
                    />
                </div>
            );
        case 'calendar':
            return (
                <div className="main-surface" data-surface={choice.view}>
                    <FolderPane bridge={bridge} />
                    <section className="message-list" aria-label={t('Messages')} />
                    <section className="reader" aria-label={t('Reading pane')} />
                </div>
            );
    }
}

export const App = withBridge(AppView);
