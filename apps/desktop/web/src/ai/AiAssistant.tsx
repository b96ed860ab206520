// The assistant: the user types an instruction, sees the actions the local model proposes with what each would
// write, approves, edits or removes them one by one, and sees what became of each. Nothing happens before the
// user approves; the program checks every approved action again before it acts.
import {useEffect, useId, useMemo, useState} from 'react';
import {withBridge} from '../bridgeContext';
import {Sparkles} from 'lucide-react';
import './assistant.css';
import type {Bridge} from '../bridge';
import {AiApi} from './api';
import {t, translator} from '../i18n';
import {
    type AssistantAction,
    type AssistantActionChoice,
    type AssistantActionKind,
    type AssistantActionStatus,
    type AssistantPlan,
    type AssistantReceipt,
    type AssistantRecipientResolution,
    kRemovedAttendee,
    localTimeZone,
    newRequestId,
} from './assistant';
import {Button, DateTimeField, FormField} from '../ui';
import {dateFieldFormat, timeFieldFormat, useRegional, type Regional} from '../formatting';
import {useAiOffReason} from '../aiOffReason';
import {WindowOpener} from '../windows';

const kKindLabels: Record<AssistantActionKind, () => string> = {
    compose_mail: () => t('New message'),
    reply_mail: () => t('Reply'),
    revise_draft: () => t('Revised draft'),
    create_event: () => t('Appointment'),
    summarize_thread: () => t('Conversation summary'),
    find_mail: () => t('Search'),
    needs_clarification: () => t('Question from the assistant'),
};

const kStatusLabels: Record<AssistantActionStatus, () => string> = {
    ready: () => t('Ready'),
    needs_choice: () => t('Needs your choice'),
    needs_review: () => t('Check before approving'),
    unsupported: () => t('Not possible'),
};

// A mail action's text as the user is rewriting it; saved through the plan, not kept here.
interface TextDraft {
    subject: string;
    body: string;
}

// What the user changed of one action before approving it.
interface ActionEdit {
    approved: boolean;
    removed: boolean;
    start: string | null; // a date-time field's text
    end: string | null;
    // A start or end typed that names no moment: nothing is carried out until it reads.
    startUnreadable: boolean;
    endUnreadable: boolean;
    location: string | null;
    droppedAttendees: number[];
}

function twoDigits(value: number): string {
    return String(value).padStart(2, '0');
}

