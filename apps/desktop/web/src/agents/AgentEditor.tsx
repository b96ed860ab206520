// The form that connects an agent or changes a connection's access: its name, the mailboxes and folders it reaches,
// what it may do, and how it may send.
import {useEffect, useRef, useState} from 'react';
import {t} from '../i18n';
import {Button} from '../ui';
import {
    kNeedRead,
    kPermissions,
    readOnly,
    recipientList,
    togglePermission,
    type AgentStatus,
    type GrantInput,
} from './api';

type Change = (patch: Partial<GrantInput>) => void;

function MailboxFields({status, input, change}: {status: AgentStatus; input: GrantInput; change: Change}) {
    return (
        <fieldset>
            <legend>{t('Mailboxes')}</legend>
            <label>
                <input
                    type="radio"
                    name="agent-scope"
                    checked={input.account_scope === 'all'}
                    onChange={() => change({account_scope: 'all'})}
                />
                {t('All mailboxes')} <small>{t('All current and future accounts are included.')}</small>
            </label>
            <label>
                <input
                    type="radio"
                    name="agent-scope"
                    checked={input.account_scope === 'selected'}
                    onChange={() =>
                        change({
                            account_scope: 'selected',
                            account_ids:
                                input.account_ids.length > 0 ? input.account_ids : status.accounts.map((a) => a.id),
                        })
                    }
                />
                {t('Choose mailboxes')} <small>{t('Only the accounts you select are available to this agent.')}</small>
            </label>
            {input.account_scope === 'selected' &&
                (status.accounts.length === 0 ? (
                    <p>{t('No accounts are available. Add an account to Quillpost first.')}</p>
                ) : (
                    status.accounts.map((account) => (
                        <label key={account.id}>
                            <input
                                type="checkbox"
                                name="agent-account"
                                value={account.id}
                                checked={input.account_ids.includes(account.id)}
                                onChange={(e) => {
                                    const dropped = status.folders
                                        .filter((f) => f.account_id === account.id)
                                        .map((f) => f.id);
                                    change({
                                        account_ids: e.target.checked
                                            ? [...input.account_ids, account.id]
                                            : input.account_ids.filter((id) => id !== account.id),
                                        folder_ids: e.target.checked
                                            ? input.folder_ids
                                            : input.folder_ids.filter((id) => !dropped.includes(id)),
                                    });
                                }}
                            />
                            {account.display_name} {account.email}
                        </label>
                    ))
                ))}
        </fieldset>
    );
}

function FolderFields({
    status,
    input,
    change,
    limited,
    onLimit,
}: {
    status: AgentStatus;
    input: GrantInput;
    change: Change;
    limited: boolean;
    onLimit: (limited: boolean) => void;
}) {
    const chosen = (account: string) => input.account_scope === 'all' || input.account_ids.includes(account);
    const folders = status.folders.filter((folder) => !folder.virtual && chosen(folder.account_id));
    return (
        <fieldset>
            <legend>{t('Mail folders')}</legend>
            <label>
                <input
                    type="checkbox"
                    name="agent-limit-folders"
                    checked={limited}
                    onChange={(e) => onLimit(e.target.checked)}
                />
                {t('Limit mail access to selected folders')}
            </label>
            {!limited ? (
                <p>
                    {input.account_scope === 'all'
                        ? t('All current and future folders in all mailboxes.')
                        : t('All folders in the selected accounts, including future folders.')}
                </p>
            ) : folders.length === 0 ? (
                <p>{t('Select an account to choose its folders.')}</p>
            ) : (
                folders.map((folder) => (
                    <label key={folder.id}>
                        <input
                            type="checkbox"
                            name="agent-folder"
                            value={folder.id}
                            checked={input.folder_ids.includes(folder.id)}
                            onChange={(e) =>
                                change({
                                    folder_ids: e.target.checked
                                        ? [...input.folder_ids, folder.id]
                                        : input.folder_ids.filter((id) => id !== folder.id),
                                })
                            }
                        />
                        {folder.full_path ?? folder.name} (
                        {status.accounts.find((a) => a.id === folder.account_id)?.display_name ?? ''})
                    </label>
                ))
            )}
        </fieldset>
    );
}

// The two presets are toggles: the one that matches the permissions shows pressed, and pressing it again changes
// nothing; neither is ever shown as unavailable.
function PermissionFields({input, change}: {input: GrantInput; change: Change}) {
    const allOn = kPermissions.every(([key]) => input.permissions[key]);
    const onlyRead = kPermissions.every(([key]) => input.permissions[key] === (key === 'read'));
    const everything = Object.fromEntries(kPermissions.map(([key]) => [key, true])) as GrantInput['permissions'];
    return (
        <fieldset>
            <legend>{t('What this agent can do')}</legend>
            <div className="agent-permission-presets">
                <Button
                    type="button"
                    className="agent-allow-everything"
                    aria-pressed={allOn}
                    onClick={() => change({permissions: everything})}
                >
                    {t('Allow everything')}
                </Button>
                <Button
                    type="button"
                    className="agent-read-only"
                    aria-pressed={onlyRead}
                    onClick={() => change({permissions: readOnly()})}
                >
                    {t('Read only')}
                </Button>
            </div>
            <p className="agent-editor-note">
                {t('Allow everything enables all eight permissions. Sending still follows the policy below.')}
            </p>
            {kPermissions.map(([key, label, description]) => (
                <label key={key}>
                    <input
                        type="checkbox"
                        name={`agent-permission-${key}`}
                        checked={input.permissions[key]}
                        disabled={key === 'read' && kNeedRead.some((k) => input.permissions[k])}
                        onChange={(e) =>
                            change({permissions: togglePermission(input.permissions, key, e.target.checked)})
                        }
                    />
                    {label()} <small>{description()}</small>
                </label>
            ))}
        </fieldset>
    );
}

