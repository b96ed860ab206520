// Every command the page calls, with its arguments and its answer: the one place where command names are written.
// Views call `invokeCommand` (a failure rejects with a BridgeError) or `callCommand` (a failure is an answer).
import type {AgentStatus, ConnectionDetails, Grant, GrantInput} from './agents/api';
import type {AiChoice, AiStatus, ComposeInstructionInput, RewriteInput} from './ai/api';
import type {
    AssistantAccountSelectionInput,
    AssistantExecuteInput,
    AssistantMailEditInput,
    AssistantPlan,
    AssistantPlanInput,
    AssistantReceipt,
    AssistantRules,
} from './ai/assistant';
import type {Answer, Bridge} from './bridge';
import type {
    CalendarView,
    EventDetail,
    EventDraft,
    EventInstance,
    Fingerprint,
    Recurrence,
    RecurrenceOptions,
    ReminderNotice,
    TaskReminderNotice,
} from './calendar/api';
import type {ComposeKind, Draft, ImagePreview, SendingAccount} from './composer/draft';
import type {AccountPatch, AccountRecord, AccountSettings, Credentials, ProbeResult, SyncStatus} from './accounts/api';
import type {Account, Folder, FolderNode} from './folders';
import type {FilePurpose} from './mail/files';
import type {ImageMode} from './mail/reader';
import type {
    CursorMessagePage,
    FlagsPatch,
    InvitationAcceptance,
    Job,
    MailInvitation,
    MessageDetail,
    MessageQuery,
    MessageRow,
    OutboxItem,
    SavePartsResult,
} from './mail/types';
import type {Theme} from './params';
import type {AddressBook, Contact, ContactDraft} from './people/api';
import type {TaskDetail, TaskDraft, TaskList, TaskStatus} from './tasks/api';

type NoArgs = Record<string, never>;
type PartStatAnswer = 'Accepted' | 'Declined' | 'Tentative';

// What the shell opens in a window of its own.
export type OpenWindow =
    | {kind: 'settings'}
    | {kind: 'accounts'; account?: string}
    | {
          kind: 'message';
          id: string;
          theme: Theme;
      }
    | {kind: 'compose'; compose: ComposeKind; source: string | null; theme: Theme};

