// Settings, Profiles: named groups of accounts with an icon and a colour, kept in the user's order. The folder pane
// shows the accounts of the profile chosen there; a profile is made, changed, ordered and deleted here.
import {accountDisplayName} from '../accountNames';
import {useBridge, withBridge} from '../bridgeContext';
import {useEffect, useState} from 'react';
import type {Bridge} from '../bridge';
import {useProfiles} from '../profiles';
import {SettingsApi} from './api';
import type {Account, AccountProfile, AccountProfileInput, AccountProfileState} from '../generated/bindings';
import {t, translator} from '../i18n';
import {useServed} from '../served';
import {BoxedList, BoxedRow, Button, Dialog, profileIcon} from '../ui';
import {colourName, colourNames} from '../ui/colourNames';
import {profileIconName} from './profileIconNames';

const kProfileCommands = [
    'profiles.get',
    'profiles.save',
    'profiles.reorder',
    'profiles.delete',
    'accounts.list',
] as const;

// The order with the profile at `index` moved one place up or down.
export function movedOrder(profiles: readonly AccountProfile[], index: number, step: -1 | 1): string[] {
    const ids = profiles.map((profile) => profile.id);
    const target = index + step;
    if (target < 0 || target >= ids.length) return ids;
    [ids[index], ids[target]] = [ids[target], ids[index]];
    return ids;
}

// The form of a new profile or of one being edited; an edited profile is also moved up or down the list here, at
// once, as an account is in its edit pane, so that its row keeps two buttons.
function ProfileForm({
    state,
    accounts,
    editing,
    onDone,
    onMove,
}: {
    state: AccountProfileState;
    accounts: Account[];
    editing: AccountProfile | null;
    onDone: (state: AccountProfileState | null) => void;
    onMove?: (index: number, step: -1 | 1) => void;
}) {
    const bridge = useBridge();
    const [input, setInput] = useState<AccountProfileInput>(
        () =>
            editing ?? {
                id: null,
                name: '',
                icon: state.icons[0] ?? '',
                colour: state.colours[0] ?? '',
                account_ids: [],
            },
    );
    const [failure, setFailure] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const position = editing === null ? -1 : state.profiles.findIndex((profile) => profile.id === editing.id);
    const names = colourNames(state.colours);
    const save = () => {
        setBusy(true);
        setFailure(null);
        new SettingsApi(bridge).saveProfile({...input, name: input.name.trim()}).then(onDone, (error: unknown) => {
            setBusy(false);
            setFailure(translator.error(error));
        });
    };
    const toggle = (id: string, on: boolean) =>
        setInput({
            ...input,
            account_ids: on
                ? [...input.account_ids, id].sort((a, b) => Number(a) - Number(b))
                : input.account_ids.filter((a) => a !== id),
        });
    return (
        <Dialog
            wide
            className="profile-dialog"
            title={editing === null ? t('New profile') : t('Edit profile')}
            cancelLabel={t('Cancel')}
            onCancel={() => onDone(null)}
            actions={[
                {
                    label: t('Save'),
                    kind: 'suggested',
                    className: 'profile-save',
                    disabled: busy || input.name.trim() === '',
                    onClick: save,
                },
            ]}
        >
            <label className="profile-field">
                {t('Name')}
                <input
                    name="profile-name"
                    value={input.name}
                    data-autofocus
                    onChange={(e) => setInput({...input, name: e.target.value})}
                />
            </label>
            <fieldset className="profile-icons">
                <legend>{t('Icon')}</legend>
                {state.icons.map((icon) => {
                    const Icon = profileIcon(icon);
                    return (
                        <label key={icon} className="profile-icon" title={profileIconName(icon)}>
                            <input
                                type="radio"
                                className="visually-hidden"
                                name="profile-icon"
                                value={icon}
                                aria-label={profileIconName(icon)}
                                checked={input.icon === icon}
                                onChange={() => setInput({...input, icon})}
                            />
                            <span className="profile-icon-tile" aria-hidden="true">
                                <Icon size={18} strokeWidth={1.75} />
                            </span>
                        </label>
                    );
                })}
            </fieldset>
            <fieldset className="profile-colours">
                <legend>{t('Colour')}</legend>
                {state.colours.map((colour) => (
                    <label key={colour} className="profile-colour" title={colourName(colour, names)}>
                        <input
                            type="radio"
                            className="visually-hidden"
                            name="profile-colour"
                            value={colour}
                            aria-label={colourName(colour, names)}
                            checked={input.colour === colour}
                            onChange={() => setInput({...input, colour})}
                        />
                        <span className="profile-swatch" style={{background: colour}} aria-hidden="true" />
                    </label>
                ))}
            </fieldset>
            <fieldset className="profile-accounts">
                <legend>{t('Accounts')}</legend>
                {accounts.map((account) => (
                    <label key={account.id} className="profile-account">
                        <input
                            type="checkbox"
                            name={`profile-account-${account.id}`}
                            checked={input.account_ids.includes(account.id)}
                            onChange={(e) => toggle(account.id, e.target.checked)}
                        />
                        {accountDisplayName(account)}
                    </label>
                ))}
            </fieldset>
            {editing !== null && onMove !== undefined && position >= 0 && (
                <div className="profile-order">
                    <Button className="profile-up" disabled={position === 0} onClick={() => onMove(position, -1)}>
                        {t('Move up')}
                    </Button>
                    <Button
                        className="profile-down"
                        disabled={position === state.profiles.length - 1}
                        onClick={() => onMove(position, 1)}
                    >
                        {t('Move down')}
                    </Button>
                </div>
            )}
            {failure !== null && (
                <p role="alert" className="profile-failure">
                    {failure}
                </p>
            )}
        </Dialog>
    );
}

