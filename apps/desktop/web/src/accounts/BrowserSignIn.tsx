// The Google and Microsoft sign-ins of the accounts window. Each runs in the user's browser: the window shows that
// it waits for the browser and lets the user cancel, and it ends with the account saved. A build that cannot sign
// in to a provider says why instead of offering a button that would fail. The same sign-in, given the account,
// signs an existing Gmail or Microsoft 365 account in again.
import {useEffect, useRef, useState} from 'react';
import {useBridge} from '../bridgeContext';
import type {Bridge} from '../bridge';
import {failureText} from '../failure';
import {t, translator} from '../i18n';
import {Button, Spinner} from '../ui';
import {SignInIcon} from '../ui/icons';
import type {GoogleAvailability} from '../generated/bindings';
import type {AccountKind} from '../accountKinds';
import {accountsApi, kDefaultColour, newAttemptId, type AccountRecord, type SignInProvider} from './api';
import './browser-sign-in.css';

export type {SignInProvider};

// Whether this build can sign in to a provider, and why not: its words and the id and values of their text.
export type SignInAvailability = GoogleAvailability;

export type Availabilities = Record<SignInProvider, SignInAvailability | null>;

export const kSignInProviders: readonly SignInProvider[] = ['google', 'microsoft'];

// The provider whose browser sign-in an account of this kind uses; null for the kinds that sign in with a password.
export function providerOfKind(kind: AccountKind): SignInProvider | null {
    if (kind === 'Gmail') return 'google';
    if (kind === 'MicrosoftGraph') return 'microsoft';
    return null;
}

// Each text written out whole, in the interface language when asked for.
const kButtonTexts: Record<SignInProvider, () => string> = {
    google: () => t('Sign in with Google'),
    microsoft: () => t('Sign in with Microsoft'),
};
const kAgainTexts: Record<SignInProvider, () => string> = {
    google: () => t('Sign in again with Google'),
    microsoft: () => t('Sign in again with Microsoft'),
};
const kWaitingTexts: Record<SignInProvider, () => string> = {
    google: () => t('Waiting for you to sign in to Google in your browser…'),
    microsoft: () => t('Waiting for you to sign in to Microsoft in your browser…'),
};
const kRefusedTexts: Record<SignInProvider, () => string> = {
    google: () => t('Google no longer accepts the saved sign-in. Sign in again in your browser.'),
    microsoft: () => t('Microsoft no longer accepts the saved sign-in. Sign in again in your browser.'),
};

function errorCode(error: unknown): string | null {
    if (typeof error === 'object' && error !== null && 'code' in error) {
        const code = (error as {code: unknown}).code;
        return typeof code === 'string' ? code : null;
    }
    return null;
}

// Whether this build can sign in to each provider, as the back end answers; null until it has (and for a provider
// whose question the back end does not serve).
export function useSignInAvailability(bridge: Bridge): Availabilities {
    const [availability, setAvailability] = useState<Availabilities>({google: null, microsoft: null});
    useEffect(() => {
        let live = true;
        const ask = (provider: SignInProvider) => {
            accountsApi(bridge)
                .availability(provider)
                .then(
                    (answer) => {
                        if (live && answer.status === 'ok')
                            setAvailability((before) => ({...before, [provider]: answer.data}));
                    },
                    () => undefined,
                );
        };
        kSignInProviders.forEach(ask);
        return () => {
            live = false;
        };
    }, [bridge]);
    return availability;
}

export interface SignInRequest {
    // The account to sign in again; null adds a new one.
    accountId: string | null;
    loginHint: string | null;
    displayName: string;
}

interface Waiting {
    provider: SignInProvider;
    attemptId: string;
}

// One browser sign-in at a time: what it waits for, its failure, and starting and cancelling it. `start` answers the
// signed-in account, or null when the sign-in failed or the user cancelled it.
export function useBrowserSignIn(bridge: Bridge) {
    const [waiting, setWaiting] = useState<Waiting | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    const live = useRef(true);
    // The attempts the user cancelled.
    const cancelled = useRef(new Set<string>());
    useEffect(
        () => () => {
            live.current = false;
        },
        [],
    );

    const start = async (provider: SignInProvider, request: SignInRequest): Promise<AccountRecord | null> => {
        const attemptId = newAttemptId();
        setFailure(null);
        setWaiting({provider, attemptId});
        const hint = request.loginHint?.trim() ? request.loginHint.trim() : null;
        try {
            const account =
                provider === 'google'
                    ? await accountsApi(bridge).googleSignIn({
                          id: request.accountId,
                          displayName: request.displayName.trim(),
                          colour: kDefaultColour,
                          syncWindow: 'All',
                          loginHint: hint,
                          profileSelection: null,
                          attemptId,
                      })
                    : await accountsApi(bridge).microsoftSignIn({
                          id: request.accountId,
                          loginHint: hint,
                          attemptId,
                      });
            return account as AccountRecord;
        } catch (error) {
            // The user's own cancel needs no message; a refusal in the browser or a sign-in that ran out of time
            // (also "Cancelled") does.
            const own = errorCode(error) === 'Cancelled' && cancelled.current.has(attemptId);
            if (live.current && !own) setFailure(failureText(error));
            return null;
        } finally {
            cancelled.current.delete(attemptId);
            if (live.current) setWaiting(null);
        }
    };

    const cancel = () => {
        if (waiting === null) return;
        cancelled.current.add(waiting.attemptId);
        accountsApi(bridge).cancelSetup(waiting.attemptId);
    };

    return {waiting, failure, start, cancel};
}

