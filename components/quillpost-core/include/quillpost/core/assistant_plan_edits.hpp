#pragma once
// Changing one proposed mail of a plan before the user approves it: the sending account, or the text. The edit
// works on a private copy under the assistant lock and stores it back only when it succeeded; an action that has a
// receipt, a plan made under older rules, and a plan that expired cannot be edited. Nothing is stored in the
// database and no draft is saved: the draft template is only read.

#include <cstdint>
#include <expected>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/assistant.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

struct AssistantAccountSelectionInput {
    std::string plan_id;
    std::string request_id;
    std::uint8_t index = 0;
    contracts::LocalId account_id;
    friend bool operator==(const AssistantAccountSelectionInput&, const AssistantAccountSelectionInput&) = default;
};
QUILLPOST_RECORD(AssistantAccountSelectionInput, (plan_id, request_id, index, account_id))

struct AssistantMailEditInput {
    std::string plan_id;
    std::string request_id;
    std::uint8_t index = 0;
    std::string subject;
    std::string body;
    friend bool operator==(const AssistantMailEditInput&, const AssistantMailEditInput&) = default;
};
QUILLPOST_RECORD(AssistantMailEditInput, (plan_id, request_id, index, subject, body))

inline constexpr std::size_t kMaxEditedBodyBytes = 8'000;
inline constexpr std::size_t kMaxEditedSubjectBytes = 500;

// The mail goes out from another of its offered accounts: a reply or revision takes that account's template
// (subject, recipients, attachments), the preview is rebuilt and the recipient looked up again in that account.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AssistantPlan, contracts::CoreError>>
select_assistant_account(Core core, AssistantAccountSelectionInput input);

// The user's own text replaces the proposed body (and a new message's subject); the action then needs review.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AssistantPlan, contracts::CoreError>>
update_assistant_content(Core core, AssistantMailEditInput input);

}  // namespace quillpost::core

namespace quillpost::contracts::json {

template <>
struct RecordTraits<core::AssistantAccountSelectionInput> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
};

template <>
struct RecordTraits<core::AssistantMailEditInput> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
};

}  // namespace quillpost::contracts::json
