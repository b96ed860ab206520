// The address books or task lists of a view's pane, grouped under their accounts' names, after the entry that shows
// them all; the one shown is pressed.
import type {Account} from './generated/bindings';
import {accountName, collectionName, startsAccount} from './accountNames';
import {Button} from './ui';

type Collection = {id: string; account_id: string; name: string; remote?: {remote_id: string} | null};

export interface CollectionListProps<T extends Collection> {
    label: string;
    allLabel: string;
    // In account order (inAccountOrder).
    entries: readonly T[];
    accounts: readonly Account[];
    // The entry shown, or null for all of them.
    chosen: string | null;
    onChoose: (id: string | null) => void;
    // The data attribute that carries an entry's id ("addressbook-id" gives data-addressbook-id).
    idAttribute: string;
    // A swatch of the entry's colour before its name.
    colour?: (entry: T) => string;
}

export function CollectionList<T extends Collection>({
    label,
    allLabel,
    entries,
    accounts,
    chosen,
    onChoose,
    idAttribute,
    colour,
}: CollectionListProps<T>) {
    return (
        <ul aria-label={label}>
            <li>
                <Button type="button" className="item" aria-pressed={chosen === null} onClick={() => onChoose(null)}>
                    {allLabel}
                </Button>
            </li>
            {entries.map((each, at) => [
                startsAccount(entries, at) && (
                    <li key={`account-${each.account_id}`} className="collection-account">
                        {accountName(accounts, each.account_id)}
                    </li>
                ),
                <li key={each.id}>
                    <Button
                        type="button"
                        className="item"
                        {...{[`data-${idAttribute}`]: each.id}}
                        aria-pressed={chosen === each.id}
                        onClick={() => onChoose(each.id)}
                    >
                        {colour !== undefined && (
                            <>
                                <span className="swatch" style={{background: colour(each)}} />{' '}
                            </>
                        )}
                        {collectionName(each, accounts)}
                    </Button>
                </li>,
            ])}
        </ul>
    );
}
