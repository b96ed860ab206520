// The page's lint rules: the recommended JavaScript and TypeScript rules, the rules of React's hooks, and the house
// rules of the page (eslint/page-rules.js): controls, date and time fields, dialogs and colours come from the design
// system (src/ui), and a text is translated by a literal key. Layout is prettier's alone (.prettierrc.json), so no
// rule here is about spacing.
import css from '@eslint/css';
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import page from './eslint/page-rules.js';

export default tseslint.config(
    {ignores: ['node_modules', 'dist']},
    {
        files: ['**/*.{js,mjs,ts,tsx}'],
        extends: [js.configs.recommended, ...tseslint.configs.recommended],
    },
    {
        // The build's own scripts and the lint rules run under Node.
        files: ['scripts/**/*.mjs', 'eslint/**/*.js'],
        languageOptions: {globals: {process: 'readonly', console: 'readonly'}},
    },
    {
        files: ['**/*.{ts,tsx}'],
        plugins: {'react-hooks': reactHooks, page},
        rules: {
            ...reactHooks.configs.recommended.rules,
            '@typescript-eslint/no-unused-vars': ['error', {argsIgnorePattern: '^_', varsIgnorePattern: '^_'}],
        },
    },
    {
        // Outside the design system a control, a dialog and a colour are the design system's.
        files: ['src/**/*.{ts,tsx}'],
        ignores: ['src/ui/**'],
        rules: {
            'page/no-raw-button': 'error',
            'page/no-raw-dialog': 'error',
            'page/no-native-date-input': 'error',
            'page/no-raw-colour': 'error',
            'page/literal-translation-key': 'error',
            'page/no-feature-imports': 'error',
        },
    },
    {
        // A view calls its commands through its feature's api.ts.
        files: ['src/**/*.tsx'],
        ignores: ['src/ui/**'],
        rules: {'page/no-command-in-view': 'error'},
    },
    {
        files: ['src/**/*.css'],
        ignores: ['src/ui/**'],
        plugins: {css, page},
        language: 'css/css',
        rules: {'page/no-raw-colour': 'error', 'page/no-raw-dialog': 'error'},
    },
);
