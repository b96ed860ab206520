// The Google sign-ins the provider factory builds Gmail providers from.

#include <map>

#include "quillpost/contracts/mutex.hpp"
#include "quillpost/core/google_sign_in.hpp"
#include "quillpost/core/texts.hpp"

namespace quillpost::core {

namespace {

// The account's Google sign-in in the two roles its Gmail provider takes it in.
class GmailAccountSignIn final : public gmail::OAuthTokenSource, public gmail::GoogleProviderStateStore {
  public:
    explicit GmailAccountSignIn(std::shared_ptr<GoogleAccount> account) : account_(std::move(account)) {}

    [[nodiscard]] contracts::ProviderResult<std::string> access_token(const contracts::CancelToken&) override {
        return account_->access_token();
    }
    void reject_token(std::string_view token) override { account_->invalidate_access_token(token); }
    // The permanent deletions ask for this first: the grant must allow deleting mail for good, with a usable token.
    [[nodiscard]] contracts::ProviderResult<void> renew_token(const contracts::CancelToken&) override {
        return account_->ensure_deletion_access();
    }

    [[nodiscard]] contracts::ProviderResult<std::optional<contracts::JsonValue>> load_state(std::string_view key) override {
        return account_->get(key);
    }
    [[nodiscard]] contracts::ProviderResult<void> save_state(std::string_view key, const contracts::JsonValue& value) override {
        auto saved = account_->put(key, value);
        if (!saved) return std::unexpected(std::move(saved.error()));
        return {};
    }
    [[nodiscard]] contracts::ProviderResult<bool> claim_state(std::string_view key, const contracts::JsonValue& value) override {
        return account_->put_if_absent(key, value);
    }

  private:
    std::shared_ptr<GoogleAccount> account_;
};

}  // namespace

std::function<contracts::ProviderResult<std::optional<gmail::GmailSignIn>>(contracts::LocalId)> google_gmail_sign_ins(
    std::shared_ptr<GoogleAccounts> google, std::shared_ptr<store::Store> store) {
    return [google, store](contracts::LocalId account) -> contracts::ProviderResult<std::optional<gmail::GmailSignIn>> {
        auto found = google_account(google, store, account);
        if (!found) return std::unexpected(contracts::protocol_error(texts::kGoogleSignInUnreadable));
        if (!*found) return std::optional<gmail::GmailSignIn>();
        auto sign_in = std::make_shared<GmailAccountSignIn>(std::move(**found));
        return std::optional<gmail::GmailSignIn>(
            gmail::GmailSignIn{.account = account, .tokens = sign_in, .state = sign_in, .task_access = true});
    };
}

}  // namespace quillpost::core
