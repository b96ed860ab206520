#pragma once
#include <optional>
#include <string>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"

namespace quillpost::contracts {

// One calendar of an account.
struct Calendar {
    LocalId id;
    LocalId account_id;
    std::string name;
    std::string colour;
    RemoteRef remote;
    // The server's opaque synchronisation state of the calendar's events.
    std::optional<std::string> sync_token;
    bool is_default = false;
    bool can_write = false;
    bool is_shared = false;
    std::optional<std::string> owner;
    friend bool operator==(const Calendar&, const Calendar&) = default;
};
QUILLPOST_RECORD(Calendar, (id, account_id, name, colour, remote, sync_token, is_default, can_write, is_shared, owner))
QUILLPOST_MODULE(Calendar, "quillpost_contracts::model")

}  // namespace quillpost::contracts
