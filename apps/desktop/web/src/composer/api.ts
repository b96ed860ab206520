// The commands the composer calls: the accounts it may send from, the draft the back end holds (its saves, its
// attachments, its sending and its discarding), the thread it answers, the mark on the message it answers, and the
// writing help of local AI.
import type {Answer, Bridge} from '../bridge';
import {callCommand, invokeCommand, type CommandArgs, type CommandName, type CommandResult} from '../commands';
import type {ComposeKind} from '../draft';
import type {DriveNode} from '../generated/bindings';
import {catalogueFlagsPatch} from '../mailTypes';

type Result<K extends CommandName> = Promise<CommandResult<K>>;

// What the composer asks local AI to write.
export type RewritePreset =
    'businesslike' | 'casual' | 'friendlier' | 'firmer' | 'angrier' | 'shorter' | 'longer' | 'clearer' | 'spelling';

export interface RewriteInput {
    selection: string;
    surrounding: string;
    language: string;
    preset: RewritePreset;
}

export type ComposeMode = 'instruction' | 'expand_notes' | 'suggested_reply' | 'suggest_subject';

export interface ComposeInstructionInput {
    mode: ComposeMode;
    instruction: string;
    kind: 'New' | 'Reply' | 'ReplyAll' | 'Forward';
    source_id: string | null;
    account_id: string;
    subject: string;
    recipients: string[];
    existing_text: string;
    language: string;
    desired_length: number;
}

// The writing languages the model is asked for; any other interface language writes English.
export function writingLanguage(interfaceLanguage: string): string {
    const code = interfaceLanguage.toUpperCase();
    return ['NL', 'EN', 'DE', 'FR', 'ES'].includes(code) ? code : 'EN';
}

export class ComposerApi {
    constructor(readonly bridge: Bridge) {}

    // The accounts that can send, or the refusal as an answer.
    accounts(): Promise<Answer<CommandResult<'compose.accounts'>>> {
        return callCommand(this.bridge, 'compose.accounts');
    }

    start(kind: ComposeKind, source: string | null, account: string | null): Result<'compose.new'> {
        return invokeCommand(this.bridge, 'compose.new', {kind, sourceId: source, accountId: account});
    }

    save(draft: CommandArgs<'compose.save'>['draft']): Result<'compose.save'> {
        return invokeCommand(this.bridge, 'compose.save', {draft});
    }

    // The server's own discard of a stored draft.
    discard(draftId: string, expectedRevision: number): Result<'compose.discard'> {
        return invokeCommand(this.bridge, 'compose.discard', {draftId, expectedRevision});
    }

    // A stored draft deleted as a message, for good: where the account keeps drafts as ordinary messages.
    deleteMessage(id: string): Result<'messages.delete'> {
        return invokeCommand(this.bridge, 'messages.delete', {
            ids: [id],
            permanent: true,
            sourceFolderId: null,
            sourceRole: null,
        });
    }

    attach(draftId: string, paths: string[]): Result<'compose.attach'> {
        return invokeCommand(this.bridge, 'compose.attach', {draftId, paths});
    }

    attachInline(draftId: string, path: string): Result<'compose.attach_inline'> {
        return invokeCommand(this.bridge, 'compose.attach_inline', {draftId, path});
    }

    attachDriveCopy(account: string, node: DriveNode, draftId: string): Result<'drive.attach_copy'> {
        return invokeCommand(this.bridge, 'drive.attach_copy', {account, node, draft: draftId});
    }

    images(draftId: string): Result<'compose.images'> {
        return invokeCommand(this.bridge, 'compose.images', {draftId});
    }

    // Queues the stored draft for sending now.
    send(draftId: string): Result<'compose.send'> {
        return invokeCommand(this.bridge, 'compose.send', {draftId, options: {send_at: null}});
    }

    // Marks the message a sent one answers or forwards.
    markSource(id: string, mark: 'answered' | 'forwarded'): Result<'messages.set_flags'> {
        return invokeCommand(this.bridge, 'messages.set_flags', {
            ids: [id],
            patch: catalogueFlagsPatch({[mark]: true}),
        });
    }

    threadHistory(source: string): Result<'compose.thread_history'> {
        return invokeCommand(this.bridge, 'compose.thread_history', {sourceId: source});
    }

    rewriteSelection(input: RewriteInput): Result<'ai.rewrite_selection'> {
        return invokeCommand(this.bridge, 'ai.rewrite_selection', {input});
    }

    composeInstruction(input: ComposeInstructionInput): Result<'ai.compose_instruction'> {
        return invokeCommand(this.bridge, 'ai.compose_instruction', {input});
    }
}
