#pragma once
// The desktop's credential vault: the user's keyring through the freedesktop Secret Service (libsecret). Each
// entry is an item of the default collection with the attributes service "quillpost" and account = the entry
// name. A missing item loads as none and deletes as success; every other failure (no Secret Service on the bus,
// a locked keyring the user did not unlock, a value that is not text) is the operation's fixed CoreError, without
// the platform's words. There is no fallback to a file: without a keyring nothing is saved.

#include <memory>

#include "quillpost/contracts/credential_store.hpp"

namespace quillpost::core {

// Stateless and thread-safe; each call blocks until the Secret Service answers (or the user answers its unlock
// prompt), so call it on the blocking pool only.
[[nodiscard]] std::shared_ptr<contracts::CredentialStore> secret_service_vault();

}  // namespace quillpost::core
