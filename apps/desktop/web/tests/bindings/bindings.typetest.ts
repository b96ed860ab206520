// Type-level checks of the generated bindings, run by tsc with the page's source (it fails to compile when they do
// not hold); nothing here runs.
import type {Bridge} from '../../src/bridge';
import {invokeCommand} from '../../src/commands';
import type {CommandArgs, CommandResult} from '../../src/commands';
import type {
    CatalogueCommandName,
    CatalogueCommands,
    DriveNode,
    EventPayloads,
    MessageSortField,
    MessageSortName,
    LocalId,
    Settings,
    StoreChanged,
} from '../../src/generated/bindings';
import {catalogueCommandNames} from '../../src/generated/bindings';
import {probeCommand, useServed} from '../../src/served';
import {kindsWith, type AccountKind} from '../../src/accountKinds';
import type {AccountRecord} from '../../src/accounts/api';
import type {SortKey} from '../../src/mail/query';

type Equal<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
function holds<T extends true>(): T | undefined {
    return undefined;
}

// The catalogue commands whose arguments or answer the page types otherwise than the generated bindings.
type TypedByHand = {
    [K in CatalogueCommandName]: Equal<CommandArgs<K>, CatalogueCommands[K]['args']> extends true
        ? Equal<CommandResult<K>, CatalogueCommands[K]['result']> extends true
            ? never
            : K
        : K;
}[CatalogueCommandName];

export const checks = [
    // Only the free-JSON agent connection and settings commands are typed by hand on the page.
    holds<Equal<Exclude<TypedByHand, `agents_${string}` | `settings.${string}`>, never>>(),
    // The children of a drive folder come with the token of the next page, or null.
    holds<Equal<CatalogueCommands['drive.children']['result'], [DriveNode[], string | null]>>(),
    holds<Equal<CommandResult<'drive.children'>, [DriveNode[], string | null]>>(),
    // The user's consent names the drive address it trusts.
    holds<Equal<CatalogueCommands['drive.confirm_host']['args'], {account: LocalId; url: string}>>(),
    // The palette is always answered: it has no error path; every other command rejects with a CoreError.
    holds<Equal<CatalogueCommands['calendars.palette']['error'], never>>(),
    holds<Equal<CommandResult<'calendars.palette'>, string[]>>(),
    holds<Equal<CatalogueCommands['drive.status']['error']['code'], string>>(),
    // A folder tree of every account is asked for with null.
    holds<Equal<CommandArgs<'folders.tree'>, {accountId: LocalId | null}>>(),
    // Arguments go under their camelCase names.
    holds<Equal<CatalogueCommands['notes.delete']['args'], {id: string; expectedRevision: number}>>(),
    holds<Equal<CatalogueCommands['accounts.cancel_setup']['asynchronous'], false>>(),
    holds<Equal<EventPayloads['store:changed'], StoreChanged>>(),
    holds<Equal<(typeof catalogueCommandNames)['length'], 183>>(),
    // The settings are the store's preferences by key, each with the values the store takes.
    holds<Equal<CommandResult<'settings.get'>, Settings>>(),
    holds<Equal<Settings['appearance.theme'], 'dark' | 'light' | 'system'>>(),
    holds<Equal<Settings['layout.list_width'], number>>(),
    holds<Equal<CommandArgs<'settings.set'>, {patch: Partial<Settings>}>>(),
    // The list's menu offers every field the store sorts by and no other, and the saved order is a store's sort name.
    holds<Equal<SortKey, MessageSortField>>(),
    holds<Equal<Settings['mail.view_sort'], MessageSortName>>(),
    // An account's kind on the page is the catalogue's list of kinds, not any text.
    holds<Equal<AccountRecord['kind'], AccountKind>>(),
];

// The page's table of the kinds names every kind and each trait the views ask about.
export const wrongKinds = [
    // @ts-expect-error no trait of a kind is named so
    kindsWith('folderDelete'),
    // @ts-expect-error no account kind is named so
    ((kind: AccountKind) => kind === 'Gmial')('Gmail'),
];

export function wrongCalls(bridge: Bridge): void {
    // @ts-expect-error a revision is a number, not text
    void invokeCommand(bridge, 'notes.delete', {id: 'n-1', expectedRevision: '3'});
    // @ts-expect-error the account may be null, but must be given
    void invokeCommand(bridge, 'folders.tree', {});
    // @ts-expect-error no preference of the store is named so
    void invokeCommand(bridge, 'settings.set', {patch: {'appearance.colour': 'dark'}});
    // @ts-expect-error the store sorts by no such field
    void invokeCommand(bridge, 'settings.set', {patch: {'mail.view_sort': 'colour_asc'}});
    // @ts-expect-error the theme is one of its three values
    void invokeCommand(bridge, 'settings.set', {patch: {'appearance.theme': 'blue'}});
}

// A gate on a served command names one of the page's commands, and one its view asked about: a misspelt or
// unasked name would hide its control for good.
export function useWrongGates(bridge: Bridge): void {
    const served = useServed(bridge, ['ai.status', 'ai.activate'] as const);
    void served.has('ai.status');
    // @ts-expect-error no command is named so
    void served.has('ai.statsu');
    // @ts-expect-error a command the view did not ask about is never in its set
    void served.has('ai.deactivate');
    // @ts-expect-error a list of plain names is no list of commands
    void useServed(bridge, ['ai.status'] as string[]);
    // @ts-expect-error no command is named so
    void probeCommand(bridge, 'settings.gets');
}
