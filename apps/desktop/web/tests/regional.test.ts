import {describe, expect, it} from 'vitest';

import {formatShortDate, formatTime, formattingFor, parseDatePattern} from '../src/regional';

describe('short date patterns', () => {
    it.each([
        ['dd/MM/yyyy', '05/03/2026'],
        ['d.M.yy', '5.3.26'],
        ["yyyy'年'M'月'd'日'", '2026年3月5日'],
        ["dd 'de' MM", '05 de 03'],
        ["d''M", "5'3"],
    ])('%s', (pattern, expected) => {
        const formatting = formattingFor(
            {locale: 'en-GB', hourCycle: null, datePattern: pattern},
            {system: true, browserLocale: 'en-US'},
        );
        expect(formatShortDate(new Date(2026, 2, 5), formatting)).toBe(expected);
    });

    it.each(['dd/MM/yyyy HH', 'ddd', 'MMM d, yyyy tt', "dd 'open", 'nothing'])('refuses %s', (pattern) => {
        expect(parseDatePattern(pattern)).toBeUndefined();
    });
});

describe('the regional record', () => {
    it('with language system uses the whole record', () => {
        const formatting = formattingFor(
            {locale: 'de-DE', hourCycle: 'h12', datePattern: 'yyyy-MM-dd'},
            {system: true, browserLocale: 'en-US'},
        );
        expect(formatting.locale).toBe('de-DE');
        expect(formatting.hourCycle).toBe('h12');
        expect(formatShortDate(new Date(2026, 0, 9), formatting)).toBe('2026-01-09');
        expect(formatTime(new Date(2026, 0, 9, 15, 4), formatting)).toMatch(/^3:04\s?(PM|pm|nachm\.)$/);
    });

    it('with a chosen language uses its tag and only the hour cycle', () => {
        const formatting = formattingFor(
            {locale: 'de-DE', hourCycle: 'h23', datePattern: 'yyyy-MM-dd'},
            {system: false, tag: 'en-GB'},
        );
        expect(formatting).toEqual({locale: 'en-GB', hourCycle: 'h23', datePattern: undefined});
        expect(formatTime(new Date(2026, 0, 9, 15, 4), formatting)).toBe('15:04');
    });

    it.each([
        ['the system language', {system: true as const, browserLocale: 'en-GB'}, '28/12/2026 9:05'],
        ['a chosen language', {system: false as const, tag: 'en-US'}, /^12\/28\/26 9:05\s?AM$/],
    ])(
        'takes a record without a locale (C, POSIX) as no choice with %s: one locale for dates and times',
        (_, language, shown) => {
            const formatting = formattingFor({locale: null, hourCycle: 'h23', datePattern: 'MM/dd/yy'}, language);
            expect(formatting.hourCycle).toBeUndefined();
            expect(formatting.datePattern).toBeUndefined();
            const at = new Date(2026, 11, 28, 9, 5);
            expect(`${formatShortDate(at, formatting)} ${formatTime(at, formatting)}`).toMatch(shown);
        },
    );

    it('ignores an hour cycle it does not know and a missing record', () => {
        expect(
            formattingFor({locale: null, hourCycle: 'h25', datePattern: null}, {system: true, browserLocale: 'en-US'}),
        ).toEqual({locale: 'en-US', hourCycle: undefined, datePattern: undefined});
        expect(formattingFor(undefined, {system: true, browserLocale: 'fr-FR'}).locale).toBe('fr-FR');
    });
});
