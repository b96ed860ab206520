// The Core's Google service: the registration of the build, the client built for the store's profile, the
// permanent-deletion check and the removal of a removed account's grant.

#include "google_oauth/google_oauth.hpp"
#include "quillpost/contracts/runtime/blocking.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/accounts/provider_state.hpp"
#include "quillpost/core/texts.hpp"
#include "sign_in/sign_in_texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;

GoogleSignInOptions built_google_sign_in_options() {
    GoogleSignInOptions options;
    // Generated from the CMake setting QUILLPOST_GOOGLE_CLIENT_CONFIG_FILE; empty without one.
    options.registration =
#include "google_registration.inc"
        ;
    return options;
}

GoogleAccounts::GoogleAccounts(GoogleSignInOptions options) : options_(std::move(options)) {}
GoogleAccounts::~GoogleAccounts() = default;

void GoogleAccounts::open(std::string profile_key, std::shared_ptr<contracts::CredentialStore> vault,
                          const contracts::Clock* clock) {
    // A refused registration leaves Google sign-in unconfigured; why is not anybody's business at start-up.
    auto config = google::parse_google_client_config(options_.registration);
    if (!config) return;
    auto client = google::GoogleClient::build(
        {config->client_id, config->client_secret, options_, std::move(profile_key), std::move(vault), clock});
    if (client) client_ = std::move(*client);
}

std::shared_ptr<google::GoogleClient> GoogleAccounts::client() const {
    return client_;
}

std::expected<void, contracts::CoreError> GoogleAccounts::google_deletion_access(store::Store& store,
                                                                                 contracts::LocalId account) {
    auto identity = store::get_google_account_identity(store, account);
    if (!identity) return std::unexpected(storage_error_to_core(identity.error()));
    const auto sign_in_required = contracts::core_error_from_provider(
        contracts::ProviderError::Auth{contracts::AuthReason::SignInRequired});
    if (!*identity) return std::unexpected(sign_in_required);
    if (!client_) {
        return std::unexpected(contracts::core_error_from_provider(
            contracts::ProviderError::Unsupported{texts::kGoogleSignInNotConfigured}));
    }
    if ((*identity)->client_id != client_->client_id()) return std::unexpected(sign_in_required);
    auto allowed = google::google_grant_allows_deletion(*client_, {(*identity)->subject, (*identity)->email});
    if (!allowed) return std::unexpected(std::move(allowed.error()));
    if (!*allowed) {
        return std::unexpected(
            contracts::CoreError{"GoogleDeletionPermissionRequired", sign_in_texts::kGoogleDeletionPermission, false});
    }
    return {};
}

rt::Awaitable<std::expected<bool, contracts::CoreError>> GoogleAccounts::remove_grant(
    const Core& core, const store::GoogleAccountIdentity& identity) {
    auto client = client_;
    if (!client || identity.client_id != client->client_id()) co_return false;
    auto removal = rt::run_blocking(core.runtime().pool, [client, subject = identity.subject]()
                                                             -> std::expected<bool, contracts::CoreError> {
        // The entry is named by the subject alone, so an address the identity rule would refuse still finds it.
        const auto entry = google_keychain_entry_for(client->profile_key(), client->client_id(), subject);
        contracts::MutexLock lock(client->lock);
        if (auto removed = google::delete_google_grant(*client, entry); !removed) {
            return std::unexpected(std::move(removed.error()));
        }
        return true;
    });
    auto removed = co_await std::move(removal);
    if (!removed)
        co_return std::unexpected(contracts::CoreError{"CredentialStorage", sign_in_texts::kGoogleKeychain, false});
    co_return std::move(*removed);
}

contracts::GoogleAvailability google_availability(const Core& core) {
    if (core.google_accounts().client()) return {true, std::nullopt};
    return {false, std::string(sign_in_texts::kGoogleNotConfiguredDetail), std::string(sign_in_texts::kGoogleNotConfiguredDetail.id()), {}};
}

std::expected<std::optional<std::shared_ptr<GoogleAccount>>, contracts::CoreError> google_account(
    const std::shared_ptr<GoogleAccounts>& google, const std::shared_ptr<store::Store>& store,
    contracts::LocalId account) {
    auto client = google ? google->client() : nullptr;
    if (!client) return std::optional<std::shared_ptr<GoogleAccount>>{};
    auto identity = store::get_google_account_identity(*store, account);
    if (!identity) return std::unexpected(storage_error_to_core(identity.error()));
    if (!*identity || (*identity)->client_id != client->client_id()) {
        return std::optional<std::shared_ptr<GoogleAccount>>{};
    }
    return std::optional<std::shared_ptr<GoogleAccount>>(std::make_shared<GoogleAccount>(
        GoogleIdentity{(*identity)->subject, (*identity)->email}, store, std::move(client), account));
}

}  // namespace quillpost::core
