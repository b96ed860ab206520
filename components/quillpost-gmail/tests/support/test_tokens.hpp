#pragma once
// In-process stand-ins for what the Google sign-in hands a Gmail provider: a token source that hands out "token-1",
// "token-2", ... (a fresh one only after the current one was rejected) and counts what it was asked, a pacing clock
// that moves on at once to every deadline it is asked to sleep until, and a provider state in memory with the
// store's claim rule and size limits.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/gmail/gmail_provider.hpp"

namespace quillpost::gmail::test_support {

class TestTokenSource final : public OAuthTokenSource {
  public:
    contracts::ProviderResult<std::string> access_token(const contracts::CancelToken&) override {
        std::lock_guard lock(mutex_);
        ++asked_;
        if (failure_) return std::unexpected(*failure_);
        if (current_.empty()) current_ = "token-" + std::to_string(++issued_);
        return current_;
    }
    void reject_token(std::string_view token) override {
        std::lock_guard lock(mutex_);
        rejected_.emplace_back(token);
        if (token == current_) current_.clear();
    }
    contracts::ProviderResult<void> renew_token(const contracts::CancelToken&) override {
        std::lock_guard lock(mutex_);
        ++renewed_;
        current_.clear();
        return {};
    }
    void fail_with(contracts::ProviderError error) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
    }
    int asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    std::vector<std::string> rejected() const {
        std::lock_guard lock(mutex_);
        return rejected_;
    }

  private:
    mutable std::mutex mutex_;
    std::string current_;
    int issued_ = 0;
    int asked_ = 0;
    int renewed_ = 0;
    std::vector<std::string> rejected_;
    std::optional<contracts::ProviderError> failure_;
};

class InstantPacingClock final : public PacingClock {
  public:
    std::chrono::steady_clock::time_point now() const override { return manual.steady_now(); }
    bool sleep_until(std::chrono::steady_clock::time_point deadline, const contracts::CancelToken& cancel) override {
        if (cancel.stop_requested()) return false;
        std::lock_guard lock(mutex_);
        const auto at = manual.steady_now();
        if (deadline > at) manual.advance(deadline - at);
        return true;
    }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        manual.advance(by);
    }

    // The same time for whoever reads a contracts::Clock (the fake server, the sync engine).
    contracts::ManualClock manual{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};

  private:
    std::mutex mutex_;
};

class MemoryStateStore final : public GoogleProviderStateStore {
  public:
    contracts::ProviderResult<std::optional<contracts::JsonValue>> load_state(std::string_view key) override {
        std::lock_guard lock(mutex_);
        ++loads_;
        if (failure_) return std::unexpected(*failure_);
        auto found = values_.find(key);
        if (found == values_.end()) return std::optional<contracts::JsonValue>{};
        return std::optional<contracts::JsonValue>(found->second);
    }
    contracts::ProviderResult<void> save_state(std::string_view key, const contracts::JsonValue& value) override {
        std::lock_guard lock(mutex_);
        if (failure_) return std::unexpected(*failure_);
        if (auto refused = over_limits(key, value)) return std::unexpected(*refused);
        values_.insert_or_assign(std::string(key), value);
        return {};
    }
    contracts::ProviderResult<bool> claim_state(std::string_view key, const contracts::JsonValue& value) override {
        std::lock_guard lock(mutex_);
        if (failure_) return std::unexpected(*failure_);
        if (auto refused = over_limits(key, value)) return std::unexpected(*refused);
        return values_.emplace(std::string(key), value).second;
    }
    void fail_with(std::optional<contracts::ProviderError> error) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(error);
    }
    int loads() const {
        std::lock_guard lock(mutex_);
        return loads_;
    }
    std::optional<contracts::JsonValue> value(std::string_view key) const {
        std::lock_guard lock(mutex_);
        auto found = values_.find(key);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }

  private:
    // The store's limits: keys of 8,192 bytes and values of 8 MiB of compact JSON text.
    static std::optional<contracts::ProviderError> over_limits(std::string_view key,
                                                               const contracts::JsonValue& value) {
        if (key.size() <= 8192 && contracts::json::write_json(value).size() <= 8388608) return std::nullopt;
        return contracts::ProviderError(contracts::ProviderError::Protocol{"Invalid provider state"});
    }

    mutable std::mutex mutex_;
    std::map<std::string, contracts::JsonValue, std::less<>> values_;
    std::optional<contracts::ProviderError> failure_;
    int loads_ = 0;
};

}  // namespace quillpost::gmail::test_support
