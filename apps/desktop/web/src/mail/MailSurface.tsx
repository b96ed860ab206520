// The mail side of the main window: the folder pane, the message list of the chosen folder and the reading pane,
// with the commands that start new work (a new message, importing message files).
import {useEffect, useState, type ReactNode} from 'react';
import type {Bridge} from '../bridge';
import {t, translator} from '../i18n';
import {useServed} from '../served';
import {WindowOpener} from '../windows';
import {importMessageFiles} from './actions';
import {openComposer} from './compose';
import {MessageList} from './MessageList';
import {mailPreferences, watchMailPreferences, type MailPreferences} from './preferences';
import {Reader} from './Reader';
import type {JobProgressEvent, MessageRow} from './types';

const kMailSurfaceCommands = ['compose.new', 'messages.import_files'];

export interface FolderPaneSlot {
    (selected: string | null, onSelect: (id: string) => void): ReactNode;
}

export function MailSurface({bridge, folderPane}: {bridge: Bridge; folderPane: FolderPaneSlot}) {
    const [folderId, setFolderId] = useState<string | null>(null);
    const [selected, setSelected] = useState<MessageRow | null>(null);
    const [preferences, setPreferences] = useState<MailPreferences>(() => mailPreferences(null));
    const [notice, setNotice] = useState<string | null>(null);
    const [job, setJob] = useState<string | null>(null);
    const [opener] = useState(() => new WindowOpener(bridge));
    const served = useServed(bridge, kMailSurfaceCommands);

    useEffect(() => watchMailPreferences(bridge, setPreferences), [bridge]);

    useEffect(
        () =>
            bridge.listen<JobProgressEvent>('job:progress', (event) => {
                if (event.job_id !== job) return;
                const {done, total, failed} = event.progress;
                const state = event.state.toLowerCase();
                if (state === 'done' || state === 'failed' || state === 'cancelled') {
                    setNotice(
                        failed > 0
                            ? t(
                                  'Imported {0} of {1} messages; {2} failed.',
                                  String(done),
                                  String(total),
                                  String(failed),
                              )
                            : t('Imported {0} messages.', String(done)),
                    );
                    setJob(null);
                } else {
                    setNotice(t('Importing {0} of {1}…', String(done), String(total)));
                }
            }),
        [bridge, job],
    );

    const fail = (error: unknown) => setNotice(translator.error(error));

    const importFiles = () => {
        if (folderId === null) return;
        setNotice(null);
        importMessageFiles(bridge, folderId).then((started) => {
            if (started === null) return;
            setJob(started.id);
            setNotice(t('Importing {0} of {1}…', String(started.progress.done), String(started.progress.total)));
        }, fail);
    };

    const chooseFolder = (id: string) => {
        setFolderId(id);
        setSelected(null);
    };

    return (
        <>
            <div className="mail-commands">
                {served.has('compose.new') && (
                    <button type="button" className="mail-new" onClick={() => openComposer(bridge, 'New').catch(fail)}>
                        {t('New message')}
                    </button>
                )}
                {served.has('messages.import_files') && (
                    <button type="button" className="mail-import" disabled={folderId === null} onClick={importFiles}>
                        {t('Import messages…')}
                    </button>
                )}
                {notice !== null && (
                    <span className="mail-notice" role="status">
                        {notice}
                    </span>
                )}
            </div>
            {folderPane(folderId, chooseFolder)}
            <MessageList
                bridge={bridge}
                folderId={folderId}
                initialSort={preferences.sort}
                initialFilters={preferences.filters}
                selectedId={selected?.id ?? null}
                onSelect={setSelected}
                onOpen={(row) =>
                    (row.flags.draft
                        ? openComposer(bridge, 'New', row.id)
                        : opener.open({kind: 'message', id: row.id, theme: 'system'})
                    ).catch(fail)
                }
            />
            {selected !== null ? (
                <Reader
                    key={selected.id}
                    bridge={bridge}
                    id={selected.id}
                    preferences={preferences}
                    onRemoved={() => setSelected(null)}
                />
            ) : (
                <section className="reader" aria-label={t('Reading pane')} />
            )}
        </>
    );
}
