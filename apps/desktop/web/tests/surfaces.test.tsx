import {afterEach, describe, expect, it, vi} from 'vitest';

import {MainWindow} from '../src/surfaces';
import {commandBridge} from './commandFake';
import {click, mount, type Mounted} from './mount';

let mounted: Mounted | null = null;
afterEach(() => {
    mounted?.unmount();
    mounted = null;
});

describe('the main window', () => {
    it('keeps the tabs and the other views working when one view fails on what it was given', async () => {
        const quiet = vi.spyOn(console, 'error').mockImplementation(() => undefined);
        try {
            const {bridge} = commandBridge({
                // A contact without its e-mail list.
                'contacts.list': () => [{id: '1', display_name: 'Ann', emails: null}],
                'tasks.list': () => [],
                'tasklists.list': () => [],
            });
            mounted = await mount(<MainWindow initial="mail" bridge={bridge} mail={<p className="mail-stub" />} />);
            expect(mounted.container.querySelector('.mail-stub')).not.toBeNull();
            await click(mounted.container.querySelector('.surface-people'));
            expect(mounted.container.querySelector('.view-failure')).not.toBeNull();
            await click(mounted.container.querySelector('.surface-tasks'));
            expect(mounted.container.querySelector('.view-failure')).toBeNull();
            expect(mounted.container.querySelector('.tasks-surface')).not.toBeNull();
            await click(mounted.container.querySelector('.surface-mail'));
            expect(mounted.container.querySelector('.mail-stub')).not.toBeNull();
        } finally {
            quiet.mockRestore();
        }
    });
});
