// The native file dialog: the shell shows it and answers the chosen paths (none when the user cancels). Only
// paths chosen here are accepted by the back end for attaching and importing.
import type {Bridge} from './bridge';
import {invokeCommand} from './commands';

export const kChooseFilesRequest = 'shell.choose_files';

export type FilePurpose = 'attach' | 'image' | 'import' | 'folder';

export async function chooseFiles(bridge: Bridge, purpose: FilePurpose): Promise<string[]> {
    const paths = await invokeCommand(bridge, kChooseFilesRequest, {purpose});
    return Array.isArray(paths) ? paths.filter((path): path is string => typeof path === 'string') : [];
}
