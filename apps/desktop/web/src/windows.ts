// Opening the application's other windows from the page: an open window is brought forward, a missing one is
// created by the shell with the address, title and size of its kind.
import type {Bridge} from './bridge';
import {isMessageId, type Theme} from './params';
import {invokeCommand} from './commands';
import {t, textOf} from './i18n';

export type WindowRequest =
    | {kind: 'settings'}
    | {kind: 'jobs'}
    | {
          kind: 'accounts';
          account?: string;
          // The window opens on its form for a new account (an open one shows it).
          add?: boolean;
      }
    | {
          kind: 'message';
          id: string;
          // The theme its shell window is drawn in (its menu bar, its scroll bars); by default this window's.
          theme?: Theme;
          // The folder of the list it is opened from, which the window's moves take the message out of.
          folder?: string | null;
      };

// A window that could not be opened or brought forward, in the interface language.
function failureText(request: WindowRequest): string {
    switch (request.kind) {
        case 'settings':
            return t('Settings could not be opened. Please retry.');
        case 'jobs':
            return t('The jobs could not be opened. Please retry.');
        case 'accounts':
            return t('Accounts could not be opened. Please retry.');
        case 'message':
            return t('The message window could not be opened. Try again.');
    }
}

export class WindowOpener {
    // A message window already being opened is not asked for twice.
    private readonly pendingMessages = new Map<string, Promise<void>>();

    constructor(private readonly bridge: Bridge) {}

    // A refusal's message is already in the interface language, to be shown as it is.
    open(request: WindowRequest): Promise<void> {
        if (request.kind === 'message') {
            if (!isMessageId(request.id)) return Promise.reject(new Error(textOf('desktop.InvalidMessageReference')));
            const pending = this.pendingMessages.get(request.id);
            if (pending !== undefined) return pending;
            const opening = this.ask(request).finally(() => this.pendingMessages.delete(request.id));
            this.pendingMessages.set(request.id, opening);
            return opening;
        }
        return this.ask(request);
    }

    private async ask(request: WindowRequest): Promise<void> {
        const asked = request.kind === 'message' ? {...request, theme: request.theme ?? windowTheme()} : request;
        try {
            await invokeCommand(this.bridge, 'shell.open_window', {...asked});
        } catch {
            throw new Error(failureText(request));
        }
    }
}

// The theme this window is drawn in, as the user chose it: "light", "dark", or "system" to follow the desktop.
export function windowTheme(root: HTMLElement = document.documentElement): Theme {
    const theme = root.dataset.theme;
    return theme === 'light' || theme === 'dark' ? theme : 'system';
}

// The window the page is in, as the shell names it ("main", "settings", "compose-…"); null outside the program.
export function windowLabel(target: Window = window): string | null {
    const label = (target as unknown as {__quillpostWindowLabel?: unknown}).__quillpostWindowLabel;
    return typeof label === 'string' ? label : null;
}

// Closes a composer's own window once its work is done; the same page shown in another window stays.
export function closeComposerWindow(target: Window = window): boolean {
    if (!windowLabel(target)?.startsWith('compose-')) return false;
    target.close();
    return true;
}
