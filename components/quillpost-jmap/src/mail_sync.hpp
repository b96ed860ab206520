#pragma once
// Synchronising one mailbox: which emails entered, left or changed in the mailbox's query since the last step, as a
// change set for the sync engine with a new MailSyncToken as its checkpoint. A step only reads the server.
//
// With a token, the delta path: Email/queryChanges from the token's query state, and Email/changes pages from its
// Email state. Without one, the full path: the Email state first, then every page of Email/query. A token that
// cannot be read or was written for another account, folder, window or bound is Conflict, which the engine answers
// with a step without token.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/sync_window.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

inline constexpr std::uint64_t kQueryChangesLimit = 50000;
inline constexpr std::uint64_t kEmailChangesPage = 200;
inline constexpr std::size_t kMaxEmailChangesRequests = 1000;
inline constexpr std::uint64_t kQueryPageSize = 200;
inline constexpr std::uint64_t kMaxQueryTotal = 50000;
// How often a full listing starts over after the mailbox lost a listed email under it.
inline constexpr std::size_t kMaxListingRestarts = 3;

// What one path found: new ids in server order, removed ids, changed ids, and the states to continue from.
struct MailboxChanges {
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::set<std::string> changed;
    std::string query_state;
    std::string email_state;
};

// The mailbox's query: its filter ("inMailbox" and, with a start, "after") and newest first.
struct MailboxQuery {
    contracts::JsonValue filter;
    contracts::JsonValue sort;
};
[[nodiscard]] MailboxQuery jmap_mailbox_query(std::string_view mailbox_id,
                                              const std::optional<contracts::DateTime>& start);

[[nodiscard]] contracts::ProviderResult<MailboxChanges> jmap_mailbox_delta(
    const JmapConnection& connection, std::string_view account_id, const MailboxQuery& query,
    std::string_view query_state, std::string_view email_state, const contracts::CancelToken& cancel);

// The whole listing. Mail that arrives during the walk is taken in (Email/queryChanges between the two query
// states); when an email left the query meanwhile the walk starts over, at most kMaxListingRestarts times.
[[nodiscard]] contracts::ProviderResult<MailboxChanges> jmap_mailbox_listing(const JmapConnection& connection,
                                                                             std::string_view account_id,
                                                                             const MailboxQuery& query,
                                                                             const contracts::CancelToken& cancel);

// One step for `folder`; `bound` only from a bounded step.
[[nodiscard]] contracts::ProviderResult<contracts::MailDelta> jmap_mailbox_sync(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::RemoteRef& folder,
    const std::optional<std::string>& token, const contracts::SyncWindow& window,
    const std::optional<contracts::DateTime>& bound, const contracts::CancelToken& cancel);

}  // namespace quillpost::jmap
