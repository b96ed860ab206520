// The account profiles as the page follows them: read through "profiles.get" and again whenever profiles or
// accounts change (in another window or on another device).
import {useEffect, useState} from 'react';
import type {Bridge, StoreChanged} from './bridge';
import {invokeCommand} from './commands';
import type {AccountProfileState} from './generated/bindings';

export function useProfiles(bridge: Bridge, wanted: boolean) {
    const [state, setState] = useState<AccountProfileState | null>(null);
    useEffect(() => {
        if (!wanted) return;
        let live = true;
        const read = () =>
            void invokeCommand(bridge, 'profiles.get').then(
                (read) => live && setState(read),
                () => undefined,
            );
        read();
        const stop = bridge.listen<StoreChanged>('store:changed', (change) => {
            if (change.scope === 'profiles' || change.scope === 'accounts') read();
        });
        return () => {
            live = false;
            stop();
        };
    }, [bridge, wanted]);
    return [state, setState] as const;
}
