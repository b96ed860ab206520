import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { Root } from './surfaces';
import { installBridge } from './bridge';
import { chooseLanguage, systemLanguage } from './i18n';
import { chooseWindow } from './params';
import { restoreDisplay } from './restore';
import './style.css';

const bridge = installBridge();
const choice = chooseWindow(window.location.search);
(window as unknown as { __quillpostRestoreDisplay?: () => string }).__quillpostRestoreDisplay = () =>
  restoreDisplay(document, () => window.location.reload());

async function start(): Promise<void> {
  const settings = await bridge.call<Record<string, unknown>>('settings.get');
  const preference = settings.status === 'ok' ? settings.data['appearance.language'] : undefined;
  const code = typeof preference === 'string' && preference !== 'system' ? preference : systemLanguage(navigator.language);
  try {
    await chooseLanguage(code);
  } catch {
    await chooseLanguage('en');
  }
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <Root choice={choice} bridge={bridge} />
    </StrictMode>,
  );
}

void start();
