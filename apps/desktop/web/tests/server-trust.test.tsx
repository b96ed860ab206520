// Which proposed servers the user must accept before the password is sent, and the control that asks.
import {describe, expect, it} from 'vitest';
import {renderToStaticMarkup} from 'react-dom/server';
import {ServerConfirmation, kConfirmServersNeed, serversToConfirm} from '../src/accounts/ServerTrust';
import type {AccountSettings} from '../src/accounts/api';

function settings(email: string, endpoints: Record<string, string>): AccountSettings {
    return {email, endpoints} as unknown as AccountSettings;
}

describe('servers to confirm', () => {
    it.each([
        [
            'public servers of the domain',
            'ann@example.org',
            {imap_url: 'imaps://mail.example.org:993', smtp_url: 'smtps://smtp.example.org:465'},
            [],
            [],
        ],
        [
            'a server outside the domain',
            'ann@example.org',
            {imap_url: 'imaps://imap.provider.net:993', smtp_url: 'smtps://mail.example.org:465'},
            [],
            ['imap.provider.net'],
        ],
        [
            'loopback and private literals',
            'ann@example.org',
            {imap_url: 'imaps://127.0.0.1:993', smtp_url: 'smtps://10.0.0.1:465'},
            [],
            ['127.0.0.1', '10.0.0.1'],
        ],
        [
            'names of the domain found on private addresses',
            'ann@example.org',
            {imap_url: 'imaps://mail.example.org:993', smtp_url: 'smtps://mail.example.org:465'},
            [kConfirmServersNeed],
            ['mail.example.org'],
        ],
    ])('%s', (_what, email, endpoints, needs, expected) => {
        expect(serversToConfirm(settings(email, endpoints), needs)).toEqual(expected);
    });

    it('asks once, naming every server, and nothing when there is none', () => {
        const markup = renderToStaticMarkup(
            <ServerConfirmation hosts={['127.0.0.1', 'imap.provider.net']} confirmed={false} onChange={() => {}} />,
        );
        expect(markup).toContain('name="confirm-servers"');
        expect(markup).toContain('127.0.0.1, imap.provider.net');
        expect(markup).not.toContain('checked');
        expect(renderToStaticMarkup(<ServerConfirmation hosts={[]} confirmed={false} onChange={() => {}} />)).toBe('');
    });
});
