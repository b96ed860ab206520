// The mail records as the bridge writes them: identifiers as strings of decimal digits, date-times as RFC 3339
// text, absent optional values as null.
import type {
    MessageSortName,
    Address,
    AttachmentMeta,
    CursorMessagePage,
    Job as CatalogueJob,
    JobProgressEvent,
    Flags,
    FlagsPatch as CatalogueFlagsPatch,
    InvitationAcceptance,
    InvitationConflict,
    MailInvitation,
    Message,
    MessageDetail,
    MessageQuery as CatalogueMessageQuery,
    MessageRow,
    OutboxItem,
} from './generated/bindings';

// The catalogue's row of the message list and its page, a message with its details, an address, a message's flags,
// its attachments and its invitation, its send while it waits in the Outbox, and a job's progress, as the catalogue
// writes them.
export type {
    Address,
    AttachmentMeta,
    CursorMessagePage,
    Flags,
    InvitationAcceptance,
    InvitationConflict,
    JobProgressEvent,
    MailInvitation,
    MessageDetail,
    MessageRow,
    OutboxItem,
};

// A message's headers as the reader shows them: the catalogue's whole message record.
export type MessageHeaders = Message;

// The flags an action changes; the others stay as they are.
export type FlagsPatch = Partial<Flags>;

// The patch as the back end reads it: null for a flag left as it is.
export function catalogueFlagsPatch(patch: FlagsPatch): CatalogueFlagsPatch {
    return {
        seen: patch.seen ?? null,
        flagged: patch.flagged ?? null,
        answered: patch.answered ?? null,
        forwarded: patch.forwarded ?? null,
        draft: patch.draft ?? null,
        deleted: patch.deleted ?? null,
        junk: patch.junk ?? null,
    };
}

export interface MessageFilters {
    unread?: boolean;
    flagged?: boolean;
    attachments?: boolean;
}

// The message list's query: what it leaves out, the back end reads as unset.
export interface ListQuery {
    folder_id?: string;
    virtual?: string;
    profile_id?: string;
    filters?: MessageFilters;
    search?: string;
    sort?: MessageSortName;
    offset?: number;
    limit: number;
}

// The query as the back end reads it: null (or its default) for each part the list leaves out.
export function catalogueQuery(query: ListQuery): CatalogueMessageQuery {
    return {
        filters:
            query.filters === undefined
                ? null
                : {
                      unread: query.filters.unread ?? null,
                      flagged: query.filters.flagged ?? null,
                      attachments: query.filters.attachments ?? null,
                  },
        profile_id: query.profile_id ?? null,
        folder_id: query.folder_id ?? null,
        virtual: query.virtual ?? null,
        search: query.search ?? null,
        sort: query.sort ?? null,
        group_by: null,
        conversation: false,
        offset: query.offset ?? 0,
        limit: query.limit,
    };
}

// A background job as the page follows it: the parts of the back end's record it shows.
export type Job = Pick<CatalogueJob, 'id' | 'kind' | 'state' | 'progress' | 'error'>;

// The shown name of an address: its display name, else the address itself.
export function addressLabel(address: Address): string {
    const name = address.name?.trim();
    return name ? name : address.email;
}

export function addressListLabel(addresses: readonly Address[]): string {
    return addresses.map(addressLabel).join(', ');
}
