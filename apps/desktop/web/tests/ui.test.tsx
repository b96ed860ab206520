// The design system's components as a user meets them (menus, dialogs, rows of settings, icon buttons) and the
// contrast of its colour tokens in both themes.
import {act, useState} from 'react';
import {afterEach, describe, expect, it, vi} from 'vitest';
import {Reply, Trash2} from 'lucide-react';

import {
    BoxedRow,
    Dialog,
    FormField,
    IconButton,
    MenuButton,
    Toolbar,
    appearanceOf,
    applyAppearance,
    placeMenu,
    useContextMenu,
    type MenuEntry,
} from '../src/ui';
import tokens from '../src/ui/tokens.css?raw';
import components from '../src/ui/components.css?raw';
import {click, mount, settle, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

async function press(target: Element | null, key: string, init: KeyboardEventInit = {}): Promise<void> {
    if (target === null) throw new Error(`nothing to press ${key} on`);
    await act(async () => {
        target.dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true, ...init}));
    });
    await settle(2);
}

const focusedLabel = () => (document.activeElement as HTMLElement | null)?.textContent ?? null;
const openMenus = () => document.querySelectorAll('[role="menu"]').length;

function entries(chosen: string[]): MenuEntry[] {
    const item = (id: string, label: string, more: Partial<MenuEntry> = {}): MenuEntry => ({
        id,
        label,
        onSelect: () => chosen.push(id),
        ...more,
    });
    return [
        item('reply', 'Reply'),
        item('archive', 'Archive', {disabled: true}),
        {kind: 'separator'},
        item('read', 'Mark as read', {checked: false}),
        {
            id: 'move',
            label: 'Move to',
            submenu: [item('inbox', 'Inbox'), item('work', 'Work')],
        },
        item('delete', 'Delete', {destructive: true}),
    ];
}

describe('a menu button', () => {
    it('is driven from the keyboard: open on the first item, skip disabled ones, choose, and give the focus back', async () => {
        const chosen: string[] = [];
        mounted = await mount(<MenuButton label="More actions" items={entries(chosen)} text="More" />);
        const button = mounted.container.querySelector('button')!;
        expect(button.getAttribute('aria-haspopup')).toBe('menu');
        button.focus();
        await click(button);
        expect(button.getAttribute('aria-expanded')).toBe('true');
        expect(focusedLabel()).toBe('Reply');
        // Archive is disabled: the next item down is the check item.
        await press(document.activeElement, 'ArrowDown');
        expect(focusedLabel()).toBe('Mark as read');
        expect(document.activeElement?.getAttribute('role')).toBe('menuitemcheckbox');
        // The first letter finds an item; End and Home reach the ends; moving past the end wraps.
        await press(document.activeElement, 'd');
        expect(focusedLabel()).toBe('Delete');
        await press(document.activeElement, 'ArrowDown');
        expect(focusedLabel()).toBe('Reply');
        await press(document.activeElement, 'End');
        expect(focusedLabel()).toBe('Delete');
        await press(document.activeElement, 'Enter');
        expect(chosen).toEqual(['delete']);
        expect(openMenus()).toBe(0);
        expect(document.activeElement).toBe(button);
        expect(button.getAttribute('aria-expanded')).toBe('false');
    });

    it('opens a submenu with ArrowRight, closes it with ArrowLeft, and Escape closes everything', async () => {
        const chosen: string[] = [];
        mounted = await mount(<MenuButton label="More actions" items={() => entries(chosen)} text="More" />);
        const button = mounted.container.querySelector('button')!;
        button.focus();
        await press(button, 'ArrowUp');
        expect(focusedLabel()).toBe('Delete');
        await press(document.activeElement, 'ArrowUp');
        expect(focusedLabel()).toBe('Move to');
        await press(document.activeElement, 'ArrowRight');
        expect(openMenus()).toBe(2);
        expect(focusedLabel()).toBe('Inbox');
        await press(document.activeElement, 'ArrowLeft');
        expect(openMenus()).toBe(1);
        expect(focusedLabel()).toBe('Move to');
        await press(document.activeElement, 'ArrowRight');
        await press(document.activeElement, 'ArrowDown');
        await press(document.activeElement, ' ');
        expect(chosen).toEqual(['work']);
        expect(openMenus()).toBe(0);
        expect(document.activeElement).toBe(button);

        await click(button);
        await press(document.activeElement, 'Escape');
        expect(openMenus()).toBe(0);
        expect(document.activeElement).toBe(button);
        expect(chosen).toEqual(['work']);
    });

    it('does nothing for a disabled item and closes on a press outside it', async () => {
        const chosen: string[] = [];
        mounted = await mount(<MenuButton label="More actions" items={entries(chosen)} text="More" />);
        await click(mounted.container.querySelector('button'));
        await click(document.querySelector('[data-menu-id="archive"]'));
        expect(chosen).toEqual([]);
        expect(openMenus()).toBe(1);
        await act(async () => {
            document.body.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));
        });
        expect(openMenus()).toBe(0);
    });
});

