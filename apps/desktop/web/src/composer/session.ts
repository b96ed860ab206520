// One composing session against the bridge: the draft the back end holds, saved from the form before anything
// that works on the stored draft (attaching, sending) and shortly after every change, so that nothing typed is lost
// when the window closes.
import {BridgeError, type Bridge} from '../bridge';
import {chooseFiles} from '../files';
import {
    catalogueDraft,
    draftFromForm,
    type ComposeForm,
    type ComposeKind,
    type Draft,
    type ImagePreview,
} from '../draft';
import {ComposerApi} from './api';
import type {DriveNode} from '../generated/bindings';

export class ComposeSession {
    draft: Draft | null = null;
    // Saves run one after another: each saves on the revision the one before it answered.
    private saving: Promise<unknown> = Promise.resolve();
    // The message this draft answers or forwards, and which of the two.
    private source: {id: string; mark: 'answered' | 'forwarded'} | null = null;

    private readonly api: ComposerApi;

    constructor(private readonly bridge: Bridge) {
        this.api = new ComposerApi(bridge);
    }

    async start(kind: ComposeKind, source: string | null, account: string | null): Promise<Draft> {
        this.draft = await this.api.start(kind, source, account);
        this.source =
            source === null || kind === 'New'
                ? null
                : {id: source, mark: kind === 'Forward' ? 'forwarded' : 'answered'};
        return this.draft;
    }

    // Saves the form; throws an Error naming the first recipient that is no address.
    save(form: ComposeForm): Promise<Draft> {
        const next = this.saving.then(() => this.saveNow(form));
        this.saving = next.catch(() => undefined);
        return next;
    }

    private async saveNow(form: ComposeForm): Promise<Draft> {
        if (this.draft === null) throw new Error('The draft is not ready yet.');
        const checked = draftFromForm(this.draft, form);
        if (!checked.ok) throw new Error(`"${checked.invalid}" is not an email address.`);
        const previous = this.draft;
        // A stored draft stays with its account: sending from another one (a draft kept in Local Folders before any
        // account could send) stores it anew there, and only then removes the copy left behind.
        const moving = previous.id !== null && previous.account_id !== checked.draft.account_id;
        const next = moving ? {...checked.draft, id: null, revision: null} : checked.draft;
        this.draft = await this.api.save(catalogueDraft(next));
        if (moving) await this.remove(previous);
        return this.draft;
    }

    // A stored draft gone for good: the server's own discard where the account takes one, else a permanent
    // deletion of the message (Local Folders and IMAP keep drafts as ordinary messages).
    private async remove(draft: Draft): Promise<void> {
        if (draft.id === null || draft.revision === null) return;
        try {
            await this.api.discard(draft.id, draft.revision);
        } catch (error) {
            if (!(error instanceof BridgeError) || error.code !== 'Unsupported') throw error;
            await this.api.deleteMessage(draft.id);
        }
    }

    // Files chosen in the dialog, attached after a save; null when the user chose nothing.
    async attachFiles(form: ComposeForm): Promise<Draft | null> {
        const paths = await chooseFiles(this.bridge, 'attach');
        if (paths.length === 0) return null;
        const saved = await this.save(form);
        if (saved.id === null) throw new Error('The draft is not ready yet.');
        this.draft = await this.api.attach(saved.id, paths);
        return this.draft;
    }

    // A copy of a drive file, attached after a save.
    async attachDriveCopy(form: ComposeForm, account: string, node: DriveNode): Promise<Draft> {
        const saved = await this.save(form);
        if (saved.id === null) throw new Error('The draft is not ready yet.');
        const attached = await this.api.attachDriveCopy(account, node, saved.id);
        // The composer's draft keeps its options as a plain record.
        this.draft = {...attached, options: {...attached.options}};
        return this.draft;
    }

    // One picture chosen in the dialog, added as an inline part; answers the draft and the Content-ID to show.
    async attachInlineImage(
        form: ComposeForm,
    ): Promise<{draft: Draft; contentId: string; previews: ImagePreview[]} | null> {
        const [path] = await chooseFiles(this.bridge, 'image');
        if (path === undefined) return null;
        const saved = await this.save(form);
        if (saved.id === null) throw new Error('The draft is not ready yet.');
        const before = new Set(saved.attachments.map((attachment) => attachment.content_id));
        this.draft = await this.api.attachInline(saved.id, path);
        const added = this.draft.attachments.find(
            (attachment) => attachment.content_id !== null && !before.has(attachment.content_id),
        );
        if (added === undefined || added.content_id === null) return null;
        const previews = await this.previews();
        return {draft: this.draft, contentId: added.content_id, previews};
    }

    previews(): Promise<ImagePreview[]> {
        if (this.draft?.id == null) return Promise.resolve([]);
        return this.api.images(this.draft.id);
    }

    // Saves, then queues the draft for sending now.
    async send(form: ComposeForm): Promise<void> {
        const saved = await this.save(form);
        if (saved.id === null) throw new Error('The draft is not ready yet.');
        await this.api.send(saved.id);
        await this.markSource();
    }

    // Once the message is on its way, the one it answers or forwards is marked so, on its server too (Gmail keeps
    // the marks as the labels "Quillpost/Answered" and "Quillpost/Forwarded"). An account that keeps no such marks
    // refuses the change; the message was sent all the same, so that refusal is not the user's concern.
    private async markSource(): Promise<void> {
        const source = this.source;
        if (source === null) return;
        this.source = null;
        await this.api.markSource(source.id, source.mark).catch(() => undefined);
    }

    async discard(): Promise<void> {
        await this.saving;
        if (this.draft !== null) await this.remove(this.draft);
        this.draft = null;
    }
}
