// Why local AI cannot answer now, for the views that offer it (the composer's strip, the assistant): off, or its
// models not ready yet; none while it can answer. Read again whenever the window comes back to the front.
import {useEffect, useState} from 'react';
import type {Bridge} from './bridge';
import {invokeCommand} from './commands';
import type {AiStatus} from './generated/bindings';
import {t} from './i18n';
import {useServed} from './served';

// Why local AI cannot answer, and whether the settings can change that: a build without the models' download
// addresses cannot turn it on, so no hint leads there.
export interface AiOff {
    reason: string;
    settings: boolean;
}

export function aiOffReason(status: Pick<AiStatus, 'choice' | 'phase' | 'models_configured'>): AiOff | null {
    if (status.choice !== 'enabled' && status.models_configured === false)
        return {
            reason: t('This build has no download addresses for the AI models, so they cannot be downloaded'),
            settings: false,
        };
    if (status.choice !== 'enabled')
        return {reason: t('Local AI is off. It can be turned on in Settings, under Local AI.'), settings: true};
    if (status.phase !== 'models_ready')
        return {
            reason: t('Local AI is not ready yet. Settings, under Local AI, shows how far it got.'),
            settings: true,
        };
    return null;
}

// The reason while the program serves the status; none where it does not.
export function useAiOffReason(bridge: Bridge): AiOff | null {
    const served = useServed(bridge, ['ai.status']);
    const [reason, setReason] = useState<AiOff | null>(null);
    const asksStatus = served.has('ai.status');
    useEffect(() => {
        if (!asksStatus) return;
        let live = true;
        const read = () =>
            invokeCommand(bridge, 'ai.status').then(
                (status) => live && setReason(aiOffReason(status)),
                () => undefined,
            );
        read();
        window.addEventListener('focus', read);
        return () => {
            live = false;
            window.removeEventListener('focus', read);
        };
    }, [bridge, asksStatus]);
    return reason;
}
