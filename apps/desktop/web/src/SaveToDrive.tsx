// "Save to Ruzuvir Drive" for messages: the destinations are the recent folders and the top folders of the spaces
// the user may write to; choosing one queues the save as a background job, whose progress and outcome are shown
// beside the control until a while after it ended.
import {useState} from 'react';
import {useBridge} from './bridgeContext';
import {driveApi} from './driveAccess';
import {t} from './i18n';
import {useJobNotice, type JobNoticeTexts} from './jobNotice';
import {Button} from './ui';

interface Destination {
    folder: string;
    label: string;
}

export interface SaveToDriveProps {
    account: string;
    ids: string[];
    // The job's notice is this control's own; a failure to queue it is the caller's.
    onFailure: (error: unknown) => void;
}

const kSaveNoticeTexts: JobNoticeTexts = {
    running: () => t('Saving to Ruzuvir Drive…'),
    ended: (_, failed) =>
        failed
            ? t('Copying to {0} did not finish; the Jobs window says why.', 'Ruzuvir Drive')
            : t('Copied to {0}.', 'Ruzuvir Drive'),
};

export function SaveToDrive({account, ids, onFailure}: SaveToDriveProps) {
    const bridge = useBridge();
    const [choices, setChoices] = useState<Destination[] | null>(null);
    const [busy, setBusy] = useState(false);
    const {notice, follow} = useJobNotice(bridge);

    const load = async () => {
        setBusy(true);
        try {
            const status = await driveApi(bridge).status(account);
            if (status.linked_as === null) throw new Error(t('Link Ruzuvir Drive in Settings first.'));
            const [recent, spaces] = await Promise.all([
                driveApi(bridge).recentFolders(account),
                driveApi(bridge).spaces(account),
            ]);
            const writable = spaces.filter((space) => space.permission === 'write');
            setChoices([
                ...recent
                    .filter((folder) => writable.some((space) => space.id === folder.space_id))
                    .map((folder) => ({
                        folder: folder.folder_id,
                        label: [folder.space_name, ...folder.path].join(' / '),
                    })),
                ...writable.map((space) => ({folder: space.root_node_id, label: space.name})),
            ]);
        } catch (error) {
            onFailure(error);
        } finally {
            setBusy(false);
        }
    };

    const save = async (folder: string) => {
        setBusy(true);
        try {
            const job = await driveApi(bridge).saveMessages(account, ids, folder);
            setChoices(null);
            follow([job], kSaveNoticeTexts);
        } catch (error) {
            onFailure(error);
        } finally {
            setBusy(false);
        }
    };

    const shown = notice !== null && (
        <span className="reader-save-drive-notice" role="status">
            {notice()}
        </span>
    );
    if (choices === null)
        return (
            <>
                <Button type="button" className="reader-save-drive" disabled={busy} onClick={() => void load()}>
                    {t('Save to Ruzuvir Drive…')}
                </Button>
                {shown}
            </>
        );
    return (
        <select
            className="reader-save-drive-folder"
            aria-label={t('Save to Ruzuvir Drive…')}
            disabled={busy}
            value=""
            onChange={(event) => {
                if (event.target.value === '') setChoices(null);
                else void save(event.target.value);
            }}
        >
            <option value="">{t('Save to Ruzuvir Drive…')}</option>
            {choices.map((choice) => (
                <option key={choice.folder} value={choice.folder}>
                    {choice.label}
                </option>
            ))}
        </select>
    );
}
