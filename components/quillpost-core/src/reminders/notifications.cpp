/*
 * Builds the list of reminders to show now or soon, and stores the snoozes and dismissals made on
 * them. The collecting step merges due events and due tasks, applies the stored state to each,
 * drops repeats and derives an action key for what is left. The snooze and dismiss calls check
 * their input first and then meet in one helper that writes the state for a list of keys. Store
 * work is handed to the Core as a job that holds the clock by reference, so the Core must outlive
 * the awaited call.
 */
#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "core/store_results.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/reminders.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "quillpost/store/reminders/reminder_states.hpp"
#include "quillpost/store/tasks/task_records.hpp"
#include "reminders/due_events.hpp"
#include "reminders/due_tasks.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::DateTime;
using contracts::LocalId;

namespace reminders {

// A JSON string: quote and backslash escaped, control characters as \b \t \n \f \r or \u00xx, the rest as is.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // The unsigned copy matters for the range test below: where char is signed, a UTF-8 byte
        // such as 0xC3 is negative and would pass for a control character.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0f];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// Hashes the text [["account","remote id","uid"],"key","generation"]. The quoting keeps field
// borders apart, so "a" with "bc" cannot collide with "ab" with "c". Order, punctuation and
// escaping are all part of the hashed text: changing any of them changes the resulting keys.
std::string reminder_action_key(const contracts::RemoteRef& remote, std::string_view uid, std::string_view key,
                                std::string_view generation) {
    std::string json = "[[";
    append_json_string(json, remote.account_id.to_string());
    json += ',';
    append_json_string(json, remote.remote_id);
    json += ',';
    append_json_string(json, uid);
    json += "],";
    append_json_string(json, key);
    json += ',';
    append_json_string(json, generation);
    json += ']';
    return contracts::fingerprint_to_hex(contracts::Fingerprint::of(json));
}

namespace {

// False for empty text and for text made of white space alone. Bytes that do not decode count as
// visible, so a damaged text is kept rather than treated as blank.
bool has_visible_character(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const auto cp = contracts::text::decode_utf8(text, pos);
        if (!cp || !contracts::text::is_white_space(*cp)) return true;
        // A decode that did not move forward would repeat forever, so it ends the scan.
        if (pos == at) return true;
    }
    return false;
}

// A negative count goes back in time; the nanosecond part is carried over unchanged.
DateTime plus_seconds(const DateTime& time, std::int64_t seconds) {
    return DateTime::from_unix(time.unix_seconds() + seconds, time.nanosecond());
}

// Works in two passes: first events and tasks become entries of one shape, then each entry is
// checked against its stored state, the time window and its source record. The first store error
// ends the whole collection; a source record that is no longer found only drops its own entry.
[[nodiscard]] std::expected<std::vector<DueReminder>, CoreError> collect(store::Store& store,
                                                                         const contracts::Clock& clock,
                                                                         bool include_upcoming,
                                                                         const ical::Zone& zone) {
    auto events = compute_due_events(store, clock, include_upcoming);
    if (!events) return std::unexpected(std::move(events.error()));
    auto tasks = compute_due_tasks(store, clock, include_upcoming, zone);
    if (!tasks) return std::unexpected(std::move(tasks.error()));

    std::vector<DueReminder> entries;
    for (auto& due : *events) {
        ReminderNotice& notice = due.notice;
        // An event is shown at its trigger, which may differ from its start. The end, the
        // location, the generation and the action key are filled in by the second pass.
        entries.push_back(DueReminder{notice.key, "", notice.title, "", std::nullopt, std::move(notice.meeting_url),
                                      notice.event_id, notice.trigger, notice.start, std::nullopt, false});
    }
    for (auto& notice : *tasks) {
        // A task has one moment only, so its due time serves both as the time to show it and as
        // its start.
        entries.push_back(DueReminder{notice.key, "", notice.title, "", std::nullopt, std::nullopt, notice.task_id,
                                      notice.due, notice.due, std::nullopt, true});
    }

    const DateTime now = DateTime::from_sys(clock.now());
    const DateTime limit = include_upcoming ? plus_seconds(now, kReminderUpcomingSeconds) : now;
    // Both ends of the window are inclusive: an entry exactly at the floor or exactly at the limit
    // stays.
    const DateTime floor = plus_seconds(now, -kCollectedReminderStaleSeconds);
    std::set<std::tuple<std::string, DateTime, DateTime>> seen;
    std::vector<DueReminder> kept;
    for (auto& entry : entries) {
        auto state = to_core(store::read_reminder_state(store, entry.key));
        if (!state) return std::unexpected(std::move(state.error()));
        if (*state && (*state)->dismissed) continue;
        // A snooze moves the entry to the end of the snooze and uses that time as the generation.
        // Each new snooze time therefore yields a different action key, while a reminder that was
        // never snoozed keeps an empty generation.
        if (*state && (*state)->snoozed_until) {
            entry.generation = store::reminder_time_text(*(*state)->snoozed_until);
            entry.when = *(*state)->snoozed_until;
        }
        // Has to follow the snooze step, since it judges the moved time. With a trigger at 10:00
        // and a snooze until 10:30, a call at 10:20 without upcoming entries has a limit of 10:20
        // and drops it; a call at 10:31 keeps it.
        if (entry.when < floor || entry.when > limit) continue;
        contracts::RemoteRef remote;
        std::string uid;
        if (!entry.task) {
            auto event = store::calendar::get_event_record(store, entry.source_id);
            // An event deleted since the computation has no reminder any more.
            if (!event && event.error().kind() == store::StoreErrorKind::NotFound) continue;
            if (!event) return std::unexpected(storage_error_to_core(event.error()));
            // The record gives only the length, which is added to the entry's own start. A record
            // from 09:00 to 10:30 and an entry starting at 14:00 give an end of 15:30.
            const auto length = event->end.unix_seconds() - event->start.unix_seconds();
            entry.end = DateTime::from_unix(entry.start.unix_seconds() + length, entry.start.nanosecond());
            if (has_visible_character(event->location)) entry.location = event->location;
            // Several stored copies of an event can share a uid; the first with the same start and
            // the same time to show wins. Entries dismissed or outside the window were dropped
            // before this and do not take the place of another copy. Tasks are not compared this
            // way.
            if (!seen.insert({event->uid, entry.start, entry.when}).second) continue;
            remote = event->remote;
            uid = event->uid;
        } else {
            auto task = store::tasks::get_task_record(store, entry.source_id);
            if (!task && task.error().kind() == store::StoreErrorKind::NotFound) continue;
            if (!task) return std::unexpected(storage_error_to_core(task.error()));
            remote = task->task.remote;
            uid = task->task.uid;
        }
        entry.action_key = reminder_action_key(remote, uid, entry.key, entry.generation);
        kept.push_back(std::move(entry));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return std::tie(a.when, a.key) < std::tie(b.when, b.key); });
    // Cutting after the sort keeps the earliest entries; cutting first would keep whichever came
    // first from the two sources.
    const std::size_t cap = include_upcoming ? kMaxCollectedUpcoming : kMaxReminderNotices;
    if (kept.size() > cap) kept.resize(cap);
    return kept;
}

