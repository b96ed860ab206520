// Which commands this build of the program serves, asked once per bridge through "commands.served", which the
// program answers from its command registry. Views show a control only when its command is served, never a
// control that cannot work. The names are the page's command list (commands.ts), so a misspelt name is a type error
// rather than a control hidden for good; a view's list is written `as const`, so that its set answers only for the
// names it asked about.
import {useEffect, useState} from 'react';
import type {Bridge} from './bridge';
import {servedCommands as askServed, type CommandName} from './commands';

// The served commands among those a view asked about.
export type Served<K extends CommandName = CommandName> = ReadonlySet<K>;

const answers = new WeakMap<Bridge, Promise<ReadonlySet<string>>>();

// Every served name; empty when the program cannot say (a page without the program's bridge is served nothing).
// The program may serve names this page does not know, so the set holds plain names.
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

export function probeCommand(bridge: Bridge, command: CommandName): Promise<boolean> {
    return servedCommands(bridge).then((served) => served.has(command));
}

// The subset of `commands` that is served; empty until the answer is in.
export function useServed<const K extends CommandName>(bridge: Bridge, commands: readonly K[]): Served<K> {
    const [served, setServed] = useState<Served<K>>(new Set());
    const key = commands.join(' ');
    useEffect(() => {
        let live = true;
        const names = key.split(' ') as K[];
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
