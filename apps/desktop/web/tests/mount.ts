// Renders a component into the test document and drives it as a user would.
import {act, type ReactElement} from 'react';
import {createRoot, type Root} from 'react-dom/client';

(globalThis as unknown as {IS_REACT_ACT_ENVIRONMENT: boolean}).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
    container: HTMLElement;
    root: Root;
    unmount: () => void;
}

export async function mount(element: ReactElement): Promise<Mounted> {
    const container = document.createElement('div');
    document.body.appendChild(container);
    const root = createRoot(container);
    await act(async () => root.render(element));
    await settle();
    return {
        container,
        root,
        unmount: () => {
            act(() => root.unmount());
            container.remove();
        },
    };
}

// Lets pending bridge answers and the renders they cause finish.
export async function settle(rounds = 5): Promise<void> {
    for (let i = 0; i < rounds; i++) {
        await act(async () => {
            await new Promise((resolve) => setTimeout(resolve, 0));
        });
    }
}

export async function click(element: Element | null): Promise<void> {
    if (element === null) throw new Error('nothing to click');
    await act(async () => {
        (element as HTMLElement).click();
    });
    await settle();
}

// Sets a field's value the way typing does, so that React sees the change.
export async function enter(element: Element | null, value: string): Promise<void> {
    if (element === null) throw new Error('no field');
    const field = element as HTMLInputElement;
    const prototype = Object.getPrototypeOf(field) as object;
    const setter = Object.getOwnPropertyDescriptor(prototype, 'value')?.set;
    await act(async () => {
        setter?.call(field, value);
        field.dispatchEvent(new Event(field.tagName === 'SELECT' ? 'change' : 'input', {bubbles: true}));
    });
    await settle();
}

export async function fire(element: Element | null, type: string): Promise<void> {
    if (element === null) throw new Error(`nothing to receive ${type}`);
    await act(async () => {
        element.dispatchEvent(new Event(type, {bubbles: true, cancelable: true}));
    });
    await settle();
}
