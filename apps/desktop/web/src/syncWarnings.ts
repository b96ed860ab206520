// An account's sync warnings (a part of the round that failed while the rest went on: "Calendar: …") in the
// interface language: each by the id and values of the text it was made from, its words as they came when it has
// no id the page knows (a server's own words). "sync.status" answers them; the "sync:status" event carries none, so a
// view reads them again once a round has settled (`roundSettled`).
import {translator} from './i18n';

export interface SyncWarnings {
    state?: string;
    detail?: string | null;
    detail_text?: string;
    detail_args?: unknown[];
    warnings?: readonly string[] | null;
    warning_texts?: readonly unknown[];
}

export function syncWarningTexts(status: SyncWarnings | undefined, options: {besideDetail?: boolean} = {}): string[] {
    const words = status?.warnings ?? [];
    const texts = status?.warning_texts ?? [];
    // A round that ended with warnings is in error with the first as its detail: shown beside the detail, that one
    // is not said twice.
    const detail = options.besideDetail === true && status?.detail != null ? status : null;
    const detailKey = detail?.detail_text ? textKey(detail.detail_text, detail.detail_args) : null;
    return words.flatMap((english, index) => {
        const text = texts[index];
        if (typeof text === 'string')
            return detail !== null && detailKey === null && text === detail.detail ? [] : [text];
        const {text: id, args} = (text ?? {}) as {text?: unknown; args?: unknown};
        if (detailKey !== null && typeof id === 'string' && textKey(id, args) === detailKey) return [];
        return [translator.backEnd(english, id, args)];
    });
}

function textKey(id: string, args: unknown): string {
    return JSON.stringify([id, args ?? []]);
}

// A state in which a round has ended and its warnings are final until the next one.
export function roundSettled(state: string): boolean {
    return state === 'idle' || state === 'error';
}
