// A round badge with a person's initials in a steady colour of the desktop's palette, beside a name. Decorative:
// the name next to it is what a screen reader reads.

// Up to two initials of the name, or of the address when there is no name.
export function initialsOf(name: string | null | undefined, email: string | null | undefined = ''): string {
    const source = name?.trim() || email?.trim() || '';
    const words = source.split(/[\s@._-]+/).filter(Boolean);
    return words
        .slice(0, 2)
        .map((word) => [...word][0]?.toLocaleUpperCase() ?? '')
        .join('');
}

// One of eight colours, the same for the same address (or name) every time.
export function avatarColour(key: string): number {
    let hash = 0;
    for (const char of key.toLowerCase()) hash = (hash * 31 + (char.codePointAt(0) ?? 0)) >>> 0;
    return hash % 8;
}

export function Avatar({
    name,
    email,
    size = 40,
    className,
}: {
    name?: string | null;
    email?: string | null;
    size?: number;
    className?: string;
}) {
    return (
        <span
            className={`ui-avatar colour-${avatarColour(email || name || '')}${className ? ` ${className}` : ''}`}
            style={{width: size, height: size, fontSize: Math.round(size * 0.4)}}
            aria-hidden="true"
        >
            {initialsOf(name, email)}
        </span>
    );
}
