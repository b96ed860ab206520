// The typed bindings of the bridge: commands go to the native side by name with one object of named arguments and
// come back as a result or an error record; events come from the native side by name with a JSON payload.

// One value of a back-end text's place: shown as it is, or a text of its own, translated in turn.
export type TextArg =
    | string
    | {
          text: string;
          args: TextArg[];
      };

export interface CoreError {
    code: string;
    message: string;
    retryable: boolean;
    // The catalogue id of the back end's text the message was made from ("contracts.ItemNotFound"), with the values
    // of its places: the page translates by these. Absent for words the back end did not write (a server's).
    text?: string;
    args?: TextArg[];
}

export type Answer<T> =
    | {
          status: 'ok';
          data: T;
      }
    | {
          status: 'error';
          error: CoreError;
      };

// The error value a failed command raises.
export class BridgeError extends Error implements CoreError {
    readonly code: string;
    readonly retryable: boolean;
    readonly text?: string;
    readonly args?: TextArg[];
    constructor(error: CoreError) {
        super(error.message);
        this.name = 'BridgeError';
        this.code = error.code;
        this.retryable = error.retryable;
        if (typeof error.text === 'string') {
            this.text = error.text;
            this.args = error.args ?? [];
        }
    }
}

export type EventName =
    | 'store:changed'
    | 'job:progress'
    | 'sync:status'
    | 'notification'
    | 'reminder:open'
    | 'send:result'
    | 'account:auth_required'
    | 'account:oauth_completed'
    | 'quillpost:select-account'
    | 'quillpost:add-account';

export interface StoreChanged {
    scope: string;
    account_id: string | null;
    folder_id: string | null;
    ids: string[] | null;
}

// How a request leaves the page. The shell's transport is the web view's script message handler "quillpost".
export interface Transport {
    post(message: string): void;
}

interface Pending {
    resolve: (value: unknown) => void;
    reject: (error: unknown) => void;
}

function isCoreError(value: unknown): value is CoreError {
    if (typeof value !== 'object' || value === null) return false;
    const record = value as Record<string, unknown>;
    return (
        typeof record.code === 'string' && typeof record.message === 'string' && typeof record.retryable === 'boolean'
    );
}

export class Bridge {
    private nextId = 1;
    private readonly pending = new Map<number, Pending>();
    private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

    constructor(private readonly transport: Transport | null) {}

    // Calls a command; resolves with its result, rejects with a BridgeError carrying the error record.
    invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
        if (this.transport === null) {
            return Promise.reject(
                new BridgeError({code: 'Unavailable', message: 'The bridge is not available.', retryable: false}),
            );
        }
        const id = this.nextId++;
        const promise = new Promise<T>((resolve, reject) => {
            this.pending.set(id, {resolve: resolve as (value: unknown) => void, reject});
        });
        try {
            this.transport.post(JSON.stringify({id, cmd: command, args}));
        } catch (error) {
            this.pending.delete(id);
            return Promise.reject(error);
        }
        return promise;
    }

    // The same call as a record: never rejects for an error record, only for a script error.
    async call<T>(command: string, args: Record<string, unknown> = {}): Promise<Answer<T>> {
        try {
            return {status: 'ok', data: await this.invoke<T>(command, args)};
        } catch (error) {
            if (error instanceof BridgeError) {
                const record: CoreError = {code: error.code, message: error.message, retryable: error.retryable};
                if (error.text !== undefined) Object.assign(record, {text: error.text, args: error.args ?? []});
                return {status: 'error', error: record};
            }
            throw error;
        }
    }

    // Called by the native side with the answer of request `id`.
    answer(id: number, ok: boolean, payload: unknown): void {
        const waiting = this.pending.get(id);
        if (waiting === undefined) return;
        this.pending.delete(id);
        if (ok) {
            waiting.resolve(payload);
        } else if (isCoreError(payload)) {
            waiting.reject(new BridgeError(payload));
        } else {
            // A frame error (unknown command, unreadable arguments) is a script error, not an error record.
            waiting.reject(new Error(String(payload)));
        }
    }

    // Called by the native side for each event.
    emit(name: string, payload: unknown): void {
        for (const listener of this.listeners.get(name) ?? []) listener(payload);
    }

    listen<T>(name: EventName, listener: (payload: T) => void): () => void {
        let set = this.listeners.get(name);
        if (set === undefined) {
            set = new Set();
            this.listeners.set(name, set);
        }
        const wrapped = listener as (payload: unknown) => void;
        set.add(wrapped);
        return () => set.delete(wrapped);
    }
}

interface WebKitWindow {
    webkit?: {messageHandlers?: {quillpost?: {postMessage(message: string): void}}};
    __quillpostBridge?: Bridge;
}

// The page's one bridge, bound to the web view's message handler and published for the native side.
export function installBridge(target: Window = window): Bridge {
    const host = target as unknown as WebKitWindow;
    const handler = host.webkit?.messageHandlers?.quillpost;
    const bridge = new Bridge(handler ? {post: (message) => handler.postMessage(message)} : null);
    host.__quillpostBridge = bridge;
    return bridge;
}
