// The design system's style sheets come first, so that every view's own sheet is laid over them.
import './ui';
import {StrictMode} from 'react';
import {createRoot} from 'react-dom/client';
import {Root} from './surfaces';
import {installBridge} from './bridge';
import {followLanguage} from './i18n';
import type {StoreChanged} from './bridge';
import {chooseWindow} from './params';
import {restoreDisplay} from './restore';
import './style.css';
import {appearanceOf, applyAppearance} from './ui/appearance';
import {MailApi} from './mail/api';
import {askStartTrees} from './folders';
import {servedCommands} from './served';
import {installCutTextTooltips} from './ui/cutText';

const bridge = installBridge();
installCutTextTooltips(document.body);
const choice = chooseWindow(window.location.search);
(window as unknown as {__quillpostRestoreDisplay?: () => string}).__quillpostRestoreDisplay = () =>
    restoreDisplay(document, () => window.location.reload());

// The main window's folders and the served commands are asked for with the settings, so that the first frame draws
// the folder pane rather than an empty one that fills a round trip later.
const mainWindow = choice.view === 'mail' || choice.view === 'calendar' || choice.view === 'assistant';
const startTrees = mainWindow ? askStartTrees(bridge) : Promise.resolve();
if (mainWindow) void servedCommands(bridge);

async function start(): Promise<void> {
    const readLanguage = async () => {
        const settings = await new MailApi(bridge).settings();
        applyAppearance(document.documentElement, appearanceOf(settings.status === 'ok' ? settings.data : null));
        await followLanguage(settings.status === 'ok' ? settings.data : null, navigator.language);
    };
    await readLanguage();
    await startTrees;
    // A language chosen in the settings window reaches every other window through the settings change.
    bridge.listen<StoreChanged>('store:changed', (change) => {
        if (change.scope === 'settings') readLanguage().catch(() => undefined);
    });
    createRoot(document.getElementById('root')!).render(
        <StrictMode>
            <Root choice={choice} bridge={bridge} />
        </StrictMode>,
    );
}

void start();
