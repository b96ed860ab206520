// The words a colour of the palette is named by, for a screen reader and as its tooltip, in the user's language: the
// back end keeps a colour as its hex code, which is no word to read. Colours are named by hue and, among the
// palette's colours of that hue, numbered from the lightest ("Blue 1") to the darkest; a colour outside the palette
// (a server's own) is shown as it stands.
import {t} from '../i18n';

type Hue = 'red' | 'orange' | 'yellow' | 'green' | 'cyan' | 'blue' | 'purple' | 'pink';

const kHueNames: Readonly<Record<Hue, (shade: number) => string>> = {
    red: (shade) => t('Red {0}', shade),
    orange: (shade) => t('Orange {0}', shade),
    yellow: (shade) => t('Yellow {0}', shade),
    green: (shade) => t('Green {0}', shade),
    cyan: (shade) => t('Cyan {0}', shade),
    blue: (shade) => t('Blue {0}', shade),
    purple: (shade) => t('Purple {0}', shade),
    pink: (shade) => t('Pink {0}', shade),
};

interface Shade {
    hue: Hue;
    lightness: number;
}

function shadeOf(colour: string): Shade | null {
    const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour);
    if (match === null) return null;
    const [r, g, b] = match.slice(1).map((part) => parseInt(part, 16) / 255);
    const max = Math.max(r, g, b);
    const min = Math.min(r, g, b);
    const lightness = (max + min) / 2;
    if (max - min < 0.08) return null;
    let degrees: number;
    if (max === r) degrees = (((g - b) / (max - min)) * 60 + 360) % 360;
    else if (max === g) degrees = ((b - r) / (max - min)) * 60 + 120;
    else degrees = ((r - g) / (max - min)) * 60 + 240;
    const hue: Hue =
        degrees < 15 || degrees >= 345
            ? 'red'
            : degrees < 42
              ? 'orange'
              : degrees < 70
                ? 'yellow'
                : degrees < 160
                  ? 'green'
                  : degrees < 195
                    ? 'cyan'
                    : degrees < 250
                      ? 'blue'
                      : degrees < 285
                        ? 'purple'
                        : 'pink';
    return {hue, lightness};
}

// The name of each colour of `palette` (upper or lower case alike), by the hex code as the palette spells it.
export function colourNames(palette: readonly string[]): Map<string, string> {
    const byHue = new Map<Hue, {colour: string; lightness: number}[]>();
    for (const colour of palette) {
        const shade = shadeOf(colour);
        if (shade === null) continue;
        const colours = byHue.get(shade.hue) ?? [];
        colours.push({colour, lightness: shade.lightness});
        byHue.set(shade.hue, colours);
    }
    const names = new Map<string, string>();
    for (const [hue, colours] of byHue) {
        colours.sort((a, b) => b.lightness - a.lightness);
        colours.forEach(({colour}, index) => names.set(colour, kHueNames[hue](index + 1)));
    }
    return names;
}

// The name of `colour` among `palette`'s, or the colour as it stands when the palette has no name for it.
export function colourName(colour: string, names: ReadonlyMap<string, string>): string {
    return names.get(colour) ?? colour;
}
