// @vitest-environment node
// The page's own lint rules, through ESLint with the page's configuration: what each refuses outside src/ui and
// what it lets through.
import {ESLint} from 'eslint';
import {describe, expect, it} from 'vitest';

const eslint = new ESLint({cwd: new URL('..', import.meta.url).pathname});

async function rulesBroken(path: string, text: string): Promise<string[]> {
    const [result] = await eslint.lintText(text, {filePath: path});
    return result.messages.map((message) => message.ruleId ?? message.message).filter((id) => id.startsWith('page/'));
}

describe('page lint rules', () => {
    it.each([
        ['src/mail/New.tsx', 'export const A = () => <button type="button">Go</button>;', ['page/no-raw-button']],
        ['src/ui/New.tsx', 'export const A = () => <button type="button">Go</button>;', []],
        ['src/mail/New.tsx', 'export const A = () => <div role="dialog" />;', ['page/no-raw-dialog']],
        ['src/mail/New.tsx', "export const A = () => <div role={'alertdialog'} />;", ['page/no-raw-dialog']],
        ['src/mail/New.tsx', 'export const A = () => <div role="group" />;', []],
        // A control of a view's own in its other shapes: an input acting as a button, the button role, one made in a
        // script.
        ['src/mail/New.tsx', 'export const A = () => <input type="submit" value="Go" />;', ['page/no-raw-button']],
        ['src/mail/New.tsx', "export const A = () => <input type={'Reset'} />;", ['page/no-raw-button']],
        ['src/mail/New.tsx', 'export const A = () => <div role="button" tabIndex={0} />;', ['page/no-raw-button']],
        [
            'src/mail/New.tsx',
            "const kRole = 'button';\nexport const A = () => <span role={kRole} />;",
            ['page/no-raw-button'],
        ],
        ['src/mail/new.ts', "export const make = () => document.createElement('button');", ['page/no-raw-button']],
        ['src/mail/new.ts', "export const make = () => document.createElement('dialog');", ['page/no-raw-button']],
        [
            'src/mail/new.ts',
            "export const mark = (e: Element) => e.setAttribute('role', 'button');",
            ['page/no-raw-button'],
        ],
        ['src/mail/new.ts', "export const make = () => document.createElement('br');", []],
        ['src/mail/New.tsx', 'export const A = () => <input type="checkbox" />;', []],
        // A dialog role held in a variable, spread from an object or chosen, and an overlay that says it is modal.
        [
            'src/mail/New.tsx',
            "const role = 'dialog';\nexport const A = () => <div role={role} />;",
            ['page/no-raw-dialog'],
        ],
        [
            'src/mail/New.tsx',
            "const kRoles = {open: 'alertdialog'} as const;\nexport const A = () => <div role={kRoles.open} />;",
            ['page/no-raw-dialog'],
        ],
        [
            'src/mail/New.tsx',
            "const props = {role: 'dialog'};\nexport const A = () => <div {...props} />;",
            ['page/no-raw-dialog'],
        ],
        [
            'src/mail/New.tsx',
            "export const A = ({open}: {open: boolean}) => <div role={open ? 'dialog' : 'group'} />;",
            ['page/no-raw-dialog'],
        ],
        [
            'src/mail/New.tsx',
            'export const A = () => <div className="sheet" aria-modal="true" />;',
            ['page/no-raw-dialog'],
        ],
        [
            'src/mail/new.ts',
            "export const mark = (e: Element) => e.setAttribute('aria-modal', 'true');",
            ['page/no-raw-dialog'],
        ],
        ['src/mail/New.tsx', "const role = 'group';\nexport const A = () => <div role={role} />;", []],
        ['src/ui/New.tsx', "const role = 'dialog';\nexport const A = () => <div role={role} aria-modal />;", []],
        // A view calls its commands through its feature's api.ts; the api module itself and the shared modules may.
        [
            'src/mail/New.tsx',
            "import {invokeCommand} from '../commands';\nexport const a = (b: never) => invokeCommand(b, 'sync.now');",
            ['page/no-command-in-view'],
        ],
        [
            'src/mail/New.tsx',
            "export const a = (bridge: {call: (n: string) => void}) => bridge.call('x');",
            ['page/no-command-in-view'],
        ],
        [
            'src/mail/New.tsx',
            "export const a = (p: {bridge: {invoke: (n: string) => void}}) => p.bridge.invoke('x');",
            ['page/no-command-in-view'],
        ],
        [
            'src/mail/api.ts',
            "import {invokeCommand} from '../commands';\nexport const a = (b: never) => invokeCommand(b, 'sync.now');",
            [],
        ],
        ['src/mail/New.tsx', 'export const a = (f: {call: (n: number) => void}) => f.call(1);', []],
        // A native date or time input follows the web view's locale, not the regional format.
        ['src/mail/New.tsx', 'export const A = () => <input type="datetime-local" />;', ['page/no-native-date-input']],
        ['src/mail/New.tsx', "export const A = () => <input type={'date'} />;", ['page/no-native-date-input']],
        ['src/mail/New.tsx', 'export const A = () => <input type="time" name="at" />;', ['page/no-native-date-input']],
        ['src/mail/New.tsx', 'export const A = () => <input type="text" />;', []],
        ['src/ui/New.tsx', 'export const A = () => <input type="date" />;', []],
        ['src/mail/new.ts', "export const c = '#1e1e1e';", ['page/no-raw-colour']],
        ['src/mail/new.ts', "export const c = 'body{color:rgb(0 0 0)}';", ['page/no-raw-colour']],
        ['src/mail/new.ts', "export const s = 'a#main, #x-1';", []],
        ['src/ui/new.ts', "export const c = '#1e1e1e';", []],
        [
            'src/mail/new.ts',
            "import {t} from '../i18n';\nexport const a = (name: string) => t(name);",
            ['page/literal-translation-key'],
        ],
        ['src/mail/new.ts', "import {t} from '../i18n';\nexport const a = () => t('Inbox');", []],
        [
            'src/mail/new.ts',
            "import {t} from '../i18n';\nexport const a = (n: number) => t(n > 1 ? 'Moved {0}' : 'Moved one', String(n));",
            [],
        ],
        ['src/mail/New.ts', "export {a} from '../calendar/api';", ['page/no-feature-imports']],
        ['src/mail/New.ts', "import '../calendar/calendar.css';", ['page/no-feature-imports']],
        ['src/mail/New.ts', "export {a} from './actions';\nexport {b} from '../folders';", []],
        ['src/mail/New.ts', "export {a} from '../ui/icons';\nexport {b} from '../generated/bindings';", []],
        // A shared module at the top of src imports no feature; the shell composes them and nothing imports it.
        ['src/shared.ts', "export {a} from './mail/actions';", ['page/no-feature-imports']],
        ['src/shared.ts', "import type {A} from './calendar/api';", ['page/no-feature-imports']],
        ['src/shared.ts', "export {a} from './folders';\nexport {b} from './ui';", []],
        ['src/App.tsx', "export {a} from './mail/actions';\nexport {b} from './calendar/api';", []],
        ['src/surfaces.tsx', "export const V = () => import('./people/PeopleView');", []],
        ['src/mail/New.ts', "export const V = () => import('../calendar/CalendarView');", ['page/no-feature-imports']],
        ['src/mail/New.ts', "export {App} from '../App';", ['page/no-feature-imports']],
        ['src/shared.ts', "export {Root} from './surfaces';", ['page/no-feature-imports']],
        // A backdrop of a view's own is a hand-made dialog.
        ['src/mail/New.tsx', 'export const A = () => <div className="dialog-backdrop" />;', ['page/no-raw-dialog']],
        ['src/mail/New.tsx', 'export const A = () => <div className="dialog-title" />;', []],
        [
            'src/mail/New.tsx',
            'export const A = () => <div className={`editor-backdrop ${1}`} />;',
            ['page/no-raw-dialog'],
        ],
        ['src/mail/new.css', '.menu-backdrop {\n    inset: 0;\n}\n', ['page/no-raw-dialog']],
        ['src/mail/new.css', '.a {\n    background: var(--color-backdrop);\n}\n', ['page/no-raw-dialog']],
        ['src/ui/new.css', '.ui-dialog-backdrop {\n    background: var(--color-backdrop);\n}\n', []],
        // A box fixed to the window is an overlay of a view's own.
        ['src/mail/new.css', '.sheet {\n    position: fixed;\n    inset: 0;\n}\n', ['page/no-raw-dialog']],
        ['src/mail/new.css', '.sheet {\n    position: FIXED !important;\n}\n', ['page/no-raw-dialog']],
        ['src/mail/new.css', '.bar {\n    position: sticky;\n}\n', []],
        ['src/ui/new.css', '.ui-popover {\n    position: fixed;\n}\n', []],
        ['src/mail/new.css', '.a {\n    color: #ffffff;\n}\n', ['page/no-raw-colour']],
        ['src/mail/new.css', '.a {\n    box-shadow: 0 1px 3px rgb(0 0 0 / 7%);\n}\n', ['page/no-raw-colour']],
        ['src/mail/new.css', '.a {\n    color: var(--color-text);\n}\n', []],
        ['src/ui/new.css', '.a {\n    color: #ffffff;\n}\n', []],
    ])('%s: %s', async (path, text, broken) => {
        expect(await rulesBroken(path, text)).toEqual(broken);
    });
});
