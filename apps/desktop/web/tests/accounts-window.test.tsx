import {act} from 'react';
import {afterAll, afterEach, beforeAll, describe, expect, it, vi} from 'vitest';

import {AccountsWindow} from '../src/accounts/AccountsWindow';
import {FirstRunInvitation} from '../src/accounts/FirstRunInvitation';
import addressReachTable from '../../../../components/quillpost-contracts/data/address-reach.json';
import {addressReach, isInternalHost, isOutsideDomain, manualSettings, withDiscoveryLimit} from '../src/accounts/api';
import type {AccountRecord, ProbeResult} from '../src/accounts/api';
import {commandBridge, coreError, type Call} from './commandFake';
import {AccountDetails} from '../src/accounts/AccountDetails';
import {BridgeProvider} from '../src/bridgeContext';
import {inZone} from './zone';
import {clearRegional, setRegional} from './regional';
import {deferred, fakeBridge} from './fakeBridge';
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
const kWork: AccountRecord = {
    id: '7',
    kind: 'Imap',
    display_name: 'Work',
    email: 'ann@example.test',
    colour: '#0078d4',
    order: 0,
    sync_window: 'All',
    identities: [{name: 'Ann', email: 'ann@example.test', signature_text: null, is_default: true}],
};
const kProposal: ProbeResult = {
    kind: 'Imap',
    settings: {
        kind: 'Imap',
        email: 'ann@example.test',
        display_name: 'ann@example.test',
        colour: '#0078d4',
        sync_window: 'All',
        endpoints: {imap_url: 'imaps://imap.example.test:993', smtp_url: 'smtp+starttls://relay.elsewhere.test:587'},
    },
    suggested_username: 'ann',
    needs: ['password'],
};

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
    vi.useRealTimers();
});

// The window's page, the dialog for a new account over it included.
function query<T extends Element = HTMLElement>(selector: string): T | null {
    return document.querySelector<T>(selector);
}

describe('the accounts window rules', () => {
    it('marks hosts outside the address’s domain', () => {
        expect(isOutsideDomain('imap.example.test', 'ann@Example.test')).toBe(false);
        expect(isOutsideDomain('example.test.', 'ann@example.test')).toBe(false);
        expect(isOutsideDomain('badexample.test', 'ann@example.test')).toBe(true);
        expect(isOutsideDomain('mail.provider.test', 'ann@example.test')).toBe(true);
    });

    it('marks hosts on the user’s own machine or network', () => {
        const internal = [
            'localhost',
            'LOCALHOST.',
            'mail.localhost',
            'printer.local',
            'nas.home.arpa',
            '127.0.0.1',
            '127.8.9.10',
            '10.0.0.1',
            '172.16.0.1',
            '172.31.255.255',
            '192.168.1.1',
            '169.254.10.20',
            '100.64.0.1',
            '0.0.0.0',
            '224.0.0.1',
            '[::1]',
            '[::]',
            '[fe80::1]',
            '[fd00::25]',
            '[::ffff:10.1.2.3]',
            '[::ffff:7f00:1]',
        ];
        const outside = [
            'imap.example.test',
            '8.8.8.8',
            '172.32.0.1',
            '100.128.0.1',
            '192.169.0.1',
            '[2001:db8::1]',
            '[::ffff:8.8.8.8]',
            'localhost.example.test',
            '127.0.0.1.example.test',
            '10.0.0.1.5',
        ];
        expect(internal.filter((h) => !isInternalHost(h))).toEqual([]);
        expect(outside.filter((h) => isInternalHost(h))).toEqual([]);
    });

    it('reads addresses as the Core does, by the table both read', () => {
        const wrong = addressReachTable.examples.filter(
            ([address, reach]) => addressReach(address) !== reach || addressReach(`[${address}]`) !== reach,
        );
        expect(wrong).toEqual([]);
        expect(addressReachTable.examples.length).toBeGreaterThan(40);
        // IPv6 forms that carry an address of this computer or a private network, and the site-local block.
        const carried = [
            '[::127.0.0.1]',
            '[64:ff9b::7f00:1]',
            '[2002:c0a8:101::1]',
            '[fec0::1]',
            '[::ffff:169.254.169.254]',
        ];
        expect(carried.filter((h) => !isInternalHost(h))).toEqual([]);
        expect(addressReach('mail.example.test')).toBeNull();
        expect(addressReach('[2002:5db8:d822::1]')).toBe('public');
    });

    it('writes typed servers as endpoint URLs, plain ones only with consent', () => {
        const servers = {
            protocol: 'pop3' as const,
            incomingHost: 'pop.example.test',
            incomingPort: 110,
            incomingSecurity: 'none' as const,
            smtpHost: 'smtp.example.test',
            smtpPort: 465,
            smtpSecurity: 'tls' as const,
        };
        expect(manualSettings(' ann@example.test ', '', servers, false)).toMatchObject({
            kind: 'Pop3',
            email: 'ann@example.test',
            display_name: 'ann@example.test',
            endpoints: {pop3_url: 'pop3://pop.example.test:110', smtp_url: 'smtps://smtp.example.test:465'},
        });
        expect(manualSettings('a@b.test', 'A', servers, true).endpoints.allow_unencrypted).toBe('true');
    });

    it('gives up on a discovery after its limit', async () => {
        vi.useFakeTimers();
        const never = new Promise<never>(() => undefined);
        const limited = withDiscoveryLimit(never, 15_000);
        vi.advanceTimersByTime(15_000);
        await expect(limited).rejects.toMatchObject({code: 'DiscoveryNotFound', retryable: true});
    });
});

