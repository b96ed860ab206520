#pragma once
// Reading Email objects by id and turning them into the shared mail records. Nothing is cached: every call asks
// the server anew. All calls block and honour the cancellation token between requests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/jmap/transport.hpp"
#include "wire_records.hpp"

namespace quillpost::jmap {

// The emails of `ids` in requests of at most maxObjectsInGet ids, each answer holding only ids it was asked for
// and each once (else Protocol "Email/get returned unexpected or duplicate records"). Ids the server does not have
// are missing from the result, which keeps the order of the requests; every id is checked as a remote id of
// `local_account` before the first request is sent. Up to jmap_requests_in_flight requests run at once; the first
// failure ends the call (see jmap_run_in_flight).
[[nodiscard]] contracts::ProviderResult<std::vector<WireEmail>> jmap_email_get_chunks(
    contracts::LocalId local_account, const JmapConnection& connection, std::string_view account_id,
    const std::vector<std::string>& ids, const contracts::CancelToken& cancel);

// The same asking only for "id", "blobId" and "size", what downloading the emails' raw messages needs, in requests
// cut small enough that each of the requests in flight has a share of the ids.
[[nodiscard]] contracts::ProviderResult<std::vector<WireEmailBlob>> jmap_email_blob_chunks(
    contracts::LocalId local_account, const JmapConnection& connection, std::string_view account_id,
    const std::vector<std::string>& ids, const contracts::CancelToken& cancel);

// The same asking only for "id", "mailboxIds", "size" and "messageId": where a move or copy left the emails, one
// request after the other.
[[nodiscard]] contracts::ProviderResult<std::vector<WireEmailPlacement>> jmap_email_placement_chunks(
    contracts::LocalId local_account, const JmapConnection& connection, std::string_view account_id,
    const std::vector<std::string>& ids, const contracts::CancelToken& cancel);

// The one email a stored reference names; NotFound when the server no longer has it.
[[nodiscard]] contracts::ProviderResult<WireEmail> jmap_get_email(contracts::LocalId local_account,
                                                                  const JmapConnection& connection,
                                                                  const contracts::RemoteRef& message,
                                                                  const contracts::CancelToken& cancel);

struct EmailWithState {
    std::optional<WireEmail> email;  // none when the server no longer has it
    std::string state;               // the account's Email state when it was read
};

// The one email a stored reference names, in a single Email/get, with the Email state that guards a later change
// of it. An answer holding any other email is Protocol "Email/get returned an unexpected replacement record".
[[nodiscard]] contracts::ProviderResult<EmailWithState> jmap_get_email_with_state(contracts::LocalId local_account,
                                                                                  const JmapConnection& connection,
                                                                                  const contracts::RemoteRef& message,
                                                                                  const contracts::CancelToken& cancel);

// The seven flags from "$seen", "$flagged", "$answered", "$forwarded", "$draft", "$qp_deleted" and "$junk".
[[nodiscard]] contracts::Flags flags_from_keywords(const WireEmail& email);
// The keywords set to true, in byte order, without the seven that are flags.
[[nodiscard]] std::vector<std::string> custom_keywords(const WireEmail& email);
// The summary of `email` as listed in `folder`, a mailbox of the JMAP account `account_id`.
[[nodiscard]] contracts::MessageSummary jmap_message_summary(const WireEmail& email, const contracts::RemoteRef& folder,
                                                             std::string_view account_id);
// The same, taking the email's texts and lists into the summary.
[[nodiscard]] contracts::MessageSummary jmap_message_summary(WireEmail&& email, const contracts::RemoteRef& folder,
                                                             std::string_view account_id);

}  // namespace quillpost::jmap
