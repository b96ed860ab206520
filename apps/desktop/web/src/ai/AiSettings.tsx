// The settings window's local AI section: on and off, the size of the download before it starts, the model download
// with its progress, pause, resume and cancel, and the measured speed. A build without the models' addresses says so
// and offers no download. Shown only when the program serves "ai.status"; each button only when its command is
// served. The status is read again every second while the models are being prepared.
import {useEffect, useMemo, useState} from 'react';
import {withBridge} from '../bridgeContext';
import type {Bridge} from '../bridge';
import {t, translator} from '../i18n';
import {sizeText} from '../messageContent';
import {useServed} from '../served';
import {AiApi, type AiPhase, type AiStatus} from './api';
import {BoxedList, BoxedRow, Button} from '../ui';

const kAiCommands = [
    'ai.choice',
    'ai.status',
    'ai.activate',
    'ai.deactivate',
    'ai.download_pause',
    'ai.download_resume',
    'ai.download_cancel',
] as const;

const kPhaseLabels: Record<AiPhase, () => string> = {
    disabled: () => t('Off'),
    downloading: () => t('Downloading models'),
    paused: () => t('Download paused'),
    verifying: () => t('Checking models'),
    benchmarking: () => t('Measuring speed'),
    models_ready: () => t('Ready'),
    error: () => t('Failed'),
};

const kPreparing: readonly AiPhase[] = ['downloading', 'verifying', 'benchmarking'];
const kPollMilliseconds = 1000;

// What turning local AI on still has to fetch: the model files less what is already on disk.
function downloadSize(status: AiStatus): number {
    return status.downloads.reduce((sum, download) => sum + Math.max(download.total - download.bytes, 0), 0);
}

