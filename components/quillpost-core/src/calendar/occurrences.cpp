#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "calendar/stored_events.hpp"
#include "lib/store_results.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/ical/protocol.hpp"
#include "quillpost/ical/recurrence.hpp"
#include "quillpost/store/calendar/calendar_records.hpp"
#include "quillpost/store/calendar/event_queries.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

namespace calendar {

namespace {

bool instance_before(const EventInstance& a, const EventInstance& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.event.id != b.event.id) return a.event.id < b.event.id;
    if (a.recurrence_id.has_value() != b.recurrence_id.has_value()) return !a.recurrence_id.has_value();
    if (!a.recurrence_id) return false;
    return *a.recurrence_id < *b.recurrence_id;  // byte order, a proper prefix first
}

// The running state of one expansion over many records.
class Expansion {
  public:
    Expansion(contracts::DateTime from, contracts::DateTime to, const OwnAddresses& own, UnexpandableRecords policy)
        : from_(from), to_(to), own_(own), policy_(policy) {}

    // Adds the record's occurrences. A failure is answered only under FailRequest; under Skip the record adds
    // nothing and the expansion goes on.
    [[nodiscard]] std::expected<void, CoreError> add(store::Store& store,
                                                     const store::calendar::DisplayedEvent& displayed) {
        auto added = expand_record(store, displayed.event);
        if (added || policy_ == UnexpandableRecords::FailRequest) return added;
        return {};
    }

    std::vector<EventInstance> take_sorted() {
        std::sort(instances_.begin(), instances_.end(), instance_before);
        return std::move(instances_);
    }

  private:
    [[nodiscard]] std::expected<void, CoreError> expand_record(store::Store& store, const contracts::Event& record) {
        auto parsed = load_event_ical(store, record);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        const bool has_master = std::any_of(parsed->events.begin(), parsed->events.end(),
                                            [](const auto& event) { return !event.recurrence_id; });
        // Several records of one UID in one calendar are listed side by side only when each carries its master.
        auto [seen, first] = series_.try_emplace({record.calendar_id, record.uid}, has_master);
        if (!first) {
            if (!(has_master && seen->second)) {
                return std::unexpected(unsupported_core_error(texts::kSeriesSplitAcrossResources));
            }
            seen->second = has_master;
        }

        const std::size_t room = kMaxRangeInstances + 1 - std::min(instances_.size(), kMaxRangeInstances);
        auto occurrences = ical::expand_recurrence(*parsed, from_, to_,
                                                   static_cast<std::uint16_t>(std::min<std::size_t>(room, 65535)));
        if (!occurrences) return std::unexpected(contracts::core_error_from_provider(std::move(occurrences.error())));

        static const std::vector<std::string> kNone;
        const auto own = own_.find(record.remote.account_id);
        const std::vector<std::string>& addresses = own == own_.end() ? kNone : own->second;
        std::vector<EventInstance> added;
        std::uint64_t bytes = content_bytes_;
        for (auto& occurrence : *occurrences) {
            if (instances_.size() + added.size() >= kMaxRangeInstances) {
                return std::unexpected(contracts::protocol_core_error(texts::kCalendarOccurrenceLimitExceeded));
            }
            const ical::NormalizedEvent& source = parsed->events[occurrence.event_index];
            if (source.serialized_len > kMaxRangeContentBytes - std::min(bytes, kMaxRangeContentBytes)) {
                return std::unexpected(contracts::protocol_core_error(texts::kCalendarResultTooLarge));
            }
            bytes += source.serialized_len;
            auto event = ical::event_from_stored_record(source, record, addresses);
            if (!event) return std::unexpected(contracts::core_error_from_provider(std::move(event.error())));
            event->start = occurrence.start;
            event->end = occurrence.end;
            event->recurrence_id = occurrence.recurrence_id;
            added.push_back(EventInstance{std::move(*event), occurrence.start, occurrence.end,
                                          std::move(occurrence.recurrence_id)});
        }
        // A record adds all of its occurrences or none.
        content_bytes_ = bytes;
        instances_.insert(instances_.end(), std::make_move_iterator(added.begin()),
                          std::make_move_iterator(added.end()));
        return {};
    }

