// What the calendars, the address books and the task lists keep alike: a record's place on its server, the
// fingerprint of the revision a change is made against, and the token that makes a retried creation one creation.
export type Fingerprint = number[];

export interface RemoteRef {
    account_id: string;
    remote_id: string;
    remote_rev: string | null;
}

// A token of 32 hexadecimal digits for one creation, kept while the creation is retried.
export function creationToken(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
    return Array.from(random(new Uint8Array(16)), (byte) => byte.toString(16).padStart(2, '0')).join('');
}
