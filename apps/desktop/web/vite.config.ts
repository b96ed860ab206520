import react from '@vitejs/plugin-react';
import {defineConfig} from 'vitest/config';

// The page is served from inside the program: every file under /assets/ with a content tag of eight characters,
// one module per language table, and no inline script (the policy names each script by its hash).
export default defineConfig({
    plugins: [react()],
    base: '/',
    // The tests also read the native shell's texts, to check that each has its table entry.
    server: {fs: {allow: ['.', '../src']}},
    build: {
        outDir: 'dist',
        emptyOutDir: true,
        assetsInlineLimit: 0,
        modulePreload: {polyfill: false},
        target: 'es2022',
        rollupOptions: {
            output: {
                entryFileNames: 'assets/[name]-[hash:8].js',
                chunkFileNames: 'assets/[name]-[hash:8].js',
                assetFileNames: 'assets/[name]-[hash:8][extname]',
                manualChunks(id) {
                    if (id.includes('node_modules/react') || id.includes('node_modules/scheduler'))
                        return 'jsx-runtime';
                    if (id.includes('/src/i18n')) return 'jsx-runtime';
                    if (id.includes('/src/bridge')) return 'mail-api';
                    if (id.includes('/src/locales/en.json')) return 'locale-en';
                    if (id.includes('/src/composer/')) return 'composer';
                    if (id.includes('/src/mail/MessageWindow')) return 'message-window';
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
        // The contrast test reads the colour tokens' text.
        css: {include: [/\/src\/ui\/tokens\.css/]},
    },
});
