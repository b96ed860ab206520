// A message's attachments and its body, the body in a sandboxed frame whose links open through the shell.
import {useCallback, useEffect, useRef, useState} from 'react';
import {useBridge} from '../bridgeContext';
import {useMailApi} from './api';
import {t, translator} from '../i18n';
import {checkOutsideLink, linkRefusalText} from '../links';
import {Button, IconButton, useIsDark} from '../ui';
import {DownloadIcon, FileIcon} from '../ui/icons';
import {chooseFiles} from '../files';
import {frameDocument, kFrameSandbox, sizeText, wireFrameLinks} from '../messageContent';
import type {AttachmentMeta, MessageDetail} from '../mailTypes';

function errorText(error: unknown): string {
    return translator.error(error);
}

export function Attachments({
    id,
    attachments,
    shownInBody,
    canOpen,
    canSave,
}: {
    id: string;
    attachments: AttachmentMeta[];
    shownInBody: readonly string[];
    canOpen: boolean;
    canSave: boolean;
}) {
    const bridge = useBridge();
    const api = useMailApi();
    const [note, setNote] = useState<string | null>(null);
    // A part without a name that the HTML body shows as its own picture is seen there; every other part is listed
    // here, an inline photo that the markup never refers to (or a message without HTML) too.
    const shown = attachments.filter(
        (attachment) => attachment.filename !== null || !shownInBody.includes(attachment.part_id),
    );
    if (shown.length === 0) return null;
    const open = (part: AttachmentMeta) => {
        setNote(null);
        api.openPart(id, part.part_id).catch((error: unknown) => setNote(errorText(error)));
    };
    const save = async (parts: AttachmentMeta[]) => {
        setNote(null);
        try {
            const [dir] = await chooseFiles(bridge, 'folder');
            if (dir === undefined) return;
            const result = await api.saveParts(
                id,
                parts.map((part) => part.part_id),
                dir,
            );
            setNote(
                result.failed.length === 0
                    ? t('Saved {0} attachments.', result.saved.length)
                    : result.failed
                          .map((failure) => translator.backEnd(failure.message, failure.text, failure.args))
                          .join(' '),
            );
        } catch (error) {
            setNote(errorText(error));
        }
    };
    return (
        <section className="attachments" aria-label={t('Attachments')}>
            <ul>
                {shown.map((part) => (
                    <li key={part.part_id} data-part-id={part.part_id}>
                        <FileIcon className="attachment-icon" aria-hidden="true" size={20} />
                        <span className="attachment-text">
                            <span className="attachment-name">{part.filename ?? t('Attachment')}</span>
                            <span className="attachment-size">{sizeText(part.size)}</span>
                        </span>
                        {canOpen && (
                            <Button type="button" className="attachment-open" kind="flat" onClick={() => open(part)}>
                                {t('Open')}
                            </Button>
                        )}
                        {canSave && (
                            <IconButton
                                className="attachment-save"
                                icon={DownloadIcon}
                                label={t('Save…')}
                                onClick={() => void save([part])}
                            />
                        )}
                    </li>
                ))}
            </ul>
            {shown.length > 1 && canSave && (
                <Button type="button" className="attachments-save-all" onClick={() => void save(shown)}>
                    {t('Save all…')}
                </Button>
            )}
            {note !== null && <p role="status">{note}</p>}
        </section>
    );
}

export function MessageFrame({detail}: {detail: MessageDetail}) {
    const api = useMailApi();
    const frame = useRef<HTMLIFrameElement>(null);
    const box = useRef<HTMLDivElement>(null);
    const dark = useIsDark();
    // The message of a refused link: the page's own text, or the native side's with the id of its text.
    const [linkError, setLinkError] = useState<{url: string; message: string; text?: unknown; args?: unknown} | null>(
        null,
    );
    const openLink = useCallback(
        (href: string) => {
            setLinkError(null);
            const checked = checkOutsideLink(href);
            if (!checked.ok) {
                setLinkError({url: href, message: linkRefusalText(checked.refusal)});
                return;
            }
            api.openExternal(checked.url).catch((error: unknown) =>
                setLinkError({url: href, message: errorText(error)}),
            );
        },
        [api],
    );

    useEffect(() => {
        const element = frame.current;
        if (!element) return;
        let unwire = () => {};
        const onLoad = () => {
            unwire();
            const doc = element.contentDocument;
            if (doc) unwire = wireFrameLinks(doc, (href) => openLink(href));
        };
        element.addEventListener('load', onLoad);
        return () => {
            element.removeEventListener('load', onLoad);
            unwire();
        };
    }, [openLink]);

    useEffect(() => {
        const onLink = (event: Event) => {
            const detail = (event as CustomEvent<unknown>).detail;
            if (typeof detail === 'string') openLink(detail);
        };
        const onError = (event: Event) => {
            const detail = (event as CustomEvent<{url?: unknown; message?: unknown; text?: unknown; args?: unknown}>)
                .detail;
            if (typeof detail?.url === 'string' && typeof detail.message === 'string')
                setLinkError({url: detail.url, message: detail.message, text: detail.text, args: detail.args});
        };
        window.addEventListener('quillpost:message-link', onLink);
        window.addEventListener('quillpost:message-link-error', onError);
        return () => {
            window.removeEventListener('quillpost:message-link', onLink);
            window.removeEventListener('quillpost:message-link-error', onError);
        };
    }, [openLink]);

    // The frame holds the focus when Tab goes into the message (the page sees its window lose the focus to it): it
    // is ringed then, as the element's own :focus is not given to a frame. The ring is drawn by the box around the
    // frame, over it: the frame's document is painted in a layer of its own, which covers a ring drawn on the frame.
    useEffect(() => {
        const mark = () => box.current?.classList.toggle('focused', document.activeElement === frame.current);
        window.addEventListener('blur', mark);
        window.addEventListener('focus', mark);
        document.addEventListener('focusin', mark);
        return () => {
            window.removeEventListener('blur', mark);
            window.removeEventListener('focus', mark);
            document.removeEventListener('focusin', mark);
        };
    }, []);

    return (
        <>
            {linkError !== null && (
                <p role="alert" className="link-error">
                    {t('Could not open link:')} {linkError.url} —{' '}
                    {translator.backEnd(linkError.message, linkError.text, linkError.args)}{' '}
                    <Button type="button" onClick={() => openLink(linkError.url)}>
                        {t('Retry')}
                    </Button>
                </p>
            )}
            <div ref={box} className="message-body-box">
                <iframe
                    ref={frame}
                    className={`message-body${detail.body_html_sanitised === null ? ' plain' : ' html'}`}
                    title={t('Message text')}
                    sandbox={kFrameSandbox}
                    referrerPolicy="no-referrer"
                    srcDoc={frameDocument(detail, dark)}
                />
            </div>
        </>
    );
}
