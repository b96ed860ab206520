#pragma once
// An in-process token source: hands out "token-1", "token-2", ... one at a time, a fresh one only after the current
// one was rejected, and counts what it was asked.

#include <mutex>
#include <string>
#include <vector>

#include "quillpost/graph/graph_provider.hpp"

namespace quillpost::graph::fakes {

class FakeTokenSource final : public OAuthTokenSource {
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
    std::vector<std::string> rejected_;
    std::optional<contracts::ProviderError> failure_;
};

}  // namespace quillpost::graph::fakes
