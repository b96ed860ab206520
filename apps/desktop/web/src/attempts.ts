// A new name for each sign-in or set-up attempt, which the user may cancel by it: the back end accepts each name
// once.
export function newAttemptId(random: () => number = Math.random): string {
    const digits = Array.from({length: 16}, () => Math.floor(random() * 36).toString(36)).join('');
    return `setup-${digits}`;
}
