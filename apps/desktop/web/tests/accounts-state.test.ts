import {describe, expect, it} from 'vitest';

import {accountsReducer, initialAccountsState, offlineWindow} from '../src/accounts/accountsState';
import {
    addReducer,
    hostsToConfirm,
    kInitialAddState,
    type AddAction,
    type AddState,
} from '../src/accounts/addAccountState';
import type {ProbeResult, SyncStatus} from '../src/accounts/api';

const kProposal: ProbeResult = {
    kind: 'Imap',
    settings: {
        kind: 'Imap',
        email: 'ann@example.test',
        display_name: 'ann@example.test',
        colour: '#0078d4',
        sync_window: 'All',
        endpoints: {imap_url: 'imaps://imap.elsewhere.test:993'},
    },
    suggested_username: null,
    needs: ['password'],
};

function run(actions: AddAction[], from: AddState = {...kInitialAddState, email: 'ann@example.test'}): AddState {
    return actions.reduce(addReducer, from);
}

const status = (state: string): SyncStatus => ({account_id: '7', state, detail: null, progress: null});

describe('adding an account', () => {
    const proposed = (run: number): AddAction => ({
        type: 'proposed',
        run,
        address: 'ann@example.test',
        proposal: kProposal,
        preset: null,
    });
    it.each<[string, AddAction[]]>([
        ['stopped', [{type: 'discovery-started'}, {type: 'stop-discovery'}, proposed(1)]],
        ['left for typed servers', [{type: 'discovery-started'}, {type: 'set-up-manually'}, proposed(1)]],
        [
            'replaced by a newer one',
            [
                {type: 'discovery-started'},
                {type: 'stop-discovery'},
                {type: 'discovery-started'},
                {type: 'discovery-failed', run: 1, error: 'late', back: 'address'},
            ],
        ],
    ])('ignores the answer of a discovery %s', (_, actions) => {
        const before = run(actions.slice(0, -1));
        expect(run(actions.slice(-1), before)).toBe(before);
    });

    it('takes the address as user name when the server suggests none, and asks again for each proposal', () => {
        const first = run([{type: 'discovery-started'}, proposed(1), {type: 'confirm-servers', confirmed: true}]);
        expect(first.username).toBe('ann@example.test');
        expect(hostsToConfirm(first)).toEqual(['imap.elsewhere.test']);
        expect(first.serversConfirmed).toBe(true);
        const again = run([{type: 'stop-discovery'}, {type: 'discovery-started'}, proposed(3)], first);
        expect(again.step.step).toBe('proposal');
        expect(again.serversConfirmed).toBe(false);
    });

    it('guesses the servers of an address discovery does not know, keeping those already typed', () => {
        const typed = {...kInitialAddState.servers, smtpHost: 'relay.example.test'};
        const state = run([
            {type: 'servers', servers: typed},
            {type: 'discovery-started'},
            {type: 'not-found', run: 1, address: 'ann@example.test', message: 'not found'},
        ]);
        expect(state.step).toEqual({step: 'manual', message: 'not found'});
        expect(state.servers.incomingHost).toBe('mail.example.test');
        expect(state.servers.smtpHost).toBe('relay.example.test');
    });

    it('asks for consent to a plain connection once, and keeps a cancelled attempt’s earlier failure', () => {
        const asked = run([
            {type: 'save-started', attemptId: 'a'},
            {type: 'save-failed', error: 'plain only', unencrypted: true},
        ]);
        expect(asked.unencrypted).toBe('asked');
        const allowed = run([{type: 'allow-unencrypted', allowed: true}], asked);
        const again = run(
            [
                {type: 'save-started', attemptId: 'b'},
                {type: 'save-failed', error: 'plain only', unencrypted: true},
            ],
            allowed,
        );
        expect(again.unencrypted).toBe('allowed');
        const cancelled = run([{type: 'save-failed', error: null, unencrypted: false}], asked);
        expect(cancelled.failure).toBe('plain only');
        expect(cancelled.saving).toBeNull();
    });
});

describe('the accounts window state', () => {
    it('keeps an account signing in until its synchronisation runs again', () => {
        let state = accountsReducer(initialAccountsState(null, false), {type: 'auth-required', account: '7'});
        for (const still of ['error', 'backoff', 'connecting']) {
            state = accountsReducer(state, {type: 'status', status: status(still)});
            expect(state.signIn.has('7')).toBe(true);
        }
        state = accountsReducer(state, {type: 'status', status: status('syncing')});
        expect(state.signIn.has('7')).toBe(false);
    });

    it('prefers a live status to the one answered when the window opened', () => {
        const live = accountsReducer(initialAccountsState(null, false), {type: 'status', status: status('error')});
        const read = accountsReducer(live, {
            type: 'statuses-read',
            statuses: [status('idle'), {...status('idle'), account_id: '8'}],
        });
        expect(read.statuses['7'].state).toBe('error');
        expect(read.statuses['8'].state).toBe('idle');
    });

    it.each([
        ['', 'All'],
        [' 30 ', {Days: 30}],
        ['1.5', null],
        ['thirty', null],
    ])('reads the offline days %j as %j', (typed, window) => {
        expect(offlineWindow(typed)).toEqual(window);
    });
});
