#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/texts.hpp"

namespace quillpost::contracts {

// The special use of a folder.
enum class FolderRole { Inbox, Drafts, Sent, Junk, Trash, Archive, Outbox, All, Flagged, Important };
QUILLPOST_ENUM(FolderRole, Inbox, Drafts, Sent, Junk, Trash, Archive, Outbox, All, Flagged, Important)
QUILLPOST_MODULE(FolderRole, "quillpost_contracts::model")

}  // namespace quillpost::contracts

template <>
struct quillpost::contracts::json::EnumTraits<quillpost::contracts::FolderRole> {
    // The same spellings in JSON and in the store's `role` and `shared_role` columns.
    static constexpr std::array<std::string_view, 10> json_names{"inbox",   "drafts", "sent", "junk",    "trash",
                                                                 "archive", "outbox", "all",  "flagged", "important"};
    static constexpr std::array<std::string_view, 10> store_names = json_names;
};

namespace quillpost::contracts {

struct FolderCounts {
    std::uint32_t total = 0;
    std::uint32_t unread = 0;  // messages whose `seen` flag is false
    friend bool operator==(const FolderCounts&, const FolderCounts&) = default;
};
QUILLPOST_RECORD(FolderCounts, (total, unread))
QUILLPOST_MODULE(FolderCounts, "quillpost_contracts::model")

// One mail folder of an account. Written only; the store reads it from its own columns. The defaults below are
// those of the store's columns, which a folder stored before the sharing columns existed reads with.
struct Folder {
    LocalId id;
    LocalId account_id;
    std::optional<LocalId> parent_id;  // none for a top-level folder
    std::string name;
    std::string full_path;
    std::optional<FolderRole> role;
    // For a folder of a shared mailbox: its special use in the owner's mailbox.
    std::optional<FolderRole> shared_role;
    // For a folder of a shared mailbox: the owner's address, compared without regard to letter case.
    std::optional<std::string> owner;
    bool is_shared = false;
    // What the user may do in the folder, as its account reports it.
    bool can_write = true;
    bool can_mark_seen = true;
    bool can_mark_keywords = true;
    bool can_add_items = true;
    bool can_submit = false;  // send as or on behalf of the owner; meaningful on a shared inbox
    bool can_remove_items = true;
    bool can_create_child = true;
    bool can_rename = true;
    bool can_delete = true;
    RemoteRef remote;
    std::optional<std::string> sync_token;  // the provider's opaque checkpoint
    FolderCounts counts;
    // For a shared mailbox's folders: whether the user has taken that mailbox in (set for all of them together).
    bool is_subscribed = true;
    bool is_virtual = false;  // only in the store, with no server counterpart (the local outbox)
    friend bool operator==(const Folder&, const Folder&) = default;
};
QUILLPOST_RECORD(Folder,
                 (id, account_id, parent_id, name, full_path, role, shared_role, owner, is_shared, can_write,
                  can_mark_seen, can_mark_keywords, can_add_items, can_submit, can_remove_items, can_create_child,
                  can_rename, can_delete, remote, sync_token, counts, is_subscribed, is_virtual))
QUILLPOST_MODULE(Folder, "quillpost_contracts::model")

}  // namespace quillpost::contracts

// The sharing and rights fields may be missing from a folder the page sends; a missing one reads as no sharing and
// no right (null and false), whatever the store's column defaults are.
template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::Folder> {
    static constexpr std::array<std::string_view, 12> defaulted_fields{
        "shared_role",   "owner",      "is_shared",        "can_write",        "can_mark_seen", "can_mark_keywords",
        "can_add_items", "can_submit", "can_remove_items", "can_create_child", "can_rename",    "can_delete"};
    static quillpost::contracts::Folder default_value() {
        quillpost::contracts::Folder folder;
        folder.is_shared = false;
        folder.can_write = false;
        folder.can_mark_seen = false;
        folder.can_mark_keywords = false;
        folder.can_add_items = false;
        folder.can_submit = false;
        folder.can_remove_items = false;
        folder.can_create_child = false;
        folder.can_rename = false;
        folder.can_delete = false;
        return folder;
    }
};

namespace quillpost::contracts {

// The folder in which a draft is saved on the server, from the account's folders in list order: for a draft sent on
// behalf of `owner`, the owner's shared Drafts folder; otherwise (no owner, or no such folder) the account's own.
// Null when none is found or the one found is virtual or takes no new items; the save is then refused with
// kSynchronizeDraftsFolderFirst.
[[nodiscard]] const Folder* find_drafts_folder(std::span<const Folder> folders,
                                               std::optional<std::string_view> owner) noexcept;

}  // namespace quillpost::contracts
