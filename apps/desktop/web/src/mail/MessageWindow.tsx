// The message window: one message on its own, with the reader's actions. Loaded only when such a window opens.
import {useEffect, useState} from 'react';
import {withBridge} from '../bridgeContext';
import type {Bridge} from '../bridge';
import {t} from '../i18n';
import {mailPreferences, watchMailPreferences, type MailPreferences} from './preferences';
import {Reader} from './Reader';
import {EmptyState} from '../ui';
import {DeleteIcon} from '../ui/icons';

// `folder`: the folder of the list the window was opened from, which its Archive, Move to and Delete take the message
// out of.
function MessageWindowView({bridge, id, folder = null}: {bridge: Bridge; id: string; folder?: string | null}) {
    const [preferences, setPreferences] = useState<MailPreferences | null>(null);
    const [removed, setRemoved] = useState(false);
    useEffect(() => watchMailPreferences(bridge, setPreferences), [bridge]);
    if (removed)
        return (
            <main className="message-window" data-view="message">
                <div role="status">
                    <EmptyState icon={DeleteIcon} title={t('The message was deleted.')} />
                </div>
            </main>
        );
    return (
        <main className="message-window" data-view="message">
            <Reader
                id={id}
                preferences={preferences ?? {...mailPreferences(null), markReadOnOpen: null}}
                standalone
                onRemoved={() => setRemoved(true)}
                folderId={folder}
            />
        </main>
    );
}

export default withBridge(MessageWindowView);
