// The page's own lint rules. Outside src/ui a view takes its controls, dialogs and colours from the design system,
// a text is translated by a literal key (the key is what the translation tables are checked against), and a feature
// folder imports no other feature's modules.

import path from 'node:path';

const kColourInText =
    /(^|[\s:(,])#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})(?![0-9a-z_-])|\b(?:rgba?|hsla?|hwb|oklch|oklab)\(/i;
const kColourFunctions = new Set(['rgb', 'rgba', 'hsl', 'hsla', 'hwb', 'lab', 'lch', 'oklab', 'oklch', 'color']);

const noRawButton = {
    meta: {
        type: 'problem',
        docs: {description: 'a control comes from src/ui (Button, IconButton, MenuButton, …)'},
        messages: {raw: 'Use a control of src/ui (Button, IconButton, MenuButton) in place of <button>.'},
        schema: [],
    },
    create: (context) => ({
        JSXOpeningElement(node) {
            if (node.name.type === 'JSXIdentifier' && node.name.name === 'button')
                context.report({node, messageId: 'raw'});
        },
    }),
};

const noRawDialog = {
    meta: {
        type: 'problem',
        docs: {description: 'a dialog is ui/Dialog'},
        messages: {raw: 'Use the Dialog of src/ui in place of role="{{role}}".'},
        schema: [],
    },
    create: (context) => ({
        JSXAttribute(node) {
            if (node.name.name !== 'role' || node.value === null) return;
            const value =
                node.value.type === 'Literal'
                    ? node.value.value
                    : node.value.type === 'JSXExpressionContainer' && node.value.expression.type === 'Literal'
                      ? node.value.expression.value
                      : null;
            if (value === 'dialog' || value === 'alertdialog')
                context.report({node, messageId: 'raw', data: {role: value}});
        },
    }),
};

// In scripts a string that holds a colour; in style sheets a hexadecimal colour or a colour function.
const noRawColour = {
    meta: {
        type: 'problem',
        docs: {description: 'a colour is a token of src/ui/tokens.css'},
        messages: {raw: 'Use a colour token of src/ui (var(--color-…)) in place of a literal colour.'},
        schema: [],
    },
    create: (context) => ({
        Literal(node) {
            if (typeof node.value === 'string' && kColourInText.test(node.value))
                context.report({node, messageId: 'raw'});
        },
        TemplateElement(node) {
            if (kColourInText.test(node.value.cooked ?? '')) context.report({node, messageId: 'raw'});
        },
        Hash(node) {
            if (/^(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(node.value))
                context.report({loc: node.loc, messageId: 'raw'});
        },
        Function(node) {
            if (kColourFunctions.has(String(node.name).toLowerCase()))
                context.report({loc: node.loc, messageId: 'raw'});
        },
    }),
};

// A string written out, or a choice between two such (`t(moved ? 'Moved {0}' : 'Copied {0}', n)`).
function isLiteralKey(key) {
    if (key === undefined) return false;
    if (key.type === 'Literal') return typeof key.value === 'string';
    if (key.type === 'TemplateLiteral') return key.expressions.length === 0;
    if (key.type === 'ConditionalExpression') return isLiteralKey(key.consequent) && isLiteralKey(key.alternate);
    return false;
}

const literalTranslationKey = {
    meta: {
        type: 'problem',
        docs: {description: 't() takes a literal key'},
        messages: {
            literal:
                't() takes a literal key, so that the tables can be checked; translate by an id mapped to literal keys.',
        },
        schema: [],
    },
    create: (context) => ({
        CallExpression(node) {
            if (node.callee.type !== 'Identifier' || node.callee.name !== 't') return;
            if (!isLiteralKey(node.arguments[0])) context.report({node, messageId: 'literal'});
        },
    }),
};

// A feature folder of src (mail, calendar, agents, …) imports the design system, the bridge and the shared modules
// beside them, never another feature's modules: what two features share lives below them, in src itself.
const kNotFeatures = new Set(['ui', 'generated', 'locales']);

function featureOf(sourceRoot, file) {
    const relative = path.relative(sourceRoot, file);
    if (relative.startsWith('..') || path.isAbsolute(relative)) return null;
    const parts = relative.split(path.sep);
    return parts.length > 1 && !kNotFeatures.has(parts[0]) ? parts[0] : null;
}

const noFeatureImports = {
    meta: {
        type: 'problem',
        docs: {description: "a feature imports src/ui, the bridge and shared modules, not another feature's modules"},
        messages: {
            feature:
                '{{from}} imports {{module}} of {{to}}: move what both use below them into src, or reach it through a shared module.',
        },
        schema: [],
    },
    create: (context) => {
        const file = context.filename;
        const marker = `${path.sep}src${path.sep}`;
        const at = file.lastIndexOf(marker);
        if (at < 0) return {};
        const sourceRoot = file.slice(0, at + marker.length - 1);
        const from = featureOf(sourceRoot, file);
        if (from === null) return {};
        const check = (node) => {
            const spec = node.source?.value;
            if (typeof spec !== 'string' || !spec.startsWith('.')) return;
            const target = path.resolve(path.dirname(file), spec.split('?')[0]);
            const to = featureOf(sourceRoot, target);
            if (to !== null && to !== from)
                context.report({node, messageId: 'feature', data: {from, to, module: path.basename(target)}});
        };
        return {ImportDeclaration: check, ExportNamedDeclaration: check, ExportAllDeclaration: check};
    },
};

export default {
    meta: {name: 'quillpost-page'},
    rules: {
        'no-raw-button': noRawButton,
        'no-raw-dialog': noRawDialog,
        'no-raw-colour': noRawColour,
        'literal-translation-key': literalTranslationKey,
        'no-feature-imports': noFeatureImports,
    },
};
