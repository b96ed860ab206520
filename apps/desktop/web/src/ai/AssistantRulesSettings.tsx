// The settings window's assistant rules: what the assistant may do without asking each time. Everything is off
// until the user turns it on; automatic sending needs at least one account, one allowed recipient and a daily limit,
// and the program checks all of it again before it saves and before it sends. The accounts offered are the ones the
// composer offers as senders: Local Folders and POP3 accounts send nothing, so they are not listed.
import {useEffect, useMemo, useState} from 'react';
import {withBridge} from '../bridgeContext';
import type {Bridge} from '../bridge';
import {AiApi} from './api';
import type {Account} from '../folders';
import {t, translator} from '../i18n';
import {useServed} from '../served';
import type {AssistantRules} from './assistant';
import {accountDisplayName} from '../accountNames';
import {BoxedList, BoxedRow, Button, Switch} from '../ui';

const kRulesCommands = ['ai.assistant_rules', 'ai.assistant_update_rules', 'compose.accounts'] as const;

type RuleSwitch = 'auto_create_drafts' | 'auto_create_events' | 'auto_send_invitations' | 'auto_send_mail';

const kSwitches: ReadonlyArray<readonly [RuleSwitch, () => string]> = [
    ['auto_create_drafts', () => t('Save drafts without asking')],
    ['auto_create_events', () => t('Create appointments without asking')],
    ['auto_send_invitations', () => t('Send invitations without asking')],
    ['auto_send_mail', () => t('Send mail without asking')],
];

function AssistantRulesSettingsView({bridge}: {bridge: Bridge}) {
    const served = useServed(bridge, kRulesCommands);
    const ai = useMemo(() => new AiApi(bridge), [bridge]);
    const shown = served.has('ai.assistant_rules') && served.has('ai.assistant_update_rules');
    const [rules, setRules] = useState<AssistantRules | null>(null);
    const [accounts, setAccounts] = useState<Account[]>([]);
    const [allowlist, setAllowlist] = useState('');
    const [failure, setFailure] = useState<string | null>(null);
    const [saved, setSaved] = useState(false);
    const [busy, setBusy] = useState(false);

    useEffect(() => {
        if (!shown) return;
        let live = true;
        ai.rules().then(
            (read) => {
                if (!live) return;
                setRules(read);
                setAllowlist(read.send_allowlist.join('\n'));
            },
            (error: unknown) => live && setFailure(translator.error(error)),
        );
        if (served.has('compose.accounts')) {
            ai.senders().then(
                (list) => live && setAccounts(list),
                () => undefined,
            );
        }
        return () => {
            live = false;
        };
    }, [ai, shown, served]);

    if (!shown) return null;
    if (rules === null) {
        // A refusal to read them (outside the Settings window, for one) is shown, never hidden.
        return failure === null ? null : (
            <BoxedList className="assistant-rules" title={t('Assistant rules')}>
                <p className="ui-boxed-row ui-boxed-row-error assistant-rules-failure" role="alert">
                    {failure}
                </p>
            </BoxedList>
        );
    }

    const change = (next: Partial<AssistantRules>) => {
        setSaved(false);
        setRules({...rules, ...next});
    };
    const save = () => {
        setBusy(true);
        setFailure(null);
        setSaved(false);
        const entries = allowlist
            .split('\n')
            .map((line) => line.trim())
            .filter((line) => line !== '');
        ai.updateRules({...rules, send_allowlist: entries})
            .then(
                (stored) => {
                    setRules(stored);
                    setAllowlist(stored.send_allowlist.join('\n'));
                    setSaved(true);
                },
                (error: unknown) => setFailure(translator.error(error)),
            )
            .finally(() => setBusy(false));
    };

    return (
        <>
            <BoxedList className="assistant-rules" title={t('Assistant rules')}>
                {kSwitches.map(([key, label]) => (
                    <BoxedRow
                        key={key}
                        label={label()}
                        control={
                            <Switch
                                name={`assistant-${key}`}
                                checked={rules[key]}
                                onChange={(event) => change({[key]: event.target.checked})}
                            />
                        }
                    />
                ))}
            </BoxedList>
            {accounts.length > 0 && (
                <BoxedList className="assistant-send-accounts" title={t('Accounts that may send without asking')}>
                    {accounts.map((account) => (
                        <BoxedRow
                            key={account.id}
                            className="assistant-send-account"
                            label={account.email || accountDisplayName(account)}
                            control={
                                <Switch
                                    name={`assistant-send-account-${account.id}`}
                                    checked={rules.send_account_ids.includes(account.id)}
                                    onChange={(event) =>
                                        change({
                                            send_account_ids: event.target.checked
                                                ? [...rules.send_account_ids, account.id]
                                                : rules.send_account_ids.filter((id) => id !== account.id),
                                        })
                                    }
                                />
                            }
                        />
                    ))}
                </BoxedList>
            )}
            <BoxedList className="assistant-send-limits">
                <label className="ui-boxed-row text-preference">
                    <span className="ui-boxed-row-label">
                        {t('Recipients who may get mail without asking, one address or @domain per line')}
                    </span>
                    <textarea
                        name="assistant-send-allowlist"
                        value={allowlist}
                        onChange={(event) => {
                            setSaved(false);
                            setAllowlist(event.target.value);
                        }}
                    />
                </label>
                <BoxedRow
                    label={t('Mails sent without asking per day')}
                    control={
                        <input
                            type="number"
                            name="assistant-daily-send-limit"
                            className="assistant-daily-limit"
                            min={0}
                            max={100}
                            value={rules.daily_send_limit}
                            onChange={(event) => change({daily_send_limit: Number(event.target.value) || 0})}
                        />
                    }
                />
                <div className="ui-boxed-row assistant-rules-end">
                    <span className="ui-boxed-row-text">
                        {saved && <span role="status">{t('Saved')}</span>}
                        {failure !== null && (
                            <span className="assistant-rules-failure ui-boxed-row-error" role="alert">
                                {failure}
                            </span>
                        )}
                    </span>
                    <Button type="button" className="assistant-rules-save" disabled={busy} onClick={save}>
                        {t('Save')}
                    </Button>
                </div>
            </BoxedList>
        </>
    );
}

export const AssistantRulesSettings = withBridge(AssistantRulesSettingsView);
