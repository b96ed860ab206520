// Mail and calendar write dates and times in one regional format; the reader says which time it shows where the
// sent and the received time differ.
import {afterEach, describe, expect, it} from 'vitest';

import {clock, regionalFor, shortDate} from '../src/formatting';
import {chooseLanguage, followLanguage} from '../src/i18n';
import {fullDate, listDate} from '../src/format';
import {ReaderDate} from '../src/mail/ReaderDate';
import {mount, type Mounted} from './mount';
import {inZone} from './zone';

function setRegional(record: {locale: string | null; hourCycle: string | null; datePattern: string | null}) {
    (window as unknown as {__quillpostRegional: unknown}).__quillpostRegional = record;
}

let mounted: Mounted | null = null;
afterEach(async () => {
    mounted?.unmount();
    mounted = null;
    await followLanguage(null, 'en-US');
    await chooseLanguage('en');
});

describe('dates of mail', () => {
    it.each([
        ['system', {locale: 'en-US', hourCycle: null, datePattern: null}],
        ['system', {locale: 'en-GB', hourCycle: 'h12', datePattern: 'yyyy-MM-dd'}],
        ['en', {locale: 'en-US', hourCycle: null, datePattern: null}],
        ['de', {locale: 'en-US', hourCycle: 'h23', datePattern: 'M/d/yy'}],
    ])('are written as the calendar writes them with language %s and the record %j', async (language, record) => {
        const restore = inZone('Europe/Amsterdam');
        try {
            setRegional(record);
            await followLanguage({'appearance.language': language}, 'en-US');
            const regional = regionalFor(language);
            const at = new Date('2026-03-01T14:30:00Z');
            expect(listDate(at.toISOString(), new Date('2026-03-05T12:00:00Z'))).toBe(shortDate(at, regional));
            expect(listDate(at.toISOString(), new Date('2026-03-01T16:00:00Z'))).toBe(clock(at, regional));
            expect(fullDate(at.toISOString())).toBe(`${shortDate(at, regional)} ${clock(at, regional)}`);
        } finally {
            restore();
        }
    });

    it('shows the sent time, and the received time beside it with what each is where they differ', async () => {
        setRegional({locale: 'en-GB', hourCycle: 'h23', datePattern: null});
        await followLanguage({'appearance.language': 'system'}, 'en-GB');
        const restore = inZone('UTC');
        try {
            mounted = await mount(
                <div>
                    <ReaderDate sentAt="2026-03-01T09:29:00Z" receivedAt="2026-03-01T09:29:40Z" />
                    <ReaderDate sentAt="2026-03-01T09:29:00Z" receivedAt="2026-03-02T07:05:00Z" />
                    <ReaderDate sentAt={null} receivedAt="2026-03-02T07:05:00Z" />
                </div>,
            );
            expect([...mounted.container.querySelectorAll('.reader-date')].map((date) => date.textContent)).toEqual([
                '01/03/2026 9:29',
                'Date sent: 01/03/2026 9:29Date received: 02/03/2026 7:05',
                '02/03/2026 7:05',
            ]);
        } finally {
            restore();
        }
    });
});
