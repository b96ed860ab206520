#pragma once
// A credential vault for the accounts' tests: in memory, counting its calls, refusing each operation on demand
// with the vault's own fixed texts, and running a hook before a save (the place where another writer could act).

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
        if (refuse_remove) return std::unexpected(contracts::protocol_core_error(texts::kCouldNotRemoveCredentials));
        return inner.remove(name);
    }

    contracts::InMemoryCredentialStore inner;
    std::atomic<bool> refuse_save{false};
    std::atomic<bool> refuse_load{false};
    std::atomic<bool> refuse_remove{false};
    std::atomic<int> saves{0};
    std::atomic<int> loads{0};
    std::atomic<int> removals{0};
    std::function<void(std::string_view)> before_save;
};

}  // namespace quillpost::core::testing
