// The top of the folder pane: the choice of the account profile whose accounts the pane shows, and the unified
// folders that gather the Inbox, Drafts, Sent and Trash of those accounts, with their counts.
import {useEffect, useState} from 'react';
import {useBridge} from '../bridgeContext';
import type {StoreChanged} from '../bridge';
import {useMailApi} from './api';
import type {AccountProfileState, UnifiedFolderCounts} from '../generated/bindings';
import {formatNumber, t, translator} from '../i18n';
import {DeleteIcon, DraftsIcon, InboxIcon, SentIcon} from '../ui/icons';
import {kUnifiedRoles, unifiedFolderId, type UnifiedRole} from './query';
import {readAgainAfter} from '../folders';

// The unified folders' names in the user's language.
const unifiedNames = (): Record<UnifiedRole, string> => ({
    inbox: t('All inboxes'),
    drafts: t('All drafts'),
    sent: t('All sent'),
    trash: t('All trash'),
});
const kUnifiedIcons = {inbox: InboxIcon, drafts: DraftsIcon, sent: SentIcon, trash: DeleteIcon};

export function ProfileChooser({
    state,
    onChange,
    onFailure,
}: {
    state: AccountProfileState;
    onChange: (state: AccountProfileState) => void;
    onFailure: (text: string) => void;
}) {
    const api = useMailApi();
    if (state.profiles.length === 0) return null;
    return (
        <label className="profile-chooser">
            <span className="visually-hidden">{t('Profile')}</span>
            <select
                name="profile"
                aria-label={t('Profile')}
                value={state.active_profile_id ?? ''}
                onChange={(event) =>
                    api
                        .selectProfile(event.target.value === '' ? null : event.target.value)
                        .then(onChange, (error: unknown) => onFailure(translator.error(error)))
                }
            >
                <option value="">{t('All accounts')}</option>
                {state.profiles.map((profile) => (
                    <option key={profile.id} value={profile.id}>
                        {profile.name}
                    </option>
                ))}
            </select>
        </label>
    );
}

// The counts each unified folder shows: unread messages, all drafts.
function shownCount(role: UnifiedRole, counts: UnifiedFolderCounts): number {
    return counts[role];
}

export function UnifiedFolders({
    profileId,
    selected,
    tabStop,
    onSelect,
}: {
    profileId: string | null;
    selected: string | null;
    tabStop: string | null;
    onSelect: (id: string) => void;
}) {
    const bridge = useBridge();
    const api = useMailApi();
    const [counts, setCounts] = useState<UnifiedFolderCounts | null>(null);
    useEffect(() => {
        let live = true;
        const read = readAgainAfter(() =>
            api.folderCounts(profileId).then(
                (read) => live && setCounts(read),
                () => undefined,
            ),
        );
        read();
        const stop = bridge.listen<StoreChanged>('store:changed', (change) => {
            if (['messages', 'folders', 'accounts', 'profiles'].includes(change.scope)) read();
        });
        return () => {
            live = false;
            stop();
        };
    }, [api, bridge, profileId]);
    return (
        <section className="account unified-folders" aria-label={t('Unified folders')}>
            <ul role="tree">
                {kUnifiedRoles.map((role) => {
                    const id = unifiedFolderId(role, profileId);
                    const Icon = kUnifiedIcons[role];
                    const count = counts === null ? 0 : shownCount(role, counts);
                    return (
                        <li key={role} role="none">
                            <div
                                role="treeitem"
                                aria-selected={selected === id}
                                aria-level={1}
                                tabIndex={tabStop === id ? 0 : -1}
                                className="folder unified-folder"
                                data-folder-id={id}
                                onClick={() => onSelect(id)}
                            >
                                <Icon size={16} aria-hidden="true" className="folder-icon" />
                                <span className="folder-name">{unifiedNames()[role]}</span>
                                {count > 0 && <span className="unread">{formatNumber(count)}</span>}
                            </div>
                        </li>
                    );
                })}
            </ul>
        </section>
    );
}
