// The assistant's records as the program sends and reads them: the plan of proposed actions, the user's choices per
// action, the outcomes of an execution, and the standing rules.
import type {
    AssistantActionChoice,
    AssistantActionOutcome,
    AssistantExecuteInput,
    AssistantReceipt,
    AssistantRules,
} from '../generated/bindings';

// The catalogue's records of carrying out a plan and of the standing rules.
export type {AssistantActionChoice, AssistantActionOutcome, AssistantExecuteInput, AssistantReceipt, AssistantRules};

export type AssistantActionKind =
    | 'compose_mail'
    | 'reply_mail'
    | 'revise_draft'
    | 'create_event'
    | 'summarize_thread'
    | 'find_mail'
    | 'needs_clarification';
export type AssistantActionStatus = 'ready' | 'needs_choice' | 'needs_review' | 'unsupported';

export interface AssistantAddress {
    name: string | null;
    email: string;
}

export interface AssistantRecipientCandidate {
    name: string;
    email: string;
    source: 'explicit_address' | 'contact' | 'recent_mail' | 'directory';
    account_id: string | null;
    contact_id: string | null;
    score: number;
}

export interface AssistantRecipientResolution {
    term: string;
    candidates: AssistantRecipientCandidate[];
    auto_selected: number | null;
    used_directory: boolean;
}

export interface AssistantAction {
    kind: AssistantActionKind;
    send_requested: boolean;
    status: AssistantActionStatus;
    account_id: string | null;
    account_choices: string[];
    calendar_id: string | null;
    calendar_choices: string[];
    recipient: AssistantRecipientResolution | null;
    attendees: AssistantRecipientResolution[];
    to: AssistantAddress[];
    cc: AssistantAddress[];
    bcc: AssistantAddress[];
    attachment_names: string[];
    subject: string;
    body: string;
    preview_body: string;
    preview_complete: boolean;
    title: string;
    location: string;
    meet: {provider: string; url: string; room_id: string | null} | null;
    start: string | null;
    end: string | null;
    timezone: string;
    question: string;
    search_query: string;
    source_message_id: string | null;
    source_revision: string | null;
    // The id and values of the question's text; absent for the model's own words.
    question_text?: string;
    question_args?: unknown[];
}

export interface AssistantPlan {
    id: string;
    request_id: string;
    instruction: string;
    created_at: string;
    expires_at: string;
    rule_generation: number | string;
    actions: AssistantAction[];
}

export interface AssistantPlanInput {
    instruction: string;
    request_id: string;
    source_message_id: string | null;
    account_hint: string | null;
    calendar_hint: string | null;
    timezone: string;
}

// Another of the accounts the action offers sends the mail.
export interface AssistantAccountSelectionInput {
    plan_id: string;
    request_id: string;
    index: number;
    account_id: string;
}

// The user's own words replace the proposed text (and a new message's subject).
export interface AssistantMailEditInput {
    plan_id: string;
    request_id: string;
    index: number;
    subject: string;
    body: string;
}

// The marker of an attendee the user took off an appointment.
export const kRemovedAttendee = '__remove__';

// A fresh request identifier: 32 random hexadecimal digits, which also key the execution's receipts.
export function newRequestId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
    return Array.from(random(new Uint8Array(16)), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// The time zone the user's clock shows, by its database name.
export function localTimeZone(): string {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
}
