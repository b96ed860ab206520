import {translator} from './i18n';

// A failure as the user reads it: a back-end text in the interface language.
export function failureText(error: unknown): string {
    return translator.error(error);
}
