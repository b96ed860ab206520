// The message list's rows, read by offset from the store ("messages.list", which also gives the number of matches):
// the list knows its whole length from the first answer, so the scroll bar, End and PageDown cover the whole folder,
// and only the pages around the part the user looks at are read, one or two at a time, the latest wish first. A
// change reported by the store reads the shown part again and says how far its rows moved, so that the view keeps
// its place. An answer that arrives for a view the user has left is dropped.
import type {Bridge} from '../bridge';
import {callCommand} from '../commands';
import {catalogueQuery} from '../mailTypes';
import {restAfter} from '../folders';
import {probeCommand} from '../served';
import {MailApi} from './api';
import {translator} from '../i18n';
import {buildQuery, kPageSize, kMaxPageSize, type ListView} from './query';
import type {MessageRow} from '../mailTypes';

export interface ListState {
    view: ListView | null;
    // The number of rows in the view; 0 until the first answer.
    total: number;
    // The first page of a new view is under way.
    loading: boolean;
    error: string | null;
    // Bumped by every change of the rows, so that a view draws them again.
    version: number;
}

const kEmpty: ListState = {view: null, total: 0, loading: false, error: null, version: 0};

// Reads under way at once; the others wait for the range the user still wants when one ends.
const kParallelReads = 2;
// Pages of ids read at once for a whole view: one, as two at once raised the page's peak memory by about 30 MiB on
// a folder of 100,000.
const kIdReads = 1;
// The most ids one "messages.ids" answers.
const kIdBatch = 100_000;
// Pages kept on either side of the wanted range; rows farther away are forgotten and read again when needed.
const kKeptPages = 20;

function errorText(error: unknown): string {
    return error instanceof Error ? error.message : String(error);
}

export class MessageListModel {
    private state: ListState = kEmpty;
    private rows: Array<MessageRow | undefined> = [];
    private readonly positions = new Map<string, number>();
    private readonly reading = new Set<number>();
    // Pages whose read was refused: tried again when the user moves to other rows or the store changes, not at once.
    private readonly refused = new Set<number>();
    private readonly waiters = new Map<number, Array<() => void>>();
    private wanted = {start: 0, end: 0};
    // Bumped by every new view and every reload; an answer of an older generation is dropped.
    private generation = 0;
    private readonly listeners = new Set<() => void>();
    // A reading again after a change is under way, and the one asked for meanwhile.
    private refreshing = false;
    private nextRefresh: {anchor: number; resolve: (moved: number) => void} | null = null;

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

    rowAt(index: number): MessageRow | undefined {
        return this.rows[index];
    }

    // Where a loaded row is; -1 when it is not loaded (or not in the view).
    indexOf(id: string | null): number {
        if (id === null) return -1;
        const at = this.positions.get(id);
        return at !== undefined && this.rows[at]?.id === id ? at : -1;
    }

    // Shows a new view from its first page.
    async show(view: ListView): Promise<void> {
        this.forget();
        const generation = ++this.generation;
        this.wanted = {start: 0, end: this.pageSize};
        this.set({view, total: 0, loading: true, error: null});
        const answer = await this.read(view, 0, this.pageSize);
        if (generation !== this.generation) return;
        if (answer.status === 'error') {
            this.set({...this.state, loading: false, error: answer.message});
            return;
        }
        this.place(0, answer.rows, answer.total);
        this.set({...this.state, total: answer.total, loading: false, error: null});
        this.pump();
    }

    // The rows from `start` to before `end` are about to be shown: read the pages they lie in (one page before
    // them, two after) that are not loaded, and forget those far away.
    want(start: number, end: number): void {
        const wanted = {start: Math.max(0, start), end: Math.max(start, end)};
        if (wanted.start !== this.wanted.start || wanted.end !== this.wanted.end) this.refused.clear();
        this.wanted = wanted;
        this.evict();
        this.pump();
    }

    // The row at `index`, read first when it is not loaded; null when the view changed meanwhile or the read failed.
    // The list read anew for the same view while it waits (after a change) does not lose it: it is looked up again
    // in what that read placed, or read once more.
    load(index: number, attempts = 3): Promise<MessageRow | null> {
        const present = this.rows[index];
        if (present !== undefined) return Promise.resolve(present);
        const view = this.state.view;
        if (view === null || index < 0 || index >= this.state.total) return Promise.resolve(null);
        const page = Math.floor(index / this.pageSize);
        return new Promise((resolve) => {
            const waiting = this.waiters.get(page) ?? [];
            // Looked at once the reader that woke it has placed its rows and set the state.
            waiting.push(
                () =>
                    void Promise.resolve().then(() => {
                        const found = this.rows[index];
                        if (this.state.view !== view) resolve(null);
                        else if (found !== undefined) resolve(found);
                        else if (this.refused.has(page) || attempts <= 1) resolve(null);
                        else resolve(this.load(index, attempts - 1));
                    }),
            );
            this.waiters.set(page, waiting);
            this.readPage(page);
        });
    }

