#pragma once
// Whole messages put into a folder with APPEND, idempotent by content: on a retry, a message of the same size and
// SHA-256 is looked for before the append (and answered instead of appending again); after it, among the new UIDs
// only, to learn the new copy's UID.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "provider/account.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::imap {

inline constexpr std::uint64_t kImportSizeLimit = 52428800;
inline constexpr std::size_t kFingerprintCandidateLimit = 1000;

// Which byte-identical messages a search may answer. One marked \Deleted never: it is on its way out.
struct CopyFilter {
    std::uint32_t above_uid = 0;           // only UIDs past this one, such as the copy an APPEND has just made
    std::span<const std::string> claimed;  // remote ids of copies that stand for other messages
};
struct CopySearch {
    std::optional<contracts::RemoteRef> found;
    std::uint32_t last_uid = 0;  // the highest UID in the mailbox when it was searched
};

// The first message of the mailbox, in ascending UID order, with exactly this size and content digest that the
// filter lets through.
[[nodiscard]] contracts::ProviderResult<CopySearch> find_message_by_fingerprint(
    const ImapAccount& account, std::string_view mailbox, std::uint64_t size, const contracts::Fingerprint& fingerprint,
    const CopyFilter& filter, const contracts::CancelToken& cancel);

// "05-Mar-2024 14:03:09 +0000" between double quotes; none for a year that IMAP cannot write.
[[nodiscard]] std::optional<std::string> quoted_internal_date(const contracts::DateTime& at);

[[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> imap_import_message(
    const ImapAccount& account, const contracts::RemoteRef& folder, const contracts::ImportRequest& request,
    const contracts::CancelToken& cancel);

// The first imports of a batch into one mailbox on one selection of it: one MULTIAPPEND a chunk where the server
// offers it, else one APPEND a message on that session, each copy's UID read from APPENDUID. A request that may
// exist already is searched for as imap_import_message searches, and so are the copies of an answer without a
// usable APPENDUID.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::ImportOutcome>> imap_import_messages(
    const ImapAccount& account, const contracts::RemoteRef& folder, std::span<const contracts::ImportRequest> requests,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::imap