    contracts::DateTime from_;
    contracts::DateTime to_;
    const OwnAddresses& own_;
    UnexpandableRecords policy_;
    std::map<std::pair<LocalId, std::string>, bool> series_;
    std::vector<EventInstance> instances_;
    std::uint64_t content_bytes_ = 0;
};

// The records of the calendars that may show in the range, or the store's refusal.
std::expected<std::vector<store::calendar::DisplayedEvent>, CoreError> read_records(
    store::Store& store, const std::vector<LocalId>& calendar_ids, contracts::DateTime from, contracts::DateTime to) {
    return to_core(store::calendar::read_range_events_with_ical(store, calendar_ids, from, to, kMaxRangeRecords,
                                                                kMaxRangeContentBytes));
}

}  // namespace

std::expected<std::vector<EventInstance>, CoreError> expand_stored_events(store::Store& store, contracts::DateTime from,
                                                                          contracts::DateTime to,
                                                                          const std::vector<LocalId>& calendar_ids,
                                                                          UnexpandableRecords policy) {
    auto own = own_addresses_by_account(store);
    if (!own) return std::unexpected(std::move(own.error()));
    Expansion expansion(from, to, *own, policy);
    if (policy == UnexpandableRecords::FailRequest) {
        auto records = read_records(store, calendar_ids, from, to);
        if (!records) return std::unexpected(std::move(records.error()));
        for (const auto& record : *records) {
            if (auto added = expansion.add(store, record); !added) return std::unexpected(std::move(added.error()));
        }
        return expansion.take_sorted();
    }

    // Skipping: the calendars in groups the store accepts; a group the store refuses as a whole (too many
    // records or bytes) is read calendar by calendar, and a calendar still refused is left out.
    for (std::size_t first = 0; first < calendar_ids.size(); first += kMaxRangeCalendars) {
        const std::size_t last = std::min(calendar_ids.size(), first + kMaxRangeCalendars);
        const std::vector<LocalId> group(calendar_ids.begin() + static_cast<std::ptrdiff_t>(first),
                                         calendar_ids.begin() + static_cast<std::ptrdiff_t>(last));
        std::vector<std::vector<LocalId>> reads{group};
        auto records = read_records(store, group, from, to);
        if (!records) {
            reads.clear();
            for (const LocalId id : group) reads.push_back({id});
        }
        for (const auto& ids : reads) {
            if (!records || reads.size() > 1) {
                records = read_records(store, ids, from, to);
                if (!records) continue;
            }
            for (const auto& record : *records) (void)expansion.add(store, record);
        }
    }
    return expansion.take_sorted();
}

}  // namespace calendar

namespace {

[[nodiscard]] std::expected<std::vector<EventInstance>, CoreError> read_instances(
    store::Store& store, contracts::DateTime from, contracts::DateTime to,
    const std::optional<std::vector<LocalId>>& named) {
    auto calendars = to_core(store::calendar::list_calendar_records(store));
    if (!calendars) return std::unexpected(std::move(calendars.error()));
    std::set<LocalId> chosen;
    if (named) {
        std::set<LocalId> listed;
        for (const auto& [calendar, visible] : *calendars) listed.insert(calendar.id);
        for (const LocalId id : *named) {
            if (!listed.contains(id)) return std::unexpected(not_found_core_error());
            chosen.insert(id);
        }
    } else {
        for (const auto& [calendar, visible] : *calendars) {
            if (visible) chosen.insert(calendar.id);
        }
    }
    return calendar::expand_stored_events(store, from, to, std::vector<LocalId>(chosen.begin(), chosen.end()),
                                          calendar::UnexpandableRecords::FailRequest);
}

}  // namespace

rt::Awaitable<std::expected<std::vector<EventInstance>, CoreError>> list_event_instances(
    const Core& core, contracts::DateTime from, contracts::DateTime to,
    std::optional<std::vector<LocalId>> calendar_ids) {
    // Whole seconds of the difference, truncated toward zero.
    const bool ordered = from < to;
    std::int64_t seconds = to.unix_seconds() - from.unix_seconds();
    if (ordered && to.nanosecond() < from.nanosecond()) --seconds;
    if (!ordered || seconds > kMaxRangeSeconds) {
        co_return std::unexpected(contracts::protocol_core_error(texts::kSelectRangeOf366Days));
    }
    if (calendar_ids && calendar_ids->size() > kMaxRangeCalendars) {
        co_return std::unexpected(contracts::protocol_core_error(texts::kSelectAtMost256Calendars));
    }
    auto task = core.run_storage([from, to, named = std::move(calendar_ids)](store::Store& store) {
        return read_instances(store, from, to, named);
    });
    co_return co_await std::move(task);
}

}  // namespace quillpost::core

#pragma GCC diagnostic pop