    // Reads the shown part again after a change; answers how many rows the first shown row moved down (negative:
    // up), 0 when it is gone or did not move. Rows outside the part read are forgotten, to be read when shown.
    // A change that comes while the part is being read again asks for one more reading after it, however many
    // come meanwhile: a reading counts the whole view, and a reading for each change (a move of thousands reports
    // several a batch) kept the store's readers busy with answers the list then dropped, while the move's own
    // reads waited behind them. That reading waits as long as the one before took (see readAgainAfter). Of the
    // callers that waited, the last hears how far the rows moved; the others 0.
    refresh(anchor: number = this.wanted.start): Promise<number> {
        if (this.refreshing) {
            this.nextRefresh?.resolve(0);
            let resolve!: (moved: number) => void;
            const promise = new Promise<number>((done) => {
                resolve = done;
            });
            this.nextRefresh = {anchor, resolve};
            return promise;
        }
        this.refreshing = true;
        const began = performance.now();
        return this.readAgain(anchor).finally(() => {
            if (this.nextRefresh === null) {
                this.refreshing = false;
                return;
            }
            setTimeout(() => {
                const next = this.nextRefresh;
                this.nextRefresh = null;
                this.refreshing = false;
                if (next) void this.refresh(next.anchor).then(next.resolve);
            }, restAfter(began));
        });
    }

    private async readAgain(anchor: number): Promise<number> {
        const view = this.state.view;
        if (view === null) return 0;
        const anchorId = this.rows[anchor]?.id ?? null;
        const first = Math.max(0, Math.floor((Math.min(anchor, this.wanted.start) - this.pageSize) / this.pageSize));
        const last = Math.ceil((Math.max(anchor, this.wanted.end) + this.pageSize) / this.pageSize);
        const offset = first * this.pageSize;
        const limit = Math.max(this.pageSize, Math.min(kMaxPageSize, (last - first) * this.pageSize));
        const generation = ++this.generation;
        this.reading.clear();
        const answer = await this.read(view, offset, limit);
        if (generation !== this.generation) return 0;
        if (answer.status === 'error') {
            this.set({...this.state, error: answer.message});
            this.wakeAll();
            return 0;
        }
        this.forget();
        this.place(offset, answer.rows, answer.total);
        this.set({...this.state, total: answer.total, loading: false, error: null});
        this.pump();
        if (anchorId === null) return 0;
        const moved = this.indexOf(anchorId);
        return moved < 0 ? 0 : moved - anchor;
    }

    clear(): void {
        this.generation++;
        this.forget();
        this.state = {...kEmpty, version: this.state.version + 1};
        this.emit();
    }

    // Changes the loaded rows at once, as an action the user took will leave them; a row answered with null leaves
    // the list and the rows after it move up.
    patchRows(update: (row: MessageRow) => MessageRow | null): void {
        let removed = 0;
        const rows: Array<MessageRow | undefined> = new Array(this.rows.length);
        for (let i = 0; i < this.rows.length; i++) {
            const row = this.rows[i];
            if (row === undefined) continue;
            const changed = update(row);
            if (changed === null) removed++;
            else rows[i - removed] = changed;
        }
        // Rows not loaded keep their offset: after a removal a later one is read again rather than guessed.
        if (removed > 0) rows.length = Math.max(0, this.rows.length - removed);
        this.rows = rows;
        this.positions.clear();
        this.rows.forEach((row, index) => row && this.positions.set(row.id, index));
        this.set({...this.state, total: Math.max(0, this.state.total - removed)});
    }

    // The ids of every row of the view, read without their rows ("messages.ids", 100,000 at a time), or where the
    // program does not serve that, in the largest pages the list takes, one after another; null when another view
    // was shown meanwhile or a read failed. The rows are not kept: only an action on them needs this. The view read
    // again after a change (which the synchronisation makes all the while in a busy folder) is the same view: the
    // choice stays whole rather than turning into none.
    async allIds(): Promise<string[] | null> {
        const view = this.state.view;
        const total = this.state.total;
        if (view === null) return null;
        if (await probeCommand(this.bridge, 'messages.ids')) {
            const ids: string[] = [];
            for (;;) {
                const answer = await callCommand(this.bridge, 'messages.ids', {
                    query: catalogueQuery({...buildQuery(view, kIdBatch), offset: ids.length}),
                }).catch(() => null);
                if (answer === null || answer.status === 'error' || this.state.view !== view) return null;
                ids.push(...answer.data);
                if (answer.data.length < kIdBatch || ids.length >= total) return [...new Set(ids)];
            }
        }
        const pages = Math.ceil(total / kMaxPageSize);
        const ids: string[][] = new Array<string[]>(pages);
        let next = 0;
        let failed = false;
        const reader = async () => {
            for (let page = next++; page < pages && !failed; page = next++) {
                const answer = await this.read(view, page * kMaxPageSize, kMaxPageSize);
                if (answer.status === 'error' || this.state.view !== view) failed = true;
                else ids[page] = answer.rows.map((row) => row.id);
            }
        };
        await Promise.all(Array.from({length: kIdReads}, reader));
        return failed ? null : [...new Set(ids.flat())];
    }