// An instant as the wall-clock text of a date-time field ("YYYY-MM-DDTHH:MM"), in this computer's zone (the zone the plan was
// asked in).
export function toLocalInput(instant: string | null): string {
    if (instant === null) return '';
    const date = new Date(instant);
    if (Number.isNaN(date.getTime())) return '';
    return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}T${twoDigits(
        date.getHours(),
    )}:${twoDigits(date.getMinutes())}`;
}

// A date-time field's text as an RFC 3339 instant; null when it does not read.
export function fromLocalInput(text: string): string | null {
    if (text === '') return null;
    const date = new Date(text);
    return Number.isNaN(date.getTime()) ? null : date.toISOString().replace('.000Z', 'Z');
}

function chosenAddress(resolution: AssistantRecipientResolution | null): string {
    if (resolution === null) return '';
    const chosen = resolution.auto_selected;
    if (chosen !== null && chosen < resolution.candidates.length) return resolution.candidates[chosen].email;
    return resolution.term;
}

function recipientsOf(action: AssistantAction): string {
    if (action.kind === 'compose_mail') return chosenAddress(action.recipient);
    return action.to.map((address) => address.email).join(', ');
}

function freshEdit(action: AssistantAction): ActionEdit {
    return {
        approved: action.status === 'ready',
        removed: false,
        start: null,
        end: null,
        startUnreadable: false,
        endUnreadable: false,
        location: null,
        droppedAttendees: [],
    };
}

function ActionPreview({
    action,
    index,
    edit,
    change,
    accountNames,
    busy,
    regional,
    selectAccount,
    saveText,
}: {
    action: AssistantAction;
    index: number;
    edit: ActionEdit;
    change: (next: Partial<ActionEdit>) => void;
    accountNames: Map<string, string>;
    busy: boolean;
    regional: Regional;
    selectAccount: (accountId: string) => void;
    saveText: (text: TextDraft) => Promise<boolean>;
}) {
    const mail = action.kind === 'compose_mail' || action.kind === 'reply_mail' || action.kind === 'revise_draft';
    const [text, setText] = useState<TextDraft | null>(null);
    return (
        <li className="assistant-action" data-index={index} data-kind={action.kind} data-status={action.status}>
            <h3>
                {kKindLabels[action.kind]()} <span className="assistant-status">{kStatusLabels[action.status]()}</span>
            </h3>
            {action.question !== '' && (
                <p className="assistant-question">
                    {translator.backEnd(action.question, action.question_text, action.question_args)}
                </p>
            )}
            {mail && (
                <div className="assistant-mail">
                    {action.account_choices.length > 1 && (
                        <label>
                            {t('From')}
                            <select
                                name={`assistant-account-${index}`}
                                value={action.account_id ?? ''}
                                disabled={busy}
                                onChange={(event) => selectAccount(event.target.value)}
                            >
                                {action.account_id === null && <option value="" />}
                                {action.account_choices.map((id) => (
                                    <option key={id} value={id}>
                                        {accountNames.get(id) ?? id}
                                    </option>
                                ))}
                            </select>
                        </label>
                    )}
                    <p className="assistant-to">
                        {t('To')}: {recipientsOf(action)}
                    </p>
                    <p className="assistant-subject">
                        {t('Subject')}: {action.subject}
                    </p>
                    {action.send_requested && <p className="assistant-sends">{t('Will be sent when approved')}</p>}
                    {text === null ? (
                        <>
                            <pre className="assistant-preview">{action.preview_body}</pre>
                            {/* The text is rebuilt from the sending account's template: choose the account first. */}
                            {action.account_id !== null && (
                                <Button
                                    type="button"
                                    className="assistant-edit-text"
                                    disabled={busy}
                                    onClick={() => setText({subject: action.subject, body: action.body})}
                                >
                                    {t('Edit')}
                                </Button>
                            )}
                        </>
                    ) : (
                        <form
                            className="assistant-text"
                            onSubmit={(event) => {
                                event.preventDefault();
                                void saveText(text).then((saved) => {
                                    if (saved) setText(null);
                                });
                            }}
                        >
                            {action.kind === 'compose_mail' && (
                                <label>
                                    {t('Subject')}
                                    <input
                                        type="text"
                                        name={`assistant-subject-${index}`}
                                        value={text.subject}
                                        maxLength={500}
                                        onChange={(event) => setText({...text, subject: event.target.value})}
                                    />
                                </label>
                            )}
                            <label>
                                {t('Message')}
                                <textarea
                                    name={`assistant-body-${index}`}
                                    value={text.body}
                                    onChange={(event) => setText({...text, body: event.target.value})}
                                />
                            </label>
                            <Button
                                type="submit"
                                className="assistant-save-text"
                                disabled={busy || text.body.trim() === ''}
                            >
                                {t('Save')}
                            </Button>
                            <Button type="button" className="assistant-cancel-text" onClick={() => setText(null)}>
                                {t('Cancel')}
                            </Button>
                        </form>
                    )}
                </div>
            )}
            {action.kind === 'create_event' && (
                <div className="assistant-event">
                    <p className="assistant-title">
                        {t('Title')}: {action.title}
                    </p>
                    <FormField label={t('Starts')}>
                        <DateTimeField
                            name={`assistant-start-${index}`}
                            dateFormat={dateFieldFormat(regional)}
                            timeFormat={timeFieldFormat(regional)}
                            timeLabel={t('Start time')}
                            pickerLabel={t('Choose a date')}
                            value={edit.start ?? toLocalInput(action.start)}
                            onChange={(start) =>
                                change(start === null ? {startUnreadable: true} : {start, startUnreadable: false})
                            }
                        />
                    </FormField>
                    <FormField label={t('Ends')}>
                        <DateTimeField
                            name={`assistant-end-${index}`}
                            dateFormat={dateFieldFormat(regional)}
                            timeFormat={timeFieldFormat(regional)}
                            timeLabel={t('End time')}
                            pickerLabel={t('Choose a date')}
                            value={edit.end ?? toLocalInput(action.end)}
                            onChange={(end) =>
                                change(end === null ? {endUnreadable: true} : {end, endUnreadable: false})
                            }
                        />
                    </FormField>
                    <label>
                        {t('Location')}
                        <input
                            type="text"
                            name={`assistant-location-${index}`}
                            value={edit.location ?? action.location}
                            onChange={(event) => change({location: event.target.value})}
                        />
                    </label>
                    {action.attendees.length > 0 && (
                        <ul className="assistant-attendees">
                            {action.attendees.map((attendee, position) =>
                                edit.droppedAttendees.includes(position) ? null : (
                                    <li key={position}>
                                        {chosenAddress(attendee)}{' '}
                                        <Button
                                            type="button"
                                            className="assistant-drop-attendee"
                                            onClick={() =>
                                                change({droppedAttendees: [...edit.droppedAttendees, position]})
                                            }
                                        >
                                            {t('Remove')}
                                        </Button>
                                    </li>
                                ),
                            )}
                        </ul>
                    )}
                </div>
            )}
            {action.kind === 'summarize_thread' && <p className="assistant-summary">{action.body}</p>}
            {action.kind === 'find_mail' && <p className="assistant-search">{action.search_query}</p>}
            <div className="assistant-action-buttons">
                <label>
                    <input
                        type="checkbox"
                        name={`assistant-approve-${index}`}
                        checked={edit.approved}
                        disabled={action.status === 'unsupported'}
                        onChange={(event) => change({approved: event.target.checked})}
                    />
                    {t('Approve')}
                </label>
                <Button
                    type="button"
                    className="assistant-remove"
                    onClick={() => change({removed: true, approved: false})}
                >
                    {t('Remove')}
                </Button>
            </div>
        </li>
    );
}

// The choice sent for an approved action: what the user changed, nothing else.
export function choiceFor(action: AssistantAction, index: number, edit: ActionEdit): AssistantActionChoice {
    const choice: AssistantActionChoice = {
        index,
        account_id: null,
        calendar_id: null,
        location: edit.location,
        recipient_email: null,
        attendee_emails: [],
        send_now: null,
        // An appointment's times as the user set them (RFC 3339); none keeps the proposal.
        start: null,
        end: null,
    };
    if (action.kind === 'create_event') {
        choice.attendee_emails = action.attendees.map((attendee, position) =>
            edit.droppedAttendees.includes(position) ? kRemovedAttendee : chosenAddress(attendee),
        );
        const start = edit.start === null ? null : fromLocalInput(edit.start);
        const end = edit.end === null ? null : fromLocalInput(edit.end);
        if (start !== null) choice.start = start;
        if (end !== null) choice.end = end;
    }
    return choice;
}

// `source` is the message the user had selected: a reply answers it, a summary reads its conversation.
function AiAssistantView({bridge, source = null}: {bridge: Bridge; source?: string | null}) {
    const ai = useMemo(() => new AiApi(bridge), [bridge]);
    const [instruction, setInstruction] = useState('');
    const [plan, setPlan] = useState<AssistantPlan | null>(null);
    const [edits, setEdits] = useState<ActionEdit[]>([]);
    const [receipt, setReceipt] = useState<AssistantReceipt | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const [accountNames, setAccountNames] = useState<Map<string, string>>(new Map());
    // While local AI is off or its models are not ready nothing can be proposed: the line under the request says why.
    const offReason = useAiOffReason(bridge);
    const regional = useRegional(bridge);
    const [opener] = useState(() => new WindowOpener(bridge));
    const reasonId = useId();

    // The names of the accounts a mail action may be sent from.
    useEffect(() => {
        let current = true;
        ai.accounts().then(
            (accounts) => {
                if (current) setAccountNames(new Map(accounts.map((account) => [account.id, account.display_name])));
            },
            () => undefined,
        );
        return () => {
            current = false;
        };
    }, [ai]);

    // An edit answers the whole plan again; the user's own changes of the other actions stay. The edited action is
    // approved again only as its new state allows: a rewritten text needs a fresh look before approval.
    const editPlan = (index: number, work: (current: AssistantPlan) => Promise<AssistantPlan>): Promise<boolean> => {
        if (plan === null) return Promise.resolve(false);
        setBusy(true);
        setFailure(null);
        return work(plan)
            .then(
                (changed) => {
                    setPlan(changed);
                    setEdits((all) =>
                        all.map((edit, at) =>
                            at === index ? {...edit, approved: changed.actions[index]?.status === 'ready'} : edit,
                        ),
                    );
                    return true;
                },
                (error: unknown) => {
                    setFailure(translator.error(error));
                    return false;
                },
            )
            .finally(() => setBusy(false));
    };
    const selectAccount = (index: number, accountId: string) =>
        void editPlan(index, (current) =>
            ai.selectAccount({plan_id: current.id, request_id: current.request_id, index, account_id: accountId}),
        );
    const saveText = (index: number, text: TextDraft) =>
        editPlan(index, (current) =>
            ai.updateContent({
                plan_id: current.id,
                request_id: current.request_id,
                index,
                subject: text.subject,
                body: text.body,
            }),
        );

    const ask = () => {
        setBusy(true);
        setFailure(null);
        setReceipt(null);
        ai.plan({
            instruction,
            request_id: newRequestId(),
            source_message_id: source,
            account_hint: null,
            calendar_hint: null,
            timezone: localTimeZone(),
        })
            .then(
                (planned) => {
                    setPlan(planned);
                    setEdits(planned.actions.map(freshEdit));
                },
                (error: unknown) => {
                    setPlan(null);
                    setFailure(translator.error(error));
                },
            )
            .finally(() => setBusy(false));
    };

    const approvedIndices = edits.flatMap((edit, index) => (edit.approved && !edit.removed ? [index] : []));
    const unreadableTimes = approvedIndices.some((index) => edits[index].startUnreadable || edits[index].endUnreadable);
    const carryOut = () => {
        if (plan === null || approvedIndices.length === 0 || unreadableTimes) return;
        setBusy(true);
        setFailure(null);
        ai.execute({
            plan_id: plan.id,
            request_id: plan.request_id,
            choices: approvedIndices.map((index) => choiceFor(plan.actions[index], index, edits[index])),
            approve_once: true,
            action_indices: approvedIndices,
        })
            .then(setReceipt, (error: unknown) => setFailure(translator.error(error)))
            .finally(() => setBusy(false));
    };

    // Why the request cannot be sent yet, said under it while its button is off.
    const held = offReason?.reason ?? (busy ? null : instruction.trim() === '' ? t('Type a request first.') : null);
    return (
        <section className="ai-assistant" aria-labelledby={`${reasonId}-title`}>
            <header className="pane-bar assistant-header">
                <h2 id={`${reasonId}-title`} className="pane-bar-title">
                    {t('Assistant')}
                </h2>
            </header>
            <div className="assistant-body">
                <form
                    onSubmit={(event) => {
                        event.preventDefault();
                        ask();
                    }}
                >
                    <label>
                        {t('Ask Quillpost')}
                        <textarea
                            name="assistant-instruction"
                            value={instruction}
                            maxLength={4000}
                            onChange={(event) => setInstruction(event.target.value)}
                        />
                    </label>
                    <div className="assistant-ask-line">
                        {held !== null && (
                            <span id={reasonId} className="assistant-held">
                                {held}
                            </span>
                        )}
                        {offReason?.settings === true && (
                            <Button
                                type="button"
                                kind="flat"
                                className="assistant-settings"
                                onClick={() =>
                                    opener
                                        .open({kind: 'settings'})
                                        .catch((error: unknown) => setFailure(translator.error(error)))
                                }
                            >
                                {t('Settings…')}
                            </Button>
                        )}
                        <Button
                            type="submit"
                            className="assistant-ask"
                            disabled={busy || held !== null}
                            aria-describedby={held !== null ? reasonId : undefined}
                        >
                            <Sparkles aria-hidden="true" size={16} />
                            {t('Propose actions')}
                        </Button>
                    </div>
                </form>
                {failure !== null && (
                    <p className="assistant-failure" role="alert">
                        {failure}
                    </p>
                )}
                {plan !== null && (
                    <>
                        <ol className="assistant-actions">
                            {plan.actions.map((action, index) =>
                                edits[index]?.removed ? null : (
                                    <ActionPreview
                                        key={`${plan.id}-${index}`}
                                        action={action}
                                        index={index}
                                        edit={edits[index]}
                                        accountNames={accountNames}
                                        busy={busy}
                                        regional={regional}
                                        selectAccount={(accountId) => selectAccount(index, accountId)}
                                        saveText={(text) => saveText(index, text)}
                                        change={(next) =>
                                            setEdits((all) =>
                                                all.map((edit, at) => (at === index ? {...edit, ...next} : edit)),
                                            )
                                        }
                                    />
                                ),
                            )}
                        </ol>
                        <Button
                            type="button"
                            className="assistant-carry-out"
                            disabled={busy || approvedIndices.length === 0 || unreadableTimes}
                            onClick={carryOut}
                        >
                            {t('Carry out approved actions')}
                        </Button>
                    </>
                )}
                {receipt !== null && (
                    <ul className="assistant-outcomes" role="status">
                        {receipt.outcomes.map((outcome) => (
                            <li
                                key={outcome.index}
                                data-index={outcome.index}
                                data-outcome={outcome.status}
                                data-draft={outcome.draft_id ?? undefined}
                                data-event={outcome.event_id ?? undefined}
                            >
                                {translator.backEnd(outcome.message, outcome.text, outcome.args)}
                            </li>
                        ))}
                    </ul>
                )}
            </div>
        </section>
    );
}

export default withBridge(AiAssistantView);
