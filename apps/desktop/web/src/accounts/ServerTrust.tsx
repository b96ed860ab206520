// The servers of a proposal that the user must accept before their password goes there: a server outside the
// address's domain, or on this computer or a private network (by its name, or, when discovery found its address
// to be such, every proposed server). Discovery answers are not authenticated, so where a password goes is the
// user's decision, not the answer's. Servers the user typed need no confirmation: the user chose them.
import {t} from '../i18n';
import {endpointHost, isInternalHost, isOutsideDomain, kServerEndpoints, type AccountSettings} from './api';

// The proposal's need when a proposed server's address is not public.
export const kConfirmServersNeed = 'confirm_servers';

// The hosts to confirm, each once, in endpoint order; none when every server is a public one of the address's
// domain.
export function serversToConfirm(settings: AccountSettings, needs: readonly string[]): string[] {
    const all = needs.includes(kConfirmServersNeed);
    const hosts: string[] = [];
    for (const key of kServerEndpoints) {
        const url = settings.endpoints[key];
        if (url === undefined) continue;
        const host = endpointHost(url) ?? url;
        if (hosts.includes(host)) continue;
        if (all || isInternalHost(host) || isOutsideDomain(host, settings.email)) hosts.push(host);
    }
    return hosts;
}

export function ServerConfirmation({
    hosts,
    confirmed,
    onChange,
}: {
    hosts: readonly string[];
    confirmed: boolean;
    onChange: (confirmed: boolean) => void;
}) {
    if (hosts.length === 0) return null;
    return (
        <label className="server-confirmation">
            <input
                type="checkbox"
                name="confirm-servers"
                checked={confirmed}
                onChange={(e) => onChange(e.target.checked)}
            />
            {t('Send my password to {0}. I know and trust these servers.', hosts.join(', '))}
        </label>
    );
}
