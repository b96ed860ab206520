#pragma once
// Local messages as the provider contract reports them.

#include <expected>
#include <string>
#include <string_view>

#include "quillpost/contracts/model/message.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::store {
class Store;
}

namespace quillpost::local {

// The summary of a stored message listed in `folder` (the caller's reference, revision included): its thread is
// the row id of its local thread, its keywords ascending.
contracts::MessageSummary summary_from_message(const contracts::Message& message, const contracts::RemoteRef& folder);

// The digest of everything a summary reports, for the folder's snapshot.
std::string summary_digest(const contracts::MessageSummary& summary);

// The stored message of the account with that remote id; NotFound when there is none.
[[nodiscard]] std::expected<contracts::Message, contracts::ProviderError> find_message(store::Store& store,
                                                                                       const contracts::RemoteRef& ref);

}  // namespace quillpost::local
