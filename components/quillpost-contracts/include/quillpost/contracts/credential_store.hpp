#pragma once
// The credential vault: secrets (passwords, sign-in grants) live here under an entry name, never in the store or
// in a record; an account's row keeps only the entry name. The desktop build implements it over the Secret
// Service; tests use InMemoryCredentialStore.
//
// Every operation may block (the vault may wait for the user to unlock it): callers run them on the blocking pool
// only. Failures are CoreErrors whose texts never carry the secret nor the platform's own words.

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::contracts {

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;

    // The device's own vault.
    // Creates or replaces the entry.
    [[nodiscard]] virtual std::expected<void, CoreError> store(std::string_view name, std::string_view secret) = 0;
    // None when there is no such entry.
    [[nodiscard]] virtual std::expected<std::optional<std::string>, CoreError> load(std::string_view name) = 0;
    // Removing a missing entry is no failure.
    [[nodiscard]] virtual std::expected<void, CoreError> remove(std::string_view name) = 0;

    // A vault that the system copies to the user's other devices. This platform has none, and these defaults say
    // so: not synchronised, nothing to load, a save refused as Unsupported "iCloud Keychain", a delete that
    // succeeds. A vault that offers one overrides all four.
    [[nodiscard]] virtual bool is_synchronized() const { return false; }
    [[nodiscard]] virtual std::expected<std::optional<std::string>, CoreError> load_synchronized_secret(
        std::string_view name);
    [[nodiscard]] virtual std::expected<void, CoreError> save_synchronized_secret(std::string_view name,
                                                                                  std::string_view secret);
    [[nodiscard]] virtual std::expected<void, CoreError> delete_synchronized_secret(std::string_view name);
};

// A vault in memory, for tests. Thread-safe.
class InMemoryCredentialStore final : public CredentialStore {
  public:
    [[nodiscard]] std::expected<void, CoreError> store(std::string_view name, std::string_view secret) override {
        MutexLock lock(mutex_);
        entries_.insert_or_assign(std::string(name), std::string(secret));
        return {};
    }
    [[nodiscard]] std::expected<std::optional<std::string>, CoreError> load(std::string_view name) override {
        MutexLock lock(mutex_);
        auto found = entries_.find(name);
        if (found == entries_.end()) return std::optional<std::string>();
        return std::optional<std::string>(found->second);
    }
    [[nodiscard]] std::expected<void, CoreError> remove(std::string_view name) override {
        MutexLock lock(mutex_);
        if (auto found = entries_.find(name); found != entries_.end()) entries_.erase(found);
        return {};
    }
    [[nodiscard]] std::size_t size() const {
        MutexLock lock(mutex_);
        return entries_.size();
    }

  private:
    mutable Mutex mutex_;
    std::map<std::string, std::string, std::less<>> entries_ QUILLPOST_GUARDED_BY(mutex_);
};

}  // namespace quillpost::contracts
