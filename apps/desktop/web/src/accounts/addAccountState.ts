// The state of adding an account: what the user typed, the step reached (the address, a discovery under way, the
// servers proposed, the servers typed), the consent to a plain connection and to the proposed servers, and the
// set-up attempt under way. Every change goes through `addReducer`. Each discovery has a number: the answer of one
// the user abandoned, or that a newer one replaced, changes nothing.
import {manualSettings, type AccountSettings, type ManualServers, type ProbeResult} from './api';
import {providerOfKind, type SignInProvider} from './BrowserSignIn';
import {serversToConfirm} from './ServerTrust';
import {isLookupType, serverUrlSettings, type ManualType} from './setupRoutes';

export type AddStep =
    | {step: 'address'}
    | {step: 'discovering'}
    // `preset` names the program's own settings for a provider (iCloud Mail), whose servers are that provider's.
    | {step: 'proposal'; proposal: ProbeResult; preset: 'icloud' | null}
    | {step: 'manual'; message: string | null};

export type Unencrypted = 'no' | 'asked' | 'allowed';

export interface AddState {
    email: string;
    name: string;
    username: string;
    password: string;
    serverUrl: string;
    step: AddStep;
    servers: ManualServers;
    manualType: ManualType;
    failure: string | null;
    unencrypted: Unencrypted;
    serversConfirmed: boolean;
    // The set-up attempt under way, by its id.
    saving: string | null;
    discovery: number;
}

export const kInitialAddState: AddState = {
    email: '',
    name: '',
    username: '',
    password: '',
    serverUrl: '',
    step: {step: 'address'},
    servers: {
        protocol: 'imap',
        incomingHost: '',
        incomingPort: 993,
        incomingSecurity: 'tls',
        smtpHost: '',
        smtpPort: 587,
        smtpSecurity: 'starttls',
    },
    manualType: 'mail',
    failure: null,
    unencrypted: 'no',
    serversConfirmed: false,
    saving: null,
    discovery: 0,
};

export type AddField = 'email' | 'name' | 'username' | 'password' | 'serverUrl';

export type AddAction =
    | {type: 'field'; field: AddField; value: string}
    | {type: 'servers'; servers: ManualServers}
    | {type: 'manual-type'; manualType: ManualType}
    | {type: 'refused'; error: string}
    | {type: 'discovery-started'}
    | {type: 'proposed'; run: number; address: string; proposal: ProbeResult; preset: 'icloud' | null}
    // Discovery found no settings for the address: the servers are asked for, guessed from its domain.
    | {type: 'not-found'; run: number; address: string; message: string}
    | {type: 'discovery-failed'; run: number; error: string; back: 'address' | 'manual'}
    | {type: 'set-up-manually'}
    | {type: 'stop-discovery'}
    | {type: 'confirm-servers'; confirmed: boolean}
    | {type: 'allow-unencrypted'; allowed: boolean}
    | {type: 'save-started'; attemptId: string}
    | {type: 'saved'}
    // A refused set-up: its text (null for one the user cancelled), and whether the server offers only a plain
    // connection.
    | {type: 'save-failed'; error: string | null; unencrypted: boolean};

// A new step; each proposal is confirmed on its own.
function toStep(state: AddState, step: AddStep): AddState {
    return {...state, step, serversConfirmed: false};
}

export function addReducer(state: AddState, action: AddAction): AddState {
    switch (action.type) {
        case 'field':
            return {...state, [action.field]: action.value};
        case 'servers':
            return {...state, servers: action.servers};
        case 'manual-type':
            return {...state, manualType: action.manualType, failure: null};
        case 'refused':
            return {...state, failure: action.error};
        case 'discovery-started':
            return {...toStep(state, {step: 'discovering'}), failure: null, discovery: state.discovery + 1};
        case 'proposed': {
            if (action.run !== state.discovery) return state;
            const step = {step: 'proposal', proposal: action.proposal, preset: action.preset} as const;
            return {...toStep(state, step), username: action.proposal.suggested_username ?? action.address};
        }
        case 'not-found': {
            if (action.run !== state.discovery) return state;
            const domain = action.address.slice(action.address.lastIndexOf('@') + 1);
            const servers = {
                ...state.servers,
                incomingHost: state.servers.incomingHost || `mail.${domain}`,
                smtpHost: state.servers.smtpHost || `mail.${domain}`,
            };
            return {...toStep(state, {step: 'manual', message: action.message}), username: action.address, servers};
        }
        case 'discovery-failed': {
            if (action.run !== state.discovery) return state;
            const step: AddStep = action.back === 'address' ? {step: 'address'} : {step: 'manual', message: null};
            return {...toStep(state, step), failure: action.error};
        }
        case 'set-up-manually':
            return {
                ...toStep(state, {step: 'manual', message: null}),
                failure: null,
                username: state.username || state.email.trim(),
                discovery: state.discovery + 1,
            };
        case 'stop-discovery':
            return {...toStep(state, {step: 'address'}), discovery: state.discovery + 1};
        case 'confirm-servers':
            return {...state, serversConfirmed: action.confirmed};
        case 'allow-unencrypted':
            return {...state, unencrypted: action.allowed ? 'allowed' : 'asked'};
        case 'save-started':
            return {...state, saving: action.attemptId, failure: null};
        case 'saved':
            return {...state, saving: null, password: ''};
        case 'save-failed':
            return {
                ...state,
                saving: null,
                unencrypted: action.unencrypted && state.unencrypted === 'no' ? 'asked' : state.unencrypted,
                failure: action.error ?? state.failure,
            };
    }
}

// The provider whose page in the browser a proposed account signs in on, in place of a password.
export function browserProviderOf(state: AddState): SignInProvider | null {
    const {step} = state;
    return step.step === 'proposal' && step.proposal.needs.includes('oauth')
        ? providerOfKind(step.proposal.kind)
        : null;
}

// The proposed hosts the user must accept before the password goes there. The program's own preset sends the
// password to its provider's servers, which the user chose by the preset.
export function hostsToConfirm(state: AddState): string[] {
    const {step} = state;
    return step.step === 'proposal' && step.preset === null
        ? serversToConfirm(step.proposal.settings, step.proposal.needs)
        : [];
}

// Whether the step asks for the user name and password: servers proposed for a password, or typed by the user.
export function asksForPassword(state: AddState): boolean {
    const {step} = state;
    if (step.step === 'proposal') return browserProviderOf(state) === null;
    return step.step === 'manual' && !isLookupType(state.manualType);
}

// The settings the account is set up with, null when the step has none to save.
export function settingsToSave(state: AddState): AccountSettings | null {
    const {step, manualType} = state;
    if (step.step === 'proposal') {
        const proposed = step.proposal.settings;
        const endpoints = {...proposed.endpoints};
        if (state.unencrypted === 'allowed') endpoints.allow_unencrypted = 'true';
        return {...proposed, display_name: state.name.trim() || proposed.display_name, endpoints};
    }
    if (step.step !== 'manual') return null;
    if (manualType === 'jmap' || manualType === 'caldav')
        return serverUrlSettings(manualType, state.email, state.name, state.serverUrl);
    if (manualType === 'mail')
        return manualSettings(state.email, state.name, state.servers, state.unencrypted === 'allowed');
    return null;
}