function AiSettingsView({bridge}: {bridge: Bridge}) {
    const served = useServed(bridge, kAiCommands);
    const ai = useMemo(() => new AiApi(bridge), [bridge]);
    const [status, setStatus] = useState<AiStatus | null>(null);
    const [accepted, setAccepted] = useState(false);
    const [failure, setFailure] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const shown = served.has('ai.status');

    const preparing = status !== null && kPreparing.includes(status.phase);
    useEffect(() => {
        if (!shown) return;
        let live = true;
        const read = () =>
            ai.status().then(
                (answer) => live && setStatus(answer),
                (error: unknown) => live && setFailure(translator.error(error)),
            );
        read();
        const timer = preparing ? window.setInterval(read, kPollMilliseconds) : undefined;
        return () => {
            live = false;
            if (timer !== undefined) window.clearInterval(timer);
        };
    }, [ai, shown, preparing]);

    if (!shown || status === null) return null;

    const act = (work: () => Promise<AiStatus>) => {
        setBusy(true);
        setFailure(null);
        work()
            .then(setStatus, (error: unknown) => setFailure(translator.error(error)))
            .finally(() => setBusy(false));
    };
    const enabled = status.choice === 'enabled';
    const offered = !enabled && status.models_configured && served.has('ai.activate');
    const speed = status.benchmarks.find((entry) => entry.model_id === status.language_model_id)?.tokens_per_second;

    return (
        <BoxedList className="ai-settings" data-phase={status.phase}>
            <div className="ui-boxed-row ai-state">
                <span className="ui-boxed-row-text">
                    <span className="ui-boxed-row-label">{t('Local AI')}</span>
                    <span className="ui-boxed-row-description ai-phase" role="status">
                        {enabled ? kPhaseLabels[status.phase]() : t('Off')}
                    </span>
                    {!status.models_configured && (
                        <span className="ui-boxed-row-description ai-unconfigured">
                            {t('This build has no download addresses for the AI models, so they cannot be downloaded')}
                        </span>
                    )}
                    {status.error !== null && (
                        <span className="ui-boxed-row-error ai-error" role="alert">
                            {translator.backEnd(status.error, status.error_text, status.error_args)}
                        </span>
                    )}
                    {enabled && speed !== undefined && speed !== null && (
                        <span className="ui-boxed-row-description ai-speed">
                            {t('{0} tokens per second', Number(speed.toFixed(1)))}
                        </span>
                    )}
                </span>
                {offered && (
                    <span className="ui-boxed-row-control ai-offer">
                        {/* While the offer of local AI is open, the user may put it off or decline it. */}
                        {status.choice === 'undecided' && served.has('ai.choice') && (
                            <>
                                <Button
                                    type="button"
                                    className="ai-never"
                                    disabled={busy}
                                    onClick={() => act(() => ai.choose('never'))}
                                >
                                    {t('Never')}
                                </Button>
                                <Button
                                    type="button"
                                    className="ai-later"
                                    disabled={busy}
                                    onClick={() => act(() => ai.choose('later'))}
                                >
                                    {t('Not now')}
                                </Button>
                            </>
                        )}
                        <Button
                            type="button"
                            className="ai-activate"
                            kind="suggested"
                            disabled={busy}
                            onClick={() => act(() => ai.activate(accepted))}
                        >
                            {t('Turn on local AI')}
                        </Button>
                    </span>
                )}
                {enabled && (
                    <span className="ui-boxed-row-control ai-actions">
                        {kPreparing.includes(status.phase) && served.has('ai.download_pause') && (
                            <Button
                                type="button"
                                className="ai-pause"
                                disabled={busy}
                                onClick={() => act(() => ai.pauseDownload())}
                            >
                                {t('Pause download')}
                            </Button>
                        )}
                        {(status.phase === 'paused' || status.phase === 'error') &&
                            served.has('ai.download_resume') && (
                                <Button
                                    type="button"
                                    className="ai-resume"
                                    disabled={busy}
                                    onClick={() => act(() => ai.resumeDownload())}
                                >
                                    {t('Resume download')}
                                </Button>
                            )}
                        {status.phase !== 'models_ready' && served.has('ai.download_cancel') && (
                            <Button
                                type="button"
                                className="ai-cancel"
                                disabled={busy}
                                onClick={() => act(() => ai.cancelDownload())}
                            >
                                {t('Cancel download')}
                            </Button>
                        )}
                        {served.has('ai.deactivate') && (
                            <Button
                                type="button"
                                className="ai-deactivate"
                                disabled={busy}
                                onClick={() => act(() => ai.deactivate(false))}
                            >
                                {t('Turn off local AI')}
                            </Button>
                        )}
                    </span>
                )}
            </div>
            {!enabled && status.downloads.length > 0 && (
                <BoxedRow
                    className="ai-download-size"
                    label={t('Download size')}
                    end={<span className="ai-size">{sizeText(downloadSize(status))}</span>}
                />
            )}
            {offered && (
                <BoxedRow
                    className="ai-terms"
                    label={t('I accept the EmbeddingGemma terms')}
                    check={
                        <input
                            type="checkbox"
                            name="ai-accept-terms"
                            checked={accepted}
                            onChange={(event) => setAccepted(event.target.checked)}
                        />
                    }
                />
            )}
            {enabled && status.downloads.length > 0 && (
                <ul className="ai-downloads">
                    {status.downloads.map((download) => (
                        <li key={download.id} className="ui-boxed-row" data-download={download.id}>
                            <span className="ai-download-name">{download.filename}</span>
                            <progress
                                max={download.total}
                                value={download.verified ? download.total : download.bytes}
                            />
                            <span className="ai-progress">
                                {t('{0} of {1}', sizeText(download.bytes), sizeText(download.total))}
                            </span>
                        </li>
                    ))}
                </ul>
            )}
            {failure !== null && (
                <p className="ui-boxed-row ai-failure" role="alert">
                    {failure}
                </p>
            )}
        </BoxedList>
    );
}

export const AiSettings = withBridge(AiSettingsView);
