// The URL parameters that select what a window shows, checked once when the window starts.

export type Theme = 'light' | 'dark' | 'system';
export type ComposeKind = 'New' | 'Reply' | 'ReplyAll' | 'Forward';

export type WindowChoice =
    | {view: 'mail'}
    | {view: 'calendar'}
    // The main window showing the assistant, asked about the selected message when there is one.
    | {view: 'assistant'; source: string | null}
    | {
          view: 'accounts';
          account: string | null;
          // Opened on the form for a new account.
          add: boolean;
      }
    | {view: 'settings'}
    | {view: 'jobs'}
    | {
          view: 'message';
          id: string;
          theme: Theme;
          // The folder of the list it was opened from (a folder's id or a unified folder's), which its moves take
          // the message out of; null when it names none the page shows.
          folder: string | null;
      }
    | {
          view: 'compose';
          kind: ComposeKind;
          theme: Theme;
          source: string | null;
          to: string | null;
          account: string | null;
      }
    | {
          view: 'invalid';
          problem: InvalidWindow;
      };

// Why a window's address names nothing it can show.
export type InvalidWindow = 'message-reference' | 'compose-reference' | 'recipient' | 'not-opened';

const kMessageId = /^[1-9]\d{0,18}$/;
// A unified folder as the folder pane names it: "unified:<role>" or "unified:<role>:<profile id>".
const kUnifiedFolder = /^unified:(inbox|drafts|sent|trash)(?::[1-9]\d{0,18})?$/;
const kPositiveId = /^[1-9]\d*$/;

export function isMessageId(text: string): boolean {
    return kMessageId.test(text);
}

function themeOf(value: string | null): Theme {
    return value === 'light' || value === 'dark' ? value : 'system';
}

// One "@", a dot in the domain, no white space.
export function looksLikeAddress(text: string): boolean {
    if (/\s/.test(text)) return false;
    const parts = text.split('@');
    if (parts.length !== 2) return false;
    const [local, domain] = parts;
    return local.length > 0 && domain.includes('.') && !domain.startsWith('.') && !domain.endsWith('.');
}

export function chooseWindow(search: string): WindowChoice {
    try {
        const params = new URLSearchParams(search);
        const view = params.get('view');
        switch (view) {
            case 'message': {
                const id = params.get('id') ?? '';
                if (!isMessageId(id)) return {view: 'invalid', problem: 'message-reference'};
                const folder = params.get('folder');
                const shown = folder !== null && (isMessageId(folder) || kUnifiedFolder.test(folder));
                return {view: 'message', id, theme: themeOf(params.get('theme')), folder: shown ? folder : null};
            }
            case 'compose': {
                const kind = params.get('kind');
                if (kind !== 'New' && kind !== 'Reply' && kind !== 'ReplyAll' && kind !== 'Forward') {
                    return {view: 'invalid', problem: 'compose-reference'};
                }
                const source = params.get('source');
                if (source !== null && !kPositiveId.test(source))
                    return {view: 'invalid', problem: 'compose-reference'};
                const to = params.get('to');
                if (to !== null && (kind !== 'New' || !looksLikeAddress(to)))
                    return {view: 'invalid', problem: 'recipient'};
                const account = params.get('account');
                if (account !== null && (kind !== 'New' || source !== null || !kPositiveId.test(account))) {
                    return {view: 'invalid', problem: 'compose-reference'};
                }
                return {view: 'compose', kind, theme: themeOf(params.get('theme')), source, to, account};
            }
            case 'calendar':
                return {view: 'calendar'};
            case 'assistant': {
                const source = params.get('source');
                if (source !== null && !isMessageId(source)) return {view: 'invalid', problem: 'message-reference'};
                return {view: 'assistant', source};
            }
            case 'accounts':
                return {view: 'accounts', account: params.get('account'), add: params.get('add') === '1'};
            case 'settings':
                return {view: 'settings'};
            case 'jobs':
                return {view: 'jobs'};
            default:
                return {view: 'mail'};
        }
    } catch {
        return {view: 'invalid', problem: 'not-opened'};
    }
}
