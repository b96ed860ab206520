import {useEffect, useState} from 'react';

// The Theme and Density settings on the window: the root element's data-theme ("light" or "dark"; absent to follow
// the desktop) and data-density ("compact"; absent for normal), which the tokens read.
export type ThemeChoice = 'system' | 'light' | 'dark';
export type DensityChoice = 'normal' | 'compact';

export interface Appearance {
    theme: ThemeChoice;
    density: DensityChoice;
}

export function appearanceOf(settings: Record<string, unknown> | null): Appearance {
    const theme = settings?.['appearance.theme'];
    const density = settings?.['appearance.density'];
    return {
        theme: theme === 'light' || theme === 'dark' ? theme : 'system',
        density: density === 'compact' ? 'compact' : 'normal',
    };
}

export function applyAppearance(root: HTMLElement, appearance: Appearance): void {
    if (appearance.theme === 'system') delete root.dataset.theme;
    else root.dataset.theme = appearance.theme;
    if (appearance.density === 'compact') root.dataset.density = 'compact';
    else delete root.dataset.density;
}

// Whether the window is drawn dark now: the setting, or the desktop's preference when it follows the desktop.
export function isDark(root: HTMLElement = document.documentElement): boolean {
    const theme = root.dataset.theme;
    if (theme === 'dark') return true;
    if (theme === 'light') return false;
    return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
}

// Whether the window is drawn dark, kept current as the setting or the desktop's preference changes.
export function useIsDark(root: HTMLElement = document.documentElement): boolean {
    const [dark, setDark] = useState(() => isDark(root));
    useEffect(() => {
        const update = () => setDark(isDark(root));
        const observer = typeof MutationObserver === 'undefined' ? null : new MutationObserver(update);
        observer?.observe(root, {attributes: true, attributeFilter: ['data-theme']});
        const query =
            typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
        query?.addEventListener?.('change', update);
        update();
        return () => {
            observer?.disconnect();
            query?.removeEventListener?.('change', update);
        };
    }, [root]);
    return dark;
}

// Colours used outside the style sheets: the dark theme's for a plain-text message in its own frame (a document
// that does not load the tokens), and the colour a new account starts with.
export const kFrameDarkColours = {background: '#1e1e1e', text: '#ffffff', link: '#78aeed'};
// The message frame's scroll-bar thumb, drawn as the window's own (base.css) on the frame's white page and on its
// dark plain-text page; the frame is a document of its own, which the tokens do not reach.
export const kFrameScrollThumb = {
    light: 'rgb(0 0 0 / 28%)',
    lightHover: 'rgb(0 0 0 / 45%)',
    dark: 'rgb(255 255 255 / 28%)',
    darkHover: 'rgb(255 255 255 / 45%)',
};
export const kNewAccountColour = '#0078d4';
