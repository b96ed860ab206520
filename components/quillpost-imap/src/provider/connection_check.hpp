#pragma once

#include "provider/account.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"

namespace quillpost::imap {

// Signs in with the settings' IMAP endpoint, requires UIDPLUS, and on success keeps the sign-in data for every
// later operation (and forgets the folders that refused appends).
[[nodiscard]] contracts::ProviderResult<contracts::ConnectionCheck> imap_check_connection(
    ImapAccount& account, const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
    const contracts::CancelToken& cancel, Deadline attempt_deadline = Deadline::max());

// Finds a working IMAP endpoint (a full connection check on each candidate in turn) and SMTP endpoint for settings
// that may name the servers by host only, and answers the settings rewritten to the two URLs that worked. The
// provider then holds the record of the IMAP attempt that passed.
[[nodiscard]] contracts::ProviderResult<contracts::AccountSettings> imap_verify_account(
    ImapAccount& account, const contracts::Credentials& credentials, const contracts::AccountSettings& settings,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
