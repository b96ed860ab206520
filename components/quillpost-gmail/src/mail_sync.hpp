#pragma once
// One incremental synchronisation step of one Gmail folder: a history pass over the mailbox history since the
// checkpoint, or one page of a listing scan, with the metadata of every new or touched message.

#include <cstdint>
#include <optional>

#include "gmail_provider.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::gmail {

inline constexpr std::size_t kGmailSyncPageSize = 50;
inline constexpr std::size_t kGmailMaxSyncPageIds = 200;
inline constexpr std::size_t kGmailMaxFolderIds = 100000;

// `cutoff` given: the bounded mode, whose checkpoints are kept apart from the unbounded ones. The delta's `more` is
// set while a listing scan has pages left.
[[nodiscard]] contracts::ProviderResult<contracts::MailDelta> gmail_sync_mail(
    const GmailProvider& provider, const contracts::RemoteRef& folder, const std::optional<std::string>& token,
    std::optional<std::uint16_t> window, std::optional<contracts::DateTime> cutoff,
    const contracts::CancelToken& cancel);

}  // namespace quillpost::gmail
