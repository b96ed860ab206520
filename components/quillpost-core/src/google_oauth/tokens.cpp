// The token state's operations: the refresh, the deletion-permission check, the removal of a grant, and the Gmail
// account's token source and provider state over them.

#include <algorithm>
#include <limits>

#include "google_oauth/google_oauth.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/accounts/provider_state.hpp"
#include "sign_in/sign_in_texts.hpp"

namespace quillpost::core::google {

namespace {

// Hands out Google access tokens from an in-memory cache and, when the cached one is missing or
// expired, trades the refresh token of the grant kept in the vault for a new one. The cache, the
// grants waiting to be saved and the revoked marks are shared state of one GoogleClient, keyed by
// the keychain entry derived from profile, client and identity. A refresh works through them under
// client.lock in a fixed order: revoked mark, cache, unsaved grant, vault, network. GoogleAccount
// puts the provider interface on top, turning core errors into provider errors and keeping
// provider state in the store.
contracts::CoreError invalid() {
    return contracts::protocol_core_error(sign_in_texts::kGoogleInvalid);
}
// Stands for several states that call for a new sign-in: an entry marked revoked, a cached token
// under another email, and a vault with no grant.
contracts::CoreError revoked() {
    return {"AuthRequired", sign_in_texts::kGoogleRevoked, false};
}
contracts::CoreError keychain() {
    return {"CredentialStorage", sign_in_texts::kGoogleKeychain, false};
}

// The required list of a refresh: a grant that already holds the full-mail scope keeps it.
std::vector<std::string> refresh_requirement(const GoogleClient& client, const GoogleGrant& grant) {
    const auto& required = client.required_scopes();
    // A required list other than the standard set is returned unchanged, even if the grant holds
    // the full-mail scope.
    if (is_standard_scope_set(required) &&
        std::find(grant.scopes.begin(), grant.scopes.end(), kFullMailScope) != grant.scopes.end()) {
        return deletion_scopes();
    }
    return required;
}

}  // namespace

// The two layers of the result differ: an error means the vault could not be read, an empty
// optional means it holds nothing for the entry. Callers must check both before they dereference
// twice.
std::expected<std::optional<std::string>, contracts::CoreError> load_grant_text(GoogleClient& client,
                                                                               const std::string& entry) {
    auto stored = client.vault().load(entry);
    if (!stored) return std::unexpected(keychain());
    return std::move(*stored);
}

// Forgets the grant in memory first and in the vault last. If the vault removal fails, the error
// is returned but the revoked mark already stands, so refresh_google_token refuses the entry.
// Takes no lock itself.
std::expected<void, contracts::CoreError> delete_google_grant(GoogleClient& client, const std::string& entry) {
    // At its maximum the counter would wrap to 0 and repeat old generations, so the removal is
    // refused before anything has changed.
    if (client.credential_generation == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(invalid());
    ++client.credential_generation;
    client.access_tokens.erase(entry);
    client.unsaved_grants.erase(entry);
    client.revoked_grants.insert(entry);
    if (!client.vault().remove(entry)) return std::unexpected(keychain());
    return {};
}

std::expected<std::string, contracts::CoreError> refresh_google_token(GoogleClient& client,
                                                                      const GoogleIdentity& identity) {
    auto entry = google_keychain_entry(client.profile_key(), client.client_id(), identity);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // Held through the vault access and the token request, so a second caller waits here and then
    // finds the fresh token in the cache instead of sending the same refresh token again.
    contracts::MutexLock lock(client.lock);
    if (client.revoked_grants.contains(*entry)) return std::unexpected(revoked());
    if (auto cached = client.access_tokens.find(*entry); cached != client.access_tokens.end()) {
        if (cached->second.email != identity.email) return std::unexpected(revoked());
        // The comparison is strict: a token whose expires_at equals the current time already
        // counts as expired, is erased and gets refreshed.
        if (client.clock().steady_now() < cached->second.expires_at) return cached->second.access_token;
        client.access_tokens.erase(cached);
    }

    // A rotated refresh token that could not be saved earlier must reach the vault before the load
    // below, which would otherwise read the older grant. If the save fails again, the entry stays
    // here for the next call.
    if (auto unsaved = client.unsaved_grants.find(*entry); unsaved != client.unsaved_grants.end()) {
        if (!client.vault().store(*entry, unsaved->second)) return std::unexpected(keychain());
        client.unsaved_grants.erase(unsaved);
    }
    auto stored = load_grant_text(client, *entry);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::unexpected(revoked());
    auto grant = read_google_grant(**stored);
    if (!grant) return std::unexpected(std::move(grant.error()));
    // Checked before the request, so a refresh token stored for another client or identity, or
    // with too few scopes, is not sent.
    if (!grant_accepted(*grant, client.client_id(), identity) ||
        !google_scopes_cover(grant->scopes, client.required_scopes())) {
        return std::unexpected(contracts::CoreError{"AuthRequired", sign_in_texts::kGoogleStoredMismatch, false});
    }

    sign_in::FormPairs form{{"grant_type", "refresh_token"},
                            {"refresh_token", grant->refresh_token},
                            {"client_id", client.client_id()}};
    if (client.client_secret()) form.emplace_back("client_secret", *client.client_secret());
    auto answer = client.request_tokens(form);
    if (!answer) {
        auto error = google_token_request_error(answer.error());
        // These two codes mark the entry, so later calls stop at the revoked check without a
        // request. Network, throttling and malformed answers leave it unmarked and the next call
        // tries again.
        if (error.code == "AuthRequired" || error.code == "PermissionRequired") client.revoked_grants.insert(*entry);
        return std::unexpected(std::move(error));
    }
    auto verified =
        check_google_token_response(*answer, grant->scopes, refresh_requirement(client, *grant), client.clock().steady_now());
    if (!verified) {
        if (verified.error().code == "PermissionRequired") client.revoked_grants.insert(*entry);
        return std::unexpected(std::move(verified.error()));
    }
    grant->scopes = verified->scopes;
    // Must be computed before the new token overwrites the stored one below. With "a" stored and
    // "b" answered it is true; with no refresh token in the answer, or "a" again, it is false and
    // the old token stays in use.
    const bool rotated = answer->refresh_token.has_value() && *answer->refresh_token != grant->refresh_token;
    if (answer->refresh_token) {
        if (!visible_ascii(*answer->refresh_token, kMaxRefreshTokenBytes)) return std::unexpected(invalid());
        grant->refresh_token = *answer->refresh_token;
    }
    auto text = write_google_grant(*grant);
    // Written even without a rotation, because the scopes may have changed.
    if (!client.vault().store(*entry, text)) {
        // The failure is still reported, but a rotated refresh token is not dropped with it.
        if (rotated) client.unsaved_grants[*entry] = std::move(text);
        return std::unexpected(keychain());
    }
    // Cached only after the vault accepted the grant, so after a failed save the next call goes
    // through the unsaved grant or the vault again.
    client.access_tokens[*entry] = CachedGoogleToken{verified->access_token, identity.email, verified->expires_at};
    return std::move(verified->access_token);
}

// Answers from the saved grant alone, without a token request. A missing, foreign or narrower
// grant gives false; an error means the entry, the vault or the grant text could not be read.
std::expected<bool, contracts::CoreError> google_grant_allows_deletion(GoogleClient& client,
                                                                      const GoogleIdentity& identity) {
    // Empty option scopes count as standard here; a custom list in either place rules deletion
    // out.
    if (!is_standard_scope_set(client.required_scopes()) ||
        (!client.options().scopes.empty() && !is_standard_scope_set(client.options().scopes))) {
        return false;
    }
    auto entry = google_keychain_entry(client.profile_key(), client.client_id(), identity);
    if (!entry) return std::unexpected(std::move(entry.error()));
    std::expected<std::optional<std::string>, contracts::CoreError> stored;
    {
        contracts::MutexLock lock(client.lock);
        // An unsaved grant is newer than the vault's copy, so it is preferred.
        if (auto unsaved = client.unsaved_grants.find(*entry); unsaved != client.unsaved_grants.end()) {
            stored = std::optional<std::string>(unsaved->second);
        } else {
            stored = load_grant_text(client, *entry);
        }
    }
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return false;
    auto grant = read_google_grant(**stored);
    if (!grant) return std::unexpected(std::move(grant.error()));
    if (!grant_accepted(*grant, client.client_id(), identity)) return false;
    return google_scopes_cover(grant->scopes, deletion_scopes());
}

}  // namespace quillpost::core::google

namespace quillpost::core {

namespace {

// Kept apart from google_authorization_error, whose auth errors ask for a new sign-in.
contracts::ProviderError permission_denied() {
    return contracts::ProviderError::Auth{contracts::AuthReason::PermissionDenied};
}

}  // namespace

GoogleAccount::GoogleAccount(GoogleIdentity identity, std::shared_ptr<store::Store> store,
                             std::shared_ptr<google::GoogleClient> client, contracts::LocalId account)
    : identity_(std::move(identity)), store_(std::move(store)), client_(std::move(client)), account_(account) {}

contracts::ProviderResult<std::string> GoogleAccount::access_token() {
    auto token = google::refresh_google_token(*client_, identity_);
    if (!token) return std::unexpected(google::google_authorization_error(token.error()));
    return std::move(*token);
}

// Drops the cached token only if it is the one named. If a caller reports "t1" after another has
// already refreshed to "t2", "t2" stays. The grant in the vault is untouched, so the next
// access_token call refreshes.
void GoogleAccount::invalidate_access_token(std::string_view token) {
    auto entry = google::google_keychain_entry(client_->profile_key(), client_->client_id(), identity_);
    if (!entry) return;
    contracts::MutexLock lock(client_->lock);
    auto cached = client_->access_tokens.find(*entry);
    if (cached == client_->access_tokens.end()) return;
    // Digests, so the comparison takes the same time however much of the token matched.
    if (contracts::Fingerprint::of(std::string_view(cached->second.access_token)) == contracts::Fingerprint::of(token)) {
        client_->access_tokens.erase(cached);
    }
}

// Checks the stored grant first and only then obtains a token, so a grant without the deletion
// scopes is turned down without a request.
contracts::ProviderResult<void> GoogleAccount::ensure_deletion_access() {
    if (!google::is_standard_scope_set(client_->required_scopes())) return std::unexpected(permission_denied());
    auto entry = google::google_keychain_entry(client_->profile_key(), client_->client_id(), identity_);
    if (!entry) return std::unexpected(google::google_authorization_error(entry.error()));
    std::expected<std::optional<std::string>, contracts::CoreError> stored;
    {
        // The block ends the hold before refresh_google_token takes the same lock; keeping it
        // across that call would lock the mutex twice.
        contracts::MutexLock lock(client_->lock);
        stored = google::load_grant_text(*client_, *entry);
    }
    if (!stored) return std::unexpected(google::google_authorization_error(stored.error()));
    if (!*stored) return std::unexpected(permission_denied());
    auto grant = google::read_google_grant(**stored);
    if (!grant) return std::unexpected(google::google_authorization_error(grant.error()));
    if (!google::grant_accepted(*grant, client_->client_id(), identity_) ||
        !google::google_scopes_cover(grant->scopes, google::deletion_scopes())) {
        return std::unexpected(permission_denied());
    }
    // The token itself is not returned; success shows that the grant still yields one. An
    // unexpired cached token is enough.
    auto token = google::refresh_google_token(*client_, identity_);
    if (!token) return std::unexpected(google::google_authorization_error(token.error()));
    return {};
}

// A failed read becomes a Protocol error, while an absent key passes through as an empty optional.
contracts::ProviderResult<std::optional<contracts::JsonValue>> GoogleAccount::get(std::string_view key) {
    auto value = store::read_google_provider_state(*store_, account_, key);
    if (!value) return std::unexpected(contracts::ProviderError::Protocol{sign_in_texts::kGoogleStateReadFailed});
    return std::move(*value);
}

contracts::ProviderResult<bool> GoogleAccount::put(std::string_view key, const contracts::JsonValue& value) {
    // The last argument is the only difference from put_if_absent, which passes true.
    auto saved = store::save_google_provider_state(*store_, account_, key, value, false);
    if (!saved) return std::unexpected(contracts::ProviderError::Protocol{sign_in_texts::kGoogleStateSaveFailed});
    return *saved;
}

contracts::ProviderResult<bool> GoogleAccount::put_if_absent(std::string_view key, const contracts::JsonValue& value) {
    auto saved = store::save_google_provider_state(*store_, account_, key, value, true);
    if (!saved) return std::unexpected(contracts::ProviderError::Protocol{sign_in_texts::kGoogleStateSaveFailed});
    return *saved;
}

}  // namespace quillpost::core
