// The kinds of account, as the generated bindings list them, and what the page does differently for each: one
// table of every kind, so that a new kind in the catalogue is a type error here until the table says what the views
// do with it, rather than a string the views' own lists of kinds never match. (The kind's name in the accounts
// window is the other table of every kind, in accounts/accountsState.ts.)
import type {AccountKind} from './generated/bindings';

export type {AccountKind};

// What a kind may have: a folder of its own that goes to Trash (`folderTrash`), or is deleted for good from the
// folder menu anywhere (`folderPermanent`) or only inside Trash (`folderPermanentInTrash`), or a label of its own that
// is deleted while its messages stay (`folderLabel`); messages it deletes for good (`mailPermanent`; Microsoft 365
// only ever moves them into Deleted Items); mail whose downloads the user sets in the account's details
// (`mailDownloads`); calendars that take part in transfers of appointments between accounts (`calendarTransfers`)
// and that take new appointments written on the page (`newAppointments`).
type KindTrait =
    | 'folderTrash'
    | 'folderPermanent'
    | 'folderPermanentInTrash'
    | 'folderLabel'
    | 'mailPermanent'
    | 'mailDownloads'
    | 'calendarTransfers'
    | 'newAppointments';

const kKindTraits: Readonly<Record<AccountKind, readonly KindTrait[]>> = {
    Ruzuvir: ['mailPermanent', 'mailDownloads', 'calendarTransfers', 'newAppointments'],
    ExchangeEws: [
        'folderTrash',
        'folderPermanentInTrash',
        'mailPermanent',
        'mailDownloads',
        'calendarTransfers',
        'newAppointments',
    ],
    MicrosoftGraph: ['mailDownloads'],
    Imap: ['folderTrash', 'folderPermanent', 'mailPermanent', 'mailDownloads'],
    CalDav: ['calendarTransfers'],
    Pop3: ['mailDownloads'],
    Gmail: ['folderLabel', 'mailPermanent', 'mailDownloads', 'newAppointments'],
    Local: ['folderPermanent', 'mailPermanent', 'calendarTransfers', 'newAppointments'],
};

// The kinds that have the trait.
export function kindsWith(trait: KindTrait): ReadonlySet<AccountKind> {
    return new Set((Object.keys(kKindTraits) as AccountKind[]).filter((kind) => kKindTraits[kind].includes(trait)));
}
