/*
 * Answers as a store that keeps no synchronized secrets: loading succeeds with nothing found,
 * saving fails as unsupported, and deleting succeeds.
 */
#include "quillpost/contracts/credential_store.hpp"

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/texts.hpp"

namespace quillpost::contracts {

std::expected<std::optional<std::string>, CoreError> CredentialStore::load_synchronized_secret(std::string_view) {
    return std::optional<std::string>();
}

std::expected<void, CoreError> CredentialStore::save_synchronized_secret(std::string_view, std::string_view) {
    // Failing here tells the caller that the secret was not kept; a silent success would lose it.
    return std::unexpected(core_error_from_provider(ProviderError(ProviderError::Unsupported{kSynchronizedVault})));
}

std::expected<void, CoreError> CredentialStore::delete_synchronized_secret(std::string_view) { return {}; }

}  // namespace quillpost::contracts
