// The assistant view and the rules editor over a bridge whose commands answer as the program does: a plan shown
// with what each action would write, actions approved, edited and removed one by one, only what the user approved
// sent with the user's changes, outcomes and refusals shown; the rules read and saved under their generation.
import {afterAll, afterEach, beforeAll, describe, expect, it} from 'vitest';

import AiAssistant, {fromLocalInput, toLocalInput} from '../src/ai/AiAssistant';
import type {AssistantAction, AssistantPlan, AssistantRules} from '../src/ai/assistant';
import {AssistantRulesSettings} from '../src/ai/AssistantRulesSettings';
import {commandBridge, coreError} from './commandFake';
import {act} from 'react';
import {click, enter, mount, settle, type Mounted} from './mount';
import {inZone} from './zone';
import {clearRegional, setRegional} from './regional';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

function action(overrides: Partial<AssistantAction>): AssistantAction {
    return {
        kind: 'reply_mail',
        send_requested: false,
        status: 'ready',
        account_id: '2',
        account_choices: ['2'],
        calendar_id: null,
        calendar_choices: [],
        recipient: null,
        attendees: [],
        to: [{name: 'Anna', email: 'anna@example.org'}],
        cc: [],
        bcc: [],
        attachment_names: [],
        subject: 'Re: Lunch',
        body: 'Thursday works for me.',
        preview_body: 'Thursday works for me.\n\n> Does Thursday work?',
        preview_complete: true,
        title: '',
        location: '',
        meet: null,
        start: null,
        end: null,
        timezone: 'UTC',
        question: '',
        search_query: '',
        source_message_id: '7',
        source_revision: 'mime:00',
        ...overrides,
    };
}

const kPlan: AssistantPlan = {
    id: 'a'.repeat(48),
    request_id: 'request',
    instruction: 'reply to Anna that Thursday works and put lunch in my calendar',
    created_at: '2026-03-04T10:00:00Z',
    expires_at: '2026-03-04T10:15:00Z',
    rule_generation: 0,
    actions: [
        action({}),
        action({
            kind: 'create_event',
            to: [],
            subject: '',
            title: 'Lunch with Anna',
            start: '2026-03-05T11:30:00Z',
            end: '2026-03-05T12:30:00Z',
            calendar_id: '3',
            calendar_choices: ['3'],
            attendees: [
                {
                    term: 'Anna',
                    candidates: [
                        {
                            name: 'Anna',
                            email: 'anna@example.org',
                            source: 'recent_mail',
                            account_id: null,
                            contact_id: null,
                            score: 100,
                        },
                    ],
                    auto_selected: 0,
                    used_directory: false,
                },
            ],
        }),
        action({kind: 'find_mail', search_query: 'lunch', to: []}),
    ],
};

