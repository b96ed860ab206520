// The message window: one message on its own, with the reader's actions. Loaded only when such a window opens.
import {useEffect, useState} from 'react';
import {withBridge} from '../bridgeContext';
import type {Bridge} from '../bridge';
import {t} from '../i18n';
import {mailPreferences, watchMailPreferences, type MailPreferences} from './preferences';
import {Reader} from './Reader';
import {EmptyState} from '../ui';
import {DeleteIcon} from '../ui/icons';

function MessageWindowView({bridge, id}: {bridge: Bridge; id: string}) {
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
            />
        </main>
    );
}

export default withBridge(MessageWindowView);
