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
