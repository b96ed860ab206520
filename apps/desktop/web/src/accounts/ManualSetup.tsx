// The parts of a manual set-up beside the IMAP and POP3 servers: the chooser of the account type, and the one server
// address a JMAP, Exchange or CalDAV account needs, with what the type brings and what it does not.
import {t} from '../i18n';
import {FormField} from '../ui';
import {manualTypeLabel, type ManualType, type SetupRoute} from './setupRoutes';
import './setup.css';

export function AccountTypeChooser({
    routes,
    value,
    onChange,
}: {
    routes: readonly SetupRoute[];
    value: ManualType;
    onChange: (type: ManualType) => void;
}) {
    const types = routes.filter((route): route is ManualType => route !== 'discover');
    return (
        <FormField label={t('Account type')}>
            <select name="account-type" value={value} onChange={(e) => onChange(e.target.value as ManualType)}>
                {types.map((type) => (
                    <option key={type} value={type}>
                        {manualTypeLabel(type)}
                    </option>
                ))}
            </select>
        </FormField>
    );
}

const kUrlExamples: Record<'jmap' | 'exchange' | 'caldav', string> = {
    jmap: 'https://jmap.example.com/.well-known/jmap',
    exchange: 'https://mail.example.com/EWS/Exchange.asmx',
    caldav: 'https://dav.example.com/',
};

export function ServerUrlField({
    type,
    value,
    onChange,
}: {
    type: 'jmap' | 'exchange' | 'caldav';
    value: string;
    onChange: (url: string) => void;
}) {
    const label =
        type === 'jmap'
            ? t('JMAP session URL')
            : type === 'exchange'
              ? t('Exchange server URL (EWS)')
              : t('CalDAV server URL');
    const description =
        type === 'caldav' ? t('Event calendars only: a CalDAV account brings no mail, contacts or tasks.') : undefined;
    return (
        <FormField label={label} description={description} className="server-url">
            <input
                name="server-url"
                type="url"
                inputMode="url"
                spellCheck={false}
                placeholder={kUrlExamples[type]}
                value={value}
                onChange={(e) => onChange(e.target.value)}
            />
        </FormField>
    );
}

// What an account type that asks the program for its settings does next, shown before the user continues.
export function LookupNote({type}: {type: 'exchange' | 'icloud' | 'workspace'}) {
    const text =
        type === 'exchange'
            ? t('Quillpost checks that this address answers as an Exchange server before your password is sent.')
            : type === 'icloud'
              ? t('This server needs an app-specific password, not your account password.')
              : t('Quillpost looks up the workspace server of your address.');
    return <p className="lookup-note">{text}</p>;
}
