// The mail records as the bridge writes them: identifiers as strings of decimal digits, date-times as RFC 3339
// text, absent optional values as null.
import type {Job as CatalogueJob} from '../generated/bindings';

export interface Address {
    name: string | null;
    email: string;
}

export interface Flags {
    seen: boolean;
    flagged: boolean;
    answered: boolean;
    forwarded: boolean;
    draft: boolean;
    deleted: boolean;
    junk: boolean;
}

export type FlagsPatch = Partial<Flags>;

export type Importance = 'Low' | 'Normal' | 'High';

export interface MessageRow {
    id: string;
    account_id: string;
    folder_id: string;
    message_id: string | null;
    thread_id: string;
    size: number;
    received_at: string;
    sent_at: string | null;
    from: Address[];
    to: Address[];
    cc: Address[];
    subject: string;
    snippet: string;
    flags: Flags;
    importance: Importance;
    has_attachments: boolean;
    body_cached: boolean;
}

export interface AttachmentMeta {
    part_id: string;
    filename: string | null;
    mime_type: string;
    size: number;
    content_id: string | null;
}

export interface MessageHeaders extends MessageRow {
    bcc: Address[];
    reply_to: Address[];
    attachments: AttachmentMeta[];
}

export interface MessageDetail {
    headers: MessageHeaders;
    body_html_sanitised: string | null;
    body_text: string;
    attachments: AttachmentMeta[];
    remote_content_blocked: boolean;
    image_summary: {total: number; cached: number};
}

// A message waiting in the Outbox: how its send stands and, for one set aside, the server's reason.
export interface OutboxItem {
    draft_id: string;
    state: 'Pending' | 'InFlight' | 'Done' | 'Failed';
    reason: string | null;
    attempts: number;
    can_retry: boolean;
    can_discard: boolean;
}

export interface MessageFilters {
    unread?: boolean;
    flagged?: boolean;
    attachments?: boolean;
}

export interface MessageQuery {
    folder_id?: string;
    virtual?: string;
    filters?: MessageFilters;
    search?: string;
    sort?: string;
    offset?: number;
    limit: number;
}

export interface CursorMessagePage {
    rows: MessageRow[];
    next_cursor: string | null;
}

export interface InvitationConflict {
    title: string;
    start: string;
    end: string;
    calendar: string;
}

export interface MailInvitation {
    title: string;
    start: string;
    end: string;
    organizer: Address;
    already_in_calendar: boolean;
    already_accepted: boolean;
    can_respond: boolean;
    conflicts: InvitationConflict[] | null;
    conflict_count: number;
}

export interface InvitationAcceptance {
    added: boolean;
    accepted: boolean;
}

export interface SavePartsResult {
    saved: Array<{part_id: string; path: string}>;
    failed: Array<{part_id: string; message: string}>;
}

export type JobState = 'Queued' | 'Running' | 'Paused' | 'Failed' | 'Done' | 'Cancelled';

// A background job as the page follows it: the parts of the back end's record it shows.
export type Job = Pick<CatalogueJob, 'id' | 'kind' | 'state' | 'progress' | 'error'>;

export interface JobProgressEvent {
    job_id: string;
    state: string;
    progress: {total: number; done: number; failed: number; skipped: number};
}

// The shown name of an address: its display name, else the address itself.
export function addressLabel(address: Address): string {
    const name = address.name?.trim();
    return name ? name : address.email;
}

export function addressListLabel(addresses: readonly Address[]): string {
    return addresses.map(addressLabel).join(', ');
}
