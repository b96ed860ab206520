// The message list of one folder: search, filters and order above; the rows of the whole folder on a virtualiser
// (only the rows in view are in the document, read from the store as they come into view), kept current from the
// store's change events without losing the place, and driven from the keyboard to the folder's real ends.
import {useBridge} from '../bridgeContext';
import {
    memo,
    useCallback,
    useEffect,
    useLayoutEffect,
    useRef,
    useState,
    useSyncExternalStore,
    forwardRef,
    useImperativeHandle,
    type KeyboardEvent,
    type MouseEvent,
    type ReactNode,
    type MutableRefObject,
    type RefObject,
} from 'react';
import {observeElementRect, useVirtualizer} from '@tanstack/react-virtual';
import {ArrowDownUp, ListFilter} from 'lucide-react';
import type {StoreChanged} from '../bridge';
import {t, translator} from '../i18n';
import {useServed} from '../served';
import {Banner, EmptyState, MenuButton, type MenuEntry} from '../ui';
import {AttachmentIcon, FlagIcon, InboxIcon, SearchIcon} from '../ui/icons';
import {startMessageDrag, togglePatch} from './actions';
import {kMessageBatch, useMailApi} from './api';
import {fullDate, listDate} from '../format';
import {listKeyAction, selectionAfterRemoval} from './keys';
import {useJobNotice} from '../jobNotice';
import {isMenuKey, kMessageMenuCommands, useMessageMenu} from './MessageMenu';
import {OutboxRowLine} from './ReaderCards';
import {changeConcernsFolder, MessageListModel} from './listModel';
import {kOverscanRows, kUnmeasuredBoxHeight} from './listWindow';
import {kSortKeys, unifiedView, type ListFilters, type Sort, type SortKey} from './query';
import {addressListLabel, type FlagsPatch, type MessageRow} from '../mailTypes';
import type {PendingServerChanges} from '../generated/bindings';

const kListCommands = ['messages.list', ...kMessageMenuCommands] as const;

// A row's height until the first row in the document has been measured.
const kDefaultRowHeight = 72;

// The names of the orders and filters, in the user's language.
const sortLabels = (): Record<SortKey, string> => ({
    received: t('Date received'),
    sent: t('Date sent'),
    from: t('From'),
    to: t('To'),
    subject: t('Subject'),
    size: t('Size'),
    flagged: t('Flag'),
    seen: t('Read'),
    attachments: t('Attachments'),
    importance: t('Importance'),
});

const filterLabels = (): Record<keyof ListFilters, string> => ({
    unread: t('Unread'),
    flagged: t('Flagged'),
    attachments: t('Attachments'),
});

export interface MessageListProps {
    folderId: string | null;
    initialSort: Sort;
    initialFilters: ListFilters;
    selectedId: string | null;
    // The folder is the Outbox: its rows name their recipients.
    recipients?: boolean;
    onSelect: (row: MessageRow | null) => void;
    onOpen: (row: MessageRow) => void;
    // Set to what reads the rows chosen together (Ctrl+A's once their ids are in), for the reading pane's actions.
    chosenRef?: MutableRefObject<() => Promise<readonly string[]>>;
}

// The box's size as the virtualiser reads it; a box not laid out yet (hidden, or a document without layout) counts
// as a screenful high, so that the first rows are drawn at once.
const observeBox: typeof observeElementRect = (instance, report) =>
    observeElementRect(instance, (rect) =>
        report(rect.height > 0 ? rect : {width: rect.width, height: kUnmeasuredBoxHeight}),
    );

// Jumps straight to the offset (no smooth scrolling in a list the keyboard drives), and tells the virtualiser
// right after rather than when the engine's scroll event comes.
const jumpTo = (
    offset: number,
    {adjustments = 0}: {adjustments?: number},
    instance: {scrollElement: Element | null},
) => {
    const box = instance.scrollElement;
    if (box === null) return;
    box.scrollTop = offset + adjustments;
    // Outside whatever React is doing now (this runs inside its layout work too).
    queueMicrotask(() => box.dispatchEvent(new Event('scroll')));
};

