// What the drive's views share with the mail and the composer that show them: the drive's records as the program's
// drive commands give them (the generated bindings), the code of an unconfirmed drive host, and the accounts that
// have a drive.
import {useEffect, useState} from 'react';
import type {Bridge} from './bridge';
import {invokeCommand} from './commands';

export type {DriveLinkStatus, DriveNode, DriveRecentFolder, DriveSpace} from './generated/bindings';

// The error code of a drive address outside the trusted domain that the user has not confirmed.
export const kHostUnconfirmed = 'DriveHostUnconfirmed';

// The accounts of the maker's service, the only ones with a drive; empty until the list has come (and when it
// cannot be read).
export function useDriveAccounts(bridge: Bridge, wanted: boolean): ReadonlySet<string> {
    const [ids, setIds] = useState<ReadonlySet<string>>(() => new Set());
    useEffect(() => {
        if (!wanted) return;
        let live = true;
        invokeCommand(bridge, 'accounts.list').then(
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
