#include "quillpost/contracts/support/store_change.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace quillpost::contracts {

namespace {

constexpr std::array<std::string_view, 11> kScopes = {
    "folders", "messages", "events",  "contacts", "tasks",    "notes",
    "folders", "accounts", "folders", "settings", "profiles",
};

// Kinds from here on (settings, profiles and unknown kinds) belong to no account.
constexpr std::uint8_t kFirstAccountlessKind = 9;

}  // namespace

StoreChanged store_changed_from(StoreChange change) {
    StoreChanged payload;
    payload.scope = std::string(change.kind < kScopes.size() ? kScopes[change.kind] : kScopes[0]);
    if (change.kind < kFirstAccountlessKind) payload.account_id = change.account;
    payload.folder_id = std::move(change.folder);
    payload.ids = std::move(change.ids);
    return payload;
}

}  // namespace quillpost::contracts
