// The mail side of the main window: the folder pane, the message list of the chosen folder and the reading pane,
// with the commands that start new work (a new message, importing message files).
import {useEffect, useLayoutEffect, useRef, useState, type ReactNode} from 'react';
import {useBridge} from '../bridgeContext';
import {t, translator, useLanguage} from '../i18n';
import {useServed} from '../served';
import {WindowOpener} from '../windows';
import {accountOfFolder, folderRole, useAccountTrees} from '../folders';
import {MessageList} from './MessageList';
import {mailPreferences, watchMailPreferences, type MailPreferences} from './preferences';
import {Reader} from './Reader';
import type {MessageRow} from '../mailTypes';
import {useJobNotice} from '../jobNotice';
import {Button, EmptyState, IconButton} from '../ui';
import {ComposeIcon, ImportIcon, MailIcon, SyncIcon} from '../ui/icons';
import {useMailApi} from './api';

const kMailSurfaceCommands = ['compose.new', 'messages.import_files', 'sync.now'] as const;

export interface FolderPaneSlot {
    (selected: string | null, onSelect: (id: string) => void): ReactNode;
}

export function MailSurface({folderPane}: {folderPane: FolderPaneSlot}) {
    const bridge = useBridge();
    const api = useMailApi();
    const [folderId, setFolderId] = useState<string | null>(null);
    const [selected, setSelected] = useState<MessageRow | null>(null);
    // The rows chosen in the list with the one the reading pane shows.
    const chosen = useRef<() => Promise<readonly string[]>>(() => Promise.resolve([]));
    const [preferences, setPreferences] = useState<MailPreferences>(() => mailPreferences(null));
    const [preferencesRead, setPreferencesRead] = useState(false);
    // The import's notice: a choice of many files is imported as several jobs, followed as one.
    const {notice, follow, show: setNotice} = useJobNotice(bridge);
    const [opener] = useState(() => new WindowOpener(bridge));
    const served = useServed(bridge, kMailSurfaceCommands);
    const trees = useAccountTrees(bridge, true, folderId);
    // Message files are imported into Local Folders only: into the folder in view when it is one of them, else
    // into their Inbox, which the list then shows, so that the messages are seen where they went (the window opens
    // with no folder chosen, and a server's folder takes no files).
    const importsHere = folderId !== null && accountOfFolder(trees, folderId)?.kind === 'Local';
    const localInbox =
        trees.find((tree) => tree.account.kind === 'Local')?.roots.find((node) => node.folder.role === 'inbox')?.folder
            .id ?? null;
    const importTarget = importsHere ? folderId : localInbox;

    useEffect(
        () =>
            watchMailPreferences(bridge, (read) => {
                setPreferences(read);
                setPreferencesRead(true);
            }),
        [bridge],
    );

    const fail = (error: unknown) => setNotice(() => translator.error(error));

    const importFiles = () => {
        const target = importTarget;
        if (target === null) return;
        setNotice(null);
        api.importFiles(target).then((started) => {
            if (started.length === 0) return;
            if (target !== folderId) chooseFolder(target);
            follow(started, {
                running: ({done, total}) => t('Importing {0} of {1}…', done, total),
                // A job that failed as a whole counts its files not imported as failed.
                ended: ({done, total, failed}, jobFailed) =>
                    failed > 0 || jobFailed
                        ? t(
                              'Imported {0} of {1} messages; {2} failed.',
                              done,
                              total,
                              jobFailed ? Math.max(failed, total - done) : failed,
                          )
                        : t('Imported {0} messages.', done),
            });
        }, fail);
    };

    // Whether the New message button shows its icon alone: its whole label does not fit beside the bar's other
    // buttons (in a long language, a narrow window). Its full width is kept from when the label was cut, so that
    // the label shows again once there is room for it; another language measures anew.
    const commands = useRef<HTMLDivElement>(null);
    const [compact, setCompact] = useState(false);
    const fullWidth = useRef<number | null>(null);
    const language = useLanguage();
    useLayoutEffect(() => {
        fullWidth.current = null;
        setCompact(false);
    }, [language]);
    useLayoutEffect(() => {
        const bar = commands.current;
        if (bar === null) return;
        const measure = () => {
            const button = bar.querySelector<HTMLElement>('.mail-new');
            const label = button?.querySelector<HTMLElement>('.button-label');
            if (!button || !label) return;
            if (!compact) {
                const missing = label.scrollWidth - label.clientWidth;
                if (missing > 1) {
                    fullWidth.current = button.getBoundingClientRect().width + missing;
                    setCompact(true);
                }
                return;
            }
            const px = (value: string) => parseFloat(value) || 0;
            const others = [...bar.children].filter(
                (child) => child !== button && !child.classList.contains('pane-bar-space'),
            );
            const style = getComputedStyle(bar);
            const room =
                bar.clientWidth -
                px(style.paddingLeft) -
                px(style.paddingRight) -
                others.reduce((sum, child) => sum + child.getBoundingClientRect().width, 0) -
                px(style.columnGap) * others.length;
            if (fullWidth.current !== null && fullWidth.current <= room) setCompact(false);
        };
        measure();
        if (typeof ResizeObserver === 'undefined') return;
        const observer = new ResizeObserver(measure);
        observer.observe(bar);
        return () => observer.disconnect();
    }, [served, compact, language]);

    const chooseFolder = (id: string) => {
        setFolderId(id);
        setSelected(null);
    };

    return (
        <>
            <aside className="mail-sidebar">
                <div className="pane-bar mail-commands" ref={commands}>
                    {served.has('compose.new') && (
                        <Button
                            className={`mail-new${compact ? ' compact' : ''}`}
                            icon={ComposeIcon}
                            aria-label={t('New message')}
                            title={compact ? t('New message') : undefined}
                            onClick={() => api.openComposer('New').catch(fail)}
                        >
                            <span className="button-label">{t('New message')}</span>
                        </Button>
                    )}
                    <span className="pane-bar-space" />
                    {served.has('sync.now') && (
                        <IconButton
                            className="mail-sync"
                            icon={SyncIcon}
                            label={t('Get messages')}
                            onClick={() => {
                                setNotice(null);
                                api.syncNow(null).catch(fail);
                            }}
                        />
                    )}
                    {served.has('messages.import_files') && (
                        <IconButton
                            className="mail-import"
                            icon={ImportIcon}
                            label={t('Import messages…')}
                            disabled={importTarget === null}
                            onClick={importFiles}
                        />
                    )}
                </div>
                {folderPane(folderId, chooseFolder)}
                {notice !== null && (
                    <p className="mail-notice" role="status">
                        {notice()}
                    </p>
                )}
            </aside>
            <MessageList
                folderId={folderId}
                initialSort={preferences.sort}
                initialFilters={preferences.filters}
                selectedId={selected?.id ?? null}
                recipients={folderId !== null && folderRole(trees, folderId) === 'outbox'}
                onSelect={setSelected}
                chosenRef={chosen}
                onOpen={(row) =>
                    (row.flags.draft
                        ? api.openComposer('New', row.id)
                        : opener.open({kind: 'message', id: row.id, folder: folderId})
                    ).catch(fail)
                }
            />
            {selected !== null ? (
                <Reader
                    key={selected.id}
                    id={selected.id}
                    preferences={{...preferences, markReadOnOpen: preferencesRead ? preferences.markReadOnOpen : null}}
                    onRemoved={() => setSelected(null)}
                    chosen={() => chosen.current()}
                    folderId={folderId}
                />
            ) : (
                <section className="reader reader-none" aria-label={t('Reading pane')}>
                    <div className="pane-bar" />
                    <EmptyState icon={MailIcon} title={t('No message selected')} />
                </section>
            )}
        </>
    );
}
