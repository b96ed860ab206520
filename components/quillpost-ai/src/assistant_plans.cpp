/*
 * Keeps assistant plans in a mutex-guarded table under their ids, from recording until they are
 * taken or make way for others. record_assistant_plan builds a plan, stamps it from one clock
 * reading and stores it; later steps read, replace or take it by id. Lookups hand out whole plan
 * values, so no reference into the table outlives the lock.
 */
#include "quillpost/ai/assistant_plans.hpp"

#include <utility>

#include "quillpost/ai/assistant_text.hpp"
#include "quillpost/ai/texts.hpp"

namespace quillpost::ai {

contracts::DateTime plan_expiry(const contracts::DateTime& created_at) noexcept {
    return contracts::DateTime::from_unix(created_at.unix_seconds() + kAssistantPlanLifetime.count(),
                                          created_at.nanosecond());
}

void AssistantPlanTable::store(const contracts::AssistantPlan& plan, const contracts::DateTime& now) {
    contracts::MutexLock lock(mutex_);
    // A plan whose expires_at equals now is already expired. Sweeping before the size check keeps
    // dead plans from costing a live one its place.
    std::erase_if(plans_, [&](const auto& entry) { return !(now < entry.second.expires_at); });
    // Overwriting an id that is present does not grow the table, so nothing is evicted for it.
    // Otherwise a full table gives up its first entry, chosen by position and not by age.
    if (plans_.size() >= kAssistantPlanTableLimit && !plans_.contains(plan.id)) {
        plans_.erase(plans_.begin());
    }
    plans_.insert_or_assign(plan.id, plan);
}

// Expiry is not examined here; the returned plan carries its expires_at for the caller to compare.
std::optional<contracts::AssistantPlan> AssistantPlanTable::find(std::string_view id) const {
    contracts::MutexLock lock(mutex_);
    const auto it = plans_.find(id);
    if (it == plans_.end()) return std::nullopt;
    return it->second;
}

// Lookup and removal share one lock, so when two threads take the same id, one gets the plan and
// the other nullopt.
std::optional<contracts::AssistantPlan> AssistantPlanTable::take(std::string_view id) {
    contracts::MutexLock lock(mutex_);
    const auto it = plans_.find(id);
    if (it == plans_.end()) return std::nullopt;
    auto plan = std::move(it->second);
    plans_.erase(it);
    return plan;
}

// Updates an existing entry and never inserts, so a plan that was taken or evicted in the meantime
// is not brought back; the caller sees false.
bool AssistantPlanTable::replace(const contracts::AssistantPlan& plan) {
    contracts::MutexLock lock(mutex_);
    const auto it = plans_.find(plan.id);
    if (it == plans_.end()) return false;
    it->second = plan;
    return true;
}

std::size_t AssistantPlanTable::size() const {
    contracts::MutexLock lock(mutex_);
    return plans_.size();
}

std::expected<contracts::AssistantPlan, contracts::CoreError> record_assistant_plan(
    AssistantPlanTable& table, contracts::AiChoice choice_now, const contracts::Clock& clock,
    contracts::RandomSource& random, PlannedActions planned) {
    if (choice_now != contracts::AiChoice::Enabled) {
        return std::unexpected(contracts::protocol_core_error(texts::kDisabledDuringPlanning));
    }
    // The same instant serves as creation time, base of the expiry and sweep time in store.
    const auto now = contracts::DateTime::from_sys(clock.now());
    contracts::AssistantPlan plan;
    plan.id = new_assistant_plan_id(random);
    plan.request_id = std::move(planned.request_id);
    plan.instruction = std::move(planned.instruction);
    plan.created_at = now;
    plan.expires_at = plan_expiry(now);
    plan.rule_generation = planned.rule_generation;
    plan.actions = std::move(planned.actions);
    table.store(plan, now);
    return plan;
}

}  // namespace quillpost::ai