describe('a context menu', () => {
    function Target({chosen}: {chosen: string[]}) {
        const menu = useContextMenu();
        return (
            <div
                className="target"
                tabIndex={0}
                onContextMenu={(event) => menu.open(event, entries(chosen))}
                onKeyDown={menu.keyHandler(() => entries(chosen))}
            >
                Row
                {menu.element}
            </div>
        );
    }

    it('opens at the pointer, and from Shift+F10 on the focused element', async () => {
        const chosen: string[] = [];
        mounted = await mount(<Target chosen={chosen} />);
        const target = mounted.container.querySelector<HTMLElement>('.target')!;
        const event = new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 140, clientY: 90});
        await act(async () => {
            target.dispatchEvent(event);
        });
        await settle(2);
        expect(event.defaultPrevented).toBe(true);
        const menu = document.querySelector<HTMLElement>('[role="menu"]')!;
        expect([menu.style.left, menu.style.top]).toEqual(['140px', '90px']);
        await press(document.activeElement, 'Escape');
        expect(openMenus()).toBe(0);

        target.focus();
        await press(target, 'F10', {shiftKey: true});
        expect(openMenus()).toBe(1);
        expect(focusedLabel()).toBe('Reply');
        await press(document.activeElement, 'Enter');
        expect(chosen).toEqual(['reply']);
        expect(document.activeElement).toBe(target);
    });

    // A list that keeps the focus itself and names its active row (aria-activedescendant), as the message list does:
    // the menu is opened at the row, which cannot hold the focus.
    function ActiveRowList({chosen, removeRow = false}: {chosen: string[]; removeRow?: boolean}) {
        const menu = useContextMenu();
        const [shown, setShown] = useState(true);
        return (
            <div
                className="rows"
                tabIndex={0}
                aria-activedescendant="row-1"
                onKeyDown={(event) => {
                    if (event.key === 'F10' && event.shiftKey) {
                        event.preventDefault();
                        menu.openAt(document.getElementById('row-1') ?? event.currentTarget, entries(chosen));
                        if (removeRow) setShown(false);
                    }
                }}
            >
                {shown && <div id="row-1">Row</div>}
                {menu.element}
            </div>
        );
    }

    it.each([
        ['a row that cannot hold the focus', false],
        ['a row gone while the menu was open', true],
    ])('gives the focus back to the list for %s, by Escape and by a choice', async (_, removeRow) => {
        const chosen: string[] = [];
        mounted = await mount(<ActiveRowList chosen={chosen} removeRow={removeRow} />);
        const list = mounted.container.querySelector<HTMLElement>('.rows')!;
        list.focus();
        await press(list, 'F10', {shiftKey: true});
        expect(focusedLabel()).toBe('Reply');
        await press(document.activeElement, 'Escape');
        expect(openMenus()).toBe(0);
        expect(document.activeElement).toBe(list);
        await press(list, 'F10', {shiftKey: true});
        await press(document.activeElement, 'Enter');
        expect(chosen).toEqual(['reply']);
        expect(document.activeElement).toBe(list);
    });

    it('stays inside the window: flipped at the right and lower edges, never past them', () => {
        const viewport = {width: 800, height: 600};
        const size = {width: 200, height: 300};
        const cases: Array<[{x: number; y: number}, {left: number; top: number}]> = [
            [
                {x: 100, y: 100},
                {left: 100, top: 100},
            ],
            [
                {x: 700, y: 100},
                {left: 500, top: 100},
            ],
            [
                {x: 100, y: 500},
                {left: 100, top: 200},
            ],
            [
                {x: 790, y: 590},
                {left: 590, top: 290},
            ],
            // Too tall to flip above: kept against the top edge.
            [
                {x: 100, y: 200},
                {left: 100, top: 200},
            ],
        ];
        for (const [point, expected] of cases)
            expect(placeMenu(point, size, viewport), JSON.stringify(point)).toEqual(expected);
        expect(placeMenu({x: 10, y: 100}, {width: 200, height: 700}, viewport)).toEqual({left: 10, top: 6});
    });
});

