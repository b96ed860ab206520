// The one reminder of local AI in the main window, a week after the user answered its offer with "Not now": the
// program says when it is due (and counts it as shown); the user can set it up or put it off again.
import {useEffect, useMemo, useState} from 'react';
import {useBridge} from '../bridgeContext';
import {t, translator} from '../i18n';
import {useServed} from '../served';
import {Banner, Button} from '../ui';
import {WindowOpener} from '../windows';
import {AiApi} from './api';

export function AiReminder() {
    const bridge = useBridge();
    const served = useServed(bridge, ['ai.reminder_claim', 'ai.choice']);
    const ai = useMemo(() => new AiApi(bridge), [bridge]);
    const [shown, setShown] = useState(false);
    const [failure, setFailure] = useState<string | null>(null);
    const [opener] = useState(() => new WindowOpener(bridge));
    const claiming = served.has('ai.reminder_claim');
    useEffect(() => {
        if (!claiming) return;
        let live = true;
        ai.claimReminder().then(
            (due) => live && setShown(due),
            () => undefined,
        );
        return () => {
            live = false;
        };
    }, [ai, claiming]);
    if (!shown) return null;
    return (
        <Banner
            className="ai-reminder"
            tone="info"
            onDismiss={() => setShown(false)}
            dismissLabel={t('Close')}
            actions={
                <>
                    <Button
                        className="ai-reminder-setup"
                        onClick={() => {
                            setShown(false);
                            opener.open({kind: 'settings'}).catch((error: Error) => setFailure(error.message));
                        }}
                    >
                        {t('Set up…')}
                    </Button>
                    {served.has('ai.choice') && (
                        <Button
                            className="ai-reminder-later"
                            onClick={() =>
                                ai.choose('later').then(
                                    () => setShown(false),
                                    (error: unknown) => setFailure(translator.error(error)),
                                )
                            }
                        >
                            {t('Not now')}
                        </Button>
                    )}
                </>
            }
        >
            {failure ?? t('Local AI can help you write and answer mail, on this computer only.')}
        </Banner>
    );
}
