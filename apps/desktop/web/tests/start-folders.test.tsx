// The main window's first frame: the folders asked for at start are drawn by the first folder pane at once, without
// a round trip of its own; later panes, and panes of another bridge, read theirs.
import {act} from 'react';
import {createRoot, type Root} from 'react-dom/client';
import {afterEach, beforeAll, describe, expect, it} from 'vitest';

import {FolderPane} from '../src/App';
import {askStartTrees} from '../src/folders';
import {deferred, fakeBridge} from './fakeBridge';

beforeAll(() => {
    (globalThis as unknown as {IS_REACT_ACT_ENVIRONMENT: boolean}).IS_REACT_ACT_ENVIRONMENT = true;
});

const roots: Array<{root: Root; host: HTMLElement}> = [];
afterEach(async () => {
    // The answers the panes asked for come in before they go.
    await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
    });
    for (const {root, host} of roots.splice(0)) {
        act(() => root.unmount());
        host.remove();
    }
});

// Renders the pane and lets only the render itself happen: no bridge answer comes in between.
function draw(element: React.ReactElement): HTMLElement {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    act(() => root.render(element));
    roots.push({root, host});
    return host;
}

const folderNames = (host: HTMLElement) => [...host.querySelectorAll('.folder-name')].map((name) => name.textContent);

// A back end that answers the start's questions, then holds every later answer back.
function startBackEnd() {
    let held = false;
    const hold = deferred<never>();
    const answer = (value: unknown) => () => (held ? hold.promise : value);
    const back = fakeBridge({
        'accounts.list': answer([{id: '1', display_name: 'Local Folders', email: '', kind: 'Local'}]),
        'folders.tree': answer([
            {
                folder: {
                    id: '10',
                    account_id: '1',
                    parent_id: null,
                    name: 'Inbox',
                    role: 'inbox',
                    counts: {total: 3, unread: 1},
                },
                children: [],
            },
        ]),
    });
    return {...back, holdLaterAnswers: () => (held = true)};
}

describe('the folders of the first frame', () => {
    it('are drawn by the first pane without waiting, and only by it', async () => {
        const back = startBackEnd();
        await askStartTrees(back.bridge);
        back.holdLaterAnswers();
        expect(folderNames(draw(<FolderPane bridge={back.bridge} />))).toEqual(['Inbox']);
        // Taken once: a second pane waits for its own reading, held back here.
        expect(folderNames(draw(<FolderPane bridge={back.bridge} />))).toEqual([]);
    });

    it('are not drawn for another bridge', async () => {
        const first = startBackEnd();
        const other = startBackEnd();
        await askStartTrees(first.bridge);
        other.holdLaterAnswers();
        expect(folderNames(draw(<FolderPane bridge={other.bridge} />))).toEqual([]);
    });

    it('leave the pane to read them itself when the start could not', async () => {
        const refused = fakeBridge({});
        await askStartTrees(refused.bridge);
        const host = draw(<FolderPane bridge={refused.bridge} />);
        expect(folderNames(host)).toEqual([]);
        expect(refused.names().filter((name) => name === 'folders.tree')).toHaveLength(2);
    });
});
