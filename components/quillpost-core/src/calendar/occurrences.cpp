#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "calendar/event_content_cache.hpp"
#include "calendar/stored_events.hpp"
#include "core/store_results.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/ical/protocol.hpp"
#include "quillpost/ical/recurrence.hpp"
#include "quillpost/store/calendar/calendar_records.hpp"
#include "quillpost/store/calendar/event_queries.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

namespace calendar {

namespace {

// The running state of one expansion over many records. Each record's occurrences are checked against the limits
// as they come, but kept in a light form (the record's event for each of its VEVENTs is built once); the instances
// are made only at the end, in display order, so that no full event is moved while sorting.
class Expansion {
  public:
    Expansion(contracts::DateTime from, contracts::DateTime to, const OwnAddresses& own, UnexpandableRecords policy,
              EventContentCache* cache)
        : from_(from), to_(to), own_(own), policy_(policy), cache_(cache) {}

    // Adds the record's occurrences. A record that no range can expand (content that cannot be read, a rule, zone
    // or date the expander cannot take, a split series) adds nothing and is left out under either policy: one bad
    // appointment must never blank the others. The request's own limits fail it only under FailRequest.
    [[nodiscard]] std::expected<void, CoreError> add(store::Store& store,
                                                     const store::calendar::EventIdentity& identity) {
        record_from_identity(identity);
        auto added = expand_record(store, record_);
        if (added) return {};
        if (added.error().of_request && policy_ == UnexpandableRecords::FailRequest) {
            return std::unexpected(std::move(added.error().error));
        }
        ++left_out_;
        return {};
    }
    [[nodiscard]] std::size_t left_out() const noexcept { return left_out_; }
    // A record the store left out, or a whole calendar it refused to read.
    void left_out_calendar() noexcept { ++left_out_; }

    std::vector<EventInstance> take_sorted() {
        // By start, then event id, then recurrence identity: none before any, then byte order (a proper prefix
        // first).
        std::sort(found_.begin(), found_.end(), [this](const Found& a, const Found& b) {
            if (a.start != b.start) return a.start < b.start;
            const LocalId a_id = presented_[a.presented].id;
            const LocalId b_id = presented_[b.presented].id;
            if (a_id != b_id) return a_id < b_id;
            if (a.recurrence_id.has_value() != b.recurrence_id.has_value()) return !a.recurrence_id.has_value();
            if (!a.recurrence_id) return false;
            return *a.recurrence_id < *b.recurrence_id;
        });
        std::vector<EventInstance> instances;
        instances.reserve(found_.size());
        for (Found& found : found_) {
            EventInstance& instance =
                instances.emplace_back(EventInstance{presented_[found.presented], found.start, found.end, {}});
            instance.event.start = found.start;
            instance.event.end = found.end;
            instance.event.recurrence_id = found.recurrence_id;
            instance.recurrence_id = std::move(found.recurrence_id);
        }
        found_.clear();
        presented_.clear();
        return instances;
    }

  private:
    // The stored record as the content readers take it: its identity, and defaults where the content speaks.
    void record_from_identity(const store::calendar::EventIdentity& identity) {
        record_ = contracts::Event{};
        record_.id = identity.id;
        record_.calendar_id = identity.calendar_id;
        record_.remote = identity.remote;
        record_.uid = identity.uid;
        record_.ical_blob_ref = identity.ical_blob_ref;
        record_.master_id = identity.master_id;
        record_.etag = identity.remote.remote_rev;
        record_.os_index_state = identity.os_index_state;
        record_.os_index_at = identity.os_index_at;
    }

    // One occurrence: its times and identity, and the event it presents.
    struct Found {
        contracts::DateTime start;
        contracts::DateTime end;
        std::optional<std::string> recurrence_id;
        std::size_t presented = 0;
    };

    // Why a record adds nothing: the record's own fault, or the request's (its range or limits, a busy store).
    struct Refusal {
        CoreError error;
        bool of_request = false;
    };
    static std::unexpected<Refusal> of_record(CoreError error) { return std::unexpected(Refusal{std::move(error)}); }

