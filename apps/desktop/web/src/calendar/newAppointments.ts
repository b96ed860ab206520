// The calendars that take appointments made or changed in this program: the writable calendars of the accounts
// whose changes the program keeps until their server has them (Local Folders, the maker's service, Exchange,
// Google). The back end refuses the others' ("Remote calendar writes require durable synchronization"): a CalDAV
// account's calendars, for one, take appointments only through a transfer.
import type {Account} from '../generated/bindings';
import {kindsWith} from '../accountKinds';
import {t} from '../i18n';
import {accountName, collectionName} from '../accountNames';
import type {CalendarView as CalendarRow} from './api';

const kWritingKinds = kindsWith('newAppointments');
const kTransferKinds = kindsWith('calendarTransfers');

export function appointmentCalendars(calendars: readonly CalendarRow[], accounts: readonly Account[]): CalendarRow[] {
    const writing = new Set(accounts.filter((account) => kWritingKinds.has(account.kind)).map((a) => a.id));
    return calendars.filter((row) => row.calendar.can_write && writing.has(row.calendar.account_id));
}

// Why the program does not change the appointments of a calendar, in words for the user; null for a calendar that
// takes them.
export function readOnlyReason(row: CalendarRow, accounts: readonly Account[]): string | null {
    const account = accounts.find((each) => each.id === row.calendar.account_id);
    if (account === undefined) return null;
    if (!kWritingKinds.has(account.kind)) {
        // A calendar that takes copies and moves is not read only: say what it does take.
        if (row.calendar.can_write && kTransferKinds.has(account.kind) && account.capabilities.calendar)
            return t(
                'Appointments of this account are shown as its server has them; they can be copied or moved into it here, but not made or edited.',
            );
        return t('Appointments of this account are shown as its server has them; they cannot be made or changed here.');
    }
    return row.calendar.can_write ? null : t('The server lets you see this calendar but not change it.');
}

// Whether a calendar takes no appointment at all from this program, which its list marks "Read only": the server
// keeps it from changes (the back end's `can_write`), or its account's calendars neither take appointments made here
// nor take part in copies and moves. A CalDAV calendar the server lets the user change is not read only: appointments
// are copied and moved into it, though not made or edited in it here.
export function takesNothing(row: CalendarRow, accounts: readonly Account[]): boolean {
    if (!row.calendar.can_write) return true;
    const account = accounts.find((each) => each.id === row.calendar.account_id);
    if (account === undefined) return false;
    return !kWritingKinds.has(account.kind) && !(kTransferKinds.has(account.kind) && account.capabilities.calendar);
}

// A calendar's name with its account's, where calendars of several accounts are offered in one list.
export function calendarChoiceLabel(row: CalendarRow, accounts: readonly Account[]): string {
    const owner = accountName(accounts, row.calendar.account_id);
    const name = collectionName(row.calendar, accounts);
    return owner === '' ? name : `${name} · ${owner}`;
}
