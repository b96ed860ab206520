#pragma once
// The checks every account set-up passes before a connection is opened or anything is written: the settings the
// user entered (kind, address, server endpoints) and the credentials typed. Pure: no network, store or vault; every
// refusal is a CoreError that is not retryable.

#include <expected>
#include <optional>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/credentials.hpp"

namespace quillpost::sync {

// The kind, the address and every endpoint URL: TLS schemes only (plain IMAP, POP3 and SMTP only with the user's
// "allow_unencrypted" consent on an IMAP or POP3 account), no credentials, query or fragment, a host.
[[nodiscard]] std::expected<void, contracts::CoreError> validate_account_setup(
    const contracts::AccountSettings& settings);
// The same for settings whose servers are bare host names ("imap_host", "pop3_host", "smtp_host"): each must fit
// the kind; the names themselves are left to the provider.
[[nodiscard]] std::expected<void, contracts::CoreError> check_account_settings(
    const contracts::AccountSettings& settings);
// The vault's text of a user name and password ({"version":1,"username":...,"password":...}); none for no
// credentials; a bearer token is refused.
[[nodiscard]] std::expected<std::optional<std::string>, contracts::CoreError> prepare_password_secret(
    const contracts::Credentials& credentials);
// Fails unless the credentials are a usable user name and password.
[[nodiscard]] std::expected<void, contracts::CoreError> check_account_credentials(
    const contracts::Credentials& credentials);

}  // namespace quillpost::sync
