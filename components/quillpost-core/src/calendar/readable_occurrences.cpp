/*
 * Answers a range query for calendars the caller names, and reports how much was left out instead
 * of failing on it. The range and the id list are checked in the coroutine first; one storage task
 * then checks the ids against the stored calendars and expands them under the Skip policy. Sorting
 * and deduplicating the ids must come before both the count limit and the expansion, which relies
 * on ascending, unique ids.
 */
#include "quillpost/core/readable_occurrences.hpp"

#include <algorithm>

#include "calendar/event_content_cache.hpp"
#include "calendar/stored_events.hpp"
#include "core/store_results.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/calendar/calendar_records.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

rt::Awaitable<std::expected<ReadableInstances, CoreError>> agent_list_events(const Core& core, contracts::DateTime from,
                                                                             contracts::DateTime to,
                                                                             std::vector<LocalId> calendar_ids) {
    std::int64_t seconds = to.unix_seconds() - from.unix_seconds();
    // Borrows a second when the fraction runs backwards: from 10.9 s to 12.1 s the difference is
    // 2, corrected to 1 whole second.
    if (from < to && to.nanosecond() < from.nanosecond()) --seconds;
    if (!(from < to) || seconds > kMaxRangeSeconds)
        co_return std::unexpected(contracts::protocol_core_error(texts::kSelectRangeOf366Days));
    std::sort(calendar_ids.begin(), calendar_ids.end());
    calendar_ids.erase(std::unique(calendar_ids.begin(), calendar_ids.end()), calendar_ids.end());
    if (calendar_ids.size() > kMaxRangeCalendars)
        co_return std::unexpected(contracts::protocol_core_error(texts::kSelectAtMost256Calendars));
    auto task = core.run_storage([from, to, ids = std::move(calendar_ids), cache = core.event_contents()](
                                     store::Store& store) -> std::expected<ReadableInstances, CoreError> {
        auto calendars = to_core(store::calendar::list_calendar_records(store));
        if (!calendars) return std::unexpected(std::move(calendars.error()));
        // Skip does not cover unknown ids: one unlisted id fails the whole request. The visible
        // flag is not consulted, so hidden calendars can be read.
        for (const LocalId id : ids) {
            const bool listed = std::any_of(calendars->begin(), calendars->end(),
                                            [id](const auto& entry) { return entry.first.id == id; });
            if (!listed) return std::unexpected(not_found_core_error());
        }
        ReadableInstances out;
        auto instances = calendar::expand_stored_events(store, from, to, ids, calendar::UnexpandableRecords::Skip,
                                                        cache.get(), &out.left_out);
        if (!instances) return std::unexpected(std::move(instances.error()));
        out.instances = std::move(*instances);
        return out;
    });
    co_return co_await std::move(task);
}

}  // namespace quillpost::core
