// The drive's records as the program's drive commands give them.

export interface DriveNode {
    id: string;
    space_id: string;
    parent_id: string | null;
    name: string;
    kind: string;
    size_bytes: number;
}

export interface DriveSpace {
    id: string;
    name: string;
    kind: string;
    permission: string;
    root_node_id: string;
}

export interface DriveRecentFolder {
    folder_id: string;
    space_id: string;
    space_name: string;
    path: string[];
}

export interface DriveLinkStatus {
    url: string;
    linked_as: string | null;
    linking: boolean;
    error: string | null;
}

// The error code of a drive address outside the trusted domain that the user has not confirmed.
export const kHostUnconfirmed = 'DriveHostUnconfirmed';
