// Task lists and tasks as the bridge carries them, and the drafts the tasks view saves.
import type {Bridge} from '../bridge';
import type {RemoteRef} from '../records';
import {dateInput, fromInputs, timeInput, utcText} from '../dates';
import {invokeCommand} from '../commands';
import type {Task, TaskDate, TaskDetail, TaskDraft, TaskStatus} from '../generated/bindings';

export interface TaskList {
    id: string;
    account_id: string;
    remote: RemoteRef;
    name: string;
    colour: string;
    can_write: boolean;
    sync_token: string | null;
}

// The catalogue's records of tasks, as the task commands take and answer them.
export type {Task, TaskDate, TaskDetail, TaskDraft, TaskStatus};

export const kPageSize = 200;
export const kTaskTitleRequired = 'Enter a title.';
export const kInvalidDue = 'Choose a valid due date.';

export class TasksApi {
    constructor(private readonly bridge: Bridge) {}

    lists(): Promise<TaskList[]> {
        return invokeCommand(this.bridge, 'tasklists.list');
    }

    tasks(listIds: string[] | null, status: TaskStatus | null, query: string, offset: number): Promise<TaskDetail[]> {
        return invokeCommand(this.bridge, 'tasks.list', {
            listIds,
            status,
            query: query === '' ? null : query,
            offset,
            limit: kPageSize,
        });
    }

    upsert(draft: TaskDraft): Promise<TaskDetail> {
        return invokeCommand(this.bridge, 'tasks.upsert', {draft});
    }

    remove(detail: TaskDetail): Promise<null> {
        return invokeCommand(this.bridge, 'tasks.delete', {id: detail.task.id, expectedRevision: detail.revision});
    }
}

// The draft that saves `detail` unchanged; callers change what the user edited.
export function taskDraftOf(detail: TaskDetail): TaskDraft {
    const {task} = detail;
    return {
        id: task.id,
        list_id: task.list_id,
        expected_revision: detail.revision,
        creation_token: null,
        title: task.title,
        description: task.description,
        start: task.start,
        due: task.due,
        tz: task.tz,
        status: task.status,
        percent_complete: task.percent_complete,
        priority: task.priority,
    };
}

// Done or not done again: completion is all or nothing, as the status demands.
export function toggledDraft(detail: TaskDetail): TaskDraft {
    const draft = taskDraftOf(detail);
    const done = detail.task.status === 'Completed';
    draft.status = done ? 'NeedsAction' : 'Completed';
    draft.percent_complete = done ? 0 : 100;
    return draft;
}

export interface DueForm {
    date: string;
    // Empty for a due day without a time of day.
    time: string;
}

// A due day as it is, a due time as its instant in UTC; an empty date is no due date.
export function dueOf(form: DueForm): TaskDate | null {
    if (form.date === '') return null;
    const moment = fromInputs(form.date, form.time === '' ? '00:00' : form.time);
    if (moment === null) throw new Error(kInvalidDue);
    return form.time === '' ? {Date: form.date} : {Instant: utcText(moment)};
}

export function dueForm(due: TaskDate | null): DueForm {
    if (due === null) return {date: '', time: ''};
    if ('Date' in due) return {date: due.Date, time: ''};
    const moment = new Date(due.Instant);
    return {date: dateInput(moment), time: timeInput(moment)};
}

// The local moment a task falls due, for ordering and for marking it overdue: the end of a due day.
export function dueMoment(due: TaskDate | null): Date | null {
    if (due === null) return null;
    if ('Instant' in due) return new Date(due.Instant);
    const day = fromInputs(due.Date, '00:00');
    return day === null ? null : new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1);
}
