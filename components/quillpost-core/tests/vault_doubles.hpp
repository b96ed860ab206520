#pragma once
// A credential vault for the accounts' tests: in memory, counting its calls, refusing each operation on demand
// with the vault's own fixed texts, and running a hook before a save (the place where another writer could act).
// On demand it also offers a synchronised vault (a second set of entries, as a vault copied to the user's other
// devices would keep), which can refuse too; without the offer it answers as this platform's vault does.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::core::testing {

class ScriptedVault final : public contracts::CredentialStore {
  public:
    std::expected<void, contracts::CoreError> store(std::string_view name, std::string_view secret) override {
        ++saves;
        if (before_save) before_save(name);
        if (refuse_save) return std::unexpected(contracts::protocol_core_error(texts::kCouldNotStoreCredentials));
        return inner.store(name, secret);
    }
    std::expected<std::optional<std::string>, contracts::CoreError> load(std::string_view name) override {
        ++loads;
        if (refuse_load) return std::unexpected(contracts::protocol_core_error(texts::kCouldNotReadCredentials));
        return inner.load(name);
    }
    std::expected<void, contracts::CoreError> remove(std::string_view name) override {
        ++removals;
        if (before_remove) before_remove(name);
        if (refuse_remove) return std::unexpected(contracts::protocol_core_error(texts::kCouldNotRemoveCredentials));
        return inner.remove(name);
    }

    bool is_synchronized() const override { return offer_synchronized; }
    std::expected<std::optional<std::string>, contracts::CoreError> load_synchronized_secret(
        std::string_view name) override {
        ++synchronized_calls;
        if (!offer_synchronized) return CredentialStore::load_synchronized_secret(name);
        if (refuse_synchronized || (refuse_synchronized_entry && refuse_synchronized_entry(name)))
            return std::unexpected(contracts::protocol_core_error(texts::kCouldNotReadCredentials));
        return synchronized.load(name);
    }
    std::expected<void, contracts::CoreError> save_synchronized_secret(std::string_view name,
                                                                       std::string_view secret) override {
        ++synchronized_calls;
        if (!offer_synchronized) return CredentialStore::save_synchronized_secret(name, secret);
        if (refuse_synchronized)
            return std::unexpected(contracts::protocol_core_error(texts::kCouldNotStoreCredentials));
        return synchronized.store(name, secret);
    }
    std::expected<void, contracts::CoreError> delete_synchronized_secret(std::string_view name) override {
        ++synchronized_calls;
        if (!offer_synchronized) return CredentialStore::delete_synchronized_secret(name);
        if (refuse_synchronized || (refuse_synchronized_entry && refuse_synchronized_entry(name)))
            return std::unexpected(contracts::protocol_core_error(texts::kCouldNotRemoveCredentials));
        return synchronized.remove(name);
    }

    contracts::InMemoryCredentialStore inner;
    contracts::InMemoryCredentialStore synchronized;
    std::atomic<bool> offer_synchronized{false};
    std::atomic<bool> refuse_synchronized{false};
    std::atomic<int> synchronized_calls{0};
    std::atomic<bool> refuse_save{false};
    std::atomic<bool> refuse_load{false};
    std::atomic<bool> refuse_remove{false};
    std::atomic<int> saves{0};
    std::atomic<int> loads{0};
    std::atomic<int> removals{0};
    std::function<void(std::string_view)> before_save;
    std::function<void(std::string_view)> before_remove;
    // Set before the vault is shared: the synchronised entries whose reads and deletions are refused.
    std::function<bool(std::string_view)> refuse_synchronized_entry;
};

}  // namespace quillpost::core::testing
