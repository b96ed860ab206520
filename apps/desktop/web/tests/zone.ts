// Runs a test file in a given time zone: Node reads the zone anew whenever TZ changes.
const env = (globalThis as unknown as {process: {env: Record<string, string | undefined>}}).process.env;

export function inZone(zone: string): () => void {
    const saved = env.TZ;
    env.TZ = zone;
    return () => {
        if (saved === undefined) delete env.TZ;
        else env.TZ = saved;
    };
}
