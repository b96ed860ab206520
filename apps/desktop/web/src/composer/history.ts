// The conversation shown below a reply or forward: the messages of the answered message's thread, oldest first as
// the back end orders them, for reading while writing.
import type {Bridge} from '../bridge';
import {fullDate} from '../format';
import {addressLabel, type MessageRow} from '../mailTypes';
import type {ComposeKind} from '../draft';
import {ComposerApi} from './api';

export interface HistoryEntry {
    id: string;
    sender: string;
    date: string;
    dateTime: string;
    subject: string;
    snippet: string;
    // The message this draft answers or forwards.
    answered: boolean;
}

// Drafts are left out: unsent words are no part of the conversation, and this very draft joins the thread once
// it is saved.
export function historyEntries(
    rows: readonly MessageRow[],
    source: string,
    formatDate: (iso: string) => string = fullDate,
): HistoryEntry[] {
    return rows
        .filter((row) => !row.flags.draft)
        .map((row) => {
            const when = row.sent_at ?? row.received_at;
            return {
                id: row.id,
                sender: row.from[0] !== undefined ? addressLabel(row.from[0]) : '',
                date: formatDate(when),
                dateTime: when,
                subject: row.subject,
                snippet: row.snippet,
                answered: row.id === source,
            };
        });
}

// The thread of the source message; a new message has none and asks nothing.
export async function loadThreadHistory(
    bridge: Bridge,
    kind: ComposeKind,
    source: string | null,
): Promise<HistoryEntry[]> {
    if (kind === 'New' || source === null) return [];
    const rows = await new ComposerApi(bridge).threadHistory(source);
    return historyEntries(rows, source);
}
