#pragma once
// Whole messages put into a folder with APPEND, idempotent by content: a message of the same size and SHA-256 is
// looked for before the append (and answered instead of appending again) and after it (to learn the new UID).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "provider/account.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::imap {

inline constexpr std::uint64_t kImportSizeLimit = 52428800;
inline constexpr std::size_t kFingerprintCandidateLimit = 1000;

// The first message of the mailbox, in ascending UID order, with exactly this size and content digest.
[[nodiscard]] contracts::ProviderResult<std::optional<contracts::RemoteRef>> find_message_by_fingerprint(
    const ImapAccount& account, std::string_view mailbox, std::uint64_t size, const contracts::Fingerprint& fingerprint,
    const contracts::CancelToken& cancel);

// "05-Mar-2024 14:03:09 +0000" between double quotes; none for a year that IMAP cannot write.
[[nodiscard]] std::optional<std::string> quoted_internal_date(const contracts::DateTime& at);

[[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> imap_import_message(
    const ImapAccount& account, const contracts::RemoteRef& folder, const contracts::ImportRequest& request,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