    [[nodiscard]] std::expected<void, Refusal> expand_record(store::Store& store, const contracts::Event& record) {
        auto loaded = load_event_ical_shared(store, record, cache_);
        if (!loaded) {
            // A database that is busy for now is no fault of the record.
            const bool passing = loaded.error().retryable;
            return std::unexpected(Refusal{std::move(loaded.error()), passing});
        }
        const ical::NormalizedCalendar& parsed = **loaded;
        const bool has_master = std::any_of(parsed.events.begin(), parsed.events.end(),
                                            [](const auto& event) { return !event.recurrence_id; });
        // Several records of one UID in one calendar are listed side by side only when each carries its master.
        auto [seen, first] = series_.try_emplace({record.calendar_id, record.uid}, has_master);
        if (!first) {
            if (!(has_master && seen->second)) {
                return of_record(unsupported_core_error(texts::kSeriesSplitAcrossResources));
            }
            seen->second = has_master;
        }

        const std::size_t room = kMaxRangeInstances + 1 - std::min(found_.size(), kMaxRangeInstances);
        auto occurrences =
            ical::expand_recurrence(parsed, from_, to_, static_cast<std::uint16_t>(std::min<std::size_t>(room, 65535)));
        if (!occurrences) {
            const bool range = ical::is_range_refusal(occurrences.error());
            return std::unexpected(
                Refusal{contracts::core_error_from_provider(std::move(occurrences.error())), range});
        }
        if (occurrences->empty()) return {};

        static const std::vector<std::string> kNone;
        const auto own = own_.find(record.remote.account_id);
        const std::vector<std::string>& addresses = own == own_.end() ? kNone : own->second;
        // Where the event of each VEVENT stands in presented_, once built.
        std::vector<std::optional<std::size_t>> built(parsed.events.size());
        const std::size_t found_before = found_.size();
        const std::size_t presented_before = presented_.size();
        std::uint64_t bytes = content_bytes_;
        auto undo = [&](CoreError error, bool request) {
            // A record adds all of its occurrences or none.
            found_.resize(found_before);
            presented_.resize(presented_before);
            return std::unexpected(Refusal{std::move(error), request});
        };
        for (auto& occurrence : *occurrences) {
            if (found_.size() >= kMaxRangeInstances) {
                return undo(contracts::protocol_core_error(texts::kCalendarOccurrenceLimitExceeded), true);
            }
            const ical::NormalizedEvent& source = parsed.events[occurrence.event_index];
            if (source.serialized_len > kMaxRangeContentBytes - std::min(bytes, kMaxRangeContentBytes)) {
                return undo(contracts::protocol_core_error(texts::kCalendarResultTooLarge), true);
            }
            bytes += source.serialized_len;
            std::optional<std::size_t>& at = built[occurrence.event_index];
            if (!at) {
                auto event = ical::event_from_stored_record(source, record, addresses);
                if (!event) return undo(contracts::core_error_from_provider(std::move(event.error())), false);
                at = presented_.size();
                presented_.push_back(std::move(*event));
            }
            found_.push_back(Found{occurrence.start, occurrence.end, std::move(occurrence.recurrence_id), *at});
        }
        content_bytes_ = bytes;
        return {};
    }

    contracts::DateTime from_;
    contracts::DateTime to_;
    const OwnAddresses& own_;
    UnexpandableRecords policy_;
    EventContentCache* cache_;
    contracts::Event record_;
    std::map<std::pair<LocalId, std::string>, bool> series_;
    // The events the occurrences present, and the occurrences, in the order they were found.
    std::deque<contracts::Event> presented_;
    std::vector<Found> found_;
    std::uint64_t content_bytes_ = 0;
    std::size_t left_out_ = 0;
};

// The records of the calendars that may show in the range, or the store's refusal.
// With `uncached`, records whose content is not stored locally are counted there instead of refusing the read.
std::expected<std::vector<store::calendar::EventIdentity>, CoreError> read_records(
    store::Store& store, const std::vector<LocalId>& calendar_ids, contracts::DateTime from, contracts::DateTime to,
    std::size_t* uncached = nullptr) {
    return to_core(store::calendar::read_range_event_identities(store, calendar_ids, from, to, kMaxRangeRecords,
                                                                kMaxRangeContentBytes, uncached));
}

}  // namespace

std::expected<std::vector<EventInstance>, CoreError> expand_stored_events(store::Store& store, contracts::DateTime from,
                                                                          contracts::DateTime to,
                                                                          const std::vector<LocalId>& calendar_ids,
                                                                          UnexpandableRecords policy,
                                                                          EventContentCache* cache,
                                                                          std::size_t* left_out) {
    auto own = own_addresses_by_account(store);
    if (!own) return std::unexpected(std::move(own.error()));
    Expansion expansion(from, to, *own, policy, cache);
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
        std::size_t uncached = 0;
        auto records = read_records(store, group, from, to, left_out != nullptr ? &uncached : nullptr);
        if (!records) {
            reads.clear();
            for (const LocalId id : group) reads.push_back({id});
        }
        for (const auto& ids : reads) {
            if (!records || reads.size() > 1) {
                uncached = 0;
                records = read_records(store, ids, from, to, left_out != nullptr ? &uncached : nullptr);
                if (!records) {
                    expansion.left_out_calendar();
                    continue;
                }
            }
            for (std::size_t i = 0; i < uncached; ++i) expansion.left_out_calendar();
            for (const auto& record : *records) (void)expansion.add(store, record);
        }
    }
    if (left_out != nullptr) *left_out = expansion.left_out();
    return expansion.take_sorted();
}

}  // namespace calendar

namespace {

[[nodiscard]] std::expected<std::vector<EventInstance>, CoreError> read_instances(
    store::Store& store, contracts::DateTime from, contracts::DateTime to,
    const std::optional<std::vector<LocalId>>& named, calendar::EventContentCache& cache) {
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
                                          calendar::UnexpandableRecords::FailRequest, &cache);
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
    auto task = core.run_storage([from, to, named = std::move(calendar_ids), cache = core.event_contents()](
                                     store::Store& store) { return read_instances(store, from, to, named, *cache); });
    co_return co_await std::move(task);
}

}  // namespace quillpost::core
