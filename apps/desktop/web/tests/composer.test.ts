import {describe, expect, it} from 'vitest';

import {
    chooseIdentity,
    draftFromForm,
    formatAddressList,
    htmlForEditor,
    htmlForSave,
    parseAddressList,
    textFromHtml,
    type Draft,
} from '../src/draft';
import {ComposeSession} from '../src/composer/session';
import {fakeBridge, Refusal} from './fakeBridge';

function draft(overrides: Partial<Draft> = {}): Draft {
    return {
        id: '40',
        revision: 1,
        account_id: '1',
        identity_email: 'me@example.org',
        to: [],
        cc: [],
        bcc: [],
        subject: '',
        text: '',
        html: null,
        in_reply_to: '<a@example.org>',
        references: ['<a@example.org>'],
        attachments: [],
        ...overrides,
    };
}

const form = {
    accountId: '1',
    identityEmail: 'me@example.org',
    to: 'Ann <ann@example.org>',
    cc: '',
    bcc: '',
    subject: 'Hi',
    editorHtml: '<div>Hello</div>',
};

describe('recipients', () => {
    it.each([
        ['ann@example.org', [{name: null, email: 'ann@example.org'}]],
        [
            'Ann Lee <ann@example.org>; bob@example.org',
            [
                {name: 'Ann Lee', email: 'ann@example.org'},
                {name: null, email: 'bob@example.org'},
            ],
        ],
        ['"Doe, Bob" <bob@example.org>, ', [{name: 'Doe, Bob', email: 'bob@example.org'}]],
        ['"Say \\"hi\\"" <c@example.org>', [{name: 'Say "hi"', email: 'c@example.org'}]],
        ['', []],
    ])('reads %j', (text, expected) => {
        expect(parseAddressList(text)).toEqual({ok: true, addresses: expected});
    });

    it.each(['ann', 'Ann <ann>', 'a@b@example.org', 'ann@example.org bob@example.org'])('refuses %j', (text) => {
        expect(parseAddressList(`ok@example.org, ${text}`)).toEqual({ok: false, invalid: text});
    });

    it('writes a list that reads back the same, names with separators quoted', () => {
        const list = [
            {name: 'Doe, Bob', email: 'bob@example.org'},
            {name: null, email: 'c@example.org'},
            {name: 'He said "no"', email: 'd@example.org'},
        ];
        const text = formatAddressList(list);
        expect(text).toBe('"Doe, Bob" <bob@example.org>, c@example.org, "He said \\"no\\"" <d@example.org>');
        expect(parseAddressList(text)).toEqual({ok: true, addresses: list});
    });
});

describe('editor body', () => {
    it('shows inline pictures from their previews and names them by Content-ID again when saved', () => {
        const stored = '<p>See <img src="cid:qp-abc@quillpost" alt="chart"> and <img src="cid:missing@x"></p>';
        const editing = htmlForEditor(stored, [
            {content_id: 'qp-abc@quillpost', data_url: 'data:image/png;base64,AAAA'},
        ]);
        const doc = new DOMParser().parseFromString(editing, 'text/html');
        const images = doc.querySelectorAll('img');
        expect(images[0].getAttribute('src')).toBe('data:image/png;base64,AAAA');
        expect(images[1].getAttribute('src')).toBe('cid:missing@x');
        const saved = new DOMParser().parseFromString(htmlForSave(editing), 'text/html');
        expect(Array.from(saved.querySelectorAll('img')).map((image) => image.getAttribute('src'))).toEqual([
            'cid:qp-abc@quillpost',
            'cid:missing@x',
        ]);
        expect(saved.querySelector('[data-quillpost-cid]')).toBeNull();
    });

    it('gives the plain text of the HTML with lines and quotes', () => {
        expect(
            textFromHtml(
                '<div>Hello</div><div>there<br>you</div><blockquote><p>old</p><p>mail</p></blockquote><style>p{}</style>',
            ),
        ).toBe('Hello\nthere\nyou\n> old\n> mail');
    });

    it('saves over the last stored record and refuses a recipient that is no address', () => {
        const base = draft({
            attachments: [
                {
                    source_id: '40',
                    fingerprint: [],
                    part_id: '2',
                    filename: 'a.pdf',
                    mime_type: 'application/pdf',
                    size: 3,
                    content_id: null,
                },
            ],
        });
        const checked = draftFromForm(base, form);
        expect(checked.ok && checked.draft).toMatchObject({
            id: '40',
            revision: 1,
            in_reply_to: '<a@example.org>',
            attachments: base.attachments,
            to: [{name: 'Ann', email: 'ann@example.org'}],
            subject: 'Hi',
            text: 'Hello',
            html: '<div>Hello</div>',
        });
        expect(draftFromForm(base, {...form, cc: 'nobody'})).toEqual({ok: false, field: 'cc', invalid: 'nobody'});
    });

    it("keeps the draft's identity when its account has it, else takes the default", () => {
        const account = {
            id: '1',
            display_name: 'Me',
            email: 'me@example.org',
            identities: [
                {name: null, email: 'me@example.org', is_default: false},
                {name: null, email: 'work@example.org', is_default: true},
            ],
        };
        expect(chooseIdentity(account, 'ME@example.org')).toBe('ME@example.org');
        expect(chooseIdentity(account, 'old@example.org')).toBe('work@example.org');
    });
});

