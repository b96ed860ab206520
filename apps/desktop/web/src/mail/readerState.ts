// The reader's state: the message as last read, the remote images asked for, the body being downloaded, the folder
// trees its actions file into, the permanent deletion being confirmed, and the last failure. Every change goes
// through `readerReducer`.
import {kindsWith} from '../accountKinds';
import type {AccountTree} from '../folders';
import type {DetailAnswer} from '../messageContent';

export interface ReaderState {
    answer: DetailAnswer | null;
    imagesAsked: boolean;
    loadingImages: boolean;
    downloading: boolean;
    trees: AccountTree[] | null;
    confirmingPermanent: boolean;
    failure: string | null;
}

export const kInitialReaderState: ReaderState = {
    answer: null,
    imagesAsked: false,
    loadingImages: false,
    downloading: false,
    trees: null,
    confirmingPermanent: false,
    failure: null,
};

export type ReaderAction =
    // Another message: nothing of the last one's answer, images or failure stays.
    | {type: 'opened'}
    | {type: 'read'; answer: DetailAnswer}
    | {type: 'images-asked'}
    // The images' load ended; its answer when it brought the message again.
    | {type: 'images-loaded'; answer: DetailAnswer | null}
    | {type: 'download-started'}
    | {type: 'download-ended'}
    | {type: 'trees'; trees: AccountTree[] | null}
    | {type: 'confirm-permanent'; confirming: boolean}
    | {type: 'failed'; failure: string}
    | {type: 'cleared'};

export function readerReducer(state: ReaderState, action: ReaderAction): ReaderState {
    switch (action.type) {
        case 'opened':
            return {...state, answer: null, imagesAsked: false, failure: null};
        case 'read':
            return {...state, answer: action.answer};
        case 'images-asked':
            return {...state, imagesAsked: true, loadingImages: true};
        case 'images-loaded':
            return {...state, loadingImages: false, answer: action.answer ?? state.answer};
        case 'download-started':
            return {...state, downloading: true, failure: null};
        case 'download-ended':
            return {...state, downloading: false};
        case 'trees':
            return {...state, trees: action.trees};
        case 'confirm-permanent':
            return {...state, confirmingPermanent: action.confirming};
        case 'failed':
            return {...state, failure: action.failure};
        case 'cleared':
            return {...state, failure: null};
    }
}

// The account's Archive folder, when it has one.
export function archiveFolder(trees: AccountTree[] | null, accountId: string): string | null {
    const walk = (nodes: AccountTree['roots']): string | null => {
        for (const node of nodes) {
            if (node.folder.role === 'archive') return node.folder.id;
            const inner = walk(node.children);
            if (inner !== null) return inner;
        }
        return null;
    };
    const tree = trees?.find((each) => each.account.id === accountId);
    return tree ? walk(tree.roots) : null;
}

const kPermanentMail = kindsWith('mailPermanent');

// Whether the account's messages can be deleted for good (Microsoft 365 only moves them into Deleted Items); an
// account the trees do not know yet is taken to delete for good, as the program decides when asked.
export function deletesForGood(trees: AccountTree[] | null, accountId: string): boolean {
    const kind = trees?.find((each) => each.account.id === accountId)?.account.kind;
    return kind === undefined || kPermanentMail.has(kind);
}

// How a message of the account can be deleted from the reader: into its Trash; only permanently, when the account
// has no Trash folder (a new account of some servers) and nothing could be moved there; or not at all for POP3,
// whose messages stay on the server as they are. An account the trees do not know yet deletes into its Trash, and
// so does one that deletes nothing for good, whose server keeps its own Deleted Items.
export function deletionOf(trees: AccountTree[] | null, accountId: string): 'trash' | 'permanent' | 'none' {
    const tree = trees?.find((each) => each.account.id === accountId);
    if (tree === undefined || tree.account.kind === undefined || tree.account.kind === 'Local') return 'trash';
    if (tree.account.kind === 'Pop3') return 'none';
    if (!kPermanentMail.has(tree.account.kind)) return 'trash';
    const hasTrash = (nodes: AccountTree['roots']): boolean =>
        nodes.some((node) => node.folder.role === 'trash' || hasTrash(node.children));
    return hasTrash(tree.roots) ? 'trash' : 'permanent';
}