bool is_reminder_key(std::string_view key) {
    // 64 hex digits is the length of a 32-byte digest written as text. Both cases pass here, and
    // checked_key lowers them afterwards.
    return key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Keys are computed in lower case; a key handed in upper case must still name its reminder.
std::string checked_key(std::string key) {
    for (char& c : key) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

// Zero is refused, and the maximum itself is still allowed.
bool is_snooze_length(std::uint16_t minutes) {
    return minutes >= 1 && minutes <= kMaxSnoozeMinutes;
}

}  // namespace

}  // namespace reminders

rt::Awaitable<std::expected<std::vector<DueReminder>, CoreError>> collect_due_reminders(const Core& core,
                                                                                        bool include_upcoming,
                                                                                        ical::Zone zone) {
    const contracts::Clock& clock = core.timers().clock();
    // The zone is copied into the job, so the job does not depend on this coroutine's parameter.
    auto task = core.run_storage([&clock, include_upcoming, zone](store::Store& store) {
        return reminders::collect(store, clock, include_upcoming, zone);
    });
    co_return co_await std::move(task);
}

namespace {

// Writes one state for all the keys: a number of minutes means snooze, an empty optional means
// dismiss. The two exclude each other, because the dismissed flag is set exactly when no length
// was given.
rt::Awaitable<std::expected<void, CoreError>> save_states(const Core& core, std::vector<std::string> keys,
                                                          std::optional<std::uint16_t> snooze_minutes) {
    const contracts::Clock& clock = core.timers().clock();
    auto task = core.run_storage(
        [&clock, keys = std::move(keys), snooze_minutes](store::Store& store) -> std::expected<void, CoreError> {
            std::optional<DateTime> until;
            if (snooze_minutes) {
                // The clock is read when the job runs, so time spent waiting for the store does
                // not shorten the snooze. Ten minutes adds 600 seconds.
                const DateTime now = DateTime::from_sys(clock.now());
                until = DateTime::from_unix(now.unix_seconds() + std::int64_t{*snooze_minutes} * 60, now.nanosecond());
            }
            return to_core(store::save_reminder_states(store, clock, keys, until, !snooze_minutes.has_value()));
        });
    co_return co_await std::move(task);
}

}  // namespace

