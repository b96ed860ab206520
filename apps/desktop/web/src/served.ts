// Which commands this build of the program serves. A command that takes a required argument is asked without
// arguments: a served one refuses the call for the missing argument and does nothing, an unserved one is refused by
// name. Views show a control only when its command is served, never a control that cannot work.
import {useEffect, useState} from 'react';
import {BridgeError, type Bridge} from './bridge';

export function isNotServed(error: unknown, command: string): boolean {
    // A page without the program's bridge is served nothing.
    if (error instanceof BridgeError) return error.code === 'Unavailable' && !error.retryable;
    return error instanceof Error && error.message === `Command ${command} not found`;
}

const answers = new WeakMap<Bridge, Map<string, Promise<boolean>>>();

export function probeCommand(bridge: Bridge, command: string): Promise<boolean> {
    let known = answers.get(bridge);
    if (known === undefined) {
        known = new Map();
        answers.set(bridge, known);
    }
    let answer = known.get(command);
    if (answer === undefined) {
        answer = bridge.invoke(command, {}).then(() => true, (error: unknown) => !isNotServed(error, command));
        known.set(command, answer);
    }
    return answer;
}

// The subset of `commands` that is served; empty until the answers are in.
export function useServed(bridge: Bridge, commands: readonly string[]): ReadonlySet<string> {
    const [served, setServed] = useState<ReadonlySet<string>>(new Set());
    const key = commands.join(' ');
    useEffect(() => {
        let live = true;
        const names = key.split(' ');
        Promise.all(names.map((name) => probeCommand(bridge, name))).then((flags) => {
            if (live) setServed(new Set(names.filter((_, index) => flags[index])));
        }, () => undefined);
        return () => {
            live = false;
        };
    }, [bridge, key]);
    return served;
}
