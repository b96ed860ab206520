// The composer's drive browser: the linked drive's spaces and folders, one page at a time, and a search of the
// whole drive; a file is attached to the draft as a copy, inserted into the text as a share link, or opened in the
// browser. A drive address the user has not trusted yet is offered for confirmation first.
import {useEffect, useState} from 'react';
import {useBridge} from './bridgeContext';
import {BridgeError} from './bridge';
import {t, translator} from './i18n';
import {sizeText} from './messageContent';
import {driveApi, kHostUnconfirmed, type DriveNode, type DriveSpace} from './driveAccess';
import {ConfirmDriveHost} from './ConfirmDriveHost';
import {FileIcon, FolderIcon} from './ui/icons';
import './drive-browser.css';
import {Button} from './ui';

// How long an inserted share link stays valid.
const kLinkDays = 7;

interface Place {
    folder: string;
    name: string;
}

export interface DriveBrowserProps {
    account: string;
    canAttach: boolean;
    canLink: boolean;
    canSearch: boolean;
    canOpen: boolean;
    canConfirm: boolean;
    // Attaches the file to the draft; resolves when it is attached.
    onAttach: (node: DriveNode) => Promise<void>;
    onLink: (url: string, node: DriveNode) => void;
    onClose: () => void;
}

export function DriveBrowser({
    account,
    canAttach,
    canLink,
    canSearch,
    canOpen,
    canConfirm,
    onAttach,
    onLink,
    onClose,
}: DriveBrowserProps) {
    const bridge = useBridge();
    const [spaces, setSpaces] = useState<DriveSpace[]>([]);
    const [trail, setTrail] = useState<Place[]>([]);
    const [nodes, setNodes] = useState<DriveNode[]>([]);
    const [next, setNext] = useState<string | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const [unconfirmed, setUnconfirmed] = useState(false);
    const [query, setQuery] = useState('');
    // The hits of the last search, shown in place of the folder while there is one.
    const [hits, setHits] = useState<DriveNode[] | null>(null);
    const [reload, setReload] = useState(0);

    const fail = (error: unknown) => {
        setUnconfirmed(error instanceof BridgeError && error.code === kHostUnconfirmed);
        setFailure(translator.error(error));
    };

    useEffect(() => {
        let live = true;
        (async () => {
            const status = await driveApi(bridge).status(account);
            if (status.linked_as === null) {
                if (live) setFailure(t('Link Ruzuvir Drive in Settings first.'));
                return;
            }
            const listed = await driveApi(bridge).spaces(account);
            if (live) setSpaces(listed);
        })().catch((error: unknown) => live && fail(error));
        return () => {
            live = false;
        };
    }, [bridge, account, reload]);

    const open = async (place: Place, path: Place[], token: string | null) => {
        setBusy(true);
        setFailure(null);
        try {
            const [page, more] = await driveApi(bridge).children(account, place.folder, token);
            setTrail(path);
            setHits(null);
            setNodes((before) => (token === null ? page : [...before, ...page]));
            setNext(more);
        } catch (error) {
            fail(error);
        } finally {
            setBusy(false);
        }
    };

    const act = async (work: () => Promise<void>) => {
        setBusy(true);
        setFailure(null);
        try {
            await work();
        } catch (error) {
            fail(error);
        } finally {
            setBusy(false);
        }
    };

    const search = () =>
        act(async () => {
            setHits(await driveApi(bridge).search(account, query));
        });

    const here = trail.length > 0 ? trail[trail.length - 1] : null;
    const fileActions = (node: DriveNode) => (
        <>
            {node.kind === 'file' && canAttach && (
                <Button
                    type="button"
                    className="drive-attach"
                    disabled={busy}
                    onClick={() => void act(() => onAttach(node))}
                >
                    {t('Attach')}
                </Button>
            )}
            {node.kind === 'file' && canLink && (
                <Button
                    type="button"
                    className="drive-link"
                    disabled={busy}
                    onClick={() =>
                        void act(async () => {
                            const url = await driveApi(bridge).createLink(account, node.id, kLinkDays);
                            onLink(url, node);
                        })
                    }
                >
                    {t('Insert link')}
                </Button>
            )}
            {canOpen && (
                <Button
                    type="button"
                    className="drive-open"
                    disabled={busy}
                    onClick={() =>
                        void act(async () => {
                            await driveApi(bridge).openItem(account, node.id);
                        })
                    }
                >
                    {t('Open')}
                </Button>
            )}
        </>
    );
    return (
        <section className="drive-browser" aria-label={t('Ruzuvir Drive')}>
            <header>
                <h2>{t('Ruzuvir Drive')}</h2>
                <Button type="button" className="drive-close" onClick={onClose}>
                    {t('Close')}
                </Button>
            </header>
            <nav className="drive-trail">
                <Button
                    type="button"
                    className="drive-spaces"
                    disabled={busy}
                    onClick={() => {
                        setTrail([]);
                        setHits(null);
                    }}
                >
                    {t('Spaces')}
                </Button>
                {trail.map((place, index) => (
                    <Button
                        type="button"
                        key={place.folder}
                        disabled={busy}
                        onClick={() => void open(place, trail.slice(0, index + 1), null)}
                    >
                        {place.name}
                    </Button>
                ))}
            </nav>
            {canSearch && (
                <form
                    className="drive-search"
                    role="search"
                    onSubmit={(event) => {
                        event.preventDefault();
                        void search();
                    }}
                >
                    <input
                        type="search"
                        aria-label={t('Search Ruzuvir Drive')}
                        value={query}
                        onChange={(event) => setQuery(event.target.value)}
                    />
                    <Button type="submit" disabled={busy}>
                        {t('Search')}
                    </Button>
                </form>
            )}
            {failure !== null && (
                <p className="drive-failure" role="alert">
                    {failure}
                </p>
            )}
            {unconfirmed && canConfirm && (
                <ConfirmDriveHost
                    account={account}
                    onConfirmed={() => {
                        setUnconfirmed(false);
                        setFailure(null);
                        setReload((count) => count + 1);
                    }}
                />
            )}
            {hits !== null ? (
                <ul className="drive-list drive-hits">
                    {hits.map((node) => (
                        <li key={node.id} className={`drive-node drive-${node.kind}`}>
                            <span className="drive-file-name">
                                {node.kind === 'file' ? (
                                    <FileIcon aria-hidden="true" size={16} />
                                ) : (
                                    <FolderIcon aria-hidden="true" size={16} />
                                )}
                                {node.name}
                                {node.kind === 'file' && ` (${sizeText(node.size_bytes)})`}
                            </span>
                            {fileActions(node)}
                        </li>
                    ))}
                </ul>
            ) : here === null ? (
                <ul className="drive-list">
                    {spaces.map((space) => (
                        <li key={space.id}>
                            <Button
                                type="button"
                                className="drive-space"
                                disabled={busy}
                                onClick={() =>
                                    void open(
                                        {folder: space.root_node_id, name: space.name},
                                        [{folder: space.root_node_id, name: space.name}],
                                        null,
                                    )
                                }
                            >
                                <FolderIcon aria-hidden="true" size={16} />
                                {space.name}
                            </Button>
                        </li>
                    ))}
                </ul>
            ) : (
                <ul className="drive-list">
                    {nodes.map((node) => (
                        <li key={node.id} className={`drive-node drive-${node.kind}`}>
                            {node.kind === 'folder' ? (
                                <Button
                                    type="button"
                                    className="drive-folder"
                                    disabled={busy}
                                    onClick={() =>
                                        void open(
                                            {folder: node.id, name: node.name},
                                            [...trail, {folder: node.id, name: node.name}],
                                            null,
                                        )
                                    }
                                >
                                    <FolderIcon aria-hidden="true" size={16} />
                                    {node.name}
                                </Button>
                            ) : (
                                <span className="drive-file-name">
                                    <FileIcon aria-hidden="true" size={16} />
                                    {node.name} ({sizeText(node.size_bytes)})
                                </span>
                            )}
                            {fileActions(node)}
                        </li>
                    ))}
                    {next !== null && (
                        <li>
                            <Button
                                type="button"
                                className="drive-more"
                                disabled={busy}
                                onClick={() => void open(here, trail, next)}
                            >
                                {t('Show more')}
                            </Button>
                        </li>
                    )}
                </ul>
            )}
        </section>
    );
}