export interface CommandMap {
    'accounts.cancel_setup': {args: {attemptId: string}; result: boolean};
    'accounts.cancel_transfers_and_remove': {args: {id: string}; result: null};
    'accounts.list': {args: NoArgs; result: Account[]};
    'accounts.probe': {args: {email: string}; result: ProbeResult};
    'accounts.reconnect': {args: {id: string}; result: null};
    'accounts.remove': {args: {id: string}; result: null};
    'accounts.set_signature': {
        args: {account: string; identityEmail: string; signatureText: string};
        result: AccountRecord;
    };
    'accounts.setup': {
        args: {
            settings: AccountSettings | null;
            credentials: Credentials;
            attemptId: string;
            accountId: string | null;
            profileSelection: null;
        };
        result: AccountRecord;
    };
    'accounts.update': {args: {id: string; patch: AccountPatch}; result: AccountRecord};
    agents_connection: {args: {id: string}; result: ConnectionDetails};
    agents_create_grant: {args: {input: GrantInput}; result: {grant: Grant; token: string}};
    agents_review_approval: {args: {id: string; approve: boolean}; result: unknown};
    agents_revoke_grant: {args: {id: string}; result: {revoked: boolean; credential_cleanup_pending: boolean}};
    agents_delete_grant: {args: {id: string}; result: {deleted: boolean}};
    agents_rotate_token: {
        args: {id: string};
        result: {grant: Grant; token: string; credential_cleanup_pending: boolean};
    };
    agents_status: {args: NoArgs; result: AgentStatus};
    agents_update_grant: {args: {id: string; input: GrantInput}; result: Grant};
    'ai.activate': {args: {acceptEmbeddingTerms: boolean}; result: AiStatus};
    'ai.assistant_execute': {args: {input: AssistantExecuteInput}; result: AssistantReceipt};
    'ai.assistant_plan': {args: {input: AssistantPlanInput}; result: AssistantPlan};
    'ai.assistant_rules': {args: NoArgs; result: AssistantRules};
    'ai.assistant_select_account': {args: {input: AssistantAccountSelectionInput}; result: AssistantPlan};
    'ai.assistant_update_content': {args: {input: AssistantMailEditInput}; result: AssistantPlan};
    'ai.assistant_update_rules': {args: {rules: AssistantRules}; result: AssistantRules};
    'ai.choice': {args: {choice: AiChoice}; result: AiStatus};
    'ai.compose_instruction': {args: {input: ComposeInstructionInput}; result: {text: string; sources_used: number}};
    'ai.deactivate': {args: {removeModels: boolean}; result: AiStatus};
    'ai.download_cancel': {args: NoArgs; result: AiStatus};
    'ai.download_pause': {args: NoArgs; result: AiStatus};
    'ai.download_resume': {args: NoArgs; result: AiStatus};
    'ai.rewrite_selection': {args: {input: RewriteInput}; result: {text: string; changed: boolean}};
    'ai.status': {args: NoArgs; result: AiStatus};
    'addressbooks.list': {args: NoArgs; result: AddressBook[]};
    'app.open_external': {args: {url: string}; result: null};
    'calendars.list': {args: NoArgs; result: CalendarView[]};
    'calendars.palette': {args: NoArgs; result: string[]};
    'calendars.set_colour': {args: {id: string; colour: string}; result: null};
    'calendars.set_visible': {args: {id: string; visible: boolean}; result: null};
    'commands.served': {args: NoArgs; result: string[]};
    'compose.accounts': {args: NoArgs; result: SendingAccount[]};
    'compose.attach': {args: {draftId: Draft['id']; paths: string[]}; result: Draft};
    'compose.attach_inline': {args: {draftId: Draft['id']; path: string}; result: Draft};
    'compose.discard': {args: {draftId: Draft['id']; expectedRevision: Draft['revision']}; result: null};
    'compose.images': {args: {draftId: Draft['id']}; result: ImagePreview[]};
    'compose.new': {args: {kind: ComposeKind; sourceId: string | null; accountId: string | null}; result: Draft};
    'compose.save': {args: {draft: Draft}; result: Draft};
    'compose.send': {args: {draftId: Draft['id']; options: Record<string, never>}; result: null};
    'compose.thread_history': {args: {sourceId: string}; result: MessageRow[]};
    'contacts.delete': {args: {id: string; expectedRevision: Fingerprint}; result: null};
    'contacts.list': {
        args: {abIds: string[] | null; query: string | null; offset: number; limit: number};
        result: Contact[];
    };
    'contacts.upsert': {args: {contact: ContactDraft}; result: Contact};
    'events.copy': {args: {ids: string[]; targetCalendarId: string}; result: Job};
    'events.delete': {
        args: {id: string; expectedRevision: Fingerprint; recurrenceId: string | null; notify: boolean};
        result: null;
    };
    'events.get': {args: {id: string}; result: EventDetail};
    'events.move': {args: {ids: string[]; targetCalendarId: string}; result: Job};
    'events.range': {args: {from: string; to: string}; result: EventInstance[]};
    'events.recurrence_from_options': {args: {options: RecurrenceOptions}; result: Recurrence};
    'events.reminder_dismiss': {args: {key: string}; result: null};
    'events.reminder_snooze': {args: {key: string; minutes: number}; result: null};
    'events.reminders_due': {args: NoArgs; result: ReminderNotice[]};
    'events.respond': {args: {id: string; partstat: PartStatAnswer; comment: string | null}; result: null};
    'events.upsert': {args: {event: EventDraft; sendInvites: boolean}; result: EventDetail};
    'folders.create': {args: {accountId: string; parentId: string | null; name: string}; result: Folder};
    'folders.tree': {args: NoArgs; result: FolderNode[]};
    'messages.accept_invitation': {args: {id: string}; result: InvitationAcceptance};
    'messages.copy': {args: {ids: string[]; targetFolderId: string}; result: unknown};
    'messages.delete': {args: {ids: string[]; permanent: boolean}; result: null};
    'messages.download': {args: {id: string}; result: null};
    'messages.export_eml': {args: {ids: string[]; dir: string}; result: Job};
    'messages.get': {args: {id: string}; result: MessageDetail};
    'messages.import_files': {args: {paths: string[]; folderId: string}; result: Job};
    'messages.invitation': {args: {id: string}; result: MailInvitation | null};
    'messages.load_images': {args: {id: string; mode: ImageMode}; result: MessageDetail};
    'messages.move': {args: {ids: string[]; targetFolderId: string}; result: unknown};
    'messages.open_part': {args: {id: string; partId: string}; result: null};
    'messages.page': {args: {query: MessageQuery; cursor: string | null}; result: CursorMessagePage};
    'messages.save_parts': {args: {id: string; partIds: string[]; dir: string}; result: SavePartsResult};
    'messages.set_flags': {args: {ids: string[]; patch: FlagsPatch}; result: null};
    'outbox.discard': {args: {id: string}; result: null};
    'outbox.get': {args: {id: string}; result: OutboxItem | null};
    'outbox.reopen': {args: {id: string}; result: null};
    'outbox.retry': {args: {id: string}; result: null};
    'settings.get': {args: NoArgs; result: Record<string, unknown>};
    'settings.set': {args: {patch: Record<string, unknown>}; result: null};
    'shell.choose_files': {args: {purpose: FilePurpose}; result: unknown};
    'sync.now': {args: {accountId: string | null}; result: null};
    'sync.status': {args: NoArgs; result: SyncStatus[]};
    'shell.open_window': {args: OpenWindow; result: null};
    'tasklists.list': {args: NoArgs; result: TaskList[]};
    'tasks.delete': {args: {id: string; expectedRevision: Fingerprint}; result: null};
    'tasks.list': {
        args: {
            listIds: string[] | null;
            status: TaskStatus | null;
            query: string | null;
            offset: number;
            limit: number;
        };
        result: TaskDetail[];
    };
    'tasks.reminder_dismiss': {args: {key: string}; result: null};
    'tasks.reminder_snooze': {args: {key: string; minutes: number}; result: null};
    'tasks.reminders_due': {args: NoArgs; result: TaskReminderNotice[]};
    'tasks.upsert': {args: {draft: TaskDraft}; result: TaskDetail};
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'];
export type CommandResult<K extends CommandName> = CommandMap[K]['result'];

// Commands without arguments may leave them out.
type ArgsParameter<K extends CommandName> =
    CommandArgs<K> extends NoArgs ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

export function invokeCommand<K extends CommandName>(
    bridge: Bridge,
    name: K,
    ...args: ArgsParameter<K>
): Promise<CommandResult<K>> {
    return bridge.invoke<CommandResult<K>>(name, (args[0] ?? {}) as Record<string, unknown>);
}

export function callCommand<K extends CommandName>(
    bridge: Bridge,
    name: K,
    ...args: ArgsParameter<K>
): Promise<Answer<CommandResult<K>>> {
    return bridge.call<CommandResult<K>>(name, (args[0] ?? {}) as Record<string, unknown>);
}

// The names of the commands this build serves, from the program's command registry.
export function servedCommands(bridge: Bridge): Promise<string[]> {
    return invokeCommand(bridge, 'commands.served');
}
