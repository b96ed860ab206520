#pragma once
// Readers of mail items: a message's state (received time, flags, categories) and its summary.

#include <expected>
#include <string>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "xml.hpp"

namespace quillpost::ews {

struct EwsItemState {
    std::vector<std::string> keywords;
    contracts::DateTime received_at;
    contracts::Flags flags;
};

// Answered and forwarded come from the last verb executed (MAPI 0x1081): 102 and 103 answered, 104 forwarded.
[[nodiscard]] std::expected<EwsItemState, contracts::ProviderError> ews_read_item_state(const EwsElement& item);

[[nodiscard]] std::expected<contracts::MessageSummary, contracts::ProviderError> ews_read_message_summary(
    contracts::LocalId account, const contracts::RemoteRef& folder, const EwsElement& item);

[[nodiscard]] bool ews_is_message_item(std::string_view element_name);

}  // namespace quillpost::ews
