// What the drive's views share with the mail and the composer that show them: the drive's records as the program's
// drive commands give them (the generated bindings), the commands themselves, the code of an unconfirmed drive host,
// and the accounts that have a drive.
import {useEffect, useState} from 'react';
import type {Bridge} from './bridge';
import {invokeCommand} from './commands';
import type {Account, DriveLinkStatus, DriveNode, DriveRecentFolder, DriveSpace} from './generated/bindings';
import type {Job} from './mailTypes';

export type {DriveLinkStatus, DriveNode, DriveRecentFolder, DriveSpace} from './generated/bindings';

// The commands of an account's drive.
export class DriveApi {
    constructor(readonly bridge: Bridge) {}

    // ---- The link ----

    status(account: string): Promise<DriveLinkStatus> {
        return invokeCommand(this.bridge, 'drive.status', {account});
    }

    startLink(account: string): Promise<DriveLinkStatus> {
        return invokeCommand(this.bridge, 'drive.start_link', {account});
    }

    unlink(account: string): Promise<DriveLinkStatus> {
        return invokeCommand(this.bridge, 'drive.unlink', {account});
    }

    setUrl(account: string, url: string): Promise<DriveLinkStatus> {
        return invokeCommand(this.bridge, 'drive.set_url', {account, url});
    }

    // Trusts the drive address outside the trusted domain that the user confirmed.
    confirmHost(account: string, url: string): Promise<DriveLinkStatus> {
        return invokeCommand(this.bridge, 'drive.confirm_host', {account, url});
    }

    // ---- The files ----

    spaces(account: string): Promise<DriveSpace[]> {
        return invokeCommand(this.bridge, 'drive.spaces', {account});
    }

    recentFolders(account: string): Promise<DriveRecentFolder[]> {
        return invokeCommand(this.bridge, 'drive.recent_folders', {account});
    }

    // A page of the folder's entries and the token of the next page (null after the last).
    children(account: string, folder: string, pageToken: string | null): Promise<[DriveNode[], string | null]> {
        return invokeCommand(this.bridge, 'drive.children', {account, folder, pageToken});
    }

    search(account: string, query: string): Promise<DriveNode[]> {
        return invokeCommand(this.bridge, 'drive.search', {account, query});
    }

    // A sharing address of the file, valid for `days`.
    createLink(account: string, node: string, days: number): Promise<string> {
        return invokeCommand(this.bridge, 'drive.create_link', {account, node, days});
    }

    openItem(account: string, node: string): Promise<null> {
        return invokeCommand(this.bridge, 'drive.open_item', {account, node});
    }

    // Saves the messages as files into the folder, by a background job.
    saveMessages(account: string, ids: string[], folder: string): Promise<Job> {
        return invokeCommand(this.bridge, 'drive.save_messages', {account, ids, folder});
    }

    accounts(): Promise<Account[]> {
        return invokeCommand(this.bridge, 'accounts.list');
    }
}

export function driveApi(bridge: Bridge): DriveApi {
    return new DriveApi(bridge);
}

// The error code of a drive address outside the trusted domain that the user has not confirmed.
export const kHostUnconfirmed = 'DriveHostUnconfirmed';

// The accounts of the maker's service, the only ones with a drive; empty until the list has come (and when it
// cannot be read).
export function useDriveAccounts(bridge: Bridge, wanted: boolean): ReadonlySet<string> {
    const [ids, setIds] = useState<ReadonlySet<string>>(() => new Set());
    useEffect(() => {
        if (!wanted) return;
        let live = true;
        driveApi(bridge)
            .accounts()
            .then(
                (list) => {
                    if (live) setIds(new Set(list.filter((account) => account.kind === 'Ruzuvir').map((a) => a.id)));
                },
                () => undefined,
            );
        return () => {
            live = false;
        };
    }, [bridge, wanted]);
    return ids;
}