describe('a dialog', () => {
    it('starts on Cancel when it can destroy something, and Enter in its field never takes the red button', async () => {
        const done: string[] = [];
        mounted = await mount(
            <Dialog
                title="Delete the folder?"
                cancelLabel="Cancel"
                onCancel={() => done.push('cancel')}
                actions={[{label: 'Delete', kind: 'destructive', onClick: () => done.push('delete')}]}
            >
                <input className="name" />
            </Dialog>,
        );
        const dialog = document.querySelector('[role="alertdialog"]')!;
        expect(dialog.getAttribute('aria-modal')).toBe('true');
        expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)?.textContent).toBe(
            'Delete the folder?',
        );
        expect(focusedLabel()).toBe('Cancel');
        expect(dialog.querySelector('.ui-destructive')?.textContent).toBe('Delete');
        // A question that only deletes keeps its two answers side by side.
        expect(dialog.querySelector('.ui-dialog-actions-start')).toBeNull();
        await press(dialog.querySelector('.name'), 'Enter');
        expect(done).toEqual([]);
        // Tab from the last button comes back to the first control.
        const last = [...dialog.querySelectorAll('button')].pop()!;
        last.focus();
        await press(last, 'Tab');
        expect(document.activeElement).toBe(dialog.querySelector('.name'));
        await press(document.activeElement, 'Escape');
        expect(done).toEqual(['cancel']);
    });

    it('takes the suggested button on Enter in a field', async () => {
        const done: string[] = [];
        mounted = await mount(
            <Dialog
                title="New folder"
                cancelLabel="Cancel"
                onCancel={() => done.push('cancel')}
                actions={[{label: 'Create', kind: 'suggested', onClick: () => done.push('create')}]}
            >
                <input className="name" autoFocus />
            </Dialog>,
        );
        expect(document.activeElement?.className).toBe('name');
        expect(document.querySelector('[role="dialog"]')).not.toBeNull();
        await press(document.activeElement, 'Enter');
        expect(done).toEqual(['create']);
    });

    it('leaves Enter to a field that takes it itself, as a completion taking its suggestion', async () => {
        const done: string[] = [];
        mounted = await mount(
            <Dialog
                title="Appointment"
                form
                cancelLabel="Cancel"
                onCancel={() => done.push('cancel')}
                actions={[
                    {label: 'Delete', kind: 'destructive', onClick: () => done.push('delete')},
                    {label: 'Save', kind: 'suggested', onClick: () => done.push('save')},
                ]}
            >
                <input className="attendees" data-autofocus onKeyDown={(event) => event.preventDefault()} />
            </Dialog>,
        );
        // A form is a dialog, not an alert, beside its Delete, and its field has the focus.
        expect(document.querySelector('.ui-dialog')?.getAttribute('role')).toBe('dialog');
        // Delete stands apart at the start of the row; Cancel and Save keep together at its end.
        const row = document.querySelector('.ui-dialog-actions')!;
        expect([...row.children].map((child) => child.textContent)).toEqual(['Delete', 'Cancel', 'Save']);
        expect(row.firstElementChild?.className).toBe('ui-dialog-actions-start');
        expect(row.classList.contains('ui-apart')).toBe(true);
        expect(document.activeElement?.className).toBe('attendees');
        await press(document.activeElement, 'Enter');
        expect(done).toEqual([]);
    });
});

describe('labels for assistive technology', () => {
    it('names an icon button by its label and shows it with the shortcut as a tooltip on hover', async () => {
        mounted = await mount(<IconButton icon={Reply} label="Reply" shortcut="Ctrl+R" />);
        vi.useFakeTimers();
        try {
            const button = mounted.container.querySelector('button')!;
            expect(button.getAttribute('aria-label')).toBe('Reply');
            expect(button.getAttribute('aria-keyshortcuts')).toBe('Ctrl+R');
            expect(button.querySelector('svg')?.getAttribute('aria-hidden')).toBe('true');
            await act(async () => {
                button.dispatchEvent(new MouseEvent('mouseover', {bubbles: true, relatedTarget: document.body}));
            });
            expect(document.querySelector('[role="tooltip"]')).toBeNull();
            await act(async () => {
                vi.advanceTimersByTime(600);
            });
            expect(document.querySelector('[role="tooltip"]')?.textContent).toBe('Reply (Ctrl+R)');
            await act(async () => {
                button.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));
            });
            expect(document.querySelector('[role="tooltip"]')).toBeNull();
        } finally {
            vi.useRealTimers();
        }
    });

    it('ties a settings row and a field to their control: label, description and error', async () => {
        mounted = await mount(
            <div>
                <BoxedRow
                    label="Notify me of new mail"
                    description="A notification for each new message"
                    control={<input type="checkbox" className="notify" />}
                />
                <FormField label="Name" description="As others see it" error="This name is too long.">
                    <input className="name" />
                </FormField>
            </div>,
        );
        const notify = mounted.container.querySelector<HTMLInputElement>('.notify')!;
        expect(notify.labels?.[0]?.textContent).toBe('Notify me of new mail');
        expect(document.getElementById(notify.getAttribute('aria-describedby')!)?.textContent).toBe(
            'A notification for each new message',
        );
        const name = mounted.container.querySelector<HTMLInputElement>('.name')!;
        expect(name.labels?.[0]?.textContent).toBe('Name');
        expect(name.getAttribute('aria-invalid')).toBe('true');
        const described = name
            .getAttribute('aria-describedby')!
            .split(' ')
            .map((id) => document.getElementById(id)?.textContent);
        expect(described).toEqual(['This name is too long.']);
    });

    it('moves along a toolbar with the arrow keys', async () => {
        mounted = await mount(
            <Toolbar label="Message">
                <IconButton icon={Reply} label="Reply" />
                <IconButton icon={Trash2} label="Delete" disabled />
                <IconButton icon={Trash2} label="Archive" />
            </Toolbar>,
        );
        const [reply, , archive] = [...mounted.container.querySelectorAll('button')];
        reply.focus();
        await press(reply, 'ArrowRight');
        expect(document.activeElement).toBe(archive);
        await press(archive, 'ArrowRight');
        expect(document.activeElement).toBe(reply);
        await press(reply, 'End');
        expect(document.activeElement).toBe(archive);
    });
});

