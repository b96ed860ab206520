#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts {

// One file or folder of the drive, as the drive service lists it and as the page hands it back.
struct DriveNode {
    std::string id;
    std::string space_id;
    // Absent when the service names no parent.
    std::optional<std::string> parent_id;
    std::string name;
    // As the drive service gives it.
    std::string kind;
    std::uint64_t size_bytes = 0;
    friend bool operator==(const DriveNode&, const DriveNode&) = default;
};
QUILLPOST_RECORD(DriveNode, (id, space_id, parent_id, name, kind, size_bytes))

// A top-level area of the drive; only "personal" and "team" spaces reach the page.
struct DriveSpace {
    std::string id;
    std::string name;
    std::string kind;
    // "write" when the user may save into the space; other values as the service names them.
    std::string permission;
    std::string root_node_id;
    friend bool operator==(const DriveSpace&, const DriveSpace&) = default;
};
QUILLPOST_RECORD(DriveSpace, (id, name, kind, permission, root_node_id))

// A folder recently used as the destination of saved messages; `path` runs from the space's top down to it.
struct DriveRecentFolder {
    std::string folder_id;
    std::string space_id;
    std::string space_name;
    std::vector<std::string> path;
    friend bool operator==(const DriveRecentFolder&, const DriveRecentFolder&) = default;
};
QUILLPOST_RECORD(DriveRecentFolder, (folder_id, space_id, space_name, path))

// Whether an account is linked to the drive.
struct DriveLinkStatus {
    // The drive service's address used for the account.
    std::string url;
    // Absent when not linked.
    std::optional<std::string> linked_as;
    // A sign-in to the drive is under way.
    bool linking = false;
    std::optional<std::string> error;
    // The catalogue id of the error's text and the values of its places, as CoreError carries them; both empty for
    // words the program did not write.
    std::string error_text;
    std::vector<JsonValue> error_args;
    friend bool operator==(const DriveLinkStatus&, const DriveLinkStatus&) = default;
};
QUILLPOST_RECORD(DriveLinkStatus, (url, linked_as, linking, error, error_text, error_args))

// The user object inside the drive service's answer to the sign-in exchange.
struct ExchangeUser {
    std::string email;
    friend bool operator==(const ExchangeUser&, const ExchangeUser&) = default;
};
QUILLPOST_RECORD(ExchangeUser, (email))

}  // namespace quillpost::contracts

template <>
struct quillpost::contracts::json::RecordTraits<quillpost::contracts::DriveLinkStatus> {
    static constexpr std::array<std::string_view, 2> defaulted_fields{"error_text", "error_args"};
    static constexpr std::array<std::string_view, 2> omitted_when_default{"error_text", "error_args"};
};
