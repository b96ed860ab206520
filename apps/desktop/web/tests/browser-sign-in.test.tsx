// The accounts window's Google and Microsoft sign-ins: offered only as the build can run them, the wait for the
// browser with its cancel, an address of a Google domain offered Google instead of a password, and a Gmail or
// Microsoft 365 account signed in again through its browser sign-in.
import {act} from 'react';
import {afterEach, describe, expect, it} from 'vitest';

import {chooseLanguage, tableLoader} from '../src/i18n';

import {AccountsWindow} from '../src/accounts/AccountsWindow';
import type {AccountRecord, ProbeResult} from '../src/accounts/api';
import {deferred, fakeBridge, Refusal} from './fakeBridge';
import {click, enter, mount, settle, type Mounted} from './mount';

const kLocal: AccountRecord = {
    id: '1',
    kind: 'Local',
    display_name: 'Local Folders',
    email: '',
    colour: '#888888',
    order: 1,
    sync_window: 'All',
    identities: [],
};
const kGmail: AccountRecord = {
    id: '4',
    kind: 'Gmail',
    display_name: 'ada.lovelace@gmail.com',
    email: 'ada.lovelace@gmail.com',
    colour: '#0078d4',
    order: 0,
    sync_window: 'All',
    identities: [],
};
const kGoogleProposal: ProbeResult = {
    kind: 'Gmail',
    settings: {
        kind: 'Gmail',
        email: 'ada@lovelace.test',
        display_name: 'ada@lovelace.test',
        colour: '#0078D4',
        sync_window: 'All',
        endpoints: {},
    },
    suggested_username: 'ada@lovelace.test',
    needs: ['oauth'],
};
const kAvailable = {available: true, detail: null};
const kGoogleMissing = {
    available: false,
    detail: 'Google sign-in is not configured in this build.',
    detail_text: 'core.GoogleNotConfiguredDetail',
};

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

// The window's page, the dialog for a new account over it included.
const query = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);

async function openAdd(handlers: Parameters<typeof fakeBridge>[0]) {
    const fake = fakeBridge({'accounts.list': () => [kLocal], 'sync.status': () => [], ...handlers});
    mounted = await mount(<AccountsWindow bridge={fake.bridge} account={null} />);
    await click(query('.add-account-button'));
    return fake;
}

