#pragma once
// What the sign-in providers keep in the store: opaque key/JSON state per account (the Microsoft sign-in uses the
// same table), and the identity of a Google account's signed-in user, which outlives the account row until the
// vault clean-up of its removal has finished.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

inline constexpr std::size_t kMaxProviderStateKeyBytes = 8192;
inline constexpr std::size_t kMaxProviderStateValueBytes = 8388608;

[[nodiscard]] std::expected<std::optional<contracts::JsonValue>, StoreError> read_google_provider_state(
    Store& store, contracts::LocalId account_id, std::string_view key);
// True when a row was written. With `insert_only`, an existing value stays and the result is false, so that of two
// callers racing to create a key exactly one succeeds.
[[nodiscard]] std::expected<bool, StoreError> save_google_provider_state(Store& store, contracts::LocalId account_id,
                                                                         std::string_view key,
                                                                         const contracts::JsonValue& value,
                                                                         bool insert_only);

struct GoogleAccountIdentity {
    std::string subject;
    std::string email;
    std::string client_id;
    friend bool operator==(const GoogleAccountIdentity&, const GoogleAccountIdentity&) = default;
};
[[nodiscard]] std::expected<std::optional<GoogleAccountIdentity>, StoreError> get_google_account_identity(
    Store& store, contracts::LocalId account_id);
// Whether any account of this store holds the Google user `subject` signed in through the registration `client_id`
// (accounts being removed included, as their grant is still theirs until their clean-up).
[[nodiscard]] std::expected<bool, StoreError> google_identity_in_use(Store& store, std::string_view subject,
                                                                    std::string_view client_id);
// Part of the vault clean-up of a removal (the row has no link to the account row). A missing row is no failure;
// nothing is announced.
[[nodiscard]] std::expected<void, StoreError> delete_google_account_identity(Store& store,
                                                                             contracts::LocalId account_id);

}  // namespace quillpost::store
