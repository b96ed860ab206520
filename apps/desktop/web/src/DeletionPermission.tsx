// Deleting mail for good in a Gmail account needs Google's full-mail permission, which an ordinary sign-in does not
// ask for. A deletion refused for want of it offers that permission's sign-in in the browser (with the wait and its
// cancel) and, once Google granted it, deletes again.
import {useRef, useState, type ReactNode} from 'react';
import type {Bridge} from './bridge';
import {failureText} from './failure';
import {t} from './i18n';
import {Button, Spinner} from './ui';
import {authorizeDeletion, cancelAttempt, newAttemptId} from './attempts';
import './deletion-permission.css';

export const kDeletionPermissionRequired = 'GoogleDeletionPermissionRequired';

function errorCode(error: unknown): string | null {
    if (typeof error === 'object' && error !== null && 'code' in error) {
        const code = (error as {code: unknown}).code;
        return typeof code === 'string' ? code : null;
    }
    return null;
}

interface Asking {
    accountId: string;
    message: string;
    retry: () => Promise<unknown>;
    settle: (deleted: boolean) => void;
}

export interface DeletionPermission {
    // Runs the deletion. Refused for the permission, it asks the user and deletes again once the permission is
    // granted: true when the messages were deleted, false when the user let it be. Other failures reject.
    run: (accountId: string, work: () => Promise<unknown>) => Promise<boolean>;
    // The offer, where the view shows notices; null while nothing is asked.
    panel: ReactNode;
}

export function useDeletionPermission(bridge: Bridge): DeletionPermission {
    const [asking, setAsking] = useState<Asking | null>(null);
    const [waiting, setWaiting] = useState<string | null>(null);
    const [failure, setFailure] = useState<string | null>(null);
    const cancelled = useRef(new Set<string>());

    const run = async (accountId: string, work: () => Promise<unknown>): Promise<boolean> => {
        try {
            await work();
            return true;
        } catch (error) {
            if (errorCode(error) !== kDeletionPermissionRequired) throw error;
            return new Promise<boolean>((settle) => {
                setFailure(null);
                setAsking({accountId, message: failureText(error), retry: work, settle});
            });
        }
    };

    const close = (deleted: boolean) => {
        asking?.settle(deleted);
        setAsking(null);
        setFailure(null);
    };

    const allow = async () => {
        if (asking === null) return;
        const attemptId = newAttemptId();
        setFailure(null);
        setWaiting(attemptId);
        try {
            await authorizeDeletion(bridge, asking.accountId, attemptId);
        } catch (error) {
            if (!(errorCode(error) === 'Cancelled' && cancelled.current.has(attemptId))) setFailure(failureText(error));
            return;
        } finally {
            cancelled.current.delete(attemptId);
            setWaiting(null);
        }
        try {
            await asking.retry();
            close(true);
        } catch (error) {
            setFailure(failureText(error));
        }
    };

    const cancel = () => {
        if (waiting === null) return;
        cancelled.current.add(waiting);
        cancelAttempt(bridge, waiting);
    };

    const panel =
        asking === null ? null : (
            <div className="deletion-permission">
                {waiting !== null ? (
                    <p className="deletion-permission-waiting" role="status">
                        <Spinner />
                        <span>{t('Waiting for you to allow permanent deletion in Google in your browser…')}</span>
                        <Button className="cancel-deletion-permission" onClick={cancel}>
                            {t('Cancel')}
                        </Button>
                    </p>
                ) : (
                    <div className="deletion-permission-offer" role="alert">
                        <p>{asking.message}</p>
                        <div className="deletion-permission-actions">
                            <Button kind="suggested" className="allow-deletion" onClick={() => void allow()}>
                                {t('Allow in Google')}
                            </Button>
                            <Button className="keep-deletion-permission" onClick={() => close(false)}>
                                {t('Cancel')}
                            </Button>
                        </div>
                    </div>
                )}
                {failure !== null && (
                    <p role="alert" className="deletion-permission-failure">
                        {failure}
                    </p>
                )}
            </div>
        );
    return {run, panel};
}