describe('the assistant', () => {
    it('shows the plan, carries out only the approved actions with the edits, and shows the outcomes', async () => {
        const {bridge, calls} = commandBridge({
            'ai.assistant_plan': () => kPlan,
            'ai.assistant_execute': () => ({
                plan_id: kPlan.id,
                request_id: kPlan.request_id,
                outcomes: [
                    {
                        index: 0,
                        status: 'draft_created',
                        message: 'Draft saved locally',
                        draft_id: '40',
                        event_id: null,
                        search_ids: [],
                    },
                    {
                        index: 1,
                        status: 'event_created',
                        message: 'Appointment saved locally; calendar synchronization is pending',
                        draft_id: null,
                        event_id: '9',
                        search_ids: [],
                    },
                ],
            }),
        });
        mounted = await mount(<AiAssistant bridge={bridge} />);
        const root = mounted.container;
        await enter(root.querySelector('textarea[name="assistant-instruction"]'), kPlan.instruction);
        await click(root.querySelector('.assistant-ask'));

        const planned = calls.find((call) => call.cmd === 'ai.assistant_plan');
        const input = planned?.args.input as {instruction: string; request_id: string; timezone: string};
        expect(input.instruction).toBe(kPlan.instruction);
        expect(input.request_id).toMatch(/^[0-9a-f]{32}$/);
        expect(input.timezone).not.toBe('');

        const cards = root.querySelectorAll('.assistant-action');
        expect(cards).toHaveLength(3);
        expect(cards[0].querySelector('.assistant-to')?.textContent).toContain('anna@example.org');
        expect(cards[0].querySelector('.assistant-preview')?.textContent).toBe(kPlan.actions[0].preview_body);
        expect(cards[1].querySelector('.assistant-title')?.textContent).toContain('Lunch with Anna');

        // The search is removed, the lunch moved an hour later and Anna taken off it; both others approved.
        await click(cards[2].querySelector('.assistant-remove'));
        expect(root.querySelectorAll('.assistant-action')).toHaveLength(2);
        // A day as "YYYY-MM-DD" and a time on the 24-hour clock read in every regional format.
        for (const [name, instant] of [
            ['assistant-start-1', '2026-03-05T12:30:00Z'],
            ['assistant-end-1', '2026-03-05T13:30:00Z'],
        ]) {
            const [day, time] = toLocalInput(instant).split('T');
            await enter(root.querySelector(`input[name="${name}-date"]`), day);
            await enter(root.querySelector(`input[name="${name}-time"]`), time);
        }
        await click(root.querySelector('.assistant-drop-attendee'));
        await click(root.querySelector('.assistant-carry-out'));

        const executed = calls.find((call) => call.cmd === 'ai.assistant_execute');
        expect(executed?.args.input).toEqual({
            plan_id: kPlan.id,
            request_id: kPlan.request_id,
            approve_once: true,
            action_indices: [0, 1],
            choices: [
                {
                    index: 0,
                    account_id: null,
                    calendar_id: null,
                    location: null,
                    recipient_email: null,
                    attendee_emails: [],
                    send_now: null,
                    start: null,
                    end: null,
                },
                {
                    index: 1,
                    account_id: null,
                    calendar_id: null,
                    location: null,
                    recipient_email: null,
                    attendee_emails: ['__remove__'],
                    send_now: null,
                    start: '2026-03-05T12:30:00Z',
                    end: '2026-03-05T13:30:00Z',
                },
            ],
        });
        const outcomes = root.querySelectorAll('.assistant-outcomes li');
        expect([...outcomes].map((li) => li.getAttribute('data-outcome'))).toEqual(['draft_created', 'event_created']);
        expect(outcomes[0].textContent).toBe('Draft saved locally');
    });

    it('sends a mail action from another offered account and with the words the user wrote', async () => {
        const offered: AssistantPlan = {
            ...kPlan,
            actions: [action({account_id: null, account_choices: ['2', '5'], status: 'needs_choice'})],
        };
        let refuseText = true;
        const {bridge, calls} = commandBridge({
            'ai.assistant_plan': () => offered,
            'accounts.list': () => [
                {id: '2', display_name: 'Home', email: 'me@example.net'},
                {id: '5', display_name: 'Work', email: 'me@example.com'},
            ],
            'ai.assistant_select_account': () => ({
                ...offered,
                actions: [action({account_id: '5', account_choices: ['2', '5'], preview_body: 'From work.'})],
            }),
            'ai.assistant_update_content': (args) => {
                if (refuseText) {
                    refuseText = false;
                    throw coreError('Expired', 'This assistant plan has expired. Ask again.');
                }
                const input = args.input as {body: string};
                return {
                    ...offered,
                    actions: [
                        action({
                            account_id: '5',
                            account_choices: ['2', '5'],
                            status: 'needs_review',
                            body: input.body,
                            preview_body: `${input.body}\n\n> Does Thursday work?`,
                        }),
                    ],
                };
            },
        });
        mounted = await mount(<AiAssistant bridge={bridge} />);
        const root = mounted.container;
        await enter(root.querySelector('textarea[name="assistant-instruction"]'), 'reply to Anna');
        await click(root.querySelector('.assistant-ask'));

        // The text is rebuilt from the sending account's template: no editing before an account is chosen.
        expect(root.querySelector('.assistant-edit-text')).toBeNull();
        const accounts = root.querySelector('select[name="assistant-account-0"]') as HTMLSelectElement;
        expect([...accounts.options].map((option) => option.textContent)).toEqual(['', 'Home', 'Work']);
        await enter(accounts, '5');
        expect(calls.find((call) => call.cmd === 'ai.assistant_select_account')?.args.input).toEqual({
            plan_id: kPlan.id,
            request_id: kPlan.request_id,
            index: 0,
            account_id: '5',
        });
        expect(root.querySelector('.assistant-preview')?.textContent).toBe('From work.');

        // A refused save keeps what the user wrote; the next one replaces the preview.
        await click(root.querySelector('.assistant-edit-text'));
        const body = root.querySelector('textarea[name="assistant-body-0"]') as HTMLTextAreaElement;
        expect(body.value).toBe('Thursday works for me.');
        await enter(body, 'Thursday at noon works for me.');
        await click(root.querySelector('.assistant-save-text'));
        expect(root.querySelector('[role="alert"]')?.textContent).toBe('This assistant plan has expired. Ask again.');
        expect((root.querySelector('textarea[name="assistant-body-0"]') as HTMLTextAreaElement).value).toBe(
            'Thursday at noon works for me.',
        );
        await click(root.querySelector('.assistant-save-text'));
        expect(calls.filter((call) => call.cmd === 'ai.assistant_update_content').at(-1)?.args.input).toEqual({
            plan_id: kPlan.id,
            request_id: kPlan.request_id,
            index: 0,
            subject: 'Re: Lunch',
            body: 'Thursday at noon works for me.',
        });
        expect(root.querySelector('textarea[name="assistant-body-0"]')).toBeNull();
        expect(root.querySelector('.assistant-preview')?.textContent).toBe(
            'Thursday at noon works for me.\n\n> Does Thursday work?',
        );
        expect(root.querySelector('[role="alert"]')).toBeNull();
        // The rewritten text needs a fresh look: it is no longer approved.
        expect((root.querySelector('input[name="assistant-approve-0"]') as HTMLInputElement).checked).toBe(false);
    });

    it('shows a refused plan as a clear error and offers nothing to carry out', async () => {
        const {bridge} = commandBridge({
            'ai.assistant_plan': () => {
                throw coreError('Protocol', 'The local AI runtime returned an invalid plan');
            },
        });
        mounted = await mount(<AiAssistant bridge={bridge} />);
        await enter(mounted.container.querySelector('textarea'), 'reply to Anna');
        await click(mounted.container.querySelector('.assistant-ask'));
        expect(mounted.container.querySelector('[role="alert"]')?.textContent).toBe(
            'The local AI runtime returned an invalid plan',
        );
        expect(mounted.container.querySelector('.assistant-carry-out')).toBeNull();
    });

    it('says this build cannot download the models, and leads to no settings that could not change it', async () => {
        const {bridge} = commandBridge({
            'ai.status': () => ({
                choice: 'never',
                phase: 'disabled',
                downloads: [],
                benchmarks: [],
                error: null,
                models_configured: false,
            }),
            'ai.assistant_plan': () => kPlan,
            'shell.open_window': () => null,
        });
        mounted = await mount(<AiAssistant bridge={bridge} />);
        const root = mounted.container;
        await enter(root.querySelector('textarea'), 'reply to Anna');
        const ask = root.querySelector<HTMLButtonElement>('.assistant-ask')!;
        expect([
            ask.disabled,
            document.getElementById(ask.getAttribute('aria-describedby') ?? '')?.textContent,
        ]).toEqual([true, 'This build has no download addresses for the AI models, so they cannot be downloaded']);
        expect(root.querySelector('.assistant-settings')).toBeNull();
    });

    it('has a bar naming it and says why its request cannot be sent while the button is off', async () => {
        let phase = 'downloading';
        const {bridge, calls} = commandBridge({
            'ai.status': () => ({choice: 'enabled', phase, downloads: [], benchmarks: [], error: null}),
            'ai.assistant_plan': () => kPlan,
            'shell.open_window': () => null,
        });
        mounted = await mount(<AiAssistant bridge={bridge} />);
        const root = mounted.container;
        expect(root.querySelector('.pane-bar .pane-bar-title')?.textContent).toBe('Assistant');
        expect(root.querySelector('section.ai-assistant')?.getAttribute('aria-labelledby')).toBe(
            root.querySelector('.pane-bar-title')?.id,
        );
        const ask = () => root.querySelector<HTMLButtonElement>('.assistant-ask')!;
        const reason = () => document.getElementById(ask().getAttribute('aria-describedby') ?? '')?.textContent ?? null;
        // Models not ready: the reason and the way to the settings, whatever is typed.
        await enter(root.querySelector('textarea'), 'reply to Anna');
        expect([ask().disabled, reason()]).toEqual([
            true,
            'Local AI is not ready yet. Settings, under Local AI, shows how far it got.',
        ]);
        await click(root.querySelector('.assistant-settings'));
        expect(calls.filter((call) => call.cmd === 'shell.open_window').map((call) => call.args)).toEqual([
            {kind: 'settings'},
        ]);
        // Ready, once the window is in front again: an empty request is the one reason left.
        phase = 'models_ready';
        await act(async () => window.dispatchEvent(new Event('focus')));
        await settle();
        expect([ask().disabled, reason()]).toEqual([false, null]);
        expect(root.querySelector('.assistant-settings')).toBeNull();
        await enter(root.querySelector('textarea'), '  ');
        expect([ask().disabled, reason()]).toEqual([true, 'Type a request first.']);
    });

    it('reads the times of the page fields as instants and back', () => {
        expect(fromLocalInput(toLocalInput('2026-03-05T11:30:00Z'))).toBe('2026-03-05T11:30:00Z');
        expect(fromLocalInput('')).toBeNull();
        expect(fromLocalInput('not a time')).toBeNull();
        expect(toLocalInput(null)).toBe('');
    });
});

