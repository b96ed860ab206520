// Every command the page calls, with its arguments and its answer: the one place where command names are written.
// Views call `invokeCommand` (a failure rejects with a BridgeError) or `callCommand` (a failure is an answer).
import type {
    AgentStatus,
    AuditPage,
    AuditQuery,
    ConnectionDetails,
    Grant,
    GrantInput,
    GrantsPage,
} from './agentRecords';
import type {Answer, Bridge} from './bridge';
import type {ComposeKind} from './draft';
import type {FilePurpose} from './files';
import type {Theme} from './params';
import type {CatalogueCommands, Settings} from './generated/bindings';

type NoArgs = Record<string, never>;

// What the shell opens in a window of its own.
export type OpenWindow =
    | {kind: 'settings'}
    | {kind: 'jobs'}
    | {kind: 'accounts'; account?: string; add?: boolean}
    | {
          kind: 'message';
          id: string;
          theme: Theme;
          // The folder of the list it is opened from (a folder's id or a unified folder's).
          folder?: string | null;
      }
    | {kind: 'compose'; compose: ComposeKind; source: string | null; theme: Theme};

// Commands the page types by hand: those outside the catalogue (the shell's, the grant deletion), the
// free-JSON agent connection commands, whose shapes the page and the handlers agree on outside the catalogue, and
// the settings, typed by the store's list of preferences (Settings, generated beside the catalogue); every other
// command has the catalogue's types.
interface HandWrittenCommandMap {
    agents_audit: {args: {query: AuditQuery}; result: AuditPage};
    agents_connection: {args: {id: string}; result: ConnectionDetails};
    agents_create_grant: {args: {input: GrantInput}; result: {grant: Grant; token: string}};
    agents_delete_grant: {args: {id: string}; result: {deleted: boolean}};
    agents_grants: {args: {query: {after: string | null}}; result: GrantsPage};
    agents_review_approval: {args: {id: string; approve: boolean}; result: unknown};
    agents_revoke_grant: {args: {id: string}; result: {revoked: boolean; credential_cleanup_pending: boolean}};
    agents_rotate_token: {
        args: {id: string};
        result: {grant: Grant; token: string; credential_cleanup_pending: boolean};
    };
    agents_status: {args: NoArgs; result: AgentStatus};
    agents_update_grant: {args: {id: string; input: GrantInput}; result: Grant};
    'commands.served': {args: NoArgs; result: string[]};
    // The shell's own question, answered without the command registry.
    reminder_fallback_enabled: {args: NoArgs; result: boolean};
    'settings.get': {args: NoArgs; result: Settings};
    'settings.set': {args: {patch: Partial<Settings>}; result: null};
    'shell.choose_files': {args: {purpose: FilePurpose}; result: unknown};
    'shell.open_window': {args: OpenWindow; result: null};
}

// The catalogue's commands as the back end's signature table gives them (generated/bindings.ts).
type CatalogueMap = {
    [K in keyof CatalogueCommands]: {args: CatalogueCommands[K]['args']; result: CatalogueCommands[K]['result']};
};

export type CommandMap = Omit<CatalogueMap, keyof HandWrittenCommandMap> & HandWrittenCommandMap;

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