interface RowProps {
    row: MessageRow;
    index: number;
    total: number;
    selected: boolean;
    // The row is one of the rows chosen together: a drag of it takes them all, read only when the drag starts, so that
    // drawing a row never copies a selection of 100,000 ids.
    inMarked: boolean;
    markedIds: () => readonly string[];
    // The reading of the ids while every row is chosen (Ctrl+A) and they are not read yet, else null.
    pendingIds: () => Promise<string[]> | null;
    // The accounts the rows `ids` come from (null: every row of the view), named by their drag, so that a folder
    // that cannot take them refuses it.
    accountsOf: (row: MessageRow, ids: readonly string[] | null) => string[] | null;
    draggable: boolean;
    // The row's own icons for the flags its folder lets change.
    canMarkRead: boolean;
    canMarkFlag: boolean;
    // The recipients in place of the sender, as in the Outbox, where the sender is the account itself.
    recipients: boolean;
    onSelect: (row: MessageRow, index: number, how?: SelectHow) => void;
    onOpen: (row: MessageRow) => void;
    onToggle: (row: MessageRow, flag: 'seen' | 'flagged') => void;
    onMenu: (event: MouseEvent, row: MessageRow, index: number) => void;
}

// How a click selects: Shift takes the rows from the last one chosen, Ctrl adds the row or takes it out.
interface SelectHow {
    range: boolean;
    toggle: boolean;
}

const kNoneMarked: ReadonlySet<string> = new Set();

// The rows chosen together as the list an action sends, made once for each choice, the first time one asks for it:
// the key or the drop that acts on 100,000 rows then hands on the same list, not a copy walked out of the set.
const markedLists = new WeakMap<ReadonlySet<string>, readonly string[]>();
function markedList(marked: ReadonlySet<string>): readonly string[] {
    let list = markedLists.get(marked);
    if (list === undefined) {
        list = [...marked];
        markedLists.set(marked, list);
    }
    return list;
}
// The choice of `ids` (each once, as every row's ids are read), with them as its list.
function markedOf(ids: readonly string[]): ReadonlySet<string> {
    const marked = new Set(ids);
    if (marked.size === ids.length) markedLists.set(marked, ids);
    return marked;
}

// The accounts of the rows `ids`, `row` among them, from the rows loaded: a folder's rows are all of its account, so
// one not loaded is of `row`'s; a unified folder's rows are of many, and theirs are not known (null) while one is not.
function rowAccounts(model: MessageListModel, row: MessageRow, ids: readonly string[] | null): string[] | null {
    const view = model.snapshot().view;
    const unified = view !== null && unifiedView(view.folderId) !== null;
    // Every row of a folder's view is of its account, however many are chosen; those of a unified view are not known.
    if (!unified) return [row.account_id];
    if (ids === null) return null;
    const accounts = new Set([row.account_id]);
    for (const id of ids) {
        const at = model.indexOf(id);
        const loaded = at < 0 ? undefined : model.rowAt(at);
        if (loaded !== undefined) accounts.add(loaded.account_id);
        else if (unified) return null;
    }
    return [...accounts];
}

// The ids of the rows from `from` to `to`, read where they are not loaded.
async function idsBetween(model: MessageListModel, from: number, to: number): Promise<string[]> {
    const ids: string[] = [];
    for (let at = Math.max(0, from); at <= to; at++) {
        const row = model.rowAt(at) ?? (await model.load(at));
        if (row) ids.push(row.id);
    }
    return ids;
}

