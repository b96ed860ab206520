// The page's own lint rules. Outside src/ui a view takes its controls (date and time fields among them), dialogs and
// colours from the design system, a text is translated by a literal key (the key is what the translation tables are
// checked against), a feature folder imports no other feature's modules and a shared module at the top of src
// imports none.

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

// A dialog is ui/Dialog: no role="dialog" of a view's own, and no backdrop of its own either (a class naming a
// backdrop in a view, a style sheet's backdrop class or its backdrop colour), which is how a hand-made dialog that
// skips the role shows itself.
const kBackdropClass = /(^|\s)[\w-]*backdrop[\w-]*(?=\s|$)/i;

function literalText(value) {
    if (value === null) return null;
    if (value.type === 'Literal') return typeof value.value === 'string' ? value.value : null;
    if (value.type !== 'JSXExpressionContainer') return null;
    const expression = value.expression;
    if (expression.type === 'Literal') return typeof expression.value === 'string' ? expression.value : null;
    if (expression.type === 'TemplateLiteral') return expression.quasis.map((quasi) => quasi.value.cooked).join(' ');
    return null;
}

const noRawDialog = {
    meta: {
        type: 'problem',
        docs: {description: 'a dialog is ui/Dialog'},
        messages: {
            raw: 'Use the Dialog of src/ui in place of role="{{role}}".',
            backdrop: 'Use the Dialog of src/ui in place of a backdrop of your own.',
        },
        schema: [],
    },
    create: (context) => ({
        JSXAttribute(node) {
            const value = literalText(node.value);
            if (value === null) return;
            if (node.name.name === 'role' && (value === 'dialog' || value === 'alertdialog'))
                context.report({node, messageId: 'raw', data: {role: value}});
            if (node.name.name === 'className' && kBackdropClass.test(value))
                context.report({node, messageId: 'backdrop'});
        },
        ClassSelector(node) {
            if (/backdrop/i.test(node.name)) context.report({loc: node.loc, messageId: 'backdrop'});
        },
        Identifier(node) {
            if (node.name === '--color-backdrop') context.report({loc: node.loc, messageId: 'backdrop'});
        },
    }),
};

// A date or a time is a field of src/ui (DateField, TimeField, DateTimeField), which shows and takes the regional
// format; a native date or time input follows the web view's own locale instead.
const kNativeMomentTypes = new Set(['date', 'time', 'datetime-local']);

const noNativeDateInput = {
    meta: {
        type: 'problem',
        docs: {description: 'a date or time field comes from src/ui'},
        messages: {
            native: 'Use DateField, TimeField or DateTimeField of src/ui in place of <input type="{{type}}">.',
        },
        schema: [],
    },
    create: (context) => ({
        JSXAttribute(node) {
            if (node.name.name !== 'type') return;
            const element = node.parent;
            if (element.name.type !== 'JSXIdentifier' || element.name.name !== 'input') return;
            const value = literalText(node.value);
            if (value !== null && kNativeMomentTypes.has(value))
                context.report({node, messageId: 'native', data: {type: value}});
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
// beside them, never another feature's modules: what two features share lives below them, in src itself. A module at
// the top of src is such a shared module, so it imports no feature at all: were it to, every feature importing it
// would depend on that feature through it, and the layering would hold only in name. The application's shell (the
// files that mount the windows and put each window's views together) is the one place above the features, and the
// only one that may import them.
const kNotFeatures = new Set(['ui', 'generated', 'locales']);
const kShell = new Set(['App.tsx', 'main.tsx', 'surfaces.tsx', 'SettingsSurface.tsx']);
const kShared = 'shared module';
const kShellLayer = 'shell';

// The feature a file belongs to, kShared for a module at the top of src, kShellLayer for the shell, null for the
// design system, the generated bindings, the tables and what lies outside src.
function layerOf(sourceRoot, file) {
    const relative = path.relative(sourceRoot, file);
    if (relative.startsWith('..') || path.isAbsolute(relative)) return null;
    const parts = relative.split(path.sep);
    if (parts.length === 1) return kShell.has(parts[0]) || kShell.has(`${parts[0]}.tsx`) ? kShellLayer : kShared;
    return kNotFeatures.has(parts[0]) ? null : parts[0];
}

const noFeatureImports = {
    meta: {
        type: 'problem',
        docs: {
            description:
                "a feature imports src/ui, the bridge and shared modules, not another feature's modules; a shared module imports no feature",
        },
        messages: {
            feature:
                '{{from}} imports {{module}} of {{to}}: move what both use below them into src, or reach it through a shared module.',
            shell: '{{module}} is the shell that composes the views: nothing below it imports it.',
            shared: 'The shared module {{from}} imports {{module}} of {{to}}: move what it needs below the features into src, or compose them in the shell (App.tsx, surfaces.tsx).',
        },
        schema: [],
    },
    create: (context) => {
        const file = context.filename;
        const marker = `${path.sep}src${path.sep}`;
        const at = file.lastIndexOf(marker);
        if (at < 0) return {};
        const sourceRoot = file.slice(0, at + marker.length - 1);
        const from = layerOf(sourceRoot, file);
        if (from === null || from === kShellLayer) return {};
        const check = (node) => {
            const spec = node.source?.value;
            if (typeof spec !== 'string' || !spec.startsWith('.')) return;
            const target = path.resolve(path.dirname(file), spec.split('?')[0]);
            const to = layerOf(sourceRoot, target);
            if (to === null || to === kShared || to === from) return;
            const module = path.basename(target);
            if (to === kShellLayer) context.report({node, messageId: 'shell', data: {module}});
            else if (from === kShared)
                context.report({node, messageId: 'shared', data: {from: path.basename(file), to, module}});
            else context.report({node, messageId: 'feature', data: {from, to, module}});
        };
        return {
            ImportDeclaration: check,
            ExportNamedDeclaration: check,
            ExportAllDeclaration: check,
            ImportExpression: check,
        };
    },
};

export default {
    meta: {name: 'quillpost-page'},
    rules: {
        'no-raw-button': noRawButton,
        'no-raw-dialog': noRawDialog,
        'no-native-date-input': noNativeDateInput,
        'no-raw-colour': noRawColour,
        'literal-translation-key': literalTranslationKey,
        'no-feature-imports': noFeatureImports,
    },
};
