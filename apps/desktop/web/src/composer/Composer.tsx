// The compose window: sender, recipients, subject and an HTML editor, with attachments and inline pictures; the
// draft is saved on request and before it is sent. Loaded only when a compose window opens.
import {useEffect, useRef, useState} from 'react';
import {withBridge} from '../bridgeContext';
import type {Bridge} from '../bridge';
import type {SendResult} from '../generated/bindings';
import {t, translator} from '../i18n';
import {useServed} from '../served';
import {closeComposerWindow, WindowOpener} from '../windows';
import {sizeText} from '../messageContent';
import {
    chooseIdentity,
    formatAddressList,
    htmlForEditor,
    htmlFromText,
    type ComposeForm,
    type ComposeKind,
    type Draft,
    type SendingAccount,
} from '../draft';
import {AiAssist} from './AiAssist';
import {AddressField} from '../AddressField';
import {loadThreadHistory, type HistoryEntry} from './history';
import {ComposeSession} from './session';
import './composer.css';
import {ComposerApi} from './api';
import {useDriveAccounts} from '../driveAccess';
import {DriveBrowser} from '../DriveBrowser';
import {Banner, Button, IconButton, Spinner} from '../ui';
import {AttachmentIcon, DeleteIcon, DriveIcon, FileIcon, OpenInWindowIcon, SentIcon} from '../ui/icons';
import {ImagePlus, Save, SaveAll} from 'lucide-react';

function hasDirectory(account: SendingAccount | undefined): boolean {
    return (
        (account as {capabilities?: {directory_search?: boolean}} | undefined)?.capabilities?.directory_search === true
    );
}

// The composer's heading for each kind of message it writes.
function composeTitle(kind: ComposeKind): string {
    switch (kind) {
        case 'New':
            return t('New message');
        case 'Reply':
            return t('Reply');
        case 'ReplyAll':
            return t('Reply all');
        case 'Forward':
            return t('Forward');
    }
}

function errorText(error: unknown): string {
    return translator.error(error);
}

const kComposerCommands = [
    'contacts.list',
    'contacts.directory_search',
    'compose.send',
    'compose.attach',
    'compose.attach_inline',
    'compose.discard',
    'drive.children',
    'drive.attach_copy',
    'drive.create_link',
    'drive.search',
    'drive.open_item',
    'drive.confirm_host',
] as const;
// How long the user may pause typing before what they typed is saved.
export const kAutosaveDelayMs = 1500;

export interface ComposerProps {
    bridge: Bridge;
    kind: ComposeKind;
    source: string | null;
    to: string | null;
    account: string | null;
}

