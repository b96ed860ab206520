// The page's own lint rules. Outside src/ui a view takes its controls (date and time fields among them), dialogs and
// colours from the design system, a text is translated by a literal key (the key is what the translation tables are
// checked against), a feature folder imports no other feature's modules and a shared module at the top of src
// imports none, and a view (a .tsx file) calls no command by name.

import path from 'node:path';

const kColourInText =
    /(^|[\s:(,])#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})(?![0-9a-z_-])|\b(?:rgba?|hsla?|hwb|oklch|oklab)\(/i;
const kColourFunctions = new Set(['rgb', 'rgba', 'hsl', 'hsla', 'hwb', 'lab', 'lch', 'oklab', 'oklch', 'color']);

// A control of a view's own shows itself as a <button>, as an input that acts as one (type submit, button, reset or
// image), as another element given the button role, or as a button made in a script.
const kButtonInputTypes = new Set(['submit', 'button', 'reset', 'image']);
const kMadeElements = new Set(['button', 'dialog']);

const noRawButton = {
    meta: {
        type: 'problem',
        docs: {description: 'a control comes from src/ui (Button, IconButton, MenuButton, …)'},
        messages: {
            raw: 'Use a control of src/ui (Button, IconButton, MenuButton) in place of <button>.',
            input: 'Use the Button of src/ui (type="{{type}}") in place of <input type="{{type}}">.',
            role: 'Use a control of src/ui (Button, IconButton, MenuButton) in place of role="button".',
            made: "Use a control of src/ui in place of createElement('{{tag}}').",
        },
        schema: [],
    },
    create: (context) => ({
        JSXOpeningElement(node) {
            if (node.name.type === 'JSXIdentifier' && node.name.name === 'button')
                context.report({node, messageId: 'raw'});
        },
        JSXAttribute(node) {
            const name = node.name.name;
            if (name === 'role' && roleValues(context, node.value).includes('button'))
                context.report({node, messageId: 'role'});
            if (name !== 'type') return;
            const element = node.parent;
            if (element.name.type !== 'JSXIdentifier' || element.name.name !== 'input') return;
            for (const type of attributeValues(context, node.value))
                if (kButtonInputTypes.has(type.toLowerCase())) context.report({node, messageId: 'input', data: {type}});
        },
        Property(node) {
            if (propertyName(node) === 'role' && valuesOf(context, node.value).includes('button'))
                context.report({node, messageId: 'role'});
        },
        CallExpression(node) {
            const callee = node.callee;
            const name = callee.type === 'MemberExpression' ? callee.property.name : callee.name;
            if (name === 'setAttribute' && valuesOf(context, node.arguments[0]).includes('role')) {
                if (valuesOf(context, node.arguments[1]).includes('button')) context.report({node, messageId: 'role'});
            }
            if (name !== 'createElement') return;
            for (const tag of valuesOf(context, node.arguments[0]))
                if (kMadeElements.has(tag.toLowerCase())) context.report({node, messageId: 'made', data: {tag}});
        },
    }),
};

// A dialog is ui/Dialog: no role="dialog" of a view's own, and no backdrop of its own either (a class naming a
// backdrop in a view, a style sheet's backdrop class or its backdrop colour), which is how a hand-made dialog that
// skips the role shows itself.
const kBackdropClass = /(^|\s)[\w-]*backdrop[\w-]*(?=\s|$)/i;

// The strings an expression can take, as far as the file says: a literal, a template's fixed parts, either branch of
// a choice, and a constant of the file (or an object's member that holds one) followed to its value. A role or a
// type held in a variable is the same hand-made control as one written out.
function valuesOf(context, node, depth = 0) {
    if (node === null || node === undefined || depth > 8) return [];
    switch (node.type) {
        case 'Literal':
            return typeof node.value === 'string' ? [node.value] : [];
        case 'TemplateLiteral':
            return [node.quasis.map((quasi) => quasi.value.cooked).join(' ')];
        case 'ConditionalExpression':
            return [...valuesOf(context, node.consequent, depth + 1), ...valuesOf(context, node.alternate, depth + 1)];
        case 'LogicalExpression':
            return [...valuesOf(context, node.left, depth + 1), ...valuesOf(context, node.right, depth + 1)];
        case 'TSAsExpression':
        case 'TSSatisfiesExpression':
        case 'TSNonNullExpression':
            return valuesOf(context, node.expression, depth + 1);
        case 'JSXExpressionContainer':
            return valuesOf(context, node.expression, depth + 1);
        case 'Identifier':
            return valuesOf(context, definitionOf(context, node), depth + 1);
        case 'MemberExpression': {
            const object = node.object.type === 'Identifier' ? definitionOf(context, node.object) : null;
            if (object?.type !== 'ObjectExpression') return [];
            const key = node.computed ? valuesOf(context, node.property, depth + 1)[0] : node.property.name;
            const member = object.properties.find((entry) => entry.type === 'Property' && propertyName(entry) === key);
            return member ? valuesOf(context, member.value, depth + 1) : [];
        }
        default:
            return [];
    }
}

// The value a variable of the file was declared with, unwrapped of `as const`; null when none is known.
function definitionOf(context, identifier) {
    let scope = context.sourceCode.getScope(identifier);
    while (scope !== null) {
        const variable = scope.set.get(identifier.name);
        if (variable !== undefined) {
            const declarator = variable.defs[0]?.node;
            if (declarator?.type !== 'VariableDeclarator' || declarator.init === null) return null;
            let init = declarator.init;
            while (init.type === 'TSAsExpression' || init.type === 'TSSatisfiesExpression') init = init.expression;
            return init;
        }
        scope = scope.upper;
    }
    return null;
}

function propertyName(property) {
    if (property.computed) return property.key.type === 'Literal' ? String(property.key.value) : null;
    return property.key.type === 'Identifier' ? property.key.name : String(property.key.value);
}

const attributeValues = (context, value) => (value === null ? [] : valuesOf(context, value));
const roleValues = (context, value) => attributeValues(context, value).flatMap((text) => text.split(/\s+/));

const kDialogRoles = new Set(['dialog', 'alertdialog']);

const noRawDialog = {
    meta: {
        type: 'problem',
        docs: {description: 'a dialog is ui/Dialog'},
        messages: {
            raw: 'Use the Dialog of src/ui in place of role="{{role}}".',
            backdrop: 'Use the Dialog of src/ui in place of a backdrop of your own.',
            modal: 'Use the Dialog of src/ui in place of an aria-modal overlay of your own.',
            fixed: 'Use the Dialog, Popover or Menu of src/ui in place of a fixed overlay of your own.',
        },
        schema: [],
    },
    create: (context) => {
        const dialogRole = (node, values) => {
            const role = values.find((value) => kDialogRoles.has(value));
            if (role !== undefined) context.report({node, messageId: 'raw', data: {role}});
        };
        return {
            JSXAttribute(node) {
                const name = node.name.name;
                if (name === 'role') dialogRole(node, roleValues(context, node.value));
                if (name === 'aria-modal') context.report({node, messageId: 'modal'});
                if (name === 'className' && attributeValues(context, node.value).some((v) => kBackdropClass.test(v)))
                    context.report({node, messageId: 'backdrop'});
            },
            // Attributes spread from an object, or set by a script.
            Property(node) {
                const name = propertyName(node);
                if (name === 'role') dialogRole(node, valuesOf(context, node.value));
                if (name === 'aria-modal' || name === 'ariaModal') context.report({node, messageId: 'modal'});
            },
            CallExpression(node) {
                const callee = node.callee;
                if (callee.type !== 'MemberExpression' || callee.property.name !== 'setAttribute') return;
                const [attribute, value] = node.arguments.map((argument) => valuesOf(context, argument));
                if (attribute?.includes('role')) dialogRole(node, value ?? []);
                if (attribute?.includes('aria-modal')) context.report({node, messageId: 'modal'});
            },
            AssignmentExpression(node) {
                const target = node.left;
                if (target.type === 'MemberExpression' && target.property.name === 'ariaModal')
                    context.report({node, messageId: 'modal'});
                if (target.type === 'MemberExpression' && target.property.name === 'role')
                    dialogRole(node, valuesOf(context, node.right));
            },
            // In a style sheet: a backdrop class, the backdrop colour, or a box fixed to the window (which is how an
            // overlay of a view's own sits above the rest).
            ClassSelector(node) {
                if (/backdrop/i.test(node.name)) context.report({loc: node.loc, messageId: 'backdrop'});
            },
            Identifier(node) {
                if (node.name === '--color-backdrop') context.report({loc: node.loc, messageId: 'backdrop'});
            },
            Declaration(node) {
                if (node.property.toLowerCase() !== 'position') return;
                const text = context.sourceCode.getText(node.value).trim().toLowerCase();
                if (/^fixed\b/.test(text)) context.report({loc: node.loc, messageId: 'fixed'});
            },
        };
    },
};

// A view calls its commands through its feature's api.ts (or the shared module of what it shows), never by name
// itself: the commands a feature calls are then read in one file, and a test fakes them in one place.
const kCommandCalls = new Set(['invokeCommand', 'callCommand']);
const kBridgeCalls = new Set(['invoke', 'call']);

function isBridge(node) {
    if (node.type === 'Identifier') return /bridge$/i.test(node.name);
    if (node.type === 'MemberExpression' && !node.computed) return /bridge$/i.test(node.property.name);
    return false;
}

const noCommandInView = {
    meta: {
        type: 'problem',
        docs: {description: "a view calls its commands through its feature's api.ts"},
        messages: {
            call: "Call the command through the feature's api.ts (or the shared module of what it shows), not in a view.",
        },
        schema: [],
    },
    create: (context) => ({
        CallExpression(node) {
            const callee = node.callee;
            if (callee.type === 'Identifier' && kCommandCalls.has(callee.name))
                context.report({node, messageId: 'call'});
            if (
                callee.type === 'MemberExpression' &&
                !callee.computed &&
                kBridgeCalls.has(callee.property.name) &&
                isBridge(callee.object)
            )
                context.report({node, messageId: 'call'});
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
            for (const value of attributeValues(context, node.value))
                if (kNativeMomentTypes.has(value)) context.report({node, messageId: 'native', data: {type: value}});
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
        'no-command-in-view': noCommandInView,
    },
};