describe('the browser sign-ins of the accounts window', () => {
    it('offers only the sign-ins the build can run, and says why for the others', async () => {
        await openAdd({
            'accounts.setup': () => kLocal,
            'accounts.google_availability': () => kGoogleMissing,
            'accounts.microsoft_availability': () => kAvailable,
        });
        expect(query('.sign-in-with-google')).toBeNull();
        expect(query('.sign-in-unavailable[data-provider="google"]')?.textContent).toBe(
            'Google sign-in is not configured in this build.',
        );
        expect(query('.sign-in-with-microsoft')?.textContent).toBe('Sign in with Microsoft');
    });

    it('says why a sign-in is missing by the id of its text, in the language chosen', async () => {
        const german = (await tableLoader('de')!()).default;
        await chooseLanguage('de');
        try {
            await openAdd({
                'accounts.setup': () => kLocal,
                'accounts.google_availability': () => kGoogleMissing,
                // Words the page has no text for, carried with the id of one it has.
                'accounts.microsoft_availability': () => ({
                    available: false,
                    detail: 'Sign-in unavailable here',
                    detail_text: 'core.MicrosoftUnavailableDetail',
                }),
            });
            const reasons = [...document.querySelectorAll('.sign-in-unavailable')].map((p) => p.textContent);
            expect(reasons).toEqual([
                german['Google sign-in is not configured in this build.'],
                german['Microsoft sign-in is not configured in this build.'],
            ]);
            expect(reasons[0]).not.toBe(kGoogleMissing.detail);
        } finally {
            await chooseLanguage('en');
        }
    });

    it('waits for the browser, lists the new account, and passes the typed address as the hint', async () => {
        const answer = deferred<AccountRecord>();
        const {calls} = await openAdd({
            'accounts.setup': () => kLocal,
            'accounts.google_availability': () => kAvailable,
            'accounts.microsoft_availability': () => kAvailable,
            'accounts.google_sign_in': () => answer.promise,
        });
        await enter(query('input[name="email"]'), ' ada.lovelace@gmail.com ');
        await enter(query('input[name="display-name"]'), 'Ada');
        await click(query('.sign-in-with-google'));
        expect(query('.browser-sign-in-waiting')?.textContent).toContain(
            'Waiting for you to sign in to Google in your browser…',
        );
        expect(query('.sign-in-with-microsoft')).toBeNull();
        const signIn = calls.find((call) => call.cmd === 'accounts.google_sign_in');
        expect(signIn?.args).toMatchObject({
            id: null,
            displayName: 'Ada',
            syncWindow: 'All',
            loginHint: 'ada.lovelace@gmail.com',
            profileSelection: null,
        });
        expect(String(signIn?.args.attemptId)).toMatch(/^[A-Za-z0-9_-]{8,80}$/);

        const listed = calls.filter((call) => call.cmd === 'accounts.list').length;
        answer.resolve(kGmail);
        await settle();
        expect(query('.add-account')).toBeNull();
        expect(calls.filter((call) => call.cmd === 'accounts.list').length).toBe(listed + 1);
    });

    it('cancels the waiting sign-in by its attempt, without a message', async () => {
        let refuse!: (refusal: Refusal) => void;
        const held = new Promise<never>((_, reject) => {
            refuse = reject;
        });
        const {calls} = await openAdd({
            'accounts.setup': () => kLocal,
            'accounts.google_availability': () => kAvailable,
            'accounts.microsoft_availability': () => kAvailable,
            'accounts.microsoft_sign_in': () => held,
            'accounts.cancel_setup': () => true,
        });
        await click(query('.sign-in-with-microsoft'));
        await click(query('.cancel-browser-sign-in'));
        const signIn = calls.find((call) => call.cmd === 'accounts.microsoft_sign_in');
        const cancel = calls.find((call) => call.cmd === 'accounts.cancel_setup');
        expect(cancel?.args).toEqual({attemptId: signIn?.args.attemptId});
        // The back end ends the sign-in with its "Cancelled" once the cancel reached it.
        refuse(new Refusal('Cancelled', 'Account setup cancelled. No account was saved.'));
        await settle();
        expect(query('.browser-sign-in-failure')).toBeNull();
        expect(query('.sign-in-with-microsoft')).not.toBeNull();
        expect(query('.add-account')).not.toBeNull();
    });

    it('shows why a sign-in the user did not cancel ended', async () => {
        await openAdd({
            'accounts.setup': () => kLocal,
            'accounts.google_availability': () => kAvailable,
            'accounts.microsoft_availability': () => kAvailable,
            'accounts.microsoft_sign_in': () => {
                throw new Refusal('Cancelled', 'Microsoft sign-in was not authorized. No account was changed.');
            },
        });
        await click(query('.sign-in-with-microsoft'));
        expect(query('.browser-sign-in-failure')?.textContent).toBe(
            'Microsoft sign-in was not authorized. No account was changed.',
        );
    });

    it('offers an address of a Google domain its Google sign-in instead of a password', async () => {
        const {calls} = await openAdd({
            'accounts.setup': () => kLocal,
            'accounts.probe': () => kGoogleProposal,
            'accounts.google_availability': () => kAvailable,
            'accounts.microsoft_availability': () => kAvailable,
            'accounts.google_sign_in': () => kGmail,
        });
        await enter(query('input[name="email"]'), 'ada@lovelace.test');
        await click(query('button.discover'));
        expect(query('input[name="password"]')).toBeNull();
        expect(query('.sign-in-with-microsoft')).toBeNull();
        await click(query('.proposal .sign-in-with-google'));
        expect(calls.find((call) => call.cmd === 'accounts.google_sign_in')?.args.loginHint).toBe('ada@lovelace.test');
        expect(calls.some((call) => call.cmd === 'accounts.setup')).toBe(false);
    });

    it('signs a Gmail account in again in the browser when its sign-in was refused', async () => {
        const {bridge, calls} = fakeBridge({
            'accounts.list': () => [kGmail, kLocal],
            'sync.status': () => [],
            'accounts.update': () => kGmail,
            'accounts.google_availability': () => kAvailable,
            'accounts.microsoft_availability': () => kAvailable,
            'accounts.google_sign_in': () => kGmail,
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        await act(async () => bridge.emit('account:auth_required', {account_id: '4'}));
        await settle();
        await click(query('[data-account-id="4"] .edit-account'));
        expect(query('input[name="new-password"]')).toBeNull();
        expect(query('.sign-in.browser.needed [role="alert"]')?.textContent).toBe(
            'Google no longer accepts the saved sign-in. Sign in again in your browser.',
        );
        await click(query('.sign-in-again-browser'));
        expect(calls.find((call) => call.cmd === 'accounts.google_sign_in')?.args).toMatchObject({
            id: '4',
            loginHint: 'ada.lovelace@gmail.com',
        });
        expect(query('.sign-in.browser .edit-notice')?.textContent).toBe('Signed in again.');
    });
});
