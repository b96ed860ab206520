// What the message list shows: the folder, the order, the filters and the search text, turned into the query of
// "messages.list", and the list preferences read from the settings object.
import type {MessageSortField, MessageSortName} from '../generated/bindings';
import type {ListQuery, MessageFilters} from '../mailTypes';

// The orders of the list's menu, in the menu's order: each a field the store sorts by (the generated bindings list
// them), and every such field (the type check of tests/bindings holds the two lists equal).
export const kSortKeys = [
    'received',
    'sent',
    'from',
    'to',
    'subject',
    'size',
    'flagged',
    'seen',
    'attachments',
    'importance',
] as const satisfies readonly MessageSortField[];
export type SortKey = (typeof kSortKeys)[number];
export type SortDirection = 'asc' | 'desc';

export interface Sort {
    key: SortKey;
    direction: SortDirection;
}

export const kDefaultSort: Sort = {
    key: 'received',
    direction: 'desc',
};
// Rows read in one page of the list. Each page that arrives costs the frame it lands in; at a held scroll wheel a
// page of 100 arrived every twentieth frame and those frames were the slow twentieth, so pages are larger.
export const kPageSize = 200;
// The store answers at most this many rows in one page.
export const kMaxPageSize = 500;

export interface ListFilters {
    unread: boolean;
    flagged: boolean;
    attachments: boolean;
}

export const kNoFilters: ListFilters = {
    unread: false,
    flagged: false,
    attachments: false,
};

export interface ListView {
    folderId: string;
    sort: Sort;
    filters: ListFilters;
    search: string;
}

export function sortName(sort: Sort): MessageSortName {
    return `${sort.key}_${sort.direction}`;
}

// "received_desc" and the like; anything else is the default order.
export function parseSort(value: unknown): Sort {
    if (typeof value !== 'string') return kDefaultSort;
    const match = /^([a-z]+)_(asc|desc)$/.exec(value);
    if (match === null || !(kSortKeys as readonly string[]).includes(match[1])) return kDefaultSort;
    return {key: match[1] as SortKey, direction: match[2] as SortDirection};
}

// The list preferences of the settings object; a key that is absent or of another kind takes its default.
export function listPreferences(settings: Record<string, unknown> | null): {sort: Sort; filters: ListFilters} {
    const flag = (key: string) => settings?.[key] === true;
    return {
        sort: parseSort(settings?.['mail.view_sort']),
        filters: {
            unread: flag('mail.view_unread'),
            flagged: flag('mail.view_flagged'),
            attachments: flag('mail.view_attachments'),
        },
    };
}

// Only the conditions that are on; a filter that is off is no condition at all (false would mean "only read").
export function queryFilters(filters: ListFilters): MessageFilters | undefined {
    const chosen: MessageFilters = {};
    if (filters.unread) chosen.unread = true;
    if (filters.flagged) chosen.flagged = true;
    if (filters.attachments) chosen.attachments = true;
    return Object.keys(chosen).length > 0 ? chosen : undefined;
}

// A unified folder gathers one role's messages of every account, or of the accounts of one profile: it is chosen in
// the folder pane as "unified:<role>" or "unified:<role>:<profile id>".
export const kUnifiedRoles = ['inbox', 'drafts', 'sent', 'trash'] as const;
export type UnifiedRole = (typeof kUnifiedRoles)[number];

export function unifiedFolderId(role: UnifiedRole, profileId: string | null): string {
    return profileId === null ? `unified:${role}` : `unified:${role}:${profileId}`;
}

export function unifiedView(folderId: string): {role: UnifiedRole; profileId: string | null} | null {
    const match = /^unified:(inbox|drafts|sent|trash)(?::([1-9][0-9]*))?$/.exec(folderId);
    return match === null ? null : {role: match[1] as UnifiedRole, profileId: match[2] ?? null};
}

export function buildQuery(view: ListView, limit: number = kPageSize): ListQuery {
    const unified = unifiedView(view.folderId);
    const query: ListQuery =
        unified === null
            ? {folder_id: view.folderId, sort: sortName(view.sort), offset: 0, limit}
            : {virtual: `unified_${unified.role}`, sort: sortName(view.sort), offset: 0, limit};
    if (unified?.profileId) query.profile_id = unified.profileId;
    const filters = queryFilters(view.filters);
    if (filters !== undefined) query.filters = filters;
    const search = view.search.trim();
    if (search !== '') query.search = search;
    return query;
}
