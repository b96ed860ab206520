#pragma once
// The payloads of the queued operations that change folders and shared collections on a server: a folder tree
// removed or Deleted Items emptied, and one change of an appointment, contact or task.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::store::records {

// A folder tree removed on the server (outright, or moved into Deleted Items, possibly under a new name), or
// Deleted Items emptied. Version 1, 2 or 3 by its form.
struct TrashOperation {
    std::uint8_t version = 1;
    contracts::LocalId root;
    contracts::RemoteRef folder;
    bool delete_root = false;
    bool move_to_trash = false;            // written only when true
    std::optional<std::string> rename_to;  // written only when present
    friend bool operator==(const TrashOperation&, const TrashOperation&) = default;
};
QUILLPOST_RECORD(TrashOperation, (version, root, folder, delete_root, move_to_trash, rename_to))

// One change of an appointment (`events`), a task (`tasks`) or, with neither, a contact. Stored with its members
// in ascending byte order of their names, as the generic value it is queued as.
struct CollaborationOperation {
    std::uint8_t version = 1;
    contracts::LocalId item;
    bool tasks = false;
    bool events = false;
    bool send_scheduling_messages = false;
    bool is_delete = false;  // JSON key "delete"
    contracts::RemoteRef collection;
    std::optional<contracts::RemoteRef> existing;  // none while the server does not have the item
    contracts::Fingerprint blob;                   // the item's content; the row holds one reference on it
    friend bool operator==(const CollaborationOperation&, const CollaborationOperation&) = default;
};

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
