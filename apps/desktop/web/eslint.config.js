// The page's lint rules: the recommended JavaScript and TypeScript rules and the rules of React's hooks. Layout is
// prettier's alone (.prettierrc.json), so no rule here is about spacing.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default tseslint.config(
    {ignores: ['node_modules', 'dist']},
    js.configs.recommended,
    ...tseslint.configs.recommended,
    {
        // The build's own scripts run under Node.
        files: ['scripts/**/*.mjs'],
        languageOptions: {globals: {process: 'readonly', console: 'readonly'}},
    },
    {
        plugins: {'react-hooks': reactHooks},
        rules: {
            ...reactHooks.configs.recommended.rules,
            '@typescript-eslint/no-unused-vars': ['error', {argsIgnorePattern: '^_', varsIgnorePattern: '^_'}],
        },
    },
);
