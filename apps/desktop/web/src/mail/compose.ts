// Opening compose windows from the mail views: the shell makes a new window for each.
import type {Bridge} from '../bridge';
import type {ComposeKind} from '../draft';
import {invokeCommand} from '../commands';

export const kComposeNotOpened = 'The message window could not be opened. Try again.';

export async function openComposer(bridge: Bridge, kind: ComposeKind, source: string | null = null): Promise<void> {
    try {
        await invokeCommand(bridge, 'shell.open_window', {kind: 'compose', compose: kind, source, theme: 'system'});
    } catch {
        throw new Error(kComposeNotOpened);
    }
}
