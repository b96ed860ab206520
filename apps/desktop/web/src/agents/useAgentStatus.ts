// The agents section's status, read when it opens, every few seconds while shown and when the window gets the focus;
// one action at a time, the status read again after it; and the keyboard's place once the action's result is drawn.
import {useCallback, useEffect, useRef, type Dispatch} from 'react';
import type {Bridge} from '../bridge';
import {failureOf, type AgentAction, type AgentState} from './agentState';
import {AgentsApi, type AgentStatus} from './api';

const kRefreshMilliseconds = 5000;

// Where the keyboard goes once an action has its result on screen.
export type FocusTarget = {kind: 'details'} | {kind: 'entry'; id: string} | {kind: 'approvals'} | {kind: 'connect'};

// Runs an action: its work answers the notice to show, or nothing.
export type Act = (work: () => Promise<string | void>, focus: FocusTarget) => void;

export function focusTarget(root: HTMLElement, target: FocusTarget): HTMLElement | null {
    if (target.kind === 'entry')
        return (
            [...root.querySelectorAll<HTMLElement>('.agent-grants li')]
                .find((entry) => entry.dataset.id === target.id)
                ?.querySelector<HTMLElement>('button.agent-edit') ?? null
        );
    const selectors: Record<Exclude<FocusTarget['kind'], 'entry'>, string> = {
        details: '.agent-details h3',
        approvals: 'h3.agent-approvals-heading',
        connect: 'button.agent-connect',
    };
    return root.querySelector<HTMLElement>(selectors[target.kind]);
}

export function useAgentStatus(bridge: Bridge, available: boolean, state: AgentState, dispatch: Dispatch<AgentAction>) {
    const {status, statusError} = state;
    const actions = useRef(0);
    const running = useRef(false);
    const refreshing = useRef(false);
    const view = useRef<HTMLElement>(null);
    // The element to focus once the status read again after an action is drawn (the status it replaces is kept, so
    // that a result drawn from the old status does not take the focus first).
    const focusAfter = useRef<{target: FocusTarget; replacing: AgentStatus | null} | null>(null);

    useEffect(() => {
        const pending = focusAfter.current;
        const root = view.current;
        if (pending === null || root === null || (pending.replacing === status && statusError === null)) return;
        focusAfter.current = null;
        const element = focusTarget(root, pending.target);
        const usable = element !== null && !(element as HTMLButtonElement).disabled;
        // With nothing left to review the approvals tab has no heading: the tab itself keeps the focus in the view.
        const fallback =
            root.querySelector<HTMLElement>('h3.agent-connected-heading') ??
            root.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
        (usable ? element : fallback)?.focus();
    }, [status, statusError]);

    const refresh = useCallback(() => {
        if (running.current || refreshing.current) return;
        refreshing.current = true;
        const started = actions.current;
        new AgentsApi(bridge).status().then(
            (answer) => {
                refreshing.current = false;
                if (started === actions.current) dispatch({type: 'status-read', status: answer});
            },
            (error: unknown) => {
                refreshing.current = false;
                if (started === actions.current) dispatch({type: 'status-failed', error: failureOf(error)});
            },
        );
    }, [bridge, dispatch]);

    useEffect(() => {
        if (!available) return;
        refresh();
        const timer = window.setInterval(() => {
            if (!document.hidden) refresh();
        }, kRefreshMilliseconds);
        window.addEventListener('focus', refresh);
        return () => {
            window.clearInterval(timer);
            window.removeEventListener('focus', refresh);
            actions.current += 1;
        };
    }, [available, refresh]);

    const act: Act = (work, focus) => {
        if (running.current) return;
        running.current = true;
        actions.current += 1;
        dispatch({type: 'action-started'});
        work().then(
            (done) => {
                running.current = false;
                dispatch({type: 'action-done', notice: done ?? null});
                focusAfter.current = {target: focus, replacing: status};
                refresh();
            },
            (error: unknown) => {
                running.current = false;
                dispatch({type: 'action-failed', error: failureOf(error)});
            },
        );
    };
    return {view, refresh, act};
}