describe('the accounts window', () => {
    it('lists the accounts with their live status and never offers to remove Local Folders', async () => {
        const {bridge} = commandBridge({
            'accounts.list': () => [kWork, kLocal],
            'sync.status': () => [{account_id: '7', state: 'syncing', detail: null, progress: null}],
            'accounts.remove': () => null,
            'accounts.update': () => kWork,
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        const entries = [...mounted.container.querySelectorAll('.account-entry')];
        expect(entries.map((e) => e.getAttribute('data-account-id'))).toEqual(['7', '1']);
        expect(query('[data-account-id="7"] .account-status')?.getAttribute('data-state')).toBe('syncing');
        expect(query('[data-account-id="1"] .remove-account')).toBeNull();
        expect(query('[data-account-id="7"] .remove-account')).not.toBeNull();

        await act(async () =>
            bridge.emit('sync:status', {account_id: '7', state: 'idle', detail: null, progress: null}),
        );
        await settle();
        expect(query('[data-account-id="7"] .account-status')?.textContent).toBe('Up to date');

        await act(async () =>
            bridge.emit('sync:status', {
                account_id: '7',
                state: 'auth_required',
                detail: 'Sign in required',
                detail_text: 'contracts.SignInRequired',
                progress: null,
            }),
        );
        await settle();
        // The detail only repeats the state, so it is not shown twice; one that says more is.
        expect(query('[data-account-id="7"] .account-status')?.textContent).toBe('Sign-in required');
        await act(async () =>
            bridge.emit('sync:status', {
                account_id: '7',
                state: 'auth_required',
                detail: 'Password expired',
                progress: null,
            }),
        );
        await settle();
        expect(query('[data-account-id="7"] .account-status')?.textContent).toBe('Sign-in required — Password expired');

        await act(async () => bridge.emit('account:auth_required', {account_id: '7'}));
        await settle();
        expect(query('[data-account-id="7"] .edit-account')?.textContent).toBe('Sign in again');
    });

    it('adds an account from the proposed servers, with the outside host marked', async () => {
        const {bridge, calls} = commandBridge({
            'accounts.list': () => [kLocal],
            'sync.status': () => [],
            'accounts.probe': () => kProposal,
            'accounts.setup': () => kWork,
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        await click(query('.add-account-button'));
        await enter(query('input[name="email"]'), 'ann@example.test');
        // The step's one way on is the suggested button.
        expect(query('.add-account .ui-suggested')?.textContent).toBe('Continue');
        await click(query('button.discover'));
        const servers = [...document.querySelectorAll('.proposed-servers .server')];
        expect(servers.map((s) => s.getAttribute('data-outside'))).toEqual(['false', 'true']);
        expect(servers.map((s) => s.getAttribute('data-internal'))).toEqual(['false', 'false']);
        expect(servers[1].querySelector('.outside-domain')?.textContent).toContain('Outside your address’s domain');
        expect(query<HTMLInputElement>('input[name="username"]')?.value).toBe('ann');
        await enter(query('input[name="password"]'), 'secret');
        // No password goes to the server outside the domain before the user accepts it.
        await click(query('button.save-account'));
        expect(calls.find((c) => c.cmd === 'accounts.setup')).toBeUndefined();
        expect(query('.add-account [role="alert"]')?.textContent).toBe(
            'Confirm that your password may go to these servers.',
        );
        await click(query('input[name="confirm-servers"]'));
        await click(query('button.save-account'));
        const setup = calls.find((c) => c.cmd === 'accounts.setup');
        expect(setup?.args).toMatchObject({
            settings: kProposal.settings,
            credentials: {Password: {username: 'ann', password: 'secret'}},
            accountId: null,
        });
        expect(String(setup?.args.attemptId)).toMatch(/^[A-Za-z0-9_-]{8,80}$/);
        expect(query('.add-account')).toBeNull();
    });

    it('marks a proposed server on the local network, and still lets the user go on', async () => {
        const local: ProbeResult = {
            ...kProposal,
            settings: {
                ...kProposal.settings,
                endpoints: {imap_url: 'imaps://localhost:993', smtp_url: 'smtps://[::1]:465'},
            },
        };
        const {bridge, calls} = commandBridge({
            'accounts.list': () => [kLocal],
            'sync.status': () => [],
            'accounts.probe': () => local,
            'accounts.setup': () => kWork,
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        await click(query('.add-account-button'));
        await enter(query('input[name="email"]'), 'ann@example.test');
        await click(query('button.discover'));
        const servers = [...document.querySelectorAll('.proposed-servers .server')];
        expect(servers.map((s) => s.getAttribute('data-internal'))).toEqual(['true', 'true']);
        expect(servers.map((s) => s.getAttribute('data-outside'))).toEqual(['true', 'true']);
        // The stronger mark says where the password would go; the domain mark is not added beside it.
        for (const server of servers) {
            expect(server.querySelector('.internal-host')?.textContent).toContain(
                'On your own computer or local network',
            );
            expect(server.querySelector('.outside-domain')).toBeNull();
        }
        await enter(query('input[name="password"]'), 'secret');
        await click(query('input[name="confirm-servers"]'));
        await click(query('button.save-account'));
        expect(calls.find((c) => c.cmd === 'accounts.setup')?.args).toMatchObject({settings: local.settings});
    });

    it('asks for the servers when discovery finds nothing, and for consent to a plain connection', async () => {
        let setups = 0;
        const {bridge, calls} = commandBridge({
            'accounts.list': () => [kLocal],
            'sync.status': () => [],
            'accounts.probe': () => {
                throw {
                    ...coreError(
                        'DiscoveryNotFound',
                        'Account settings could not be detected. Enter the incoming and outgoing server hostnames below.',
                    ),
                    retryable: true,
                };
            },
            'accounts.setup': () => {
                setups += 1;
                if (setups === 1) throw coreError('UnencryptedConnection', 'Unencrypted connection');
                return kWork;
            },
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        await click(query('.add-account-button'));
        await enter(query('input[name="email"]'), 'ann@nowhere.test');
        await click(query('button.discover'));
        expect(query('.discovery-message')?.textContent).toContain('could not be detected');
        await enter(query('select[name="protocol"]'), 'pop3');
        await enter(query('select[name="incoming-security"]'), 'none');
        await enter(query('input[name="incoming-host"]'), 'pop.nowhere.test');
        await enter(query('input[name="password"]'), 'secret');
        await click(query('button.save-account'));
        expect(query('.unencrypted-consent')).not.toBeNull();
        await click(query('input[name="allow-unencrypted"]'));
        await click(query('button.save-account'));
        const last = calls.filter((c) => c.cmd === 'accounts.setup').at(-1);
        expect(last?.args.settings).toMatchObject({
            kind: 'Pop3',
            endpoints: {pop3_url: 'pop3://pop.nowhere.test:110', allow_unencrypted: 'true'},
        });
    });

    // Set up by hand: the address and a name, the type, its one server address, the password.
    async function manualSetUp(type: string, url?: string) {
        await click(query('.add-account-button'));
        await enter(query('input[name="email"]'), 'ann@example.test');
        await click(query('button.set-up-manually'));
        await enter(query('select[name="account-type"]'), type);
        if (url !== undefined) await enter(query('input[name="server-url"]'), url);
    }

    it.each([
        ['jmap', 'https://jmap.example.test/.well-known/jmap', 'Ruzuvir', 'jmap_session_url'],
        ['caldav', 'https://dav.example.test/', 'CalDav', 'caldav_url'],
    ])('saves a %s account from its typed server address', async (type, url, kind, key) => {
        const {bridge, calls} = commandBridge({
            'accounts.list': () => [kLocal],
            'sync.status': () => [],
            'accounts.setup': () => kWork,
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        await manualSetUp(type, ` ${url} `);
        await enter(query('input[name="password"]'), 'secret');
        await click(query('button.save-account'));
        expect(calls.find((c) => c.cmd === 'accounts.setup')?.args).toMatchObject({
            settings: {kind, email: 'ann@example.test', endpoints: {[key]: url}},
            credentials: {Password: {username: 'ann@example.test', password: 'secret'}},
        });
        expect(calls.some((c) => c.cmd === 'accounts.probe')).toBe(false);
    });

    it('checks a typed Exchange address with the server before the password is asked for', async () => {
        const exchange: ProbeResult = {
            kind: 'ExchangeEws',
            settings: {
                ...kProposal.settings,
                kind: 'ExchangeEws',
                endpoints: {ews_url: 'https://mail.example.test/EWS/Exchange.asmx'},
            },
            suggested_username: 'ann@example.test',
            needs: ['password'],
        };
        let refuse = true;
        const {bridge, calls} = commandBridge({
            'accounts.list': () => [kLocal],
            'sync.status': () => [],
            'accounts.probe_exchange': () => {
                if (refuse) throw coreError('Protocol', 'The EWS URL did not answer as a secure Exchange endpoint.');
                return exchange;
            },
            'accounts.setup': () => kWork,
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        await manualSetUp('exchange', 'https://mail.example.test/EWS/Exchange.asmx');
        expect(query('input[name="password"]')).toBeNull();
        await click(query('button.look-up'));
        expect(query('.add-account .pane-failure')?.textContent).toBe(
            'The EWS URL did not answer as a secure Exchange endpoint.',
        );
        expect(query('input[name="password"]')).toBeNull();
        refuse = false;
        await click(query('button.look-up'));
        expect(calls.filter((c) => c.cmd === 'accounts.probe_exchange').at(-1)?.args).toEqual({
            email: 'ann@example.test',
            ewsUrl: 'https://mail.example.test/EWS/Exchange.asmx',
        });
        expect(query('.proposed-servers .server[data-endpoint="ews_url"]')).not.toBeNull();
        await enter(query('input[name="password"]'), 'secret');
        await click(query('button.save-account'));
        expect(calls.find((c) => c.cmd === 'accounts.setup')?.args).toMatchObject({settings: exchange.settings});
    });

    it.each([
        ['icloud', 'accounts.icloud_settings'],
        ['workspace', 'accounts.probe_workspace'],
    ])('asks the program for the %s settings of the address', async (type, command) => {
        const preset: ProbeResult = {...kProposal, needs: type === 'icloud' ? ['app_password'] : ['password']};
        const {bridge, calls} = commandBridge({
            'accounts.list': () => [kLocal],
            'sync.status': () => [],
            [command]: () => preset,
            'accounts.setup': () => kWork,
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        await manualSetUp(type);
        await click(query('button.look-up'));
        expect(calls.find((c) => c.cmd === command)?.args).toEqual({email: 'ann@example.test'});
        expect(query('.password-hint') !== null).toBe(type === 'icloud');
    });

    // The iCloud preset, from an iCloud address by Continue and from a custom domain by its account type: Apple's
    // servers are the provider's own, neither marked as outside the address's domain nor held for a confirmation.
    it.each([
        ['pat@icloud.com', 'discover', 'accounts.probe'],
        ['kim@kim-mail.test', 'icloud', 'accounts.icloud_settings'],
    ])('proposes the iCloud servers of %s without marking them, as iCloud Mail', async (email, route, command) => {
        const preset: ProbeResult = {
            kind: 'Imap',
            settings: {
                kind: 'Imap',
                email,
                display_name: email,
                colour: '#0078D4',
                sync_window: 'All',
                endpoints: {imap_url: 'imaps://imap.mail.me.com:993', smtp_url: 'smtp+starttls://smtp.mail.me.com:587'},
            },
            suggested_username: email,
            needs: ['app_password'],
        };
        const {bridge, calls} = commandBridge({
            'accounts.list': () => [kLocal],
            'sync.status': () => [],
            [command]: () => preset,
            'accounts.setup': () => ({...kWork, email}),
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        await click(query('.add-account-button'));
        await enter(query('input[name="email"]'), email);
        if (route === 'discover') {
            await click(query('button.discover'));
        } else {
            await click(query('button.set-up-manually'));
            await enter(query('select[name="account-type"]'), route);
            await click(query('button.look-up'));
        }
        const servers = [...document.querySelectorAll('.proposed-servers .server')];
        expect(servers.map((server) => server.getAttribute('data-outside'))).toEqual(['false', 'false']);
        expect(query('.outside-domain')).toBeNull();
        expect(query('input[name="confirm-servers"]')).toBeNull();
        expect(query('.proposal-kind strong')?.textContent).toBe('iCloud Mail');
        await enter(query('input[name="password"]'), 'app-password');
        await click(query('button.save-account'));
        expect(calls.find((c) => c.cmd === 'accounts.setup')?.args).toMatchObject({settings: preset.settings});
    });

    it('names an iCloud address’s account iCloud Mail and other IMAP accounts IMAP', async () => {
        const icloud: AccountRecord = {...kWork, id: '8', email: 'pat@icloud.com', display_name: 'Pat'};
        const {bridge} = commandBridge({'accounts.list': () => [kWork, icloud, kLocal], 'sync.status': () => []});
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        expect(query('[data-account-id="7"] .account-kind')?.textContent).toBe('IMAP');
        expect(query('[data-account-id="8"] .account-kind')?.textContent).toBe('iCloud Mail');
    });

    it('lays the typed servers out as an incoming and an outgoing group, each with its own security', async () => {
        const {bridge} = commandBridge({
            'accounts.list': () => [kLocal],
            'sync.status': () => [],
            'accounts.setup': () => kWork,
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        await manualSetUp('mail');
        const names = (group: string) =>
            [...document.querySelectorAll(`.manual-servers .${group} :is(input, select)`)].map((field) =>
                field.getAttribute('name'),
            );
        expect(names('incoming-servers')).toEqual(['protocol', 'incoming-host', 'incoming-port', 'incoming-security']);
        expect(names('outgoing-servers')).toEqual(['smtp-host', 'smtp-port', 'smtp-security']);
        expect(query('.outgoing-servers')?.getAttribute('aria-label')).toBe('Outgoing server (SMTP)');
        // Each field is named by its own label, the security choices too.
        const labels = (group: string) =>
            [...document.querySelectorAll<HTMLInputElement>(`.manual-servers .${group} :is(input, select)`)].map(
                (field) => [...(field.labels ?? [])].map((label) => label.textContent),
            );
        expect(labels('incoming-servers')).toEqual([['Incoming mail'], ['Incoming server'], ['Port'], ['Security']]);
        expect(labels('outgoing-servers')).toEqual([['Outgoing server (SMTP)'], ['Port'], ['Security']]);
    });

    it('names every field of the edit pane and of signing in again by its label', async () => {
        const {bridge} = commandBridge({
            'accounts.list': () => [kWork, kLocal],
            'sync.status': () => [],
            'accounts.update': () => kWork,
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        await click(query(`[data-account-id="${kWork.id}"] .edit-account`));
        const label = (name: string) =>
            [...(query<HTMLInputElement>(`.edit-account [name="${name}"]`)?.labels ?? [])].map((e) => e.textContent);
        expect(
            ['account-name', 'account-colour', 'offline-days', 'sign-in-username', 'new-password', 'signature'].map(
                label,
            ),
        ).toEqual([
            ['Account name'],
            ['Colour '],
            ['Days of mail kept offline (empty: all)'],
            ['User name'],
            ['Password'],
            ['Signature'],
        ]);
        // No field of the pane goes without a name, and no name is said twice.
        const pane = query('section.edit-account')!;
        const unnamed = [...pane.querySelectorAll<HTMLInputElement>('input, textarea, select')].filter(
            (control) => control.labels?.length === 0 && !control.getAttribute('aria-label'),
        );
        expect(unnamed.map((control) => control.name)).toEqual([]);
        expect(pane.textContent?.split('Account name').length).toBe(2);
    });

    it('opens on the form for a new account when asked to, and shows it again when asked while open', async () => {
        const {bridge} = commandBridge({'accounts.list': () => [kLocal], 'sync.status': () => []});
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} add />);
        expect(query('.add-account input[name="email"]')).not.toBeNull();
        await click(query('.add-account .close-add'));
        expect(query('.add-account')).toBeNull();
        await act(async () => bridge.emit('quillpost:add-account', null));
        await settle();
        expect(query('.add-account input[name="email"]')).not.toBeNull();
    });

    it('asks for a new account in a dialog: the address field focused, the suggested button last, Escape cancels', async () => {
        const probe = deferred<unknown>();
        const {bridge, calls} = fakeBridge({
            'accounts.list': () => [kLocal],
            'sync.status': () => [],
            'accounts.probe': () => probe.promise,
            'accounts.setup': () => kWork,
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        await click(query('.add-account-button'));
        const dialog = query('.add-account')!;
        expect([dialog.getAttribute('role'), dialog.getAttribute('aria-modal')]).toEqual(['dialog', 'true']);
        expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)?.textContent).toBe('Add an account');
        // Over the window, not in its list.
        expect(mounted.container.contains(dialog)).toBe(false);
        expect(document.activeElement).toBe(query('.add-account input[name="email"]'));
        const buttons = () =>
            [...dialog.querySelectorAll('.ui-dialog-actions button')].map((button) => [
                button.textContent,
                button.classList.contains('ui-suggested'),
            ]);
        expect(buttons()).toEqual([
            ['Cancel', false],
            ['Set up manually', false],
            ['Continue', true],
        ]);
        // Enter in a field takes the suggested button; while the servers are looked up, Escape stops the look-up.
        await enter(query('input[name="email"]'), 'ann@example.test');
        await act(async () => {
            document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
        });
        await settle();
        expect(calls.filter((call) => call.cmd === 'accounts.probe')).toHaveLength(1);
        expect([query('.add-account .discovering') !== null, buttons()]).toEqual([true, [['Cancel', false]]]);
        await act(async () => {
            document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
        });
        await settle();
        expect(query('.add-account .discovering')).toBeNull();
        expect(buttons()).toHaveLength(3);
        probe.resolve(kProposal);
        await settle();
        // The answer of the look-up stopped is dropped; Escape again closes the dialog.
        expect(query('.proposed-servers')).toBeNull();
        await act(async () => {
            query('input[name="email"]')!.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
        });
        await settle();
        expect(query('.add-account')).toBeNull();
        expect(query('.add-account-button')).not.toBeNull();
    });

    it('says the server refused the sign-in and saves nothing', async () => {
        const {bridge, calls} = commandBridge({
            'accounts.list': () => [kLocal],
            'sync.status': () => [],
            'accounts.probe': () => kProposal,
            'accounts.setup': () => {
                throw {...coreError('Auth', 'Sign in required'), text: 'contracts.SignInRequired'};
            },
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        await click(query('.add-account-button'));
        await enter(query('input[name="email"]'), 'ann@example.test');
        await click(query('button.discover'));
        await enter(query('input[name="password"]'), 'wrong');
        await click(query('input[name="confirm-servers"]'));
        await click(query('button.save-account'));
        expect(query('.add-account .pane-failure')?.textContent).toBe(
            'The server refused the sign-in. Check the user name and password.',
        );
        expect(calls.filter((c) => c.cmd === 'accounts.setup')).toHaveLength(1);
        expect(mounted.container.querySelectorAll('.account-entry')).toHaveLength(1);
    });

    it('says a CalDAV account holds event calendars only', async () => {
        const {bridge} = commandBridge({
            'accounts.list': () => [{...kWork, kind: 'CalDav', identities: []}, kLocal],
            'sync.status': () => [],
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        expect(query('[data-account-id="7"] .account-note')?.textContent).toBe('Event calendars only');
    });

    it('moves an account by its place in the list, whatever the stored orders are', async () => {
        // Local Folders was made first (order 0) and is listed last; the accounts' orders start at 1.
        const home = {...kWork, id: '8', display_name: 'Home', email: 'ann@home.test', order: 2};
        const list = [
            [{...kWork, order: 1}, home, {...kLocal, order: 0}],
            [home, {...kWork, order: 1}, {...kLocal, order: 0}],
        ];
        let shown = 0;
        const {bridge, calls} = commandBridge({
            'accounts.list': () => list[shown],
            'sync.status': () => [],
            'accounts.update': () => home,
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account={null} />);
        await click(query('[data-account-id="8"] .edit-account'));
        expect(query<HTMLButtonElement>('button.move-down')?.disabled).toBe(true);
        await click(query('button.move-up'));
        expect(calls.filter((c) => c.cmd === 'accounts.update').map((c) => c.args)).toEqual([
            {id: '8', patch: {order: 0}},
        ]);
        shown = 1;
        await act(async () => bridge.emit('store:changed', {scope: 'accounts'}));
        await settle();
        expect(
            [...mounted.container.querySelectorAll('.account-entry')].map((e) => e.getAttribute('data-account-id')),
        ).toEqual(['8', '7', '1']);
        expect(query<HTMLButtonElement>('button.move-up')?.disabled).toBe(true);
        expect(query<HTMLButtonElement>('button.move-down')?.disabled).toBe(false);
    });

    it('removes an account only after confirmation', async () => {
        const {bridge, calls} = commandBridge({
            'accounts.list': () => [kWork, kLocal],
            'sync.status': () => [],
            'accounts.remove': () => null,
        });
        mounted = await mount(<AccountsWindow bridge={bridge} account="7" />);
        expect(query('[data-account-id="7"]')?.className).toContain('selected');
        await click(query('[data-account-id="7"] .remove-account'));
        expect(calls.some((c) => c.cmd === 'accounts.remove')).toBe(false);
        // The design system's dialog: the focus on "Keep", and Escape keeps the account.
        expect(document.querySelector('.remove-account-confirm')?.getAttribute('role')).toBe('alertdialog');
        expect(document.activeElement?.textContent).toBe('Keep');
        await act(async () => {
            document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));
        });
        expect(document.querySelector('.remove-account-confirm')).toBeNull();
        await click(query('[data-account-id="7"] .remove-account'));
        await click(document.querySelector('button.confirm-remove'));
        expect(calls.some((c) => c.cmd === 'accounts.remove')).toBe(true);
        expect(calls.filter((c) => c.cmd === 'accounts.remove').map((c) => c.args)).toEqual([{id: '7'}]);
    });
});

describe('the first-run invitation', () => {
    it('invites the user to add an account while Local Folders is the only one', async () => {
        let accounts = [kLocal];
        const {bridge} = commandBridge({'accounts.list': () => accounts});
        const added = vi.fn();
        mounted = await mount(<FirstRunInvitation bridge={bridge} onAdd={added} />);
        await click(query('button.add-first-account'));
        expect(added).toHaveBeenCalledTimes(1);
        accounts = [kWork, kLocal];
        await act(async () => bridge.emit('store:changed', {scope: 'accounts'}));
        await settle();
        expect(query('.first-run-invitation')).toBeNull();
    });
});

// An Exchange account's automatic replies in the regional format: 07:00 UTC on 1 July is 09:00 in Amsterdam.
describe("the automatic replies' dates and times", () => {
    let restoreZone: () => void;
    beforeAll(() => (restoreZone = inZone('Europe/Amsterdam')));
    afterAll(() => {
        restoreZone();
        clearRegional();
    });
    const kOof = {enabled: true, from: '2026-07-01T07:00:00Z', to: null, subject: '', text: 'Away', html: null};
    const details = async () => {
        const {bridge, calls} = commandBridge({'oof.get': () => kOof, 'oof.set': () => null});
        mounted = await mount(
            <BridgeProvider bridge={bridge}>
                <AccountDetails account={{id: '4', kind: 'ExchangeEws', capabilities: {vacation_response: true}}} />
            </BridgeProvider>,
        );
        await settle();
        return calls;
    };
    const field = (name: string) => document.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
    const save = () => document.querySelector<HTMLButtonElement>('button.save-oof')!;
    const saved = (calls: Call[]) => calls.filter((call) => call.cmd === 'oof.set').map((call) => call.args.settings);

    it.each([
        {
            record: {locale: 'en-GB', hourCycle: 'h23', datePattern: 'dd/MM/yyyy'},
            shown: ['01/07/2026', /^0?9:00$/],
            typed: ['14/07/2026', '17:30'],
        },
        {
            record: {locale: 'en-US', hourCycle: 'h12', datePattern: 'M/d/yyyy'},
            shown: ['7/1/2026', /^9:00\sAM$/],
            typed: ['7/14/2026', '5:30 pm'],
        },
    ])('are shown and read as $record.locale writes them', async ({record, shown, typed}) => {
        setRegional(record);
        const calls = await details();
        expect(field('oof-from-date').value).toBe(shown[0]);
        expect(field('oof-from-time').value).toMatch(shown[1]);
        expect([field('oof-to-date').value, field('oof-to-time').value]).toEqual(['', '']);
        await enter(field('oof-to-date'), typed[0]);
        await enter(field('oof-to-time'), typed[1]);
        await click(save());
        expect(saved(calls)).toEqual([{...kOof, to: '2026-07-14T15:30:00Z'}]);
    });

    it('save nothing while a date names no day, and an emptied start as from now on', async () => {
        setRegional({locale: 'en-US', hourCycle: 'h12', datePattern: 'M/d/yyyy'});
        const calls = await details();
        await enter(field('oof-to-date'), '14/7/2026');
        await enter(field('oof-to-time'), '5:30 PM');
        expect(field('oof-to-date').getAttribute('aria-invalid')).toBe('true');
        expect(save().disabled).toBe(true);
        await enter(field('oof-to-date'), '');
        await enter(field('oof-to-time'), '');
        await enter(field('oof-from-date'), '');
        expect(save().disabled).toBe(true);
        await enter(field('oof-from-time'), '');
        await click(save());
        expect(saved(calls)).toEqual([{...kOof, from: null}]);
    });
});
