import {useCallback, useEffect, useMemo, useRef, useState} from 'react';
import {withBridge} from '../bridgeContext';
import {Plus} from 'lucide-react';
import type {Bridge, StoreChanged} from '../bridge';
import {creationToken} from '../records';
import {failureText} from '../failure';
import {clock, dateFieldFormat, shortDate, timeFieldFormat, useRegional, type Regional} from '../formatting';
import {t} from '../i18n';
import {useServed} from '../served';
import {collectionName, inAccountOrder, useAccounts} from '../accountNames';
import {CollectionList} from '../CollectionList';
import {
    dueForm,
    dueMoment,
    dueOf,
    kPageSize,
    kTaskTitleRequired,
    taskDraftOf,
    TasksApi,
    toggledDraft,
    type DueForm,
    type TaskDate,
    type TaskDetail,
    type TaskDraft,
    type TaskList,
} from './api';
import {Button, DateField, Dialog, EmptyState, FormField, TimeField, VirtualList} from '../ui';
import {TasksIcon} from '../ui/icons';
import '../collections.css';
import './tasks.css';

const kCommands = ['tasklists.list', 'tasks.list', 'tasks.upsert', 'tasks.delete'] as const;

export function dueText(due: TaskDate | null, regional: Regional): string {
    if (due === null) return '';
    if ('Date' in due) {
        const day = dueMoment(due);
        return day === null ? due.Date : shortDate(new Date(day.getTime() - 1), regional);
    }
    const moment = new Date(due.Instant);
    return `${shortDate(moment, regional)} ${clock(moment, regional)}`;
}

function TaskEditor({
    api,
    detail,
    listId,
    canDelete,
    regional,
    onDone,
    onClose,
}: {
    api: TasksApi;
    regional: Regional;
    detail: TaskDetail | null;
    listId: string;
    canDelete: boolean;
    onDone: () => void;
    onClose: () => void;
}) {
    const [title, setTitle] = useState(detail?.task.title ?? '');
    const [description, setDescription] = useState(detail?.task.description ?? '');
    const [due, setDue] = useState<DueForm>(() => dueForm(detail?.task.due ?? null));
    const [priority, setPriority] = useState(detail?.task.priority ?? 0);
    const [token] = useState(() => creationToken());
    const [failure, setFailure] = useState<string | null>(null);
    const save = () => {
        setFailure(null);
        let draft: TaskDraft;
        try {
            if (title.trim() === '') throw new Error(kTaskTitleRequired);
            const base: TaskDraft =
                detail !== null
                    ? taskDraftOf(detail)
                    : {
                          id: null,
                          list_id: listId,
                          expected_revision: null,
                          creation_token: token,
                          title: '',
                          description: '',
                          start: null,
                          due: null,
                          tz: null,
                          status: 'NeedsAction',
                          percent_complete: 0,
                          priority: 0,
                      };
            draft = {...base, title, description, due: dueOf(due), priority};
        } catch (error) {
            setFailure(failureText(error));
            return;
        }
        api.upsert(draft).then(onDone, (error) => setFailure(failureText(error)));
    };
    const remove = (stored: TaskDetail) => api.remove(stored).then(onDone, (error) => setFailure(failureText(error)));
    return (
        <Dialog
            className="task-editor"
            form
            title={detail === null ? t('New task') : t('Task')}
            cancelLabel={t('Cancel')}
            cancelClassName="cancel"
            onCancel={onClose}
            actions={[
                ...(canDelete && detail !== null
                    ? [
                          {
                              label: t('Delete'),
                              kind: 'destructive' as const,
                              className: 'delete-task',
                              onClick: () => remove(detail),
                          },
                      ]
                    : []),
                {label: t('Save'), kind: 'suggested', className: 'save-task', onClick: save},
            ]}
        >
            <FormField label={t('Title')}>
                <input name="title" value={title} data-autofocus onChange={(e) => setTitle(e.target.value)} />
            </FormField>
            <div className="times">
                <FormField label={t('Due')}>
                    <DateField
                        name="due-date"
                        pickerLabel={t('Choose a date')}
                        {...dateFieldFormat(regional)}
                        value={due.date}
                        onChange={(date) => setDue({...due, date})}
                    />
                </FormField>
                <TimeField
                    name="due-time"
                    aria-label={t('Due time')}
                    {...timeFieldFormat(regional)}
                    value={due.time}
                    disabled={due.date === ''}
                    onChange={(time) => setDue({...due, time})}
                />
            </div>
            <FormField label={t('Priority')}>
                <select name="priority" value={priority} onChange={(e) => setPriority(Number(e.target.value))}>
                    <option value={0}>{t('None')}</option>
                    <option value={1}>{t('High')}</option>
                    <option value={5}>{t('Medium')}</option>
                    <option value={9}>{t('Low')}</option>
                    {![0, 1, 5, 9].includes(priority) && <option value={priority}>{priority}</option>}
                </select>
            </FormField>
            <FormField label={t('Notes')}>
                <textarea name="description" value={description} onChange={(e) => setDescription(e.target.value)} />
            </FormField>
            {failure !== null && (
                <p role="alert" className="editor-failure">
                    {failure}
                </p>
            )}
        </Dialog>
    );
}

