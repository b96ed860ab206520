// The message list of one folder: search, order and filters above, rows read page by page as the user scrolls,
// kept current from the store's change events, and driven from the keyboard.
import {
    useCallback,
    useEffect,
    useLayoutEffect,
    useRef,
    useState,
    useSyncExternalStore,
    type KeyboardEvent,
} from 'react';
import type {Bridge, StoreChanged} from '../bridge';
import {t, translator} from '../i18n';
import {useServed} from '../served';
import {deleteMessages, setFlags, startMessageDrag, togglePatch} from './actions';
import {openComposer} from './compose';
import {listDate} from './format';
import {listKeyAction, selectionAfterRemoval} from './keys';
import {changeConcernsFolder, MessageListModel} from './listModel';
import {rowWindow, scrollToShow} from './listWindow';
import {kSortKeys, sortName, parseSort, type ListFilters, type Sort} from './query';
import {addressListLabel, type MessageRow} from './types';

const kListCommands = ['messages.page', 'messages.set_flags', 'messages.delete', 'compose.new', 'messages.move'];

// How close to the end of the loaded rows (in pixels) the next page is asked for.
const kLoadAhead = 400;
// A row's height until the first row in the document has been measured.
const kDefaultRowHeight = 52;

const kSortLabels: Record<string, string> = {
    received: 'Date received',
    sent: 'Date sent',
    from: 'From',
    to: 'To',
    subject: 'Subject',
    size: 'Size',
    flagged: 'Flag',
    seen: 'Read',
    attachments: 'Attachments',
    importance: 'Importance',
};

export interface MessageListProps {
    bridge: Bridge;
    folderId: string | null;
    initialSort: Sort;
    initialFilters: ListFilters;
    selectedId: string | null;
    onSelect: (row: MessageRow | null) => void;
    onOpen: (row: MessageRow) => void;
}