const MessageRowView = memo(function MessageRowView({
    row,
    index,
    total,
    selected,
    inMarked,
    markedIds,
    pendingIds,
    accountsOf,
    draggable,
    canMarkRead,
    canMarkFlag,
    recipients,
    onSelect,
    onOpen,
    onToggle,
    onMenu,
}: RowProps) {
    const unread = !row.flags.seen;
    const flagged = row.flags.flagged;
    const toggle = (flag: 'seen' | 'flagged') => (event: MouseEvent) => {
        event.stopPropagation();
        onToggle(row, flag);
    };
    return (
        <div
            id={`message-${row.id}`}
            role="option"
            aria-selected={selected}
            aria-setsize={total}
            aria-posinset={index + 1}
            data-message-id={row.id}
            className={`message-row${unread ? ' unseen' : ''}${flagged ? ' flagged' : ''}`}
            onClick={(event) => onSelect(row, index, {range: event.shiftKey, toggle: event.ctrlKey || event.metaKey})}
            onDoubleClick={() => onOpen(row)}
            onContextMenu={(event) => onMenu(event, row, index)}
            draggable={draggable}
            onDragStart={(event) => {
                // Every row chosen with Ctrl+A whose ids are still being read: the drop waits for them.
                const pending = pendingIds();
                if (pending !== null) {
                    startMessageDrag(event.dataTransfer, pending, accountsOf(row, null));
                    return;
                }
                const ids = inMarked ? markedIds() : [row.id];
                startMessageDrag(event.dataTransfer, ids, accountsOf(row, ids));
            }}
        >
            {canMarkRead ? (
                // The row's quick actions answer the mouse; the keys (U, S) and the menu do the same for the keyboard,
                // so they are not controls of their own inside the row.
                <span
                    className="row-unread row-action"
                    aria-hidden="true"
                    title={unread ? t('Mark as read') : t('Mark as unread')}
                    onClick={toggle('seen')}
                    onDoubleClick={(event) => event.stopPropagation()}
                >
                    <span className="row-dot" />
                </span>
            ) : (
                <span className="row-unread">{unread && <span className="row-dot" />}</span>
            )}
            <span className="row-from">
                {recipients
                    ? `${t('To')}: ${addressListLabel(row.to)}`
                    : addressListLabel(row.from) || t('(Unknown sender)')}
            </span>
            <span className="row-date" title={`${t('Date received')}: ${fullDate(row.received_at)}`}>
                {listDate(row.received_at)}
            </span>
            {/* The marks end the subject's line, so that the sender has the first line beside the date. */}
            <span className="row-subject">
                <span className="row-subject-text">{row.subject || t('(No subject)')}</span>
                <span className="row-marks">
                    {row.has_attachments && (
                        <AttachmentIcon
                            className="row-attachment"
                            role="img"
                            aria-label={t('Attachments')}
                            size={14}
                            strokeWidth={2}
                        />
                    )}
                    {canMarkFlag ? (
                        <span
                            className="row-flag row-action"
                            aria-hidden="true"
                            data-pressed={flagged}
                            title={flagged ? t('Remove flag') : t('Add flag')}
                            onClick={toggle('flagged')}
                            onDoubleClick={(event) => event.stopPropagation()}
                        >
                            <FlagIcon size={14} strokeWidth={2} />
                        </span>
                    ) : (
                        flagged && <FlagIcon className="row-flag" role="img" aria-label={t('Flagged')} size={14} />
                    )}
                </span>
            </span>
            {recipients ? <OutboxRowLine row={row} /> : <span className="row-snippet">{row.snippet}</span>}
        </div>
    );
});

function sortEntries(sort: Sort, setSort: (sort: Sort) => void): MenuEntry[] {
    const labels = sortLabels();
    return [
        ...kSortKeys.map((key): MenuEntry => ({
            id: `sort-${key}`,
            label: labels[key],
            checked: sort.key === key,
            onSelect: () => setSort({...sort, key}),
        })),
        {kind: 'separator'},
        {
            id: 'sort-asc',
            label: t('Ascending'),
            checked: sort.direction === 'asc',
            onSelect: () => setSort({...sort, direction: 'asc'}),
        },
        {
            id: 'sort-desc',
            label: t('Descending'),
            checked: sort.direction === 'desc',
            onSelect: () => setSort({...sort, direction: 'desc'}),
        },
    ];
}

function filterEntries(filters: ListFilters, setFilters: (filters: ListFilters) => void): MenuEntry[] {
    const labels = filterLabels();
    return (Object.keys(labels) as Array<keyof ListFilters>).map((key) => ({
        id: `filter-${key}`,
        label: labels[key],
        checked: filters[key],
        onSelect: () => setFilters({...filters, [key]: !filters[key]}),
    }));
}

export interface RowsHandle {
    scrollToIndex: (index: number) => void;
    // The rows that fit in the box, less one, as PageDown moves.
    pageRows: () => number;
}

interface ListRowsProps {
    scroller: RefObject<HTMLDivElement>;
    model: MessageListModel;
    total: number;
    // Changes whenever loaded rows change, so that the rows are drawn again.
    version: number;
    rowHeight: number;
    selectedId: string | null;
    // The rows chosen with Ctrl, Shift or Ctrl+A; empty when the selection is the one selected row.
    marked: ReadonlySet<string>;
    // Every row of the view is chosen (Ctrl+A), whether or not `marked` holds their ids yet.
    allMarked: boolean;
    // Ctrl+A's ids while they are still being read, else null; stable.
    pendingIds: () => Promise<string[]> | null;
    selectedIndex: number;
    draggable: boolean;
    flagRights: (row: MessageRow) => {seen: boolean; keywords: boolean};
    recipients: boolean;
    onSelect: (row: MessageRow, index: number, how?: SelectHow) => void;
    onOpen: (row: MessageRow) => void;
    onToggle: (row: MessageRow, flag: 'seen' | 'flagged') => void;
    onMenu: (event: MouseEvent, row: MessageRow, index: number) => void;
    children?: ReactNode;
}

