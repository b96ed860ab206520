// A new name for each sign-in or set-up attempt, which the user may cancel by it: the back end accepts each name
// once. Beside it the commands of the attempts that views outside the accounts window start and cancel.
import type {Bridge} from './bridge';
import {callCommand, invokeCommand} from './commands';

export function newAttemptId(random: () => number = Math.random): string {
    const digits = Array.from({length: 16}, () => Math.floor(random() * 36).toString(36)).join('');
    return `setup-${digits}`;
}

// Stops a set-up or a sign-in under way; what it answers does not matter to the page.
export function cancelAttempt(bridge: Bridge, attemptId: string): void {
    void callCommand(bridge, 'accounts.cancel_setup', {attemptId});
}

// Google's full-mail permission for deleting mail for good, asked for in the browser.
export function authorizeDeletion(bridge: Bridge, accountId: string, attemptId: string): Promise<unknown> {
    return invokeCommand(bridge, 'accounts.google_authorize_deletion', {id: accountId, attemptId});
}
