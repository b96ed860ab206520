// The shell's regional record as the page reads it, set by a test, and the event the shell sends when it changes.
export type RegionalRecord = {locale: string | null; hourCycle: string | null; datePattern: string | null};

export function setRegional(record: RegionalRecord): void {
    (window as unknown as {__quillpostRegional: unknown}).__quillpostRegional = record;
    window.dispatchEvent(new Event('quillpost:regional'));
}

export function clearRegional(): void {
    delete (window as unknown as {__quillpostRegional?: unknown}).__quillpostRegional;
}