// The scrolled box with the rows in view; scrolling draws this again, not the controls above it.
const ListRows = memo(
    forwardRef<RowsHandle, ListRowsProps>(function ListRows(
        {
            scroller,
            model,
            total,
            rowHeight,
            selectedId,
            marked,
            allMarked,
            pendingIds,
            selectedIndex,
            draggable,
            flagRights,
            recipients,
            onSelect,
            onOpen,
            onToggle,
            onMenu,
            children,
        },
        handle,
    ) {
        const virtualizer = useVirtualizer({
            count: total,
            getScrollElement: () => scroller.current,
            estimateSize: () => rowHeight,
            overscan: kOverscanRows,
            observeElementRect: observeBox,
            scrollToFn: jumpTo,
            initialRect: {width: 0, height: kUnmeasuredBoxHeight},
        });
        const items = virtualizer.getVirtualItems();
        const markedNow = useRef(marked);
        markedNow.current = marked;
        const markedIds = useCallback(() => markedList(markedNow.current), []);
        const accountsOf = useCallback(
            (row: MessageRow, ids: readonly string[] | null) => rowAccounts(model, row, ids),
            [model],
        );
        const firstShown = items[0]?.index ?? 0;
        const endShown = (items[items.length - 1]?.index ?? -1) + 1;
        useImperativeHandle(
            handle,
            () => ({
                scrollToIndex: (index) => virtualizer.scrollToIndex(index, {align: 'auto'}),
                pageRows: () =>
                    Math.max(1, Math.floor((virtualizer.scrollRect?.height ?? kUnmeasuredBoxHeight) / rowHeight) - 1),
            }),
            [virtualizer, rowHeight],
        );
        // The rows in view (and the pages around them) are read from the store.
        useEffect(() => {
            if (total > 0) model.want(firstShown, endShown);
        }, [model, firstShown, endShown, total]);
        // A new row height (another font or density) lays the rows out again, outside React's own work.
        const measuredHeight = useRef(rowHeight);
        useEffect(() => {
            if (measuredHeight.current === rowHeight) return;
            measuredHeight.current = rowHeight;
            const frame = requestAnimationFrame(() => virtualizer.measure());
            return () => cancelAnimationFrame(frame);
        }, [virtualizer, rowHeight]);
        const selectedShown =
            selectedIndex >= firstShown && selectedIndex < endShown && model.rowAt(selectedIndex)?.id === selectedId;
        return (
            <div
                ref={scroller}
                className="list-rows"
                // An empty folder's box holds no options, only the words saying so.
                role={total > 0 ? 'listbox' : 'group'}
                aria-multiselectable={total > 0 ? true : undefined}
                tabIndex={0}
                aria-label={t('Messages')}
                aria-activedescendant={selectedShown ? `message-${selectedId}` : undefined}
            >
                <div className="list-window" style={{height: virtualizer.getTotalSize()}}>
                    {items.map((item) => {
                        const row = model.rowAt(item.index);
                        return (
                            <div
                                key={item.key}
                                className="list-slot"
                                style={{transform: `translateY(${item.start}px)`}}
                            >
                                {row !== undefined ? (
                                    <MessageRowView
                                        row={row}
                                        index={item.index}
                                        total={total}
                                        selected={
                                            allMarked || (marked.size > 0 ? marked.has(row.id) : row.id === selectedId)
                                        }
                                        inMarked={marked.has(row.id)}
                                        markedIds={markedIds}
                                        pendingIds={pendingIds}
                                        accountsOf={accountsOf}
                                        draggable={draggable}
                                        canMarkRead={flagRights(row).seen}
                                        canMarkFlag={flagRights(row).keywords}
                                        recipients={recipients}
                                        onSelect={onSelect}
                                        onOpen={onOpen}
                                        onToggle={onToggle}
                                        onMenu={onMenu}
                                    />
                                ) : (
                                    <div className="message-row pending" aria-hidden="true" style={{height: rowHeight}}>
                                        <span className="row-unread" />
                                        <span className="row-from pending-bar" />
                                        <span className="row-subject pending-bar" />
                                    </div>
                                )}
                            </div>
                        );
                    })}
                </div>
                {children}
            </div>
        );
    }),
);

