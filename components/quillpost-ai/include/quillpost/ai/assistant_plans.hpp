#pragma once
// The assistant's plan table: the plans the local model proposed, kept in memory until they are executed, expire or
// are pushed out, so that the plan edits and the execution of approved actions find them again by id. It is
// bounded at each insertion and never persisted: a plan lives only as long as the application and its lifetime.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/model/ai_model.hpp"
#include "quillpost/contracts/model/assistant.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/thread_annotations.hpp"

namespace quillpost::ai {

inline constexpr std::chrono::seconds kAssistantPlanLifetime{900};
inline constexpr std::size_t kAssistantPlanTableLimit = 50;

// `created_at` plus the plan lifetime.
[[nodiscard]] contracts::DateTime plan_expiry(const contracts::DateTime& created_at) noexcept;

// Thread-safe. The lock is held only for the map operation itself, never across a wait, so planning calls, plan
// edits and executions can share the table freely.
class AssistantPlanTable {
  public:
    AssistantPlanTable() = default;
    AssistantPlanTable(const AssistantPlanTable&) = delete;
    AssistantPlanTable& operator=(const AssistantPlanTable&) = delete;

    // Drops every plan whose expiry is not later than `now`, then, when the table is still full, the plan whose id
    // comes first in byte order; then keeps a copy of the plan (replacing one under the same id).
    void store(const contracts::AssistantPlan& plan, const contracts::DateTime& now);
    // A copy of the plan under the id, expired or not.
    [[nodiscard]] std::optional<contracts::AssistantPlan> find(std::string_view id) const;
    // Removes the plan under the id and answers it; none when it is not (or no longer) there.
    [[nodiscard]] std::optional<contracts::AssistantPlan> take(std::string_view id);
    // Puts an edited copy back under its id; false (and nothing stored) when the plan left the table meanwhile, so
    // that an edit never revives an executed or evicted plan.
    [[nodiscard]] bool replace(const contracts::AssistantPlan& plan);
    [[nodiscard]] std::size_t size() const;

  private:
    mutable contracts::Mutex mutex_;
    std::map<std::string, contracts::AssistantPlan, std::less<>> plans_ QUILLPOST_GUARDED_BY(mutex_);
};

// What the planning stages before the plan record produced.
struct PlannedActions {
    std::string request_id;
    std::string instruction;
    std::uint64_t rule_generation = 0;
    std::vector<contracts::AssistantAction> actions;
};

// The last stage of planning: `choice_now` is the AI choice read again after the model answered; anything but
// Enabled fails with "AI was disabled during planning" and stores nothing. Otherwise the plan gets a fresh id, is
// stamped with the clock's time and its expiry, stored in the table and answered.
[[nodiscard]] std::expected<contracts::AssistantPlan, contracts::CoreError> record_assistant_plan(
    AssistantPlanTable& table, contracts::AiChoice choice_now, const contracts::Clock& clock,
    contracts::RandomSource& random, PlannedActions planned);

}  // namespace quillpost::ai
