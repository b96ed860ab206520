// The calendars that take appointments made or changed in this program: the writable calendars of the accounts
// whose changes the program keeps until their server has them (Local Folders, the maker's service, Exchange,
// Google). The back end refuses the others' ("Remote calendar writes require durable synchronization"): a CalDAV
// account's calendars, for one, take appointments only through a transfer.
import type {Account} from '../generated/bindings';
import type {CalendarView as CalendarRow} from './api';

const kWritingKinds = new Set<Account['kind']>(['Local', 'Ruzuvir', 'ExchangeEws', 'Gmail']);

export function appointmentCalendars(calendars: readonly CalendarRow[], accounts: readonly Account[]): CalendarRow[] {
    const writing = new Set(accounts.filter((account) => kWritingKinds.has(account.kind)).map((a) => a.id));
    return calendars.filter((row) => row.calendar.can_write && writing.has(row.calendar.account_id));
}
