// The bridge to the native side, given to every component below a window's view through React's context, so that
// no component passes it on by hand. A view that can be shown on its own takes the bridge and provides it.
import {createContext, useContext, type ComponentType, type ReactNode} from 'react';
import type {Bridge} from './bridge';

const BridgeContext = createContext<Bridge | null>(null);

export function BridgeProvider({bridge, children}: {bridge: Bridge; children?: ReactNode}) {
    return <BridgeContext.Provider value={bridge}>{children}</BridgeContext.Provider>;
}

export function useBridge(): Bridge {
    const bridge = useContext(BridgeContext);
    if (bridge === null) throw new Error('useBridge outside a view given the bridge');
    return bridge;
}

// A view shown on its own (a window, a surface, a settings page): given the bridge, it provides it below itself.
export function withBridge<P extends {bridge: Bridge}>(View: ComponentType<P>): ComponentType<P> {
    function Bridged(props: P) {
        return (
            <BridgeProvider bridge={props.bridge}>
                <View {...props} />
            </BridgeProvider>
        );
    }
    Bridged.displayName = View.displayName ?? View.name;
    return Bridged;
}
