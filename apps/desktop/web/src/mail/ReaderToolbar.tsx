// The reader's toolbar: reply and forward, archive and delete, read and flag, then filing, export and the message
// window, again as one menu for a pane too narrow to show them all, and the save to the drive.
import {SaveToDrive} from '../SaveToDrive';
import {flagRights, folderLabel, folderRole, messageTargets, type AccountTree} from '../folders';
import {t} from '../i18n';
import {Button, IconButton, MenuButton, Toolbar, ToolbarSeparator, type MenuEntry} from '../ui';
import {
    ArchiveIcon,
    CopyIcon,
    DeleteIcon,
    DeletePermanentlyIcon,
    DownloadIcon,
    EditIcon,
    FlagIcon,
    ForwardIcon,
    MarkReadIcon,
    MarkUnreadIcon,
    MoreIcon,
    MoveIcon,
    OpenInWindowIcon,
    ReplyAllIcon,
    ReplyIcon,
} from '../ui/icons';
import type {ComposeKind} from '../params';
import {deletesForGood} from './readerState';
import type {MessageHeaders} from '../mailTypes';
import type {Served} from '../served';

// "Move to…" or "Copy to…": the folders of the message's account other than its own.
function FolderMenu({
    trees,
    accountId,
    folderId,
    copy,
    onChoose,
}: {
    trees: AccountTree[];
    accountId: string;
    folderId: string;
    copy: boolean;
    onChoose: (folderId: string, name: string) => void;
}) {
    const targets = messageTargets(trees, accountId).filter(({folder}) => folder.id !== folderId);
    if (targets.length === 0) return null;
    const Icon = copy ? CopyIcon : MoveIcon;
    const label = copy ? t('Copy to…') : t('Move to…');
    // The desktop's own list of choices, drawn as an icon button of the toolbar.
    return (
        <span className="select-button" title={label}>
            <Icon aria-hidden="true" size={16} />
            <select
                className={copy ? 'reader-copy' : 'reader-move'}
                aria-label={label}
                value=""
                onChange={(event) => {
                    const chosen = targets.find(({folder}) => folder.id === event.target.value)?.folder;
                    if (chosen) onChoose(chosen.id, folderLabel(chosen));
                }}
            >
                <option value="">{copy ? t('Copy to…') : t('Move to…')}</option>
                {targets.map(({folder, depth}) => (
                    <option key={folder.id} value={folder.id}>
                        {'\u00a0\u00a0'.repeat(depth)}
                        {folderLabel(folder)}
                    </option>
                ))}
            </select>
        </span>
    );
}

// What the toolbar's buttons do, bound to the message shown.
export interface ReaderCommands {
    compose: (kind: ComposeKind) => void;
    archive: (folderId: string) => void;
    remove: () => void;
    confirmPermanent: () => void;
    toggle: (patch: {seen?: boolean; flagged?: boolean}) => void;
    move: (folderId: string, name: string) => void;
    copy: (folderId: string, name: string) => void;
    exportIt: () => void;
    openWindow: () => void;
    failed: (error: unknown) => void;
}

// Which of the actions this message takes here.
export interface ReaderAbilities {
    served: Served;
    // Filing needs the trees; a message waiting in the Outbox is neither filed nor flagged.
    trees: AccountTree[] | null;
    filing: boolean;
    inOutbox: boolean;
    standalone: boolean;
    deletion: 'trash' | 'permanent' | 'none';
    archive: string | null;
    onDrive: boolean;
}

// What each part of the toolbar is drawn from.
interface ToolbarPartProps {
    headers: MessageHeaders;
    can: ReaderAbilities;
    commands: ReaderCommands;
}

// The answers to a message, each a button with its shortcut.
interface Answer {
    kind: ComposeKind;
    className: string;
    icon: typeof ReplyIcon;
    label: () => string;
    shortcut: string;
}
const kAnswers: readonly Answer[] = [
    {kind: 'Reply', className: 'reader-reply', icon: ReplyIcon, label: () => t('Reply'), shortcut: 'Ctrl+R'},
    {
        kind: 'ReplyAll',
        className: 'reader-reply-all',
        icon: ReplyAllIcon,
        label: () => t('Reply all'),
        shortcut: 'Ctrl+Shift+R',
    },
    {kind: 'Forward', className: 'reader-forward', icon: ForwardIcon, label: () => t('Forward'), shortcut: 'Ctrl+L'},
];

function ComposeButtons({headers, can, commands}: ToolbarPartProps) {
    if (!can.served.has('compose.new')) return null;
    if (headers.flags.draft)
        return can.inOutbox ? null : (
            <Button className="reader-edit-draft" icon={EditIcon} onClick={() => commands.compose('New')}>
                {t('Edit draft')}
            </Button>
        );
    const filed = (can.archive !== null && can.archive !== headers.folder_id) || can.deletion !== 'none';
    return (
        <>
            {kAnswers.map(({kind, className, icon, label, shortcut}) => (
                <IconButton
                    key={kind}
                    className={className}
                    icon={icon}
                    label={label()}
                    shortcut={shortcut}
                    onClick={() => commands.compose(kind)}
                />
            ))}
            {filed && <ToolbarSeparator />}
        </>
    );
}