function WaitingForBrowser({provider, onCancel}: {provider: SignInProvider; onCancel: () => void}) {
    return (
        <p className="browser-sign-in-waiting" role="status" data-provider={provider}>
            <Spinner />
            <span>{kWaitingTexts[provider]()}</span>
            <Button className="cancel-browser-sign-in" onClick={onCancel}>
                {t('Cancel')}
            </Button>
        </p>
    );
}

// The sign-in buttons of the address form: one per provider this build can sign in to, the reason for one it
// cannot. `only` narrows them to the provider the address belongs to.
export function SignInButtons({
    availability,
    loginHint,
    displayName,
    only,
    onSignedIn,
}: {
    availability: Availabilities;
    loginHint: string;
    displayName: string;
    only?: SignInProvider;
    onSignedIn: (account: AccountRecord) => void;
}) {
    const bridge = useBridge();
    const signIn = useBrowserSignIn(bridge);
    const providers = kSignInProviders.filter((provider) => only === undefined || provider === only);
    const run = (provider: SignInProvider) =>
        signIn.start(provider, {accountId: null, loginHint, displayName}).then((account) => {
            if (account !== null) onSignedIn(account);
        });
    return (
        <div className="browser-sign-in">
            {only === undefined && (
                <p className="browser-sign-in-separator" aria-hidden="true">
                    <span>{t('or')}</span>
                </p>
            )}
            {signIn.waiting !== null ? (
                <WaitingForBrowser provider={signIn.waiting.provider} onCancel={signIn.cancel} />
            ) : (
                <div className="browser-sign-in-buttons">
                    {providers.map((provider) => {
                        const state = availability[provider];
                        if (state === null) return null;
                        if (!state.available) {
                            return (
                                <p key={provider} className="sign-in-unavailable" data-provider={provider}>
                                    {translator.backEnd(state.detail ?? '', state.detail_text, state.detail_args)}
                                </p>
                            );
                        }
                        return (
                            <Button
                                key={provider}
                                className={`sign-in-with sign-in-with-${provider}`}
                                kind={only !== undefined ? 'suggested' : 'normal'}
                                icon={SignInIcon}
                                onClick={() => void run(provider)}
                            >
                                {kButtonTexts[provider]()}
                            </Button>
                        );
                    })}
                </div>
            )}
            {signIn.failure !== null && (
                <p role="alert" className="browser-sign-in-failure">
                    {signIn.failure}
                </p>
            )}
        </div>
    );
}

// Signing an existing Gmail or Microsoft 365 account in again, from its edit pane.
export function SignInAgain({
    account,
    provider,
    needed,
    onSignedIn,
}: {
    account: AccountRecord;
    provider: SignInProvider;
    needed: boolean;
    onSignedIn: () => void;
}) {
    const bridge = useBridge();
    const signIn = useBrowserSignIn(bridge);
    const [done, setDone] = useState(false);
    const run = () => {
        setDone(false);
        void signIn
            .start(provider, {accountId: account.id, loginHint: account.email, displayName: account.display_name})
            .then((signedIn) => {
                if (signedIn === null) return;
                setDone(true);
                onSignedIn();
            });
    };
    return (
        <fieldset className={needed ? 'sign-in browser needed' : 'sign-in browser'} data-provider={provider}>
            <legend>{t('Sign in again')}</legend>
            {needed && <p role="alert">{kRefusedTexts[provider]()}</p>}
            {signIn.waiting !== null ? (
                <WaitingForBrowser provider={provider} onCancel={signIn.cancel} />
            ) : (
                <Button
                    className="sign-in-again-browser"
                    kind={needed ? 'suggested' : 'normal'}
                    icon={SignInIcon}
                    onClick={run}
                >
                    {kAgainTexts[provider]()}
                </Button>
            )}
            {done && (
                <p role="status" className="edit-notice">
                    {t('Signed in again.')}
                </p>
            )}
            {signIn.failure !== null && (
                <p role="alert" className="browser-sign-in-failure">
                    {signIn.failure}
                </p>
            )}
        </fieldset>
    );
}
