// Which commands this build of the program serves, asked once per bridge through "commands.served", which the
// program answers from its command registry. Views show a control only when its command is served, never a
// control that cannot work.
import {useEffect, useState} from 'react';
import type {Bridge} from './bridge';
import {servedCommands as askServed} from './commands';

const answers = new WeakMap<Bridge, Promise<ReadonlySet<string>>>();

// Every served name; empty when the program cannot say (a page without the program's bridge is served nothing).
export function servedCommands(bridge: Bridge): Promise<ReadonlySet<string>> {
    let answer = answers.get(bridge);
    if (answer === undefined) {
        answer = askServed(bridge).then(
            (names): ReadonlySet<string> => new Set(names),
            () => new Set<string>(),
        );
        answers.set(bridge, answer);
    }
    return answer;
}

export function probeCommand(bridge: Bridge, command: string): Promise<boolean> {
    return servedCommands(bridge).then((served) => served.has(command));
}

// The subset of `commands` that is served; empty until the answer is in.
export function useServed(bridge: Bridge, commands: readonly string[]): ReadonlySet<string> {
    const [served, setServed] = useState<ReadonlySet<string>>(new Set());
    const key = commands.join(' ');
    useEffect(() => {
        let live = true;
        const names = key.split(' ');
        servedCommands(bridge).then(
            (all) => {
                if (live) setServed(new Set(names.filter((name) => all.has(name))));
            },
            () => undefined,
        );
        return () => {
            live = false;
        };
    }, [bridge, key]);
    return served;
}