function TasksViewView({bridge}: {bridge: Bridge}) {
    const api = useMemo(() => new TasksApi(bridge), [bridge]);
    const served = useServed(bridge, kCommands);
    const regional = useRegional(bridge);
    const [lists, setLists] = useState<TaskList[]>([]);
    const [list, setList] = useState<string | null>(null);
    const [showDone, setShowDone] = useState(true);
    const [tasks, setTasks] = useState<TaskDetail[]>([]);
    const [more, setMore] = useState(false);
    const [loaded, setLoaded] = useState(false);
    const [failure, setFailure] = useState<string | null>(null);
    const [editing, setEditing] = useState<{detail: TaskDetail | null; key: number} | null>(null);

    const reading = useRef<number | null>(null);
    const load = useCallback(
        (offset: number) => {
            if (!served.has('tasks.list')) return;
            // The end of the list asks again as it stays in view: one read of each page.
            if (offset > 0 && reading.current === offset) return;
            reading.current = offset;
            api.tasks(list === null ? null : [list], null, '', offset).then(
                (rows) => {
                    reading.current = null;
                    setTasks((before) => (offset === 0 ? rows : [...before, ...rows]));
                    setMore(rows.length === kPageSize);
                    setLoaded(true);
                    setFailure(null);
                },
                (error) => {
                    reading.current = null;
                    setFailure(failureText(error));
                },
            );
        },
        [api, served, list],
    );
    const reload = useCallback(() => {
        if (served.has('tasklists.list')) api.lists().then(setLists, (error) => setFailure(failureText(error)));
        load(0);
    }, [api, served, load]);
    useEffect(() => {
        reload();
        return bridge.listen<StoreChanged>('store:changed', (change) => {
            if (change.scope === 'tasks' || change.scope === 'accounts') reload();
        });
    }, [bridge, reload]);

    const accounts = useAccounts(bridge, true);
    const shownLists = inAccountOrder(lists, accounts);
    const writable = new Set(lists.filter((each) => each.can_write).map((each) => each.id));
    const target = list !== null && writable.has(list) ? list : lists.find((each) => each.can_write)?.id;
    const canUpsert = served.has('tasks.upsert');
    const now = new Date();
    const shown = showDone ? tasks : tasks.filter((detail) => detail.task.status !== 'Completed');
    const shownList = lists.find((each) => each.id === list);
    return (
        <div className="tasks-surface">
            <aside className="tasks-pane">
                {canUpsert && target !== undefined && (
                    <Button
                        type="button"
                        className="new-task"
                        onClick={() => setEditing({detail: null, key: Date.now()})}
                    >
                        <Plus aria-hidden="true" size={16} />
                        {t('New task')}
                    </Button>
                )}
                <CollectionList
                    label={t('Task lists')}
                    allLabel={t('All tasks')}
                    entries={shownLists}
                    accounts={accounts}
                    chosen={list}
                    onChoose={setList}
                    idAttribute="list-id"
                    colour={(each) => each.colour}
                />
                <label className="show-done">
                    <input type="checkbox" checked={showDone} onChange={(e) => setShowDone(e.target.checked)} />
                    {t('Show completed tasks')}
                </label>
            </aside>
            <section className="tasks-main" aria-label={t('Tasks')}>
                <header className="pane-bar tasks-header">
                    <h2 className="pane-bar-title">
                        {shownList === undefined ? t('All tasks') : collectionName(shownList, accounts)}
                    </h2>
                </header>
                {failure !== null && (
                    <p role="alert" className="pane-failure">
                        {failure}
                    </p>
                )}
                <VirtualList
                    className="item-list task-list"
                    label={t('Tasks')}
                    count={shown.length}
                    rowHeight={48}
                    onEnd={more ? () => load(tasks.length) : undefined}
                    focusTarget="button.item"
                    rowProps={(index) => ({
                        'data-task-id': shown[index].task.id,
                        className: shown[index].task.status === 'Completed' ? 'done' : undefined,
                    })}
                    renderRow={(index) => {
                        const detail = shown[index];
                        const due = dueMoment(detail.task.due);
                        const done = detail.task.status === 'Completed';
                        const overdue = !done && due !== null && due < now;
                        return (
                            <>
                                {canUpsert && writable.has(detail.task.list_id) && (
                                    <input
                                        type="checkbox"
                                        className="complete"
                                        aria-label={t('Completed')}
                                        checked={done}
                                        onChange={() =>
                                            api
                                                .upsert(toggledDraft(detail))
                                                .then(reload, (error) => setFailure(failureText(error)))
                                        }
                                    />
                                )}
                                <Button
                                    type="button"
                                    className="item"
                                    onClick={() => setEditing({detail, key: Date.now()})}
                                >
                                    <span className="task-title">{detail.task.title}</span>
                                </Button>
                                {due !== null && (
                                    <span className={`task-due${overdue ? ' overdue' : ''}`}>
                                        {dueText(detail.task.due, regional)}
                                    </span>
                                )}
                            </>
                        );
                    }}
                />
                {loaded && failure === null && shown.length === 0 && (
                    <EmptyState
                        className="empty-state"
                        icon={TasksIcon}
                        compact
                        title={
                            tasks.length > 0
                                ? t('Every task here is completed.')
                                : canUpsert && target !== undefined && (list === null || writable.has(list))
                                  ? t('No tasks yet. Choose New task to add one.')
                                  : t('No tasks in this list.')
                        }
                    />
                )}
                {editing !== null && canUpsert && (editing.detail !== null || target !== undefined) && (
                    <TaskEditor
                        key={editing.key}
                        api={api}
                        detail={editing.detail}
                        listId={editing.detail?.task.list_id ?? target ?? ''}
                        canDelete={served.has('tasks.delete')}
                        regional={regional}
                        onDone={() => {
                            setEditing(null);
                            reload();
                        }}
                        onClose={() => setEditing(null)}
                    />
                )}
            </section>
        </div>
    );
}

export const TasksView = withBridge(TasksViewView);
