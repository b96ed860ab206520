// The attachments a message lists: a picture that the HTML body shows is seen there, and any other (a photo under a
// plain-text message, as phones send it, or one the HTML never refers to) is listed, so that it can be opened and
// saved.
import {afterEach, describe, expect, it} from 'vitest';

import MessageWindow from '../src/mail/MessageWindow';
import {fakeBridge, row} from './fakeBridge';
import {mount, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

const photo = {
    part_id: '2',
    filename: null,
    mime_type: 'image/jpeg',
    size: 48213,
    content_id: 'photo1@phone.example',
    blob_ref: null,
};

function opened(html: string | null, shownInBody: string[]) {
    return fakeBridge({
        'settings.get': () => ({'mail.mark_read_on_open': false}),
        'messages.get': () => ({
            headers: {...row('7'), bcc: [], reply_to: [], attachments: []},
            body_html_sanitised: html,
            body_text: 'Look at this!',
            attachments: [photo],
            remote_content_blocked: false,
            image_summary: {total: 0, cached: 0},
            inline_parts_shown: shownInBody,
        }),
        'messages.invitation': () => null,
    });
}

describe('the attachments of an opened message', () => {
    it.each([
        {what: 'a plain-text message lists its photo', html: null, shownInBody: [], listed: ['2']},
        {
            what: 'an HTML message shows its picture in the body',
            html: '<p><img src="data:,"></p>',
            shownInBody: ['2'],
            listed: [],
        },
        {
            what: 'an HTML message lists a photo its markup never shows',
            html: '<p>Look at this!</p>',
            shownInBody: [],
            listed: ['2'],
        },
    ])('$what', async ({html, shownInBody, listed}) => {
        const fake = opened(html, shownInBody);
        mounted = await mount(<MessageWindow bridge={fake.bridge} id="7" />);
        expect(mounted.container.querySelector('.reader-subject')?.textContent).toBe('Subject 7');
        const items = [...mounted.container.querySelectorAll('.attachments li')];
        expect(items.map((item) => item.getAttribute('data-part-id'))).toEqual(listed);
        if (listed.length > 0) expect(items[0].textContent).toContain('Attachment');
    });
});
