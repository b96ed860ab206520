import react from '@vitejs/plugin-react';
import {defineConfig} from 'vitest/config';

// The page is served from inside the program: every file under /assets/ with a content tag of eight characters,
// one module per language table, and no inline script (the policy names each script by its hash).
// "MessageWindow" → "message-window".
const kebab = (name: string) => name.replace(/([a-z0-9])([A-Z])/g, '$1-$2').toLowerCase();

export default defineConfig({
    plugins: [react()],
    base: '/',
    // The language tables and the back end's texts are large: each is one JSON.parse of a string, which the engine
    // reads faster at start than an object literal with a named export per text.
    json: {stringify: true, namedExports: false},
    // The tests also read the native shell's texts, to check that each has its table entry, and the contracts'
    // catalogues the page draws.
    server: {fs: {allow: ['.', '../src', '../../../components/quillpost-contracts/include']}},
    build: {
        outDir: 'dist',
        emptyOutDir: true,
        assetsInlineLimit: 0,
        modulePreload: {polyfill: false},
        target: 'es2022',
        rollupOptions: {
            output: {
                entryFileNames: 'assets/[name]-[hash:8].js',
                // The windows loaded when they open are chunks of their own, named as the files they start from
                // (Composer: composer-…); a manual chunk would also take in what the main window shares with them
                // and so be loaded at every start.
                chunkFileNames: (chunk) => `assets/${kebab(chunk.name)}-[hash:8].js`,
                assetFileNames: (asset) =>
                    `assets/${kebab((asset.names[0] ?? 'asset').replace(/\.[^.]*$/, ''))}-[hash:8][extname]`,
                manualChunks(id) {
                    if (id.includes('node_modules/react') || id.includes('node_modules/scheduler'))
                        return 'jsx-runtime';
                    if (id.includes('/src/i18n')) return 'jsx-runtime';
                    if (id.includes('/src/bridge')) return 'mail-api';
                    if (id.includes('/src/locales/en.json')) return 'locale-en';
                    return undefined;
                },
            },
        },
    },
    test: {
        environment: 'jsdom',
        include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
        // CTest runs this beside the other suites on a shared machine: give slow starts room.
        testTimeout: 30000,
        maxWorkers: 2,
        // The contrast test reads the colour tokens' and the components' text.
        css: {include: [/\/src\/ui\/(tokens|components)\.css/]},
    },
});
