// The message list's rows, read page by page with the store's cursor ("messages.page"): the first page when the
// view changes, the next one when the user scrolls near the end, and the loaded stretch again when the store
// reports a change. An answer that arrives for a view the user has left is dropped.
import type {Answer, Bridge} from '../bridge';
import {buildQuery, kMaxPageSize, kPageSize, type ListView} from './query';
import {catalogueQuery, type CursorMessagePage, type MessageRow} from './types';
import {callCommand} from '../commands';

export interface ListState {
    view: ListView | null;
    rows: MessageRow[];
    loading: boolean;
    // More rows exist after the loaded ones.
    more: boolean;
    error: string | null;
}

const kEmpty: ListState = {
    view: null,
    rows: [],
    loading: false,
    more: false,
    error: null,
};

function errorText(error: unknown): string {
    return error instanceof Error ? error.message : String(error);
}

export class MessageListModel {
    private state: ListState = kEmpty;
    private cursor: string | null = null;
    // Bumped by every new view and every reload; an answer of an older generation is dropped.
    private generation = 0;
    private readonly listeners = new Set<() => void>();

    constructor(
        private readonly bridge: Bridge,
        private readonly pageSize: number = kPageSize,
    ) {}

    snapshot(): ListState {
        return this.state;
    }

    subscribe(listener: () => void): () => void {
        this.listeners.add(listener);
        return () => this.listeners.delete(listener);
    }

    // Shows a new view from its first page.
    show(view: ListView): Promise<void> {
        this.cursor = null;
        this.set({view, rows: [], loading: true, more: false, error: null});
        return this.read(view, null, this.pageSize, 'replace');
    }

    // The next page, when there is one and no read is under way.
    loadMore(): Promise<void> {
        const {view, loading, more} = this.state;
        if (view === null || loading || !more || this.cursor === null) return Promise.resolve();
        this.set({...this.state, loading: true});
        return this.read(view, this.cursor, this.pageSize, 'append');
    }

    // Reads again as many rows as are loaded (at least one page), in as many store pages as that takes, so that a
    // change shows without losing the place: the rows past the first store page stay, and so does the selection.
    async refresh(): Promise<void> {
        const {view, rows} = this.state;
        if (view === null) return;
        const wanted = Math.max(this.pageSize, rows.length);
        this.set({...this.state, loading: true});
        const generation = ++this.generation;
        const read: MessageRow[] = [];
        const seen = new Set<string>();
        let cursor: string | null = null;
        do {
            const limit = Math.min(kMaxPageSize, wanted - read.length);
            const answer: Answer<CursorMessagePage> | {status: 'error'; error: {message: string}} = await callCommand(
                this.bridge,
                'messages.page',
                {
                    query: catalogueQuery(buildQuery(view, limit)),
                    cursor,
                },
            ).catch((error: unknown) => ({status: 'error' as const, error: {message: errorText(error)}}));
            if (generation !== this.generation) return;
            if (answer.status === 'error') {
                this.set({...this.state, loading: false, error: answer.error.message});
                return;
            }
            for (const row of answer.data.rows) {
                if (seen.has(row.id)) continue;
                seen.add(row.id);
                read.push(row);
            }
            cursor = answer.data.next_cursor;
        } while (cursor !== null && read.length < wanted);
        this.cursor = cursor;
        this.set({view, rows: read, loading: false, more: cursor !== null, error: null});
    }

    clear(): void {
        this.generation++;
        this.cursor = null;
        this.set(kEmpty);
    }

    // Changes the rows of the list at once, as an action the user took will leave them.
    patchRows(update: (row: MessageRow) => MessageRow | null): void {
        const rows: MessageRow[] = [];
        for (const row of this.state.rows) {
            const changed = update(row);
            if (changed !== null) rows.push(changed);
        }
        this.set({...this.state, rows});
    }

    private async read(
        view: ListView,
        cursor: string | null,
        limit: number,
        mode: 'replace' | 'append',
    ): Promise<void> {
        const generation = ++this.generation;
        const answer = await callCommand(this.bridge, 'messages.page', {
            query: catalogueQuery(buildQuery(view, limit)),
            cursor,
        }).catch((error: unknown) => ({status: 'error' as const, error: {message: errorText(error)}}));
        if (generation !== this.generation) return;
        if (answer.status === 'error') {
            this.set({...this.state, loading: false, error: answer.error.message});
            return;
        }
        const page = answer.data;
        this.cursor = page.next_cursor;
        let rows = page.rows;
        if (mode === 'append') {
            // A row that moved into the next page while the user scrolled is shown once.
            const seen = new Set(this.state.rows.map((row) => row.id));
            rows = [...this.state.rows, ...page.rows.filter((row) => !seen.has(row.id))];
        }
        this.set({view, rows, loading: false, more: page.next_cursor !== null, error: null});
    }

    private set(state: ListState): void {
        this.state = state;
        for (const listener of this.listeners) listener();
    }
}

// Whether a reported change concerns the list of this folder: a change of messages in the folder or in no named
// folder, or a change that names nothing at all (reload everything).
export function changeConcernsFolder(
    change: {scope: string; account_id: string | null; folder_id: string | null; ids: string[] | null},
    folderId: string,
): boolean {
    if (change.account_id === null && change.folder_id === null && change.ids === null) return true;
    if (change.scope !== 'messages' && change.scope !== 'folders') return false;
    return change.folder_id === null || change.folder_id === folderId;
}
