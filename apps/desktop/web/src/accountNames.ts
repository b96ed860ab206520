// The accounts by the names the lists of calendars, address books and task lists group their entries under.
import {useEffect, useState} from 'react';
import type {Bridge, StoreChanged} from './bridge';
import {invokeCommand} from './commands';
import type {Account} from './generated/bindings';
import {t} from './i18n';
import type {AccountKind} from './accountKinds';

export function accountLabel(account: Pick<Account, 'kind' | 'display_name' | 'email'>): string {
    return account.kind === 'Local' ? t('Local Folders') : account.display_name || account.email;
}

// An account's own name; Local Folders' in the interface language.
export function accountDisplayName(account: {kind?: AccountKind; display_name: string}): string {
    return account.kind === 'Local' ? t('Local Folders') : account.display_name;
}

// The names Local Folders gives the collections it makes itself, by their fixed remote ids. They are shown in the
// interface language while they keep that name; a name the user gave is shown as written.
function localDefaultName(remoteId: string): string | null {
    switch (remoteId) {
        case 'calendar':
            return 'Calendar';
        case 'contacts':
            return 'Contacts';
        case 'local-tasks':
            return 'My tasks';
        case 'local-collected-contacts':
            return 'Collected contacts';
        default:
            return null;
    }
}

function localDefaultText(name: string): string {
    switch (name) {
        case 'Calendar':
            return t('Calendar');
        case 'Contacts':
            return t('Contacts');
        case 'My tasks':
            return t('My tasks');
        default:
            return t('Collected contacts');
    }
}

// A calendar's, address book's or task list's name as the lists show it.
export function collectionName(
    entry: {name: string; account_id: string; remote?: {remote_id: string} | null},
    accounts: readonly Pick<Account, 'id' | 'kind'>[],
): string {
    const account = accounts.find((each) => each.id === entry.account_id);
    const fixed = entry.remote == null ? null : localDefaultName(entry.remote.remote_id);
    return account?.kind === 'Local' && fixed !== null && fixed === entry.name ? localDefaultText(fixed) : entry.name;
}

export function accountName(accounts: readonly Account[], accountId: string): string {
    const account = accounts.find((each) => each.id === accountId);
    return account === undefined ? '' : accountLabel(account);
}

// The accounts as "accounts.list" answers them, read again when they change; none while not `asked`.
export function useAccounts(bridge: Bridge, asked: boolean): Account[] {
    const [accounts, setAccounts] = useState<Account[]>([]);
    useEffect(() => {
        if (!asked) return;
        const read = () => invokeCommand(bridge, 'accounts.list').then(setAccounts, () => setAccounts([]));
        read();
        return bridge.listen<StoreChanged>('store:changed', (change) => {
            if (change.scope === 'accounts') read();
        });
    }, [bridge, asked]);
    return accounts;
}

// Whether the entry at `at` of a list ordered account by account starts its account's group.
export function startsAccount<T extends {account_id: string}>(entries: readonly T[], at: number): boolean {
    return at === 0 || entries[at - 1].account_id !== entries[at].account_id;
}

// The entries grouped account by account, in the order of `accounts`, each group in its own order.
export function inAccountOrder<T extends {account_id: string}>(
    entries: readonly T[],
    accounts: readonly Account[],
): T[] {
    const rank = (entry: T) => {
        const at = accounts.findIndex((account) => account.id === entry.account_id);
        return at < 0 ? accounts.length : at;
    };
    return entries
        .map((entry, at) => ({entry, at}))
        .sort((a, b) => rank(a.entry) - rank(b.entry) || a.at - b.at)
        .map(({entry}) => entry);
}