export function MessageList({
    folderId,
    initialSort,
    initialFilters,
    selectedId,
    recipients = false,
    onSelect,
    onOpen,
    chosenRef,
}: MessageListProps) {
    const bridge = useBridge();
    const api = useMailApi();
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
    const listing = served.has('messages.list');
    const canFlag = served.has('messages.set_flags');
    const [rowHeight, setRowHeight] = useState(kDefaultRowHeight);
    // The index of the selection when it was made: the row may since have left the loaded pages.
    const selectedIndex = useRef(-1);
    // The rows chosen together, and where a Shift range starts.
    const [markedRows, setMarkedRows] = useState<ReadonlySet<string>>(kNoneMarked);
    // Ctrl+A chooses every row of the view at once, before their ids are read (a folder of 100,000 messages): the
    // rows show as chosen at once, and what acts on them waits for `allIds`, which also fills `marked` once read.
    const [allMarked, setAllMarked] = useState(false);
    const allIds = useRef<Promise<string[]> | null>(null);
    const marked = markedRows;
    const setMarked = useCallback(
        (next: ReadonlySet<string> | ((before: ReadonlySet<string>) => ReadonlySet<string>)) => {
            setAllMarked(false);
            allIds.current = null;
            setMarkedRows(next);
        },
        [],
    );
    const anchor = useRef(-1);

    const rowsView = useRef<RowsHandle>(null);

    // A changed preference replaces the order and filters; a new object with the same values does not.
    const initialSortKey = JSON.stringify(initialSort);
    const initialFilterKey = JSON.stringify(initialFilters);
    useEffect(() => setSort(JSON.parse(initialSortKey) as Sort), [initialSortKey]);
    useEffect(() => setFilters(JSON.parse(initialFilterKey) as ListFilters), [initialFilterKey]);

    // The search starts when the user stops typing for a moment, or at once on Enter.
    useEffect(() => {
        const timer = setTimeout(() => setSearch(searchText), 300);
        return () => clearTimeout(timer);
    }, [searchText]);

    useEffect(() => {
        selectedIndex.current = -1;
        anchor.current = -1;
        setMarked(kNoneMarked);
        if (folderId === null || !listing) {
            model.clear();
            return;
        }
        void model.show({folderId, sort, filters, search});
        if (scroller.current) scroller.current.scrollTop = 0;
    }, [model, folderId, sort, filters, search, listing, setMarked]);

    // Every row has the height of the first one laid out (it follows the font and the density), measured again as
    // rows come and when the density changes.
    const measure = useCallback(() => {
        const first = scroller.current?.querySelector<HTMLElement>('.message-row:not(.pending)');
        if (first && first.offsetHeight > 0) setRowHeight(first.offsetHeight);
    }, []);
    useLayoutEffect(measure, [measure, state]);
    useEffect(() => {
        if (typeof MutationObserver === 'undefined') return;
        const observer = new MutationObserver(() => requestAnimationFrame(measure));
        observer.observe(document.documentElement, {attributes: true, attributeFilter: ['data-density']});
        return () => observer.disconnect();
    }, [measure]);

    // A change reads the shown rows again; when rows arrived above them, the list scrolls by as much, so that what
    // the user looks at stays where it is.
    useEffect(
        () =>
            bridge.listen<StoreChanged>('store:changed', (change) => {
                if (!listing || folderId === null || !changeConcernsFolder(change, folderId)) return;
                const box = scroller.current;
                const anchor = box ? Math.floor(box.scrollTop / rowHeight) : 0;
                void model.refresh(anchor).then((moved) => {
                    if (moved !== 0 && box && box.scrollTop > 0) box.scrollTop += moved * rowHeight;
                });
            }),
        [bridge, model, folderId, listing, rowHeight],
    );

    const act = useCallback((work: Promise<unknown>) => {
        setFailure(null);
        work.catch((error: unknown) => setFailure(translator.error(error)));
    }, []);

    // A click selects the row alone; Shift the rows from the last one chosen to it; Ctrl adds it or takes it out.
    // The row clicked is the one the reader shows.
    const selectedNow = useRef(selectedId);
    selectedNow.current = selectedId;
    // The rows from where the range started to `index` become the ones chosen.
    const markRange = useCallback(
        (index: number) => {
            const [from, to] = anchor.current < index ? [anchor.current, index] : [index, anchor.current];
            void idsBetween(model, from, to).then((ids) => setMarked(new Set(ids)));
        },
        [model, setMarked],
    );
    const select = useCallback(
        (row: MessageRow, index: number, how?: SelectHow) => {
            if (how?.range && anchor.current >= 0) {
                markRange(index);
            } else if (how?.toggle) {
                setMarked((before) => {
                    const current = selectedNow.current;
                    const next = new Set(before.size > 0 ? before : current !== null ? [current] : []);
                    if (next.has(row.id)) next.delete(row.id);
                    else next.add(row.id);
                    return next;
                });
                anchor.current = index;
            } else {
                setMarked(kNoneMarked);
                anchor.current = index;
            }
            selectedIndex.current = index;
            onSelect(row);
        },
        [onSelect, markRange, setMarked],
    );

    // What the keys and the menu act on: the rows chosen together, else the selected row.
    const chosenIds = (): readonly string[] =>
        marked.size > 0 ? markedList(marked) : selectedId !== null ? [selectedId] : [];
    // Every row of the view chosen at once: the ids are read behind, and `marked` takes them when they are in.
    const selectAll = () => {
        setMarkedRows(kNoneMarked);
        setAllMarked(true);
        const reading = model.allIds().then((ids) => ids ?? []);
        allIds.current = reading;
        void reading.then((ids) => {
            if (allIds.current === reading) setMarkedRows(markedOf(ids));
        });
    };
    // Ctrl+A's rows whose ids are still being read: what acts on the selection waits for them.
    const pendingAll = (): Promise<string[]> | null => (allMarked && marked.size === 0 ? allIds.current : null);
    const pendingAllNow = useRef(pendingAll);
    pendingAllNow.current = pendingAll;
    const pendingIds = useCallback(() => pendingAllNow.current(), []);
    if (chosenRef) chosenRef.current = () => pendingAll() ?? Promise.resolve(chosenIds());

    // A large choice shows in the notice line that it is under way, and how far its batches got where it needs more
    // than one.
    const showProgress = useRef<(text: (() => string) | null) => void>(() => undefined);
    const patchMany = useCallback(
        (ids: readonly string[], change: FlagsPatch) => {
            const progress =
                ids.length > kMessageBatch
                    ? (done: number, total: number) => showProgress.current(() => t('{0} of {1} done', done, total))
                    : undefined;
            // Many at once say done only when the servers have the change (a paced account sends it behind its
            // earlier requests), or that it is stored here and goes out later when a server does not take it in time.
            // The rows are looked up by id only once the change is stored: the command goes out first.
            const patchRows = () => {
                const changed = new Set(ids);
                model.patchRows((item) => (changed.has(item.id) ? {...item, flags: {...item.flags, ...change}} : item));
            };
            if (!progress) return api.setFlags(ids, change).then(patchRows);
            return api.setFlagsUntilSent(ids, change, progress).then(
                (pending) => {
                    settleNow.current(pending);
                    patchRows();
                },
                (error: unknown) => {
                    // A refusal takes the place of the notice that the change was under way.
                    showProgress.current(null);
                    throw error;
                },
            );
        },
        [api, model],
    );
    // A change many at once whose servers have not taken it yet says so, until they have it (the notice goes, as
    // when they took it at once) or one refuses it (its reason takes the notice's place). A later notice ends the
    // wait for it.
    const settleNow = useRef<(pending: readonly PendingServerChanges[]) => void>(() => undefined);
    const noticeNow = useRef<(() => string) | null>(null);

    const toggle = useCallback(
        (row: MessageRow, flag: 'seen' | 'flagged') => act(patchMany([row.id], togglePatch(row, flag))),
        [act, patchMany],
    );

    const found = model.indexOf(selectedId);
    const index = found >= 0 ? found : selectedId !== null ? selectedIndex.current : -1;

    // A row taken out of the list by its menu (moved, deleted, no longer junk) hands the selection on, as Delete does.
    const removed = (row: MessageRow) => {
        const at = model.indexOf(row.id);
        const around = [model.rowAt(at - 1), row, model.rowAt(at + 1)].filter(
            (item): item is MessageRow => item !== undefined,
        );
        const next = selectionAfterRemoval(
            around.map((item) => item.id),
            selectedId,
            new Set([row.id]),
        );
        model.patchRows((item) => (item.id === row.id ? null : item));
        if (selectedId !== row.id) return;
        const successor = around.find((item) => item.id === next) ?? null;
        selectedIndex.current = successor ? model.indexOf(successor.id) : -1;
        onSelect(successor);
    };
    const {notice, follow: followJobs, show} = useJobNotice(bridge);
    // The notice last put up here, known at once (before the list is drawn again).
    const setNotice = useCallback(
        (text: (() => string) | null) => {
            noticeNow.current = text;
            show(text);
        },
        [show],
    );
    const follow: typeof followJobs = (jobs, texts) => {
        noticeNow.current = null;
        followJobs(jobs, texts);
    };
    showProgress.current = setNotice;
    settleNow.current = (pending) => {
        if (pending.length === 0) {
            setNotice(null);
            return;
        }
        const stored = () => t('Stored here; the change goes to the server when it answers');
        setNotice(stored);
        const ours = () => noticeNow.current === stored;
        if (!served.has('messages.changes_sent')) return;
        void api.untilSent(pending, ours).then(
            (sent) => {
                if (sent && ours()) showProgress.current(null);
            },
            (error: unknown) => {
                if (!ours()) return;
                showProgress.current(null);
                setFailure(translator.error(error));
            },
        );
    };
    // Rows chosen together that were changed or taken out of the list by the menu.
    const changedMany = (ids: readonly string[], change: FlagsPatch | null) => {
        const changed = new Set(ids);
        if (change !== null) {
            model.patchRows((item) => (changed.has(item.id) ? {...item, flags: {...item.flags, ...change}} : item));
            return;
        }
        model.patchRows((item) => (changed.has(item.id) ? null : item));
        setMarked(kNoneMarked);
        if (selectedId !== null && changed.has(selectedId)) {
            selectedIndex.current = -1;
            onSelect(null);
        }
    };
    const messageMenu = useMessageMenu(bridge, served, {
        open: onOpen,
        folderId,
        accountsOf: (row, ids) => rowAccounts(model, row, ids),
        changed: (row, next) => {
            if (next === null) removed(row);
            else model.patchRows((item) => (item.id === row.id ? next : item));
        },
        changedMany,
        started: (jobs, texts) => {
            setFailure(null);
            follow(jobs, texts);
        },
        failure: (text) => {
            setNotice(null);
            setFailure(text);
        },
        progress: (done, total) => showProgress.current(done < total ? () => t('{0} of {1} done', done, total) : null),
        pending: (done, total) => showProgress.current(() => t('{0} of {1} done', done, total)),
        settled: (pending) => settleNow.current(pending),
    });
    // None without the command; otherwise what the row's folder lets change, drawn again only when the folders change.
    const folderFlagRights = messageMenu.flagRights;
    const rowFlagRights = useCallback(
        (row: Pick<MessageRow, 'folder_id'> | undefined) =>
            canFlag && row !== undefined ? folderFlagRights(row) : {seen: canFlag, keywords: canFlag},
        [canFlag, folderFlagRights],
    );
    // Stable, so that the rows are not drawn again for it; the menu reads the current folders each time it opens.
    const menuNow = useRef(messageMenu);
    menuNow.current = messageMenu;
    const openMenu = useCallback(
        (event: MouseEvent, row: MessageRow, at: number) => {
            // A right click on one of the rows chosen together acts on all of them.
            const pending = allMarked && marked.size === 0 ? allIds.current : null;
            if (pending !== null) {
                void pending.then((ids) => menuNow.current.open(event, row, ids));
                return;
            }
            if (marked.has(row.id)) {
                menuNow.current.open(event, row, [...marked]);
                return;
            }
            select(row, at);
            menuNow.current.open(event, row);
        },
        [select, marked, allMarked],
    );

    // A key whose command this build does not serve does nothing.
    const keyServed = (kind: string, row: MessageRow | undefined): boolean => {
        if (kind === 'delete') return served.has('messages.delete');
        if (kind === 'toggle-read') return rowFlagRights(row).seen;
        if (kind === 'toggle-flag') return rowFlagRights(row).keywords;
        if (kind === 'reply' || kind === 'reply-all' || kind === 'forward') return served.has('compose.new');
        return true;
    };

    const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
        if (event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement) return;
        if (event.target instanceof HTMLElement && event.target.closest('.list-controls')) return;
        if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'a') {
            event.preventDefault();
            selectAll();
            return;
        }
        const action = listKeyAction(event, index, state.total, rowsView.current?.pageRows() ?? 10);
        const row = index >= 0 ? model.rowAt(index) : undefined;
        const pending = pendingAll();
        if (
            pending !== null &&
            (action.kind === 'delete' || action.kind === 'toggle-read' || action.kind === 'toggle-flag')
        ) {
            // The keys that act on the selection act on every row once their ids are in.
            const acting = row ?? model.rowAt(0);
            if (acting === undefined || !keyServed(action.kind, acting)) return;
            event.preventDefault();
            void pending.then((ids) => {
                if (ids.length === 0) return;
                if (action.kind === 'delete') messageMenu.remove(acting, ids, () => changedMany(ids, null));
                else act(patchMany(ids, togglePatch(acting, action.kind === 'toggle-read' ? 'seen' : 'flagged')));
            });
            return;
        }
        if (pending !== null && isMenuKey(event)) {
            // The menu of Ctrl+A's rows opens once their ids are in, as a right click's does: opened at once, it
            // would act on the selected row alone.
            const acting = row ?? model.rowAt(0);
            if (acting === undefined) return;
            event.preventDefault();
            const fallback = event.currentTarget;
            void pending.then((ids) => menuNow.current.openAtRow(acting, ids, fallback));
            return;
        }
        messageMenu.keyHandler(row, chosenIds())(event);
        if (event.defaultPrevented) return;
        if (action.kind === 'none' || !keyServed(action.kind, row)) return;
        event.preventDefault();
        const ids = chosenIds();
        if (
            ids.length > 1 &&
            (action.kind === 'delete' || action.kind === 'toggle-read' || action.kind === 'toggle-flag')
        ) {
            if (action.kind === 'delete') {
                if (row) messageMenu.remove(row, ids, () => changedMany(ids, null));
            } else if (row) act(patchMany(ids, togglePatch(row, action.kind === 'toggle-read' ? 'seen' : 'flagged')));
            return;
        }
        switch (action.kind) {
            case 'select': {
                const target = action.index;
                rowsView.current?.scrollToIndex(target);
                selectedIndex.current = target;
                // Shift with an arrow takes the rows from where the range started; an arrow alone, the row alone.
                if (event.shiftKey && anchor.current >= 0) {
                    markRange(target);
                } else {
                    anchor.current = target;
                    setMarked(kNoneMarked);
                }
                void model.load(target).then((loaded) => {
                    if (loaded !== null && selectedIndex.current === target) onSelect(loaded);
                });
                break;
            }
            case 'open':
                if (row) onOpen(row);
                break;
            case 'delete':
                if (row) {
                    const around = [model.rowAt(index - 1), row, model.rowAt(index + 1)].filter(
                        (item): item is MessageRow => item !== undefined,
                    );
                    const next = selectionAfterRemoval(
                        around.map((item) => item.id),
                        row.id,
                        new Set([row.id]),
                    );
                    messageMenu.remove(row, [row.id], () => {
                        const successor = around.find((item) => item.id === next) ?? null;
                        model.patchRows((item) => (item.id === row.id ? null : item));
                        selectedIndex.current = successor ? model.indexOf(successor.id) : -1;
                        onSelect(successor);
                    });
                }
                break;
            case 'toggle-read':
            case 'toggle-flag':
                if (row) toggle(row, action.kind === 'toggle-read' ? 'seen' : 'flagged');
                break;
            case 'reply':
            case 'reply-all':
            case 'forward':
                if (row)
                    act(
                        api.openComposer(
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

    const filtered = filters.unread || filters.flagged || filters.attachments;
    const empty = listing && folderId !== null && !state.loading && state.total === 0 && state.error === null;

    return (
        <section className="message-list" aria-label={t('Messages')} onKeyDown={onKeyDown}>
            <div className="list-controls">
                <label className="list-search-box">
                    <SearchIcon aria-hidden="true" size={16} className="list-search-icon" />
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
                </label>
                <MenuButton
                    className={`list-filters${filtered ? ' active' : ''}`}
                    icon={ListFilter}
                    label={t('Filters')}
                    items={() => filterEntries(filters, setFilters)}
                />
                <MenuButton
                    className="list-sort"
                    icon={ArrowDownUp}
                    label={t('Sort by')}
                    items={() => sortEntries(sort, setSort)}
                />
            </div>
            {failure !== null && (
                <p role="alert" className="list-failure">
                    {failure}
                </p>
            )}
            {notice !== null && <Banner className="list-notice">{notice()}</Banner>}
            {state.error !== null && (
                <p role="alert" className="list-failure">
                    {state.error}
                </p>
            )}
            <ListRows
                ref={rowsView}
                scroller={scroller}
                model={model}
                total={state.total}
                version={state.version}
                rowHeight={rowHeight}
                selectedId={selectedId}
                selectedIndex={index}
                marked={marked}
                allMarked={allMarked}
                pendingIds={pendingIds}
                draggable={served.has('messages.move')}
                flagRights={rowFlagRights}
                recipients={recipients}
                onSelect={select}
                onOpen={onOpen}
                onToggle={toggle}
                onMenu={openMenu}
            >
                {listing && folderId === null && (
                    <EmptyState
                        className="list-empty"
                        compact
                        icon={InboxIcon}
                        title={t('Choose a folder on the left to see its messages.')}
                    />
                )}
                {empty && (
                    <EmptyState
                        className="list-empty"
                        compact
                        icon={search !== '' ? SearchIcon : InboxIcon}
                        title={search !== '' ? t('No messages match your search.') : t('No messages')}
                    />
                )}
            </ListRows>
            {messageMenu.element}
        </section>
    );
}
