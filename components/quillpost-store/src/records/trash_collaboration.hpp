#pragma once
// The payloads of folder deletions and trash emptying, and of the creation, change or deletion of an appointment,
// contact or task on a server, with the rules by which a claim accepts them for replay.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store::records {

using contracts::AccountKind;
using contracts::Fingerprint;
using contracts::LocalId;
using contracts::LocalOpKind;
using contracts::RemoteRef;

// A folder tree removed on the server (outright, or moved into Deleted Items, possibly under a new name), or
// Deleted Items emptied. Version 1, 2 or 3 by its form.
struct TrashOperation {
    std::uint8_t version = 1;
    LocalId root;
    RemoteRef folder;
    bool delete_root = false;
    bool move_to_trash = false;            // written only when true
    std::optional<std::string> rename_to;  // written only when present
    friend bool operator==(const TrashOperation&, const TrashOperation&) = default;
};
QUILLPOST_RECORD(TrashOperation, (version, root, folder, delete_root, move_to_trash, rename_to))

// The forms the folder purge writes.
TrashOperation delete_folder_operation(LocalId root, RemoteRef folder);
TrashOperation move_folder_to_trash_operation(LocalId root, RemoteRef folder);
TrashOperation rename_folder_into_trash_operation(LocalId root, RemoteRef folder, std::string new_name);
TrashOperation empty_trash_operation(LocalId root, RemoteRef folder);

// One change of an appointment (`events`), a task (`tasks`) or, with neither, a contact. Stored with its members
// in ascending byte order of their names, as the generic value it is queued as.
struct CollaborationOperation {
    std::uint8_t version = 1;
    LocalId item;
    bool tasks = false;
    bool events = false;
    bool send_scheduling_messages = false;
    bool is_delete = false;  // JSON key "delete"
    RemoteRef collection;
    std::optional<RemoteRef> existing;  // none while the server does not have the item
    Fingerprint blob;                   // the item's content; the row holds one reference on it
    friend bool operator==(const CollaborationOperation&, const CollaborationOperation&) = default;
};

// The kind of row the members call for.
LocalOpKind collaboration_kind(const CollaborationOperation& operation) noexcept;
// The version that the members call for: 2 with scheduling messages, else 1.
std::uint8_t collaboration_version(bool send_scheduling_messages) noexcept;

std::string serialize_trash_operation(const TrashOperation& operation);
std::expected<TrashOperation, StoreError> deserialize_trash_operation(std::string_view text);
contracts::JsonValue collaboration_operation_to_value(const CollaborationOperation& operation);
std::string serialize_collaboration_operation(const CollaborationOperation& operation);
std::expected<CollaborationOperation, StoreError> deserialize_collaboration_operation(std::string_view text);

// The claim's test of a folder purge, for a row of `kind` of the account `account_id` of kind `account_kind`;
// `target_is_current` is the purge-target check of the caller's transaction for this row.
std::expected<void, StoreError> check_trash_operation_replayable(const TrashOperation& operation, LocalOpKind kind,
                                                                 LocalId account_id, AccountKind account_kind,
                                                                 bool target_is_current);
// The same, asking the store whether the purge target is still current for the row `op_id`.
std::expected<void, StoreError> check_trash_operation_replayable(sqlite3& db, const TrashOperation& operation,
                                                                 LocalOpKind kind, LocalId account_id,
                                                                 AccountKind account_kind, LocalId op_id);
std::expected<void, StoreError> check_collaboration_replayable(const CollaborationOperation& operation,
                                                               LocalOpKind kind, LocalId account_id);

}  // namespace quillpost::store::records

// `delete` is a C++ keyword, so the member carrying that key has another name; the description gives the key.
// clang-format off
#define QUILLPOST_DETAIL_KEYED_MEMBER(C, m, key) , [] { struct _boost_desc { \
        static constexpr auto pointer() noexcept { return &C::m; } \
        static constexpr auto name() noexcept { return key; } }; return _boost_desc(); }()
namespace quillpost::store::records {
BOOST_DESCRIBE_BASES(CollaborationOperation)
BOOST_DESCRIBE_PROTECTED_MEMBERS(CollaborationOperation)
BOOST_DESCRIBE_PRIVATE_MEMBERS(CollaborationOperation)
[[maybe_unused]] inline auto boost_public_member_descriptor_fn(CollaborationOperation**) {
    return boost::describe::detail::member_descriptor_fn_impl<boost::describe::mod_public>(0
        BOOST_DESCRIBE_MEMBER_IMPL(CollaborationOperation, version)
        BOOST_DESCRIBE_MEMBER_IMPL(CollaborationOperation, item)
        BOOST_DESCRIBE_MEMBER_IMPL(CollaborationOperation, tasks)
        BOOST_DESCRIBE_MEMBER_IMPL(CollaborationOperation, events)
        BOOST_DESCRIBE_MEMBER_IMPL(CollaborationOperation, send_scheduling_messages)
        QUILLPOST_DETAIL_KEYED_MEMBER(CollaborationOperation, is_delete, "delete")
        BOOST_DESCRIBE_MEMBER_IMPL(CollaborationOperation, collection)
        BOOST_DESCRIBE_MEMBER_IMPL(CollaborationOperation, existing)
        BOOST_DESCRIBE_MEMBER_IMPL(CollaborationOperation, blob));
}
QUILLPOST_NAMED(CollaborationOperation)
}  // namespace quillpost::store::records
#undef QUILLPOST_DETAIL_KEYED_MEMBER
// clang-format on

namespace quillpost::contracts::json {

template <>
struct RecordTraits<store::records::TrashOperation> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 3> defaulted_fields{"delete_root", "move_to_trash", "rename_to"};
    static constexpr std::array<std::string_view, 2> omitted_when_default{"move_to_trash", "rename_to"};
};

template <>
struct RecordTraits<store::records::CollaborationOperation> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = true;
    static constexpr std::array<std::string_view, 2> defaulted_fields{"events", "send_scheduling_messages"};
};

}  // namespace quillpost::contracts::json
