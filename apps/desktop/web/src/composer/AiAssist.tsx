// The composer's local AI controls: rewrite the selected text in a chosen style, write the body from an
// instruction, expand the body's notes, draft a reply to the conversation, and suggest a subject. Each control is
// shown only when its command is served; an answer the program refused (a fact changed, an address invented)
// leaves the text as it was and shows why.
import {useEffect, useMemo, useRef, useState, type RefObject} from 'react';
import {useBridge} from '../bridgeContext';
import {ComposerApi, writingLanguage, type ComposeMode, type RewritePreset} from './api';
import {currentLanguage, t} from '../i18n';
import {useServed} from '../served';
import {Sparkles} from 'lucide-react';
import {useAiOffReason} from '../aiOffReason';
import {htmlFromText, parseAddressList, textFromHtml, type ComposeKind} from '../draft';
import {Button} from '../ui';
import {WindowOpener} from '../windows';

const kAiComposerCommands = ['ai.rewrite_selection', 'ai.compose_instruction'] as const;

const kPresets: ReadonlyArray<readonly [RewritePreset, () => string]> = [
    ['businesslike', () => t('Businesslike')],
    ['casual', () => t('Casual')],
    ['friendlier', () => t('Friendlier')],
    ['firmer', () => t('Firmer')],
    ['angrier', () => t('Angrier')],
    ['shorter', () => t('Shorter')],
    ['longer', () => t('Longer')],
    ['clearer', () => t('Clearer')],
    ['spelling', () => t('Spelling and grammar')],
];

// The surrounding text the model sees around a selection (the program refuses more than 8,000 bytes).
const kSurroundingCharacters = 2000;
const kDesiredLength = 2;

export interface AiAssistProps {
    kind: ComposeKind;
    source: string | null;
    editor: RefObject<HTMLDivElement>;
    fields: {accountId: string; to: string; cc: string; subject: string};
    disabled: boolean;
    onSubject: (subject: string) => void;
    onBusy: (label: string | null) => void;
    onFailure: (error: unknown) => void;
}

function recipientsOf(fields: AiAssistProps['fields']): string[] {
    const out: string[] = [];
    for (const text of [fields.to, fields.cc]) {
        const parsed = parseAddressList(text);
        if (parsed.ok) out.push(...parsed.addresses.map((address) => address.email));
    }
    return out;
}

function insertText(range: Range, text: string) {
    range.deleteContents();
    const fragment = document.createDocumentFragment();
    text.split('\n').forEach((line, index) => {
        if (index > 0) fragment.appendChild(document.createElement('br'));
        fragment.appendChild(document.createTextNode(line));
    });
    range.insertNode(fragment);
}