// The appointment's times in the regional format: 11:30 UTC is 12:30 in Amsterdam; the user moves lunch an hour later.
describe("the assistant's appointment times", () => {
    let restoreZone: () => void;
    beforeAll(() => (restoreZone = inZone('Europe/Amsterdam')));
    afterAll(() => {
        restoreZone();
        clearRegional();
    });
    const plan = async () => {
        const {bridge, calls} = commandBridge({
            'ai.assistant_plan': () => ({...kPlan, actions: [kPlan.actions[1]]}),
            'ai.assistant_execute': () => ({plan_id: kPlan.id, request_id: kPlan.request_id, outcomes: []}),
        });
        mounted = await mount(<AiAssistant bridge={bridge} />);
        await enter(mounted.container.querySelector('textarea[name="assistant-instruction"]'), kPlan.instruction);
        await click(mounted.container.querySelector('.assistant-ask'));
        return calls;
    };
    const field = (name: string) => document.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
    const carryOut = () => document.querySelector<HTMLButtonElement>('.assistant-carry-out')!;

    it.each([
        {
            record: {locale: 'en-GB', hourCycle: 'h23', datePattern: 'dd/MM/yyyy'},
            shown: ['05/03/2026', '12:30', '05/03/2026', '13:30'],
            typed: ['5/3/2026', '13:30', '05/03/26', '14:30'],
        },
        {
            record: {locale: 'en-US', hourCycle: 'h12', datePattern: 'M/d/yyyy'},
            shown: ['3/5/2026', /^12:30\sPM$/, '3/5/2026', /^1:30\sPM$/],
            typed: ['3/5/2026', '1:30 pm', '03/05/26', '2:30 PM'],
        },
    ])('are shown and read as $record.locale writes them', async ({record, shown, typed}) => {
        setRegional(record);
        const calls = await plan();
        const names = [
            'assistant-start-0-date',
            'assistant-start-0-time',
            'assistant-end-0-date',
            'assistant-end-0-time',
        ];
        names.forEach((name, index) => expect(field(name).value).toMatch(shown[index]));
        expect(field(names[0]).type).toBe('text');
        for (const [index, name] of names.entries()) await enter(field(name), typed[index]);
        await click(carryOut());
        expect(calls.find((call) => call.cmd === 'ai.assistant_execute')?.args.input).toMatchObject({
            choices: [{start: '2026-03-05T12:30:00Z', end: '2026-03-05T13:30:00Z'}],
        });
    });

    it('carry nothing out while a time names no moment', async () => {
        setRegional({locale: 'en-US', hourCycle: 'h12', datePattern: 'M/d/yyyy'});
        const calls = await plan();
        // The other order than the regional one, and an emptied time: the proposal is not sent in their place.
        await enter(field('assistant-start-0-date'), '30/3/2026');
        expect(field('assistant-start-0-date').getAttribute('aria-invalid')).toBe('true');
        expect(carryOut().disabled).toBe(true);
        await enter(field('assistant-start-0-date'), '3/30/2026');
        expect(carryOut().disabled).toBe(false);
        await enter(field('assistant-end-0-time'), '');
        expect(carryOut().disabled).toBe(true);
        await click(carryOut());
        expect(calls.some((call) => call.cmd === 'ai.assistant_execute')).toBe(false);
    });
});

