/*
 * Turns the key and value interface of the provider's state into calls on the store, adding to
 * each the account fixed at construction. Saving and claiming go through the same store function
 * and differ in its last argument. A store error becomes a protocol error that says only whether a
 * read or a write failed.
 */
#pragma once
// A Gmail provider state kept in the store's provider-state table, as the Google sign-in keeps it, so that it
// outlives a killed process.

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "quillpost/gmail/gmail_provider.hpp"
#include "quillpost/store/accounts/provider_state.hpp"

namespace quillpost::gmail::sync_testing {

class StoreStateStore final : public GoogleProviderStateStore {
  public:
    StoreStateStore(std::shared_ptr<store::Store> store, contracts::LocalId account)
        : store_(std::move(store)), account_(account) {}
    contracts::ProviderResult<std::optional<contracts::JsonValue>> load_state(std::string_view key) override {
        auto value = store::read_google_provider_state(*store_, account_, key);
        if (!value) return std::unexpected(contracts::protocol_error("state read"));
        return std::move(*value);
    }
    contracts::ProviderResult<void> save_state(std::string_view key, const contracts::JsonValue& value) override {
        // Only a failed write counts as an error here; the boolean that a successful write carries
        // is not looked at.
        if (!store::save_google_provider_state(*store_, account_, key, value, false)) {
            return std::unexpected(contracts::protocol_error("state write"));
        }
        return {};
    }
    contracts::ProviderResult<bool> claim_state(std::string_view key, const contracts::JsonValue& value) override {
        auto saved = store::save_google_provider_state(*store_, account_, key, value, true);
        if (!saved) return std::unexpected(contracts::protocol_error("state write"));
        // A result of false is an answer and not a failure: failures have already left through the
        // line above.
        return *saved;
    }

  private:
    std::shared_ptr<store::Store> store_;
    contracts::LocalId account_;
};

}  // namespace quillpost::gmail::sync_testing