describe('the appearance settings', () => {
    it('set the theme and density on the root element, and follow the desktop otherwise', () => {
        const root = document.createElement('div');
        const cases: Array<[Record<string, unknown> | null, string | undefined, string | undefined]> = [
            [{'appearance.theme': 'dark', 'appearance.density': 'compact'}, 'dark', 'compact'],
            [{'appearance.theme': 'light', 'appearance.density': 'normal'}, 'light', undefined],
            [{'appearance.theme': 'system'}, undefined, undefined],
            [{'appearance.theme': 'blue', 'appearance.density': 7}, undefined, undefined],
            [null, undefined, undefined],
        ];
        for (const [settings, theme, density] of cases) {
            applyAppearance(root, appearanceOf(settings));
            expect([root.dataset.theme, root.dataset.density], JSON.stringify(settings)).toEqual([theme, density]);
        }
    });
});

// The colour tokens, each as its light and dark value.
function colourTokens(): Map<string, {light: string; dark: string}> {
    const found = new Map<string, {light: string; dark: string}>();
    for (const [, name, light, dark] of tokens.matchAll(
        /(--color-[a-z-]+):\s*light-dark\((#[0-9a-f]{6}),\s*(#[0-9a-f]{6})\)/g,
    ))
        found.set(name, {light, dark});
    return found;
}

function luminance(hex: string): number {
    const channels = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16) / 255);
    const [r, g, b] = channels.map((value) => (value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(one: string, other: string): number {
    const [high, low] = [luminance(one), luminance(other)].sort((a, b) => b - a);
    return (high + 0.05) / (low + 0.05);
}

describe('the colour tokens', () => {
    it('give text a contrast of at least 4.5:1 on every surface it is drawn on, in both themes', () => {
        const colours = colourTokens();
        const surfaces = ['window', 'view', 'sidebar', 'headerbar', 'card', 'popover', 'dialog'];
        const pairs: Array<[string, string]> = [
            ...surfaces.flatMap((surface): Array<[string, string]> => [
                ['text', surface],
                ['text-dim', surface],
                ['accent', surface],
                ['error', surface],
            ]),
            ['text', 'field'],
            ['success', 'view'],
            ['accent-fg', 'accent-bg'],
            ['selected-text', 'selected'],
            ['selected-dim', 'selected'],
            ['destructive-fg', 'destructive-bg'],
            ['warning-text', 'warning-bg'],
            ['info-text', 'info-bg'],
        ];
        const low: string[] = [];
        for (const [text, surface] of pairs) {
            const foreground = colours.get(`--color-${text}`);
            const background = colours.get(`--color-${surface}`);
            expect(foreground && background, `${text} on ${surface}`).toBeTruthy();
            for (const theme of ['light', 'dark'] as const) {
                const ratio = contrast(foreground![theme], background![theme]);
                if (ratio < 4.5) low.push(`${text} on ${surface} (${theme}): ${ratio.toFixed(2)}`);
            }
        }
        expect(low).toEqual([]);
    });

    it('give the initials on every avatar colour the same contrast', () => {
        const backgrounds = [
            ...components.matchAll(/\.ui-avatar(?:\.colour-\d)?\s*\{[^}]*background:\s*(#[0-9a-f]{6})/g),
        ].map(([, colour]) => colour);
        expect(backgrounds).toHaveLength(8);
        expect(backgrounds.filter((colour) => contrast('#ffffff', colour) < 4.5)).toEqual([]);
    });
});
