// The user name and password of a sign-in, as the add and edit forms both ask for them; each form names the fields
// its own way.
import {t} from '../i18n';
import {FormField} from '../ui';

export type CredentialField = 'username' | 'password';

export function CredentialFields({
    username,
    password,
    names,
    onChange,
}: {
    username: string;
    password: string;
    names: Record<CredentialField, string>;
    onChange: (field: CredentialField, value: string) => void;
}) {
    return (
        <>
            <FormField label={t('User name')}>
                <input name={names.username} value={username} onChange={(e) => onChange('username', e.target.value)} />
            </FormField>
            <FormField label={t('Password')}>
                <input
                    name={names.password}
                    type="password"
                    value={password}
                    onChange={(e) => onChange('password', e.target.value)}
                />
            </FormField>
        </>
    );
}
