#pragma once
// Small pure helpers of the assistant: the syntax test for mail addresses, the user's own words of an instruction
// (quotations removed), draft HTML from plain text, the choice of account, calendar and recipient for an action,
// the cap on a previewed body, the outcome of an action left for review, and plan identifiers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/assistant.hpp"
#include "quillpost/contracts/model/assistant_execution.hpp"
#include "quillpost/contracts/user_text.hpp"
#include "quillpost/contracts/model/calendar.hpp"

namespace quillpost::ai {

inline constexpr std::size_t kMaxAssistantPreviewBytes = 32'000;

// An "@" with a local part of 1-64 bytes; a domain of at most 253 bytes with at least two labels of 1-63 ASCII
// letters, digits and "-" (no "-" at either end); printable ASCII only, without "," ";" "<" ">".
[[nodiscard]] bool is_valid_mail_address(std::string_view text) noexcept;

// The instruction without quoted lines (first visible character ">") and without passages between quotation marks
// (each mark becomes a blank; an apostrophe between two letters or digits is no mark).
[[nodiscard]] std::string strip_quoted_text(std::string_view instruction);

// & < > " escaped, line feeds as "<br>"; nothing else changes.
[[nodiscard]] std::string html_from_plain_text(std::string_view text);

// The user's explicit address when it is valid (never a candidate then), else the auto-selected candidate's.
[[nodiscard]] std::optional<std::string> resolved_recipient_address(
    const std::optional<contracts::AssistantRecipientResolution>& resolution,
    const std::optional<std::string>& explicit_address);

// The action's calendar, or the user's choice when it is among the action's calendar choices.
[[nodiscard]] std::optional<contracts::LocalId> chosen_calendar_id(
    const contracts::AssistantAction& action, const std::optional<contracts::AssistantActionChoice>& choice);

struct IdChoice {
    std::optional<contracts::LocalId> chosen;
    std::vector<contracts::LocalId> candidates;
    friend bool operator==(const IdChoice&, const IdChoice&) = default;
};

// The preferred account, else the one the hint names (address or display name), else the only account.
[[nodiscard]] IdChoice choose_sending_account(const std::vector<contracts::Account>& accounts, std::string_view hint,
                                              std::optional<contracts::LocalId> preferred);

// Among writable calendars: the preferred one, else the one the hint names, else the only default, else the only one.
[[nodiscard]] IdChoice choose_calendar(const std::vector<contracts::Calendar>& calendars, std::string_view hint,
                                       std::optional<contracts::LocalId> preferred);

// A preview past 32,000 bytes is cut on a character boundary and the action is left for review, never sent.
void cap_assistant_text(contracts::AssistantAction& action);

[[nodiscard]] contracts::AssistantActionOutcome review_required_outcome(std::uint8_t index,
                                                                       const contracts::UserText& message);
// Sets the outcome's message, or the action's question, with the id and values of its text.
void set_outcome_message(contracts::AssistantActionOutcome& outcome, const contracts::UserText& message);
void set_question(contracts::AssistantAction& action, const contracts::UserText& question);
// The action's question as the text it was made from.
[[nodiscard]] contracts::UserText question_of(const contracts::AssistantAction& action);

// 24 random bytes as 48 lower-case hexadecimal digits.
[[nodiscard]] std::string new_assistant_plan_id(contracts::RandomSource& random);

}  // namespace quillpost::ai

namespace quillpost::ai {

// The rules' test for sending without the user's approval: automatic sending on with a daily limit of at least 1,
// the account among the send accounts, and every recipient on the allow-list (ASCII case ignored): an entry "@domain"
// matches addresses of exactly that domain, not of its sub-domains; any other entry only the identical address.
[[nodiscard]] bool rules_allow_sending(const contracts::AssistantRules& rules, contracts::LocalId account,
                                       const std::vector<std::string>& recipients);

}  // namespace quillpost::ai