// Takes the keys as they are, without checking their form; callers that receive a key from outside
// check and lower it first.
rt::Awaitable<std::expected<void, CoreError>> snooze_reminder(const Core& core, std::vector<std::string> keys,
                                                              std::uint16_t minutes) {
    if (!reminders::is_snooze_length(minutes)) {
        co_return std::unexpected(contracts::protocol_core_error(texts::kChooseSnoozeLength));
    }
    auto saved = save_states(core, std::move(keys), minutes);
    co_return co_await std::move(saved);
}

rt::Awaitable<std::expected<void, CoreError>> snooze_event_reminder(const Core& core, std::string key,
                                                                    std::uint16_t minutes) {
    if (!reminders::is_reminder_key(key))
        co_return std::unexpected(contracts::protocol_core_error(texts::kInvalidReminderKey));
    // Checked here as well as in snooze_reminder, so that a bad length is refused before the
    // lookup in the store.
    if (!reminders::is_snooze_length(minutes)) {
        co_return std::unexpected(contracts::protocol_core_error(texts::kChooseSnoozeLength));
    }
    // The lookup turns the one key into the list of keys to be written, so a single action can
    // cover several stored reminders. Its error is passed on and nothing is written.
    auto found = find_due_event_reminder(core, reminders::checked_key(std::move(key)));
    auto keys = co_await std::move(found);
    if (!keys) co_return std::unexpected(std::move(keys.error()));
    auto snoozed = snooze_reminder(core, std::move(*keys), minutes);
    co_return co_await std::move(snoozed);
}

rt::Awaitable<std::expected<void, CoreError>> dismiss_event_reminder(const Core& core, std::string key) {
    if (!reminders::is_reminder_key(key))
        co_return std::unexpected(contracts::protocol_core_error(texts::kInvalidReminderKey));
    auto found = find_due_event_reminder(core, reminders::checked_key(std::move(key)));
    auto keys = co_await std::move(found);
    if (!keys) co_return std::unexpected(std::move(keys.error()));
    auto saved = save_states(core, std::move(*keys), std::nullopt);
    co_return co_await std::move(saved);
}

// The key is written directly, without a lookup. The length is checked by snooze_reminder, so when
// both inputs are bad the key is the one reported.
rt::Awaitable<std::expected<void, CoreError>> snooze_task_reminder(const Core& core, std::string key,
                                                                   std::uint16_t minutes) {
    if (!reminders::is_reminder_key(key))
        co_return std::unexpected(contracts::protocol_core_error(texts::kInvalidReminderKey));
    std::vector<std::string> keys{reminders::checked_key(std::move(key))};
    auto snoozed = snooze_reminder(core, std::move(keys), minutes);
    co_return co_await std::move(snoozed);
}

rt::Awaitable<std::expected<void, CoreError>> dismiss_task_reminder(const Core& core, std::string key) {
    if (!reminders::is_reminder_key(key))
        co_return std::unexpected(contracts::protocol_core_error(texts::kInvalidReminderKey));
    std::vector<std::string> keys{reminders::checked_key(std::move(key))};
    // The empty optional selects dismissal.
    auto saved = save_states(core, std::move(keys), std::nullopt);
    co_return co_await std::move(saved);
}

}  // namespace quillpost::core