describe('the assistant rules', () => {
    const kRules: AssistantRules = {
        generation: 3,
        auto_create_drafts: false,
        auto_create_events: false,
        auto_send_invitations: false,
        auto_send_mail: false,
        send_account_ids: [],
        send_allowlist: [],
        daily_send_limit: 0,
    };

    it('are read, changed and saved under the generation they were read with', async () => {
        const {bridge, calls} = commandBridge({
            'ai.assistant_rules': () => kRules,
            'ai.assistant_update_rules': (args) => ({...(args.rules as AssistantRules), generation: 4}),
            // Only the accounts that can send are offered: the list of every account (with Local Folders) is not read.
            'compose.accounts': () => [{id: '2', display_name: 'Bob', email: 'bob@example.net'}],
            'accounts.list': () => [
                {id: '1', display_name: 'Local Folders', email: ''},
                {id: '2', display_name: 'Bob', email: 'bob@example.net'},
            ],
        });
        mounted = await mount(<AssistantRulesSettings bridge={bridge} />);
        const root = mounted.container;
        expect([...root.querySelectorAll('.assistant-send-account')].map((row) => row.textContent?.trim())).toEqual([
            'bob@example.net',
        ]);
        await click(root.querySelector('input[name="assistant-auto_send_mail"]'));
        await click(root.querySelector('input[name="assistant-send-account-2"]'));
        await enter(
            root.querySelector('textarea[name="assistant-send-allowlist"]'),
            ' anna@example.org \n\n@example.com',
        );
        await enter(root.querySelector('input[name="assistant-daily-send-limit"]'), '5');
        await click(root.querySelector('.assistant-rules-save'));
        expect(calls.find((call) => call.cmd === 'ai.assistant_update_rules')?.args.rules).toEqual({
            ...kRules,
            auto_send_mail: true,
            send_account_ids: ['2'],
            send_allowlist: ['anna@example.org', '@example.com'],
            daily_send_limit: 5,
        });
        expect(root.querySelector('[role="status"]')?.textContent).toBe('Saved');
    });

    it('show that they cannot be read outside the Settings window', async () => {
        const {bridge} = commandBridge({
            'ai.assistant_rules': () => {
                throw coreError('Forbidden', 'Manage assistant automation in Quillpost Settings.');
            },
            'ai.assistant_update_rules': () => kRules,
        });
        mounted = await mount(<AssistantRulesSettings bridge={bridge} />);
        expect(mounted.container.querySelector('.assistant-rules [role="alert"]')?.textContent).toBe(
            'Manage assistant automation in Quillpost Settings.',
        );
        expect(mounted.container.querySelector('.assistant-rules-save')).toBeNull();
    });

    it('show the program refusal of rules that break a rule', async () => {
        const {bridge} = commandBridge({
            'ai.assistant_rules': () => kRules,
            'ai.assistant_update_rules': () => {
                throw coreError('Protocol', 'Check the assistant automation rules');
            },
        });
        mounted = await mount(<AssistantRulesSettings bridge={bridge} />);
        await click(mounted.container.querySelector('.assistant-rules-save'));
        expect(mounted.container.querySelector('[role="alert"]')?.textContent).toBe(
            'Check the assistant automation rules',
        );
    });
});