describe('compose session', () => {
    it('saves what is typed before attaching, and attaches to the saved draft', async () => {
        let revision = 1;
        const fake = fakeBridge({
            'compose.new': () => draft({id: '40', revision: 1}),
            'compose.save': (args) => ({...(args.draft as Draft), revision: ++revision}),
            'shell.choose_files': () => ['/home/me/report.pdf'],
            'compose.attach': (args) => draft({id: args.draftId as string, revision: ++revision}),
        });
        const session = new ComposeSession(fake.bridge);
        await session.start('Reply', '7', null);
        const attached = await session.attachFiles(form);
        expect(fake.names()).toEqual(['compose.new', 'shell.choose_files', 'compose.save', 'compose.attach']);
        expect(fake.calls[0].args).toEqual({kind: 'Reply', sourceId: '7', accountId: null});
        expect((fake.calls[2].args.draft as Draft).subject).toBe('Hi');
        expect(fake.calls[3].args).toEqual({draftId: '40', paths: ['/home/me/report.pdf']});
        expect(attached?.revision).toBe(3);
    });

    it('does nothing when the dialog is cancelled, and sends only after a save', async () => {
        const fake = fakeBridge({
            'compose.new': () => draft(),
            'compose.save': (args) => ({...(args.draft as Draft), revision: 2}),
            'shell.choose_files': () => [],
            'compose.send': () => null,
        });
        const session = new ComposeSession(fake.bridge);
        await session.start('New', null, null);
        expect(await session.attachFiles(form)).toBeNull();
        await session.send(form);
        expect(fake.names()).toEqual(['compose.new', 'shell.choose_files', 'compose.save', 'compose.send']);
        expect(fake.calls[3].args).toEqual({draftId: '40', options: {send_at: null}});
    });

    it.each([
        ['Reply', 'answered'],
        ['ReplyAll', 'answered'],
        ['Forward', 'forwarded'],
    ] as const)('marks the message a %s was written to once it is sent', async (kind, mark) => {
        const fake = fakeBridge({
            'compose.new': () => draft(),
            'compose.save': (args) => ({...(args.draft as Draft), revision: 2}),
            'compose.send': () => null,
            'messages.set_flags': () => {
                throw new Refusal('Protocol', 'Flag changes are not supported for this provider yet');
            },
        });
        const session = new ComposeSession(fake.bridge);
        await session.start(kind, '7', null);
        // An account that keeps no such mark refuses it; the send succeeded all the same.
        await session.send(form);
        expect(fake.names()).toEqual(['compose.new', 'compose.save', 'compose.send', 'messages.set_flags']);
        expect(fake.calls[3].args).toEqual({
            ids: ['7'],
            patch: {
                seen: null,
                flagged: null,
                answered: mark === 'answered' ? true : null,
                forwarded: mark === 'forwarded' ? true : null,
                draft: null,
                deleted: null,
                junk: null,
            },
        });
    });

    it('refuses to save a bad recipient without calling the back end', async () => {
        const fake = fakeBridge({'compose.new': () => draft()});
        const session = new ComposeSession(fake.bridge);
        await session.start('New', null, null);
        await expect(session.save({...form, to: 'not an address'})).rejects.toThrow(
            '"not an address" is not an email address.',
        );
        expect(fake.names()).toEqual(['compose.new']);
    });

    it('sends from another account by storing the draft there, then removing the copy left behind', async () => {
        const fake = fakeBridge({
            'compose.new': () => draft({id: '40', revision: 3, account_id: '1', identity_email: ''}),
            'compose.save': (args) => ({...(args.draft as Draft), id: '41', revision: 1}),
            'compose.discard': () => {
                throw new Refusal('Unsupported', 'Not supported: Draft discard for this account');
            },
            'messages.delete': () => null,
        });
        const session = new ComposeSession(fake.bridge);
        await session.start('New', '40', null);
        const saved = await session.save({...form, accountId: '2', identityEmail: 'me@example.org'});
        expect(fake.names()).toEqual(['compose.new', 'compose.save', 'compose.discard', 'messages.delete']);
        const stored = fake.calls[1].args.draft as Draft;
        expect([stored.id, stored.revision, stored.account_id, stored.subject]).toEqual([null, null, '2', 'Hi']);
        expect(fake.calls[2].args).toEqual({draftId: '40', expectedRevision: 3});
        expect(fake.calls[3].args).toEqual({ids: ['40'], permanent: true, sourceFolderId: null, sourceRole: null});
        expect(saved.id).toBe('41');
        // Saved again under the same account, it stays the one draft.
        await session.save({...form, accountId: '2'});
        expect((fake.calls[4].args.draft as Draft).id).toBe('41');
        expect(fake.calls).toHaveLength(5);
    });

    it('discards through the server where it can, else deletes the draft, and keeps it on any other failure', async () => {
        const cases: Array<{refusal: Refusal | null; calls: string[]; fails: boolean}> = [
            {refusal: null, calls: ['compose.discard'], fails: false},
            {
                refusal: new Refusal('Unsupported', 'Not supported: x'),
                calls: ['compose.discard', 'messages.delete'],
                fails: false,
            },
            {refusal: new Refusal('Conflict', 'Draft changed before discard'), calls: ['compose.discard'], fails: true},
        ];
        for (const c of cases) {
            const fake = fakeBridge({
                'compose.new': () => draft(),
                'compose.discard': () => {
                    if (c.refusal !== null) throw c.refusal;
                    return null;
                },
                'messages.delete': () => null,
            });
            const session = new ComposeSession(fake.bridge);
            await session.start('New', '40', null);
            const discarded = session.discard();
            if (c.fails) await expect(discarded).rejects.toThrow('Draft changed before discard');
            else await discarded;
            expect(fake.names().slice(1)).toEqual(c.calls);
            expect(session.draft === null).toBe(!c.fails);
        }
    });

    it("finds the picture it added among the draft's parts and its preview", async () => {
        const inline = {
            source_id: '40',
            fingerprint: [],
            part_id: '3',
            filename: 'p.png',
            mime_type: 'image/png',
            size: 9,
            content_id: 'qp-1@quillpost',
        };
        const fake = fakeBridge({
            'compose.new': () => draft(),
            'compose.save': (args) => args.draft,
            'shell.choose_files': () => ['/home/me/p.png'],
            'compose.attach_inline': () => draft({revision: 3, attachments: [inline]}),
            'compose.images': () => [{content_id: 'qp-1@quillpost', data_url: 'data:image/png;base64,AA=='}],
        });
        const session = new ComposeSession(fake.bridge);
        await session.start('New', null, null);
        const added = await session.attachInlineImage(form);
        expect(added?.contentId).toBe('qp-1@quillpost');
        expect(added?.previews[0].data_url).toBe('data:image/png;base64,AA==');
        expect(fake.calls.find((call) => call.cmd === 'compose.attach_inline')?.args).toEqual({
            draftId: '40',
            path: '/home/me/p.png',
        });
    });
});
