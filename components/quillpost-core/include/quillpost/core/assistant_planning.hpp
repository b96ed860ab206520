#pragma once
// Planning one assistant instruction: the request checked, the user's situation read (sending accounts, writable
// calendars, the selected message and its conversation, writing preferences, the rules' generation), the local
// model asked once, and each action it proposes checked against the user's own words and sources before the page
// shows it. Nothing is sent, saved or created while planning.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/ai/assistant_records.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/assistant.hpp"
#include "quillpost/contracts/model/assistant_planning.hpp"
#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::core {

inline constexpr std::chrono::seconds kRecipientLookupLimit{6};
inline constexpr std::int64_t kDefaultAppointmentMinutes = 60;
inline constexpr std::int64_t kMaxAppointmentSeconds = 86'400;

// What planning read once and every proposed action is built from.
struct PlanningContext {
    contracts::AssistantPlanInput input;
    ical::Zone zone = ical::Zone::utc();
    contracts::DateTime now;
    std::vector<contracts::Account> sending_accounts;
    std::vector<contracts::Calendar> writable_calendars;
    std::optional<contracts::MessageRow> source;
    std::optional<std::string> source_revision;
    // The conversation of the selected message as the model saw it, oldest first.
    std::vector<std::string> thread;
    contracts::JsonValue::Object preferences;
};

// One raw action of the model made a proposed action: account, send request, draft template, recipient, content
// and fact checks, the preview cap; for an appointment the meeting link, calendar, zone, times checked against the
// dates and clock times the user wrote, and attendees. What the user must still do is its status and question;
// lookups over their time limit, draft templates that cannot be made and unsupported facts fail the whole plan.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AssistantAction, contracts::CoreError>>
propose_assistant_action(Core core, std::shared_ptr<const PlanningContext> context, ai::RawAction raw);

// The whole planning: the plan stored in the plan table and answered, or the first failure with no plan left.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::AssistantPlan, contracts::CoreError>>
plan_assistant_actions(Core core, contracts::AssistantPlanInput input);

}  // namespace quillpost::core