function ComposerView({bridge, kind, source, to, account}: ComposerProps) {
    const [session] = useState(() => new ComposeSession(bridge));
    const [opener] = useState(() => new WindowOpener(bridge));
    const [accounts, setAccounts] = useState<SendingAccount[]>([]);
    const [draft, setDraft] = useState<Draft | null>(null);
    const [fields, setFields] = useState({accountId: '', identityEmail: '', to: '', cc: '', bcc: '', subject: ''});
    const [status, setStatus] = useState<string | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const [sent, setSent] = useState(false);
    const [history, setHistory] = useState<HistoryEntry[]>([]);
    const [historyFailed, setHistoryFailed] = useState(false);
    const [driveOpen, setDriveOpen] = useState(false);
    const editor = useRef<HTMLDivElement>(null);
    const served = useServed(bridge, kComposerCommands);
    const driveAccounts = useDriveAccounts(bridge, served.has('drive.children'));
    // Where the caret was last in the text, so that a share link chosen in the drive browser goes there.
    const caret = useRef<Range | null>(null);

    useEffect(() => {
        let live = true;
        (async () => {
            const list = await new ComposerApi(bridge).accounts();
            if (live && list.status === 'ok') setAccounts(list.data);
            const started = await session.start(kind, source, account);
            const previews = await session.previews().catch(() => []);
            if (!live) return;
            setDraft(started);
            const sending = list.status === 'ok' ? list.data.find((item) => item.id === started.account_id) : undefined;
            setFields({
                accountId: started.account_id,
                identityEmail: chooseIdentity(sending, started.identity_email),
                to: to !== null && started.to.length === 0 ? to : formatAddressList(started.to),
                cc: formatAddressList(started.cc),
                bcc: formatAddressList(started.bcc),
                subject: started.subject,
            });
            if (editor.current) {
                editor.current.innerHTML = htmlForEditor(started.html ?? htmlFromText(started.text), previews);
            }
        })().catch((error: unknown) => live && setFailure(errorText(error)));
        return () => {
            live = false;
        };
    }, [bridge, session, kind, source, to, account]);

    useEffect(() => {
        let live = true;
        setHistory([]);
        setHistoryFailed(false);
        loadThreadHistory(bridge, kind, source).then(
            (entries) => live && setHistory(entries),
            () => live && setHistoryFailed(true),
        );
        return () => {
            live = false;
        };
    }, [bridge, kind, source]);

    useEffect(
        () =>
            bridge.listen<SendResult>('send:result', (result) => {
                if (result.draft_id !== draft?.id) return;
                if (result.ok) setStatus(t('Message sent.'));
                else setFailure(translator.backEnd(result.error ?? '', result.error_text, result.error_args));
            }),
        [bridge, draft?.id],
    );

    const form = (): ComposeForm => ({...fields, editorHtml: editor.current?.innerHTML ?? ''});

    // Whatever the user types is saved a moment after they pause, and once more when the window goes away, so that
    // closing the window never loses it. A recipient that is no address yet waits for the next change.
    const [edits, setEdits] = useState(0);
    const latestForm = useRef(form);
    latestForm.current = form;
    const savedEdits = useRef(0);
    const settled = useRef(false);
    settled.current = sent || draft === null;
    useEffect(() => {
        if (edits === 0 || edits === savedEdits.current) return;
        const timer = window.setTimeout(() => {
            if (settled.current) return;
            const saving = edits;
            session.save(latestForm.current()).then(
                (saved) => {
                    savedEdits.current = Math.max(savedEdits.current, saving);
                    if (settled.current) return;
                    setDraft(saved);
                    setStatus(t('Draft saved.'));
                },
                () => {},
            );
        }, kAutosaveDelayMs);
        return () => window.clearTimeout(timer);
    }, [edits, session]);
    useEffect(() => {
        const onHide = () => {
            if (!settled.current && edits !== savedEdits.current)
                void session.save(latestForm.current()).catch(() => {});
        };
        window.addEventListener('pagehide', onHide);
        return () => window.removeEventListener('pagehide', onHide);
    }, [edits, session]);
    const edited = () => setEdits((count) => count + 1);

    const run = async (label: string, work: () => Promise<void>) => {
        setBusy(true);
        setFailure(null);
        setStatus(label);
        try {
            await work();
        } catch (error) {
            setStatus(null);
            setFailure(errorText(error));
        } finally {
            setBusy(false);
        }
    };

    const save = () =>
        run(t('Saving…'), async () => {
            setDraft(await session.save(form()));
            setStatus(t('Draft saved.'));
        });
    // Sending, discarding, and saving and closing end the composer's work: its own window closes.
    const saveAndClose = () =>
        run(t('Saving…'), async () => {
            setDraft(await session.save(form()));
            setSent(true);
            setStatus(t('Draft saved.'));
            closeComposerWindow();
        });
    const send = () =>
        run(t('Sending…'), async () => {
            await session.send(form());
            setDraft(session.draft);
            setSent(true);
            setStatus(t('Message queued for sending.'));
            closeComposerWindow();
        });
    const attach = () =>
        run(t('Attaching…'), async () => {
            const updated = await session.attachFiles(form());
            if (updated) setDraft(updated);
            setStatus(null);
        });
    const insertImage = () =>
        run(t('Attaching…'), async () => {
            const added = await session.attachInlineImage(form());
            setStatus(null);
            if (added === null || !editor.current) return;
            setDraft(added.draft);
            const preview = added.previews.find((item) => item.content_id === added.contentId);
            if (preview === undefined) return;
            const image = document.createElement('img');
            image.setAttribute('src', preview.data_url);
            image.setAttribute('data-quillpost-cid', added.contentId);
            image.setAttribute('alt', '');
            editor.current.appendChild(image);
        });
    const keepCaret = () => {
        const selection = window.getSelection();
        if (!editor.current || selection === null || selection.rangeCount === 0) return;
        const range = selection.getRangeAt(0);
        if (editor.current.contains(range.commonAncestorContainer)) caret.current = range.cloneRange();
    };
    // The link takes the place of the selection the text last had (at its end when it never had one).
    const insertLink = (url: string, name: string) => {
        if (!editor.current) return;
        const link = document.createElement('a');
        link.setAttribute('href', url);
        link.textContent = name;
        const range = caret.current;
        if (range !== null && editor.current.contains(range.commonAncestorContainer)) {
            range.deleteContents();
            range.insertNode(link);
            range.setStartAfter(link);
            range.collapse(true);
            caret.current = range;
        } else {
            editor.current.appendChild(link);
        }
        edited();
    };
    const discard = () =>
        run(t('Discarding…'), async () => {
            await session.discard();
            setDraft(null);
            setSent(true);
            setStatus(t('Draft discarded.'));
            closeComposerWindow();
        });

    const title = composeTitle(kind);
    const chosenAccount = accounts.find((item) => item.id === fields.accountId);
    const files = (draft?.attachments ?? []).filter((attachment) => attachment.content_id === null);
    const ready = draft !== null && !busy && !sent;
    // A draft kept in Local Folders has no account to go out from.
    const sendable = chosenAccount !== undefined;
    // The sending account's server directory completes addresses too, where it has one.
    const directoryAccount =
        served.has('contacts.directory_search') && hasDirectory(chosenAccount) ? fields.accountId : null;

    return (
        <main className="composer" data-view="compose">
            <header className="composer-toolbar ui-headerbar">
                <div className="ui-headerbar-start">
                    {served.has('compose.send') && (
                        <Button
                            kind="suggested"
                            icon={SentIcon}
                            className="compose-send"
                            disabled={!ready || !sendable}
                            onClick={send}
                        >
                            {t('Send')}
                        </Button>
                    )}
                    {served.has('compose.attach') && (
                        <IconButton
                            className="compose-attach"
                            icon={AttachmentIcon}
                            label={t('Attach files…')}
                            disabled={!ready}
                            onClick={attach}
                        />
                    )}
                    {served.has('compose.attach_inline') && (
                        <IconButton
                            className="compose-image"
                            icon={ImagePlus}
                            label={t('Insert picture…')}
                            disabled={!ready}
                            onClick={insertImage}
                        />
                    )}
                    {served.has('drive.children') &&
                        driveAccounts.has(fields.accountId) &&
                        (served.has('drive.attach_copy') || served.has('drive.create_link')) && (
                            <IconButton
                                className="compose-drive"
                                icon={DriveIcon}
                                label={t('Attach from Ruzuvir Drive…')}
                                disabled={!ready || fields.accountId === ''}
                                onClick={() => setDriveOpen(true)}
                            />
                        )}
                </div>
                <h1 className="ui-headerbar-title">{title}</h1>
                <div className="ui-headerbar-end">
                    {status !== null && (
                        <span className="compose-status" role="status">
                            {busy && <Spinner size={14} />}
                            {status}
                        </span>
                    )}
                    <IconButton
                        className="compose-save"
                        icon={Save}
                        label={t('Save draft')}
                        disabled={!ready}
                        onClick={save}
                    />
                    <IconButton
                        className="compose-save-close"
                        icon={SaveAll}
                        label={t('Save and close')}
                        disabled={!ready}
                        onClick={saveAndClose}
                    />
                    {served.has('compose.discard') && (
                        <IconButton
                            className="compose-discard"
                            icon={DeleteIcon}
                            label={t('Discard')}
                            destructive
                            disabled={!ready}
                            onClick={discard}
                        />
                    )}
                </div>
            </header>
            {failure !== null && (
                <Banner tone="error" className="compose-failure-line">
                    <span className="compose-failure">{failure}</span>
                </Banner>
            )}
            <div className="compose-fields">
                <label>
                    {t('From')}
                    <select
                        className="compose-from"
                        value={`${fields.accountId}\n${fields.identityEmail}`}
                        onChange={(event) => {
                            const [accountId, identityEmail] = event.target.value.split('\n');
                            setFields({...fields, accountId, identityEmail});
                            edited();
                        }}
                    >
                        {accounts.flatMap((item) =>
                            (item.identities.length > 0
                                ? item.identities
                                : [{name: item.display_name, email: item.email, is_default: true}]
                            ).map((identity) => (
                                <option key={`${item.id}\n${identity.email}`} value={`${item.id}\n${identity.email}`}>
                                    {identity.name ? `${identity.name} <${identity.email}>` : identity.email}
                                </option>
                            )),
                        )}
                        {chosenAccount === undefined && fields.accountId !== '' && (
                            <option value={`${fields.accountId}\n${fields.identityEmail}`}>
                                {fields.identityEmail !== '' ? fields.identityEmail : t('Local Folders (draft only)')}
                            </option>
                        )}
                    </select>
                </label>
                {(['to', 'cc', 'bcc'] as const).map((field) => (
                    <label key={field}>
                        {t(field === 'to' ? 'To' : field === 'cc' ? 'Cc' : 'Bcc')}
                        <AddressField
                            className={`compose-${field}`}
                            value={fields[field]}
                            enabled={served.has('contacts.list')}
                            directoryAccount={directoryAccount}
                            onChange={(value) => {
                                setFields((before) => ({...before, [field]: value}));
                                edited();
                            }}
                        />
                    </label>
                ))}
                <label>
                    {t('Subject')}
                    <input
                        className="compose-subject"
                        type="text"
                        value={fields.subject}
                        onChange={(event) => {
                            setFields({...fields, subject: event.target.value});
                            edited();
                        }}
                    />
                </label>
            </div>
            {files.length > 0 && (
                <ul className="compose-attachments" aria-label={t('Attachments')}>
                    {files.map((file) => (
                        <li key={`${file.source_id}/${file.part_id}`}>
                            <FileIcon aria-hidden="true" size={16} />
                            <span className="compose-attachment-name">{file.filename ?? t('Attachment')}</span>
                            <span className="compose-attachment-size"> ({sizeText(file.size)})</span>
                        </li>
                    ))}
                </ul>
            )}
            {driveOpen && (
                <DriveBrowser
                    account={fields.accountId}
                    canAttach={served.has('drive.attach_copy')}
                    canLink={served.has('drive.create_link')}
                    canSearch={served.has('drive.search')}
                    canOpen={served.has('drive.open_item')}
                    canConfirm={served.has('drive.confirm_host')}
                    onAttach={async (node) => {
                        setStatus(t('Attaching…'));
                        setDraft(await session.attachDriveCopy(form(), fields.accountId, node));
                        setStatus(null);
                    }}
                    onLink={(url, node) => insertLink(url, node.name)}
                    onClose={() => setDriveOpen(false)}
                />
            )}
            <AiAssist
                kind={kind}
                source={source}
                editor={editor}
                fields={fields}
                disabled={!ready}
                onSubject={(subject) => setFields((before) => ({...before, subject}))}
                onBusy={(label) => {
                    setBusy(label !== null);
                    setStatus(label);
                    if (label !== null) setFailure(null);
                }}
                onFailure={(error) => setFailure(errorText(error))}
            />
            <div
                ref={editor}
                className="compose-editor"
                contentEditable={!sent}
                suppressContentEditableWarning
                onInput={() => {
                    keepCaret();
                    edited();
                }}
                onKeyUp={keepCaret}
                onMouseUp={keepCaret}
                onBlur={keepCaret}
                role="textbox"
                aria-multiline="true"
                aria-label={t('Message text')}
            />
            {history.length > 0 && (
                <section className="compose-history" aria-label={t('Earlier messages')}>
                    <h2>{t('Earlier messages')}</h2>
                    <ol>
                        {history.map((entry) => (
                            <li
                                key={entry.id}
                                className="compose-history-item"
                                aria-current={entry.answered ? 'true' : undefined}
                            >
                                <span className="history-sender">{entry.sender || t('(Unknown sender)')}</span>
                                <time className="history-date" dateTime={entry.dateTime}>
                                    {entry.date}
                                </time>
                                <span className="history-subject">{entry.subject}</span>
                                <p className="history-snippet">{entry.snippet}</p>
                                <IconButton
                                    className="history-open"
                                    icon={OpenInWindowIcon}
                                    label={t('Open in window')}
                                    onClick={() =>
                                        opener
                                            .open({kind: 'message', id: entry.id})
                                            .catch((error: unknown) => setFailure(errorText(error)))
                                    }
                                />
                            </li>
                        ))}
                    </ol>
                </section>
            )}
            {historyFailed && (
                <p className="compose-history-failure" role="status">
                    {t('The earlier messages could not be shown.')}
                </p>
            )}
        </main>
    );
}

export default withBridge(ComposerView);
