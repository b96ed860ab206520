#pragma once
// What compose assistance reads of the store before it asks the model: the conversation being answered, formatted
// oldest to newest, and a few earlier messages the user sent to the same recipients. Reads only.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/ai/compose.hpp"
#include "quillpost/contracts/model/message.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// The source message's conversation (the newest 12 readable cached messages, and the source itself when cached),
// oldest first; a message whose detail cannot be loaded is left out. Empty without a source message.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<ai::ThreadContextEntry>, contracts::CoreError>>
build_thread_context(Core core, std::optional<contracts::LocalId> source_id, contracts::LocalId account_id);

// At most 3 quote-free bodies (700 characters each) of the account's newest sent messages, from one of its
// identities to one of the recipients (compared lower-cased), newest first.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<std::string>, contracts::CoreError>>
collect_style_samples(Core core, contracts::LocalId account_id, std::vector<std::string> recipients);

// "Date:", "From:", "To:", "Subject:" and "Body:" lines of one message; the body quote-free, 3,000 characters.
[[nodiscard]] std::string format_thread_message(const contracts::Message& message, std::string_view body_text);

}  // namespace quillpost::core
