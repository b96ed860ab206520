#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "quillpost/contracts/json/traits.hpp"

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

// Whether an account is linked to the drive.
struct DriveLinkStatus {
    // The drive service's address used for the account.
    std::string url;
    // Absent when not linked.
    std::optional<std::string> linked_as;
    // A sign-in to the drive is under way.
    bool linking = false;
    std::optional<std::string> error;
    friend bool operator==(const DriveLinkStatus&, const DriveLinkStatus&) = default;
};
QUILLPOST_RECORD(DriveLinkStatus, (url, linked_as, linking, error))

// The user object inside the drive service's answer to the sign-in exchange.
struct ExchangeUser {
    std::string email;
    friend bool operator==(const ExchangeUser&, const ExchangeUser&) = default;
};
QUILLPOST_RECORD(ExchangeUser, (email))

}  // namespace quillpost::contracts