function SendingFields({
    input,
    change,
    recipients,
    onRecipients,
}: {
    input: GrantInput;
    change: Change;
    recipients: string;
    onRecipients: (text: string) => void;
}) {
    const policy = (patch: Partial<GrantInput['send_policy']>) =>
        change({send_policy: {...input.send_policy, ...patch}});
    return (
        <fieldset>
            <legend>{t('Sending policy')}</legend>
            <label>
                <input
                    type="radio"
                    name="agent-send-mode"
                    checked={input.send_policy.mode === 'approval'}
                    onChange={() => policy({mode: 'approval'})}
                />
                {t('Ask me before sending')} <small>{t('Review the exact message and recipients in Quillpost.')}</small>
            </label>
            <label>
                <input
                    type="radio"
                    name="agent-send-mode"
                    checked={input.send_policy.mode === 'automatic'}
                    onChange={() => policy({mode: 'automatic'})}
                />
                {t('Send automatically within limits')}{' '}
                <small>{t('Allow sending only to the email addresses listed below.')}</small>
            </label>
            {input.send_policy.mode === 'automatic' && (
                <label>
                    {t('Allowed recipient addresses')}
                    <textarea
                        name="agent-recipients"
                        rows={3}
                        required
                        value={recipients}
                        onChange={(e) => onRecipients(e.target.value)}
                    />
                    <small>{t('One complete email address per line. Domains and wildcards are not allowed.')}</small>
                </label>
            )}
            <label>
                {t('Maximum messages per day')}
                <input
                    type="number"
                    name="agent-daily-limit"
                    min={1}
                    max={1000}
                    required
                    value={input.send_policy.daily_limit}
                    onChange={(e) => policy({daily_limit: Number(e.target.value)})}
                />
            </label>
        </fieldset>
    );
}

export function AgentEditor({
    status,
    initial,
    busy,
    onSave,
    onCancel,
}: {
    status: AgentStatus;
    initial: GrantInput;
    busy: boolean;
    onSave: (input: GrantInput) => void;
    onCancel: () => void;
}) {
    const [input, setInput] = useState<GrantInput>(initial);
    // The form opens in place of the button that asked for it: its first field takes the keyboard.
    const nameField = useRef<HTMLInputElement>(null);
    useEffect(() => nameField.current?.focus(), []);
    const [limitFolders, setLimitFolders] = useState(initial.folder_ids.length > 0);
    const [recipients, setRecipients] = useState(initial.send_policy.allowed_recipients.join('\n'));
    const change: Change = (patch) => setInput((before) => ({...before, ...patch}));
    const existing = initial.name !== '';
    const automatic = input.permissions.send && input.send_policy.mode === 'automatic';
    const canSave =
        input.name.trim() !== '' &&
        (input.account_scope === 'all' || input.account_ids.length > 0) &&
        (!limitFolders || input.folder_ids.length > 0) &&
        (!automatic || recipients.trim() !== '');
    const save = () =>
        onSave({
            ...input,
            name: input.name.trim(),
            profile_id: null,
            account_ids: input.account_scope === 'all' ? [] : input.account_ids,
            folder_ids: limitFolders ? input.folder_ids : [],
            send_policy: {...input.send_policy, allowed_recipients: recipientList(recipients)},
        });
    return (
        <form
            className="agent-editor"
            onSubmit={(e) => {
                e.preventDefault();
                if (canSave && !busy) save();
            }}
        >
            <h3>{existing ? t('Edit agent access') : t('Connect an AI agent')}</h3>
            <label>
                {t('Connection name')}
                <input
                    ref={nameField}
                    name="agent-name"
                    maxLength={80}
                    required
                    placeholder={t('For example, Claude Desktop')}
                    value={input.name}
                    onChange={(e) => change({name: e.target.value})}
                />
            </label>
            <MailboxFields status={status} input={input} change={change} />
            <FolderFields
                status={status}
                input={input}
                change={change}
                limited={limitFolders}
                onLimit={setLimitFolders}
            />
            <PermissionFields input={input} change={change} />
            {input.permissions.send && (
                <SendingFields input={input} change={change} recipients={recipients} onRecipients={setRecipients} />
            )}
            <div className="agent-editor-actions">
                <Button type="submit" className="agent-save" kind="suggested" disabled={!canSave || busy}>
                    {busy ? t('Saving…') : existing ? t('Save agent access') : t('Create connection')}
                </Button>
                <Button type="button" onClick={onCancel}>
                    {t('Cancel')}
                </Button>
            </div>
            <p className="agent-editor-note">
                {t("Access is saved on this computer only. Changing access cancels this agent's pending approvals.")}
            </p>
        </form>
    );
}
