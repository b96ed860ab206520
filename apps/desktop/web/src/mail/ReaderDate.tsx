// The reader's date: when the message was sent, and where that differs from the arrival the list shows, both,
// each with what it is.
import {t} from '../i18n';
import {sentAndReceived} from '../format';
import './readerDate.css';

export function ReaderDate({sentAt, receivedAt}: {sentAt: string | null; receivedAt: string}) {
    const {sent, received} = sentAndReceived(sentAt, receivedAt);
    if (received === null) return <span className="reader-date">{sent}</span>;
    return (
        <span className="reader-date reader-dates">
            <span className="reader-date-sent">
                {t('Date sent')}: {sent}
            </span>
            <span className="reader-date-received">
                {t('Date received')}: {received}
            </span>
        </span>
    );
}