    private async read(
        view: ListView,
        offset: number,
        limit: number,
    ): Promise<{status: 'ok'; rows: MessageRow[]; total: number} | {status: 'error'; message: string}> {
        const query = {...buildQuery(view, limit), offset};
        const answer = await new MailApi(this.bridge)
            .list(query)
            .catch((error: unknown) => ({status: 'error' as const, error: {message: errorText(error)}}));
        // A refusal by the id of its text, in the language of the page.
        if (answer.status === 'error') return {status: 'error', message: translator.error(answer.error)};
        return {status: 'ok', rows: answer.data.rows, total: answer.data.total};
    }

    private place(offset: number, rows: MessageRow[], total: number): void {
        if (this.rows.length !== total) this.rows.length = total;
        rows.forEach((row, i) => {
            if (offset + i >= total) return;
            const before = this.positions.get(row.id);
            // A row that slid to another offset between two reads is shown once, at its new place.
            if (before !== undefined && before !== offset + i && this.rows[before]?.id === row.id)
                this.rows[before] = undefined;
            this.rows[offset + i] = row;
            this.positions.set(row.id, offset + i);
        });
    }

    private missing(page: number): boolean {
        const end = Math.min(this.state.total, (page + 1) * this.pageSize);
        for (let i = page * this.pageSize; i < end; i++) if (this.rows[i] === undefined) return true;
        return false;
    }

    // Starts the reads of the wanted pages, nearest to the wanted range's start first.
    private pump(): void {
        if (this.state.view === null || this.state.loading) return;
        const lastPage = Math.ceil(this.state.total / this.pageSize) - 1;
        const first = Math.max(0, Math.floor(this.wanted.start / this.pageSize) - 1);
        // Two pages past the end are read ahead: a list scrolled on steadily finds its next rows there.
        const last = Math.min(
            lastPage,
            Math.floor(Math.max(this.wanted.start, this.wanted.end - 1) / this.pageSize) + 2,
        );
        for (let page = first; page <= last && this.reading.size < kParallelReads; page++) {
            if (!this.reading.has(page) && !this.refused.has(page) && this.missing(page)) this.readPage(page);
        }
    }

    private readPage(page: number): void {
        const view = this.state.view;
        if (view === null || this.reading.has(page)) return;
        if (!this.missing(page)) {
            this.wake(page);
            return;
        }
        this.reading.add(page);
        const generation = this.generation;
        void this.read(view, page * this.pageSize, this.pageSize).then((answer) => {
            if (generation !== this.generation) return;
            this.reading.delete(page);
            if (answer.status === 'error') {
                this.refused.add(page);
                this.set({...this.state, error: answer.message});
            } else {
                this.place(page * this.pageSize, answer.rows, answer.total);
                this.set({...this.state, total: answer.total, error: null});
            }
            this.wake(page);
            this.pump();
        });
    }

    private wake(page: number): void {
        const waiting = this.waiters.get(page);
        if (waiting === undefined) return;
        this.waiters.delete(page);
        waiting.forEach((resolve) => resolve());
    }

    private evict(): void {
        const keepFrom = (Math.floor(this.wanted.start / this.pageSize) - kKeptPages) * this.pageSize;
        const keepTo = (Math.floor(this.wanted.end / this.pageSize) + 1 + kKeptPages) * this.pageSize;
        if (keepFrom <= 0 && keepTo >= this.rows.length) return;
        for (const [id, index] of this.positions) {
            if (index >= keepFrom && index < keepTo) continue;
            this.positions.delete(id);
            if (this.rows[index]?.id === id) this.rows[index] = undefined;
        }
    }

    private forget(): void {
        this.refused.clear();
        this.rows = [];
        this.positions.clear();
        this.reading.clear();
        this.wakeAll();
    }

    private wakeAll(): void {
        const waiting = [...this.waiters.values()].flat();
        this.waiters.clear();
        waiting.forEach((resolve) => resolve());
    }

    private set(state: Omit<ListState, 'version'> & {version?: number}): void {
        this.state = {...state, version: this.state.version + 1};
        this.emit();
    }

    private emit(): void {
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
    // A unified folder gathers messages of many folders.
    if (folderId.startsWith('unified:')) return true;
    return change.folder_id === null || change.folder_id === folderId;
}