export function MessageList({
    bridge,
    folderId,
    initialSort,
    initialFilters,
    selectedId,
    onSelect,
    onOpen,
}: MessageListProps) {
    const [model] = useState(() => new MessageListModel(bridge));
    const state = useSyncExternalStore(
        useCallback((listener) => model.subscribe(listener), [model]),
        () => model.snapshot(),
    );
    const [sort, setSort] = useState(initialSort);
    const [filters, setFilters] = useState(initialFilters);
    const [searchText, setSearchText] = useState('');
    const [search, setSearch] = useState('');
    const [failure, setFailure] = useState<string | null>(null);
    const scroller = useRef<HTMLDivElement>(null);
    const searchBox = useRef<HTMLInputElement>(null);
    const served = useServed(bridge, kListCommands);
    const listing = served.has('messages.page');
    // Only the rows around the scrolled part of the box are in the document; the others are room of their height.
    const [viewport, setViewport] = useState({top: 0, height: 0});
    const [rowHeight, setRowHeight] = useState(kDefaultRowHeight);

    // A changed preference replaces the order and filters; a new object with the same values does not.
    const initialSortName = sortName(initialSort);
    const initialFilterKey = JSON.stringify(initialFilters);
    useEffect(() => setSort(parseSort(initialSortName)), [initialSortName]);
    useEffect(() => setFilters(JSON.parse(initialFilterKey) as ListFilters), [initialFilterKey]);

    // The search starts when the user stops typing for a moment, or at once on Enter.
    useEffect(() => {
        const timer = setTimeout(() => setSearch(searchText), 300);
        return () => clearTimeout(timer);
    }, [searchText]);

    useEffect(() => {
        if (folderId === null || !listing) {
            model.clear();
            return;
        }
        void model.show({folderId, sort, filters, search});
        scroller.current?.scrollTo?.({top: 0});
        setViewport((seen) => ({...seen, top: 0}));
    }, [model, folderId, sort, filters, search, listing]);

    // The box's height, now and whenever the window is resized.
    useLayoutEffect(() => {
        const box = scroller.current;
        if (!box) return;
        const measure = () => setViewport({top: box.scrollTop, height: box.clientHeight});
        measure();
        if (typeof ResizeObserver === 'undefined') return;
        const observer = new ResizeObserver(measure);
        observer.observe(box);
        return () => observer.disconnect();
    }, []);

    // Every row has the height of the first one laid out (it follows the font size), measured again as rows come.
    useLayoutEffect(() => {
        const first = scroller.current?.querySelector<HTMLElement>('.message-row');
        if (first && first.offsetHeight > 0 && first.offsetHeight !== rowHeight) setRowHeight(first.offsetHeight);
    }, [rowHeight, state]);

    useEffect(
        () =>
            bridge.listen<StoreChanged>('store:changed', (change) => {
                if (listing && folderId !== null && changeConcernsFolder(change, folderId)) void model.refresh();
            }),
        [bridge, model, folderId, listing],
    );

    // A list shorter than its box never scrolls: ask for more until it fills the box or ends.
    useEffect(() => {
        const box = scroller.current;
        if (box && state.more && !state.loading && box.scrollHeight <= box.clientHeight + kLoadAhead)
            void model.loadMore();
    }, [model, state]);

    const onScroll = () => {
        const box = scroller.current;
        if (!box) return;
        setViewport({top: box.scrollTop, height: box.clientHeight});
        if (box.scrollTop + box.clientHeight >= box.scrollHeight - kLoadAhead) void model.loadMore();
    };

    const act = (work: Promise<unknown>) => {
        setFailure(null);
        work.catch((error: unknown) => setFailure(translator.error(error)));
    };

    const rows = state.rows;
    const index = rows.findIndex((row) => row.id === selectedId);
    const shown = rowWindow(rows.length, rowHeight, viewport.top, viewport.height);

    // A key whose command this build does not serve does nothing.
    const keyServed = (kind: string): boolean => {
        if (kind === 'delete') return served.has('messages.delete');
        if (kind === 'toggle-read' || kind === 'toggle-flag') return served.has('messages.set_flags');
        if (kind === 'reply' || kind === 'reply-all' || kind === 'forward') return served.has('compose.new');
        return true;
    };

    const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
        if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
        const action = listKeyAction(event, index, rows.length);
        if (action.kind === 'none' || !keyServed(action.kind)) return;
        event.preventDefault();
        const row = index >= 0 ? rows[index] : undefined;
        switch (action.kind) {
            case 'select':
                onSelect(rows[action.index]);
                if (scroller.current) {
                    const box = scroller.current;
                    const top = scrollToShow(action.index, rowHeight, box.scrollTop, box.clientHeight);
                    if (top !== box.scrollTop) box.scrollTop = top;
                    setViewport({top, height: box.clientHeight});
                }
                if (action.index >= rows.length - 5) void model.loadMore();
                break;
            case 'open':
                if (row) onOpen(row);
                break;
            case 'delete':
                if (row) {
                    const next = selectionAfterRemoval(
                        rows.map((item) => item.id),
                        row.id,
                        new Set([row.id]),
                    );
                    act(
                        deleteMessages(bridge, [row.id]).then(() => {
                            model.patchRows((item) => (item.id === row.id ? null : item));
                            onSelect(rows.find((item) => item.id === next) ?? null);
                        }),
                    );
                }
                break;
            case 'toggle-read':
            case 'toggle-flag':
                if (row) {
                    const patch = togglePatch(row, action.kind === 'toggle-read' ? 'seen' : 'flagged');
                    act(
                        setFlags(bridge, [row.id], patch).then(() =>
                            model.patchRows((item) =>
                                item.id === row.id ? {...item, flags: {...item.flags, ...patch}} : item,
                            ),
                        ),
                    );
                }
                break;
            case 'reply':
            case 'reply-all':
            case 'forward':
                if (row)
                    act(
                        openComposer(
                            bridge,
                            action.kind === 'reply' ? 'Reply' : action.kind === 'forward' ? 'Forward' : 'ReplyAll',
                            row.id,
                        ),
                    );
                break;
            case 'search':
                searchBox.current?.focus();
                break;
        }
    };

    return (
        <section className="message-list" aria-label={t('Messages')} onKeyDown={onKeyDown}>
            <div className="list-controls">
                <input
                    ref={searchBox}
                    type="search"
                    className="list-search"
                    placeholder={t('Search')}
                    aria-label={t('Search')}
                    value={searchText}
                    onChange={(event) => setSearchText(event.target.value)}
                    onKeyDown={(event) => {
                        if (event.key === 'Enter') setSearch(searchText);
                        if (event.key === 'Escape') {
                            setSearchText('');
                            setSearch('');
                        }
                    }}
                />
                <select
                    className="list-sort"
                    aria-label={t('Sort by')}
                    value={sortName(sort)}
                    onChange={(event) => setSort(parseSort(event.target.value))}
                >
                    {kSortKeys.flatMap((key) =>
                        (['desc', 'asc'] as const).map((direction) => (
                            <option key={`${key}_${direction}`} value={`${key}_${direction}`}>
                                {t(kSortLabels[key])} {direction === 'asc' ? '↑' : '↓'}
                            </option>
                        )),
                    )}
                </select>
                <div className="list-filters" role="group" aria-label={t('Filters')}>
                    {(['unread', 'flagged', 'attachments'] as const).map((key) => (
                        <button
                            key={key}
                            type="button"
                            className={`list-filter filter-${key}`}
                            aria-pressed={filters[key]}
                            onClick={() => setFilters({...filters, [key]: !filters[key]})}
                        >
                            {t(key === 'unread' ? 'Unread' : key === 'flagged' ? 'Flagged' : 'Attachments')}
                        </button>
                    ))}
                </div>
            </div>
            {failure !== null && (
                <p role="alert" className="list-failure">
                    {failure}
                </p>
            )}
            {state.error !== null && (
                <p role="alert" className="list-failure">
                    {translator.fromBackEnd(state.error)}
                </p>
            )}
            <div
                ref={scroller}
                className="list-rows"
                role="listbox"
                tabIndex={0}
                aria-label={t('Messages')}
                aria-activedescendant={selectedId !== null ? `message-${selectedId}` : undefined}
                onScroll={onScroll}
            >
                <div className="list-window" style={{height: rows.length * rowHeight}}>
                    <div className="list-window-rows" style={{transform: `translateY(${shown.first * rowHeight}px)`}}>
                        {rows.slice(shown.first, shown.end).map((row, offset) => (
                            <div
                                key={row.id}
                                id={`message-${row.id}`}
                                role="option"
                                aria-selected={row.id === selectedId}
                                aria-setsize={rows.length}
                                aria-posinset={shown.first + offset + 1}
                                data-message-id={row.id}
                                className={`message-row${row.flags.seen ? '' : ' unseen'}${row.flags.flagged ? ' flagged' : ''}`}
                                onClick={() => onSelect(row)}
                                onDoubleClick={() => onOpen(row)}
                                draggable={served.has('messages.move')}
                                onDragStart={(event) => startMessageDrag(event.dataTransfer, [row.id])}
                            >
                                <span className="row-from">{addressListLabel(row.from) || t('(Unknown sender)')}</span>
                                <span className="row-date">{listDate(row.received_at)}</span>
                                <span className="row-subject">
                                    {row.has_attachments && (
                                        <svg
                                            className="row-attachment"
                                            role="img"
                                            aria-label={t('Attachments')}
                                            viewBox="0 0 16 16"
                                            width="12"
                                            height="12"
                                        >
                                            <path
                                                d="M11 4.5v6a3 3 0 0 1-6 0V3.8a2 2 0 0 1 4 0v6.4a1 1 0 0 1-2 0V5"
                                                fill="none"
                                                stroke="currentColor"
                                                strokeWidth="1.3"
                                                strokeLinecap="round"
                                            />
                                        </svg>
                                    )}
                                    <span className="row-subject-text">{row.subject || t('(No subject)')}</span>
                                </span>
                                <span className="row-snippet">{row.snippet}</span>
                            </div>
                        ))}
                    </div>
                </div>
                {state.loading && <p className="list-loading">{t('Loading…')}</p>}
                {listing && folderId === null && (
                    <p className="list-empty">{t('Choose a folder on the left to see its messages.')}</p>
                )}
                {listing && !state.loading && rows.length === 0 && folderId !== null && state.error === null && (
                    <p className="list-empty">
                        {search !== '' ? t('No messages match your search.') : t('No messages')}
                    </p>
                )}
            </div>
        </section>
    );
}
