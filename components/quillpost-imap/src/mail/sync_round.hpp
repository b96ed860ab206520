#pragma once
// One synchronisation round of one folder: the UID inventory (UID SEARCH), the headers of messages not reported
// before in UID FETCH commands of at most 100 UIDs, the flags of those reported before (only those changed since the
// checkpoint's mod-sequence where the server keeps them, else all of them in runs of 100), the messages gone, and
// the next checkpoint. A round succeeds or fails as a whole; a message another client expunged while it ran is
// simply left out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "provider/account.hpp"
#include "quillpost/contracts/model/sync_window.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::imap {

struct SyncBound {
    contracts::DateTime cutoff;
    std::uint16_t days = 0;
};

inline constexpr std::size_t kFetchChunk = 100;
// A first read of a large folder comes in about this many steps, each of at least the account's step size and at
// most kMaxStepMessages: every step lists the mailbox again, which costs the server (and the round)
// time with the folder's size, so that steps of a fixed size made a first read grow with the square of its folder.
inline constexpr std::size_t kReadSteps = 16;
inline constexpr std::size_t kMaxStepMessages = 25'000;

// The new messages one step reports, of a read whose mailbox lists `listed` messages.
[[nodiscard]] constexpr std::size_t new_messages_in_step(std::size_t listed, std::size_t per_step) noexcept {
    const std::size_t share = (listed + kReadSteps - 1) / kReadSteps;
    return std::max(per_step, std::min(share, kMaxStepMessages));
}

// The known messages whose flags one read of a server without mod-sequences asks for.
inline constexpr std::size_t kFlagRun = 2000;

// The account's window turned into a bound (none for all mail) at the clock's current date.
[[nodiscard]] contracts::ProviderResult<contracts::MailDelta> imap_sync_folder(
    const ImapAccount& account, const contracts::RemoteRef& folder, const std::optional<std::string>& checkpoint,
    const contracts::SyncWindow& window, const contracts::CancelToken& cancel);

// `after_inventory` runs between the round's UID SEARCH and its first FETCH, the moment at which another client's
// expunge races the round; the tests put their second client's changes there.
[[nodiscard]] contracts::ProviderResult<contracts::MailDelta> imap_sync_folder_round(
    const ImapAccount& account, const contracts::RemoteRef& folder, const std::optional<std::string>& checkpoint,
    const std::optional<SyncBound>& bound, const contracts::CancelToken& cancel,
    const std::function<void()>& after_inventory = {});

// "SINCE 31-Mar-2024" for the anchor 2024-04-01 (the day before the anchor's UTC date); "ALL" without one.
[[nodiscard]] contracts::ProviderResult<std::string> search_criterion(const std::optional<contracts::DateTime>& anchor);

}  // namespace quillpost::imap
