// The local AI controls of the composer and the settings window, over a bridge whose commands answer as the
// program does: shown only when served, answers put into the draft, refusals shown without touching the text.
import {act} from 'react';
import {afterEach, describe, expect, it} from 'vitest';

import type {AiStatus} from '../src/ai/api';
import {AiSettings} from '../src/ai/AiSettings';
import {chooseLanguage} from '../src/i18n';
import Composer from '../src/composer/Composer';
import type {Draft} from '../src/draft';
import {commandBridge, coreError} from './commandFake';
import {click, enter, mount, settle, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

function replyDraft(): Draft {
    return {
        id: null,
        revision: null,
        account_id: '2',
        identity_email: 'bob@example.net',
        to: [{name: 'Ann', email: 'ann@example.org'}],
        cc: [],
        bcc: [],
        subject: 'Re: Offer',
        text: '',
        html: '<div>Meet on 5 March at 10.</div>',
        in_reply_to: null,
        references: [],
        attachments: [],
    };
}

function status(overrides: Partial<AiStatus> = {}): AiStatus {
    return {
        choice: 'undecided',
        phase: 'disabled',
        hardware: {tier: 'B', memory_bytes: 12 << 30, cpu_cores: 8, free_disk_bytes: null},
        language_model_id: 'std',
        downloads: [],
        error: null,
        runtime_available: true,
        benchmarks: [],
        models_configured: true,
        ...overrides,
    };
}

const composerBasics = {
    'compose.accounts': () => [],
    'compose.new': () => replyDraft(),
    'compose.images': () => [],
    'compose.thread_history': () => [],
};

describe('the composer AI controls', () => {
    it('are absent when the program serves no AI command', async () => {
        const {bridge} = commandBridge(composerBasics);
        mounted = await mount(<Composer bridge={bridge} kind="Reply" source="7" to={null} account={null} />);
        expect(mounted.container.querySelector('.compose-ai')).toBeNull();
    });

    it.each([
        [status({choice: 'never'}), 'Local AI is off. It can be turned on in Settings, under Local AI.'],
        [
            status({choice: 'enabled', phase: 'downloading'}),
            'Local AI is not ready yet. Settings, under Local AI, shows how far it got.',
        ],
    ])(
        'are one line with the reason and the way to the settings while local AI is off or not ready (%#)',
        async (answer, reason) => {
            const {bridge, calls} = commandBridge({
                ...composerBasics,
                'ai.status': () => answer,
                'ai.compose_instruction': () => ({text: 'x', sources_used: 0}),
                'ai.rewrite_selection': () => ({text: 'x', changed: true}),
                'shell.open_window': () => null,
            });
            mounted = await mount(<Composer bridge={bridge} kind="Reply" source="7" to={null} account={null} />);
            await settle();
            const strip = mounted.container.querySelector('.compose-ai')!;
            expect(strip.querySelector('.compose-ai-off')?.textContent).toBe(reason);
            // No control that would do nothing: the one button opens the settings window.
            expect([...strip.querySelectorAll('button, input, select')].map((control) => control.textContent)).toEqual([
                'Settings…',
            ]);
            await click(strip.querySelector('button.compose-ai-settings'));
            expect(calls.filter((call) => call.cmd === 'shell.open_window').map((call) => call.args)).toEqual([
                {kind: 'settings'},
            ]);
        },
    );

    it('are absent, hint and all, where this build cannot download the models to turn local AI on', async () => {
        const {bridge} = commandBridge({
            ...composerBasics,
            'ai.status': () => status({choice: 'never', models_configured: false}),
            'ai.compose_instruction': () => ({text: 'x', sources_used: 0}),
            'ai.rewrite_selection': () => ({text: 'x', changed: true}),
            'shell.open_window': () => null,
        });
        mounted = await mount(<Composer bridge={bridge} kind="Reply" source="7" to={null} account={null} />);
        await settle();
        expect(mounted.container.querySelector('.compose-ai')).toBeNull();
    });

    it('are enabled without a reason once local AI is on with its models', async () => {
        const {bridge} = commandBridge({
            ...composerBasics,
            'ai.status': () => status({choice: 'enabled', phase: 'models_ready'}),
            'ai.compose_instruction': () => ({text: 'x', sources_used: 0}),
            'ai.rewrite_selection': () => ({text: 'x', changed: true}),
        });
        mounted = await mount(<Composer bridge={bridge} kind="Reply" source="7" to={null} account={null} />);
        await settle();
        const strip = mounted.container.querySelector('.compose-ai')!;
        const controls = [
            ...strip.querySelectorAll<HTMLButtonElement | HTMLInputElement | HTMLSelectElement>(
                'button, input, select',
            ),
        ].filter((control) => !control.classList.contains('compose-ai-write'));
        expect(controls.length).toBeGreaterThan(3);
        expect(controls.every((control) => !control.disabled)).toBe(true);
        expect(strip.querySelector('.compose-ai-off')).toBeNull();
    });

    it('draft a reply, suggest a subject and rewrite a selection; a refused answer changes nothing', async () => {
        const {bridge, calls} = commandBridge({
            ...composerBasics,
            'ai.compose_instruction': (args) => {
                const input = args.input as {mode: string};
                if (input.mode === 'suggest_subject') return {text: 'Re: Offer on 5 March', sources_used: 1};
                if (input.mode === 'instruction')
                    throw coreError('Protocol', 'Local AI introduced an unsupported address or link');
                return {text: 'Dear Ann,\nYes, 5 March at 10 suits me.', sources_used: 2};
            },
            'ai.rewrite_selection': (args) => {
                const input = args.input as {selection: string};
                if (input.selection.includes('10')) throw coreError('Protocol', 'Local AI dropped a required fact');
                return {text: 'Kind regards', changed: true};
            },
        });
        mounted = await mount(<Composer bridge={bridge} kind="Reply" source="7" to={null} account={null} />);
        const view = mounted.container;
        const editor = view.querySelector('.compose-editor') as HTMLDivElement;

        await click(view.querySelector('button.compose-ai-reply'));
        const reply = calls.find((call) => call.cmd === 'ai.compose_instruction')!.args.input;
        expect(reply).toMatchObject({
            mode: 'suggested_reply',
            kind: 'Reply',
            source_id: '7',
            account_id: '2',
            subject: 'Re: Offer',
            recipients: ['ann@example.org'],
            existing_text: 'Meet on 5 March at 10.',
            language: 'EN',
        });
        expect(editor.innerHTML).toBe('<div>Dear Ann,</div><div>Yes, 5 March at 10 suits me.</div>');

        await click(view.querySelector('button.compose-ai-subject'));
        expect((view.querySelector('input.compose-subject') as HTMLInputElement).value).toBe('Re: Offer on 5 March');

        await enter(view.querySelector('input.compose-ai-instruction'), 'Copy in Carol');
        await click(view.querySelector('button.compose-ai-write'));
        expect(view.querySelector('.compose-failure')?.textContent).toBe(
            'Local AI introduced an unsupported address or link',
        );
        expect(editor.innerHTML).toBe('<div>Dear Ann,</div><div>Yes, 5 March at 10 suits me.</div>');

        // A selection with the date and time: the program refuses a rewrite that changes them.
        const second = editor.childNodes[1].firstChild as Text;
        const range = document.createRange();
        range.setStart(second, 5);
        range.setEnd(second, 21);
        document.getSelection()!.removeAllRanges();
        document.getSelection()!.addRange(range);
        document.dispatchEvent(new Event('selectionchange'));
        await enter(view.querySelector('select.compose-ai-preset'), 'shorter');
        await click(view.querySelector('button.compose-ai-rewrite-run'));
        expect(calls.filter((call) => call.cmd === 'ai.rewrite_selection').map((call) => call.args.input)).toEqual([
            {
                selection: '5 March at 10 su',
                surrounding: 'Dear Ann,\nYes, 5 March at 10 suits me.',
                language: 'EN',
                preset: 'shorter',
            },
        ]);
        expect(view.querySelector('.compose-failure')?.textContent).toBe('Local AI dropped a required fact');
        expect(editor.textContent).toBe('Dear Ann,Yes, 5 March at 10 suits me.');

        // A selection without them is replaced by the rewrite.
        const first = editor.childNodes[0].firstChild as Text;
        const greeting = document.createRange();
        greeting.selectNodeContents(first);
        document.getSelection()!.removeAllRanges();
        document.getSelection()!.addRange(greeting);
        document.dispatchEvent(new Event('selectionchange'));
        await click(view.querySelector('button.compose-ai-rewrite-run'));
        expect(editor.textContent).toBe('Kind regardsYes, 5 March at 10 suits me.');
    });
});

describe('the settings window AI section', () => {
    it('turns local AI on, follows the download and its speed, pauses and turns it off', async () => {
        let current = status();
        const {bridge, calls} = commandBridge({
            'ai.status': () => current,
            'ai.activate': (args) => {
                if (args.acceptEmbeddingTerms !== true)
                    throw coreError('Protocol', 'Accept the EmbeddingGemma terms before downloading');
                current = status({
                    choice: 'enabled',
                    phase: 'downloading',
                    downloads: [
                        {id: 'std', filename: 'std.gguf', bytes: 0, total: 2097152, verified_bytes: 0, verified: false},
                    ],
                });
                return current;
            },
            'ai.download_pause': () => {
                current = {...current, phase: 'paused'};
                return current;
            },
            'ai.download_resume': () => {
                current = {...current, phase: 'downloading'};
                return current;
            },
            'ai.deactivate': () => {
                current = status({choice: 'never'});
                return current;
            },
        });
        mounted = await mount(<AiSettings bridge={bridge} />);
        const view = mounted.container;
        // The state is the value of a row named for what it is the state of.
        expect(view.querySelector('.ai-state .ui-boxed-row-label')?.textContent).toBe('Local AI');
        expect(view.querySelector('.ai-phase')?.textContent).toBe('Off');
        // Only served commands have a button.
        expect(view.querySelector('button.ai-cancel')).toBeNull();

        await click(view.querySelector('button.ai-activate'));
        expect(view.querySelector('.ai-failure')?.textContent).toBe(
            'Accept the EmbeddingGemma terms before downloading',
        );
        // The terms are a check row: the box at its start, ticked by a click on the row's label as well.
        const terms = view.querySelector('.ai-terms.ui-check-row');
        expect(terms?.firstElementChild?.querySelector('input[name="ai-accept-terms"]')).not.toBeNull();
        await click(terms?.querySelector('label') ?? null);
        expect(view.querySelector<HTMLInputElement>('input[name="ai-accept-terms"]')?.checked).toBe(true);
        await click(view.querySelector('button.ai-activate'));
        expect(view.querySelector('.ai-phase')?.textContent).toBe('Downloading models');
        expect(view.querySelector('.ai-progress')?.textContent).toBe('0 B of 2.0 MB');
        // Once the download runs its progress stands in for the size.
        expect(view.querySelector('.ai-download-size')).toBeNull();

        await click(view.querySelector('button.ai-pause'));
        expect(view.querySelector('.ai-phase')?.textContent).toBe('Download paused');
        expect(view.querySelector('button.ai-pause')).toBeNull();
        await click(view.querySelector('button.ai-resume'));
        expect(view.querySelector('.ai-phase')?.textContent).toBe('Downloading models');

        // The status is read again while the models are prepared.
        current = {
            ...current,
            phase: 'models_ready',
            downloads: [{...current.downloads[0], bytes: 2097152, verified_bytes: 2097152, verified: true}],
            benchmarks: [
                {model_id: 'std', model_sha256: 'x', generated_tokens: 128, tokens_per_second: 12.25, measured_at: ''},
            ],
        };
        await act(async () => {
            await new Promise((resolve) => setTimeout(resolve, 1100));
        });
        await settle();
        expect(view.querySelector('.ai-phase')?.textContent).toBe('Ready');
        expect(view.querySelector('.ai-progress')?.textContent).toBe('2.0 MB of 2.0 MB');
        expect(view.querySelector('.ai-speed')?.textContent).toBe('12.3 tokens per second');
        expect(view.querySelector('button.ai-pause')).toBeNull();

        await click(view.querySelector('button.ai-deactivate'));
        expect(calls.filter((call) => call.cmd === 'ai.deactivate').map((call) => call.args)).toEqual([
            {removeModels: false},
        ]);
        expect(view.querySelector('.ai-phase')?.textContent).toBe('Off');
    });

    const kModels = [
        {id: 'std', filename: 'std.gguf', bytes: 0, total: 4215695776, verified_bytes: 0, verified: false},
        {id: 'emb', filename: 'emb.gguf', bytes: 0, total: 333590944, verified_bytes: 0, verified: false},
    ];

    it('says how much the download is before it is turned on, less what is already on disk', async () => {
        let current = status({downloads: kModels});
        const {bridge} = commandBridge({'ai.status': () => current, 'ai.activate': () => current});
        mounted = await mount(<AiSettings bridge={bridge} />);
        const view = mounted.container;
        expect(view.querySelector('.ai-download-size .ui-boxed-row-label')?.textContent).toBe('Download size');
        expect(view.querySelector('.ai-size')?.textContent).toBe('4.2 GB');
        expect(view.querySelector('button.ai-activate')).not.toBeNull();
        expect(view.querySelector('.ai-unconfigured')).toBeNull();

        // A model left on disk by an earlier run is not fetched again.
        current = status({downloads: [{...kModels[0], bytes: kModels[0].total}, kModels[1]]});
        mounted.unmount();
        mounted = await mount(<AiSettings bridge={bridge} />);
        expect(mounted.container.querySelector('.ai-size')?.textContent).toBe('318.1 MB');
    });

    it("in a build without the models' addresses says so and offers no download", async () => {
        const {bridge} = commandBridge({
            'ai.status': () => status({downloads: kModels, models_configured: false}),
            'ai.activate': () => status(),
            'ai.choice': () => status(),
        });
        mounted = await mount(<AiSettings bridge={bridge} />);
        const view = mounted.container;
        expect(view.querySelector('.ai-unconfigured')?.textContent).toBe(
            'This build has no download addresses for the AI models, so they cannot be downloaded',
        );
        for (const control of [
            'button.ai-activate',
            'button.ai-later',
            'button.ai-never',
            'input[name="ai-accept-terms"]',
        ])
            expect(view.querySelector(control), control).toBeNull();
        expect(view.querySelector('.ai-size')?.textContent).toBe('4.2 GB');
    });

    it('shows why a download failed, with its address and status, in the language of the window', async () => {
        const failed = status({
            choice: 'enabled',
            phase: 'error',
            downloads: kModels,
            error: 'AI model server rejected the download: models.example/std.gguf answered with HTTP status 404',
            error_text: 'ai.DownloadRejectedWith',
            error_args: ['models.example/std.gguf', '404'],
        });
        const refused = status({
            ...failed,
            error: 'AI model download failed: models.example/std.gguf: the server refused the connection or could not be reached',
            error_text: 'ai.DownloadFailedFrom',
            error_args: ['models.example/std.gguf', {text: 'ai.NoConnection', args: []}],
        });
        let current = failed;
        const {bridge} = commandBridge({'ai.status': () => current, 'ai.download_resume': () => current});
        mounted = await mount(<AiSettings bridge={bridge} />);
        expect(mounted.container.querySelector('.ai-error')?.textContent).toBe(failed.error);
        expect(mounted.container.querySelector('button.ai-resume')).not.toBeNull();
        try {
            await chooseLanguage('de');
            current = refused;
            mounted.unmount();
            mounted = await mount(<AiSettings bridge={bridge} />);
            expect(mounted.container.querySelector('.ai-error')?.textContent).toBe(
                'Download des KI-Modells fehlgeschlagen: models.example/std.gguf: ' +
                    'der Server hat die Verbindung abgelehnt oder war nicht erreichbar',
            );
        } finally {
            await chooseLanguage('en');
        }
    });

    it('is absent when the program does not serve the AI status', async () => {
        const {bridge} = commandBridge({'settings.get': () => ({})});
        mounted = await mount(<AiSettings bridge={bridge} />);
        expect(mounted.container.querySelector('.ai-settings')).toBeNull();
    });
});