function FileButtons({headers, can, commands}: ToolbarPartProps) {
    const {archive, deletion, trees} = can;
    // In Trash a message is also deleted for good, where its account can delete messages for good.
    const permanentInTrash =
        deletion === 'trash' &&
        trees !== null &&
        folderRole(trees, headers.folder_id) === 'trash' &&
        deletesForGood(trees, headers.account_id);
    // Only the flags the message's folder lets change (none on a POP3 account's Inbox).
    const served = can.served.has('messages.set_flags') && !can.inOutbox;
    const rights = flagRights(can.trees, headers.folder_id);
    const [canRead, canFlag] = [served && rights.seen, served && rights.keywords];
    const unread = !headers.flags.seen;
    const flagged = headers.flags.flagged;
    return (
        <>
            {archive !== null && archive !== headers.folder_id && (
                <IconButton
                    className="reader-archive"
                    icon={ArchiveIcon}
                    label={t('Archive')}
                    onClick={() => commands.archive(archive)}
                />
            )}
            {deletion === 'trash' && (
                <IconButton
                    className="reader-delete"
                    icon={DeleteIcon}
                    label={t('Delete')}
                    shortcut="Delete"
                    destructive
                    onClick={commands.remove}
                />
            )}
            {(deletion === 'permanent' || permanentInTrash) && (
                <IconButton
                    className="reader-delete-permanently"
                    icon={DeletePermanentlyIcon}
                    label={t('Delete permanently')}
                    destructive
                    onClick={commands.confirmPermanent}
                />
            )}
            {(canRead || canFlag) && <ToolbarSeparator />}
            {canRead && (
                <IconButton
                    className="reader-toggle-read"
                    icon={unread ? MarkReadIcon : MarkUnreadIcon}
                    label={unread ? t('Mark as read') : t('Mark as unread')}
                    shortcut="U"
                    onClick={() => commands.toggle({seen: unread})}
                />
            )}
            {canFlag && (
                <IconButton
                    className={`reader-toggle-flag${flagged ? ' flagged' : ''}`}
                    icon={FlagIcon}
                    label={flagged ? t('Remove flag') : t('Add flag')}
                    shortcut="S"
                    pressed={flagged}
                    onClick={() => commands.toggle({flagged: !flagged})}
                />
            )}
        </>
    );
}

// The actions at the toolbar's end, and the same as one menu for a reading pane too narrow to show them.
function SecondaryActions({headers, can, commands}: ToolbarPartProps) {
    const trees = can.filing && !can.inOutbox ? can.trees : null;
    const exporting = can.served.has('messages.export_eml');
    const targets =
        trees !== null
            ? messageTargets(trees, headers.account_id).filter(({folder}) => folder.id !== headers.folder_id)
            : [];
    const folderEntries = (pick: (target: string, name: string) => void, prefix: string): MenuEntry[] =>
        targets.map(({folder, depth}) => {
            const name = folderLabel(folder);
            return {
                id: `${prefix}-${folder.id}`,
                label: `${'\u00a0\u00a0'.repeat(depth)}${name}`,
                onSelect: () => pick(folder.id, name),
            };
        });
    const entries: MenuEntry[] = [
        ...(targets.length > 0
            ? [
                  {id: 'move', label: t('Move to…'), icon: MoveIcon, submenu: folderEntries(commands.move, 'move')},
                  {id: 'copy', label: t('Copy to…'), icon: CopyIcon, submenu: folderEntries(commands.copy, 'copy')},
              ]
            : []),
        ...(exporting ? [{id: 'export', label: t('Export…'), icon: DownloadIcon, onSelect: commands.exportIt}] : []),
        ...(!can.standalone
            ? [{id: 'window', label: t('Open in window'), icon: OpenInWindowIcon, onSelect: commands.openWindow}]
            : []),
    ];
    const place = {trees: trees ?? [], accountId: headers.account_id, folderId: headers.folder_id};
    return (
        <>
            <span className="reader-secondary">
                {trees !== null && (
                    <>
                        <FolderMenu {...place} copy={false} onChoose={commands.move} />
                        <FolderMenu {...place} copy onChoose={commands.copy} />
                    </>
                )}
                {exporting && (
                    <IconButton
                        className="reader-export"
                        icon={DownloadIcon}
                        label={t('Export…')}
                        onClick={commands.exportIt}
                    />
                )}
                {!can.standalone && (
                    <IconButton
                        className="reader-window"
                        icon={OpenInWindowIcon}
                        label={t('Open in window')}
                        onClick={commands.openWindow}
                    />
                )}
            </span>
            {entries.length > 0 && (
                <MenuButton className="reader-more" icon={MoreIcon} label={t('More actions')} items={entries} />
            )}
        </>
    );
}

export function ReaderToolbar({
    id,
    headers,
    can,
    commands,
}: {
    id: string;
    headers: MessageHeaders;
    can: ReaderAbilities;
    commands: ReaderCommands;
}) {
    return (
        <div className="pane-bar reader-bar">
            <Toolbar className="reader-actions" label={t('Message')}>
                <ComposeButtons headers={headers} can={can} commands={commands} />
                <FileButtons headers={headers} can={can} commands={commands} />
                <span className="pane-bar-space" />
                <SecondaryActions headers={headers} can={can} commands={commands} />
                {can.served.has('drive.save_messages') && !can.inOutbox && can.onDrive && (
                    <SaveToDrive account={headers.account_id} ids={[id]} onFailure={commands.failed} />
                )}
            </Toolbar>
        </div>
    );
}
