// The page's own lint rules. Outside src/ui a view takes its controls, dialogs and colours from the design system,
// and a text is translated by a literal key (the key is what the translation tables are checked against).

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

export default {
    meta: {name: 'quillpost-page'},
    rules: {
        'no-raw-button': noRawButton,
        'no-raw-dialog': noRawDialog,
        'no-raw-colour': noRawColour,
        'literal-translation-key': literalTranslationKey,
    },
};

// The views that still translate a key made at run time (44 calls when the rule came); none is added.
export const kNotYetLiteralKeys = ['src/accounts/BrowserSignIn.tsx'];
