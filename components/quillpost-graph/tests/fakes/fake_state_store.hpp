/*
 * Provider code goes through the three overrides while a test plants, inspects or blocks entries
 * with the other methods; both share one map and one optional error under a single lock.
 */
#pragma once
// An in-process account state: a map behind a mutex, with a count of the writes and a way to make it fail.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "quillpost/graph/graph_provider.hpp"

namespace quillpost::graph::fakes {

class FakeStateStore final : public GraphStateStore {
  public:
    // A missing key is a success holding an empty optional, distinct from the error a set failure
    // returns.
    contracts::ProviderResult<std::optional<contracts::JsonValue>> get(std::string_view key) override {
        std::lock_guard lock(mutex_);
        if (failure_) return std::unexpected(*failure_);
        auto it = values_.find(std::string(key));
        if (it == values_.end()) return std::optional<contracts::JsonValue>();
        return std::optional<contracts::JsonValue>(it->second);
    }
    contracts::ProviderResult<void> put(std::string_view key, const contracts::JsonValue& value) override {
        std::lock_guard lock(mutex_);
        if (failure_) return std::unexpected(*failure_);
        values_[std::string(key)] = value;
        return {};
    }
    // An existing entry is left untouched and gives false, so of several callers racing for one
    // key only one gets true.
    contracts::ProviderResult<bool> put_if_absent(std::string_view key, const contracts::JsonValue& value) override {
        std::lock_guard lock(mutex_);
        if (failure_) return std::unexpected(*failure_);
        return values_.emplace(std::string(key), value).second;
    }

    // The error persists across calls until nullopt is passed; stored values are kept.
    void fail_with(std::optional<contracts::ProviderError> error) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
    }
    // Returns a copy taken under the lock, even while a failure is set.
    std::map<std::string, contracts::JsonValue> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    // Overwrites without checking failure_, so a test can plant a pending receipt directly.
    void set(const std::string& key, contracts::JsonValue value) {
        std::lock_guard lock(mutex_);
        values_[key] = std::move(value);
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, contracts::JsonValue> values_;
    std::optional<contracts::ProviderError> failure_;
};

}  // namespace quillpost::graph::fakes
