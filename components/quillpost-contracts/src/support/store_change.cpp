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
constexpr auto kFirstAccountlessKind = static_cast<std::uint8_t>(ChangeKind::Settings);

}  // namespace

StoreChanged store_changed_from(StoreChange change) {
    StoreChanged payload;
    const auto kind = static_cast<std::uint8_t>(change.kind);
    payload.scope = std::string(kind < kScopes.size() ? kScopes[kind] : kScopes[0]);
    if (kind < kFirstAccountlessKind) payload.account_id = change.account_id;
    payload.folder_id = std::move(change.folder_id);
    payload.ids = std::move(change.ids);
    return payload;
}

}  // namespace quillpost::contracts
