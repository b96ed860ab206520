#pragma once
// The handlers the outbound replay hands each claimed operation to. Each one carries its operation to the server
// and completes it in the store: it hands the session back to go on with the queue, or ends the replay with a
// SyncError (dropping the session, and with it the outbound lock).

#include <string_view>

#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/store/outbound/claimed_op.hpp"
#include "quillpost/sync/outbound_steps.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync::outbound {

using Handled = SyncResult<OutboundSession>;

[[nodiscard]] inline SyncError notice(contracts::UserText text) {
    return SyncError(SyncError::Notice{std::move(text)});
}

[[nodiscard]] inline SyncError missing_facet(contracts::Text name) {
    return SyncError(contracts::ProviderError(contracts::ProviderError::Unsupported{name}));
}

[[nodiscard]] inline bool permission_denied(const contracts::ProviderError& error) {
    const auto* auth = error.get_if<contracts::ProviderError::Auth>();
    return auth != nullptr && auth->reason == contracts::AuthReason::PermissionDenied;
}

// The server's own words in a refusal, if it gave some: a refusal without them, or told in a text of ours ("Google
// rejected this operation"), is not to be quoted as the server's.
[[nodiscard]] inline const contracts::UserText* server_words(const contracts::ProviderError& error) {
    const auto* said = error.get_if<contracts::ProviderError::Protocol>();
    if (said == nullptr || said->detail.english().empty() || !said->detail.id().empty()) return nullptr;
    return &said->detail;
}

// Sets every flag of one server message to the stored value: one set_flags call with all seven fields present.
// No flags: nothing is sent.
contracts::runtime::Awaitable<SyncResult<void>> push_message_flags(RoundContext& round, contracts::RemoteRef message,
                                                                   std::optional<contracts::Flags> flags);

contracts::runtime::Awaitable<Handled> replay_folder_action(RoundContext& round, OutboundSession session,
                                                            store::claimed::Trash op);
contracts::runtime::Awaitable<Handled> replay_collaboration(RoundContext& round, OutboundSession session,
                                                            store::claimed::Collaboration op);
contracts::runtime::Awaitable<Handled> replay_draft_upload(RoundContext& round, OutboundSession session,
                                                           store::claimed::DraftUpload op);
contracts::runtime::Awaitable<Handled> submit_queued_send(RoundContext& round, OutboundSession session,
                                                          store::claimed::Submission op);

}  // namespace quillpost::sync::outbound