export function AiAssist({kind, source, editor, fields, disabled, onSubject, onBusy, onFailure}: AiAssistProps) {
    const bridge = useBridge();
    const api = useMemo(() => new ComposerApi(bridge), [bridge]);
    const served = useServed(bridge, kAiComposerCommands);
    const [preset, setPreset] = useState<RewritePreset>('businesslike');
    const [instruction, setInstruction] = useState('');
    // The last selection made inside the editor: a click on a button may move the document's selection.
    const selection = useRef<Range | null>(null);

    useEffect(() => {
        const remember = () => {
            const current = document.getSelection();
            if (current === null || current.rangeCount === 0 || editor.current === null) return;
            const range = current.getRangeAt(0);
            if (editor.current.contains(range.commonAncestorContainer)) selection.current = range.cloneRange();
        };
        document.addEventListener('selectionchange', remember);
        return () => document.removeEventListener('selectionchange', remember);
    }, [editor]);

    // While local AI is off or its models are not ready, the reason is shown in place of the controls.
    const offReason = useAiOffReason(bridge);

    const [opener] = useState(() => new WindowOpener(bridge));
    if (!served.has('ai.rewrite_selection') && !served.has('ai.compose_instruction')) return null;
    // A build that cannot fetch the models has nothing to offer here, not even a way to the settings.
    if (offReason !== null && !offReason.settings) return null;
    // Off or not ready: one quiet line that says so and leads to the settings, in place of controls that do nothing.
    if (offReason !== null)
        return (
            <section className="compose-ai compose-ai-quiet" aria-label={t('Local AI')}>
                <Sparkles className="compose-ai-icon" aria-hidden="true" size={16} />
                <span className="compose-ai-off">{offReason.reason}</span>
                <Button
                    type="button"
                    className="compose-ai-settings"
                    kind="flat"
                    onClick={() => opener.open({kind: 'settings'}).catch(onFailure)}
                >
                    {t('Settings…')}
                </Button>
            </section>
        );
    const language = writingLanguage(currentLanguage());

    const ask = async (work: () => Promise<void>) => {
        onBusy(t('Asking local AI…'));
        try {
            await work();
            onBusy(null);
        } catch (error) {
            onBusy(null);
            onFailure(error);
        }
    };

    const rewrite = () =>
        ask(async () => {
            const range = selection.current;
            const chosen = range?.toString() ?? '';
            if (range === null || chosen.trim() === '' || editor.current === null) return;
            const whole = textFromHtml(editor.current.innerHTML);
            const at = Math.max(0, whole.indexOf(chosen));
            const surrounding = whole.slice(
                Math.max(0, at - kSurroundingCharacters / 2),
                at + chosen.length + kSurroundingCharacters / 2,
            );
            const answer = await api.rewriteSelection({selection: chosen, surrounding, language, preset});
            if (answer.changed) insertText(range, answer.text);
        });

    const compose = (mode: ComposeMode) =>
        ask(async () => {
            const body = editor.current === null ? '' : textFromHtml(editor.current.innerHTML);
            const answer = await api.composeInstruction({
                mode,
                instruction,
                kind,
                source_id: source,
                account_id: fields.accountId,
                subject: fields.subject,
                recipients: recipientsOf(fields),
                existing_text: body,
                language,
                desired_length: kDesiredLength,
            });
            if (mode === 'suggest_subject') onSubject(answer.text);
            else if (editor.current !== null) editor.current.innerHTML = htmlFromText(answer.text);
        });

    return (
        <section className="compose-ai" aria-label={t('Local AI')}>
            <Sparkles className="compose-ai-icon" aria-hidden="true" size={16} />
            {served.has('ai.rewrite_selection') && (
                <span className="compose-ai-rewrite">
                    <select
                        className="compose-ai-preset"
                        aria-label={t('Rewrite with AI')}
                        value={preset}
                        onChange={(event) => setPreset(event.target.value as RewritePreset)}
                    >
                        {kPresets.map(([value, label]) => (
                            <option key={value} value={value}>
                                {label()}
                            </option>
                        ))}
                    </select>
                    <Button
                        type="button"
                        className="compose-ai-rewrite-run"
                        kind="flat"
                        disabled={disabled}
                        onClick={rewrite}
                    >
                        {t('Rewrite with AI')}
                    </Button>
                </span>
            )}
            {served.has('ai.compose_instruction') && (
                <span className="compose-ai-compose">
                    <input
                        className="compose-ai-instruction"
                        type="text"
                        aria-label={t('AI instruction')}
                        placeholder={t('AI instruction')}
                        value={instruction}
                        onChange={(event) => setInstruction(event.target.value)}
                    />
                    <Button
                        type="button"
                        className="compose-ai-write"
                        kind="flat"
                        disabled={disabled || instruction.trim() === ''}
                        onClick={() => compose('instruction')}
                    >
                        {t('Write with AI')}
                    </Button>
                    <Button
                        type="button"
                        className="compose-ai-notes"
                        kind="flat"
                        disabled={disabled}
                        onClick={() => compose('expand_notes')}
                    >
                        {t('Expand notes')}
                    </Button>
                    {kind !== 'New' && source !== null && (
                        <Button
                            type="button"
                            className="compose-ai-reply"
                            kind="flat"
                            disabled={disabled}
                            onClick={() => compose('suggested_reply')}
                        >
                            {t('Draft a reply')}
                        </Button>
                    )}
                    <Button
                        type="button"
                        className="compose-ai-subject"
                        kind="flat"
                        disabled={disabled}
                        onClick={() => compose('suggest_subject')}
                    >
                        {t('Suggest subject')}
                    </Button>
                </span>
            )}
        </section>
    );
}
