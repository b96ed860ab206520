#pragma once
// The credential vault: secrets (passwords, sign-in grants) live here under an entry name, never in the store or
// in a record; an account's row keeps only the entry name. The desktop build implements it over the Secret
// Service; tests use InMemoryCredentialStore.

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::contracts {

// Why the vault refused; the text is for diagnostics and never contains the secret.
struct CredentialStoreError {
    std::string message;
    friend bool operator==(const CredentialStoreError&, const CredentialStoreError&) = default;
};

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // Creates or replaces the entry.
    [[nodiscard]] virtual std::expected<void, CredentialStoreError> store(std::string_view name,
                                                                          std::string_view secret) = 0;
    // None when there is no such entry.
    [[nodiscard]] virtual std::expected<std::optional<std::string>, CredentialStoreError> load(
        std::string_view name) = 0;
    // Removing a missing entry is no failure.
    [[nodiscard]] virtual std::expected<void, CredentialStoreError> remove(std::string_view name) = 0;
};

// A vault in memory, for tests. Thread-safe.
class InMemoryCredentialStore final : public CredentialStore {
  public:
    [[nodiscard]] std::expected<void, CredentialStoreError> store(std::string_view name,
                                                                  std::string_view secret) override {
        MutexLock lock(mutex_);
        entries_.insert_or_assign(std::string(name), std::string(secret));
        return {};
    }
    [[nodiscard]] std::expected<std::optional<std::string>, CredentialStoreError> load(
        std::string_view name) override {
        MutexLock lock(mutex_);
        auto found = entries_.find(name);
        if (found == entries_.end()) return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }
    [[nodiscard]] std::expected<void, CredentialStoreError> remove(std::string_view name) override {
        MutexLock lock(mutex_);
        if (auto found = entries_.find(name); found != entries_.end()) entries_.erase(found);
        return {};
    }

  private:
    Mutex mutex_;
    std::map<std::string, std::string, std::less<>> entries_ QUILLPOST_GUARDED_BY(mutex_);
};

}  // namespace quillpost::contracts