// A profile's name after its icon, drawn in the profile's colour.
function ProfileName({profile}: {profile: AccountProfile}) {
    const Icon = profileIcon(profile.icon);
    return (
        <span className="profile-name">
            <span className="profile-badge" style={{background: profile.colour}} aria-hidden="true">
                <Icon size={14} strokeWidth={2} />
            </span>
            {profile.name}
        </span>
    );
}

function ProfileSettingsView({bridge}: {bridge: Bridge}) {
    const served = useServed(bridge, kProfileCommands);
    const [state, setState] = useProfiles(bridge, served.has('profiles.get'));
    const [accounts, setAccounts] = useState<Account[]>([]);
    const [editing, setEditing] = useState<AccountProfile | 'new' | null>(null);
    const [deleting, setDeleting] = useState<AccountProfile | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    useEffect(() => {
        if (!served.has('accounts.list')) return;
        new SettingsApi(bridge).accounts().then(setAccounts, () => setAccounts([]));
    }, [bridge, served]);
    if (state === null) return null;
    const names = (profile: AccountProfile) =>
        profile.account_ids
            .map((id) => accounts.find((account) => account.id === id))
            .filter((account): account is Account => account !== undefined)
            .map(accountDisplayName)
            .join(', ');
    const run = (work: Promise<AccountProfileState>) => {
        setFailure(null);
        work.then(setState, (error: unknown) => setFailure(translator.error(error)));
    };
    return (
        <BoxedList
            className="profile-settings"
            description={t('Groups of accounts: the folder pane shows the accounts of the profile chosen there.')}
            actions={
                served.has('profiles.save') && (
                    <Button className="profile-new" onClick={() => setEditing('new')}>
                        {t('New profile')}
                    </Button>
                )
            }
        >
            {state.profiles.length === 0 && <BoxedRow label={t('No profiles yet')} />}
            {state.profiles.map((profile) => (
                <BoxedRow
                    key={profile.id}
                    className="profile-row"
                    data-profile-id={profile.id}
                    label={<ProfileName profile={profile} />}
                    description={names(profile) || t('No accounts')}
                    end={
                        <>
                            {served.has('profiles.save') && (
                                <Button className="profile-edit" onClick={() => setEditing(profile)}>
                                    {t('Edit')}
                                </Button>
                            )}
                            {served.has('profiles.delete') && (
                                <Button className="profile-delete" onClick={() => setDeleting(profile)}>
                                    {t('Delete')}
                                </Button>
                            )}
                        </>
                    }
                />
            ))}
            {failure !== null && <BoxedRow label="" error={failure} />}
            {editing !== null && (
                <ProfileForm
                    state={state}
                    accounts={accounts}
                    editing={editing === 'new' ? null : editing}
                    onDone={(saved) => {
                        setEditing(null);
                        if (saved !== null) setState(saved);
                    }}
                    onMove={
                        served.has('profiles.reorder')
                            ? (index, step) =>
                                  run(new SettingsApi(bridge).reorderProfiles(movedOrder(state.profiles, index, step)))
                            : undefined
                    }
                />
            )}
            {deleting !== null && (
                <Dialog
                    className="profile-delete-dialog"
                    title={t('Delete the profile “{0}”?', deleting.name)}
                    cancelLabel={t('Cancel')}
                    onCancel={() => setDeleting(null)}
                    actions={[
                        {
                            label: t('Delete'),
                            kind: 'destructive',
                            className: 'profile-delete-confirm',
                            onClick: () => {
                                const id = deleting.id;
                                setDeleting(null);
                                run(new SettingsApi(bridge).deleteProfile(id));
                            },
                        },
                    ]}
                >
                    <p>{t('Its accounts stay; only the group is removed.')}</p>
                </Dialog>
            )}
        </BoxedList>
    );
}

export const ProfileSettings = withBridge(ProfileSettingsView);
