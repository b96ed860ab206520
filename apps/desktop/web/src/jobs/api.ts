// The commands the Jobs window calls: the jobs, one job's items, its controls, and the names of what the items are.
import type {Bridge} from '../bridge';
import {callCommand, invokeCommand} from '../commands';
import type {Job, JobDetail, JobItem} from './jobs';
import {collectionName} from '../accountNames';

export type JobControl = 'jobs.pause' | 'jobs.resume' | 'jobs.cancel' | 'jobs.retry_failed';

export class JobsApi {
    constructor(readonly bridge: Bridge) {}

    list(): Promise<Job[]> {
        return invokeCommand(this.bridge, 'jobs.list');
    }

    get(id: string): Promise<JobDetail> {
        return invokeCommand(this.bridge, 'jobs.get', {id});
    }

    control(command: 'jobs.pause' | 'jobs.resume' | 'jobs.cancel' | 'jobs.retry_failed', id: string): Promise<unknown> {
        return invokeCommand(this.bridge, command, {id});
    }

    // How many of the account's requests wait in its pacing queue; null for an account whose requests are not
    // paced or that has no live session.
    pacedRequests(accountId: string): Promise<number | null> {
        return invokeCommand(this.bridge, 'jobs.paced_requests', {accountId});
    }

    // What an item of a job is called: an appointment's title, a message's subject.
    itemTitle(item: JobItem): Promise<string> {
        return item.kind === 'Event'
            ? invokeCommand(this.bridge, 'events.get', {id: item.local_id}).then((read) => read.event.title)
            : invokeCommand(this.bridge, 'messages.get', {id: item.local_id}).then((read) => read.headers.subject);
    }

    // The calendars' names by id; none when they cannot be read.
    async calendarNames(): Promise<Map<string, string>> {
        const names = new Map<string, string>();
        const [calendars, accounts] = await Promise.all([
            callCommand(this.bridge, 'calendars.list').catch(() => null),
            callCommand(this.bridge, 'accounts.list').catch(() => null),
        ]);
        const known = accounts?.status === 'ok' ? accounts.data : [];
        if (calendars?.status === 'ok')
            for (const row of calendars.data) names.set(row.calendar.id, collectionName(row.calendar, known));
        return names;
    }
}
