#pragma once
// What the Gmail and Google Tasks writes need of the provider object they run for. The provider fills one for each
// call from its own members; the writes never reach into the provider otherwise, so they can be driven on their
// own.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/message_bytes.hpp"

namespace quillpost::gmail {

class GoogleTransport;
class GoogleProviderStateStore;

struct GmailWriteContext {
    contracts::LocalId account;
    GoogleTransport& transport;
    GoogleProviderStateStore& state;
    // Takes the provider's operation lock; it is held until the answered holder is destroyed.
    std::function<contracts::ProviderResult<std::shared_ptr<void>>(const contracts::CancelToken&)> hold_operations;
    // The label ids of the names, in order; missing labels are created when `create` is set, else left out.
    std::function<contracts::ProviderResult<std::vector<std::string>>(
        std::span<const std::string> names, bool create, const contracts::CancelToken&)>
        label_ids_for_names;
    // One label change for every message, in the server's batch size.
    std::function<contracts::ProviderResult<void>(std::span<const contracts::RemoteRef> messages,
                                                  std::span<const std::string> add,
                                                  std::span<const std::string> remove, const contracts::CancelToken&)>
        batch_modify;
    // The message resource in the "metadata" format.
    std::function<contracts::ProviderResult<contracts::JsonValue>(std::string_view id, const contracts::CancelToken&)>
        get_message_metadata;
    std::function<contracts::ProviderResult<contracts::MessageBytes>(const contracts::RemoteRef& message,
                                                                     const contracts::CancelToken&)>
        fetch_raw_message;
    // The message of the folder whose bytes are `raw` (a Received line of the Gmail API excepted), if any.
    std::function<contracts::ProviderResult<std::optional<contracts::RemoteRef>>(
        const contracts::MessageBytes& raw, const contracts::RemoteRef& folder, const contracts::CancelToken&)>
        find_existing_copy;
};

// The reference names an item of this account with an identifier Gmail can hold (1 to 4096 bytes).
[[nodiscard]] bool gmail_write_ref_is_valid(const GmailWriteContext& context, const contracts::RemoteRef& ref);
// {account, id, no revision}.
[[nodiscard]] contracts::RemoteRef gmail_write_ref(const GmailWriteContext& context, std::string_view id);

}  // namespace quillpost::gmail
