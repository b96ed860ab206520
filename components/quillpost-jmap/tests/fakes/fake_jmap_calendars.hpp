#pragma once
// The calendars of the fake JMAP server, written from the JMAP Calendars draft (Calendar/get, CalendarEvent/get,
// /changes, /query and /set with "ifInState", "sendSchedulingMessages", SetErrors) and RFC 8984 (the event objects
// it stores). Each account has its own CalendarEvent state, a counter that every change moves, and a change log
// that /changes pages through; a "sinceState" older than the log's start answers "cannotCalculateChanges".
//
// Events are stored as the client sent them, plus their server id; "iCalendar" is not among the default
// properties of CalendarEvent/get and is sent only when asked for. Event times for the query's "after"/"before"
// filter are read as UTC wall time (the tests' windows are days wider than any zone offset); a recurring event
// without an end of its rule overlaps every window after its start.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_jmap_server.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::jmap::testing {

class FakeJmapCalendars {
  public:
    // Adds the calendars capability to the session and the personal account (and the shared one when
    // `shared_account_calendars`), and one calendar "cal1" ("Personal", default) to the personal account.
    explicit FakeJmapCalendars(FakeJmapServer& server, bool shared_account_calendars = false);

    void add_calendar(const std::string& account, contracts::JsonValue calendar);
    // Stores an event as another client would; its id.
    std::string put_event(const std::string& account, contracts::JsonValue event);
    // Many events at once (for large windows).
    void put_events(const std::string& account, std::vector<contracts::JsonValue> events);
    void remove_event(const std::string& account, const std::string& id);
    // Replaces members of a stored event (null removes one).
    void patch_event(const std::string& account, const std::string& id, const contracts::JsonValue& patch);
    [[nodiscard]] std::optional<contracts::JsonValue> event(const std::string& account, const std::string& id) const;
    [[nodiscard]] std::size_t event_count(const std::string& account) const;
    [[nodiscard]] std::string state(const std::string& account) const;
    // Runs before each answer to a calendar method, outside the lock (to change the server mid-sync).
    void before_call(std::function<void(const std::string& method, const contracts::JsonValue& arguments)> hook);

  private:
    struct Account {
        std::map<std::string, contracts::JsonValue> calendars;
        std::map<std::string, contracts::JsonValue> events;
        std::uint64_t state = 0;
        // Every change of one event is one state step.
        enum class Change { Created, Updated, Destroyed };
        struct Step {
            std::string id;
            Change change;
        };
        std::vector<Step> log;  // log[i] moved state i to i + 1
        std::uint64_t next_id = 1;
    };

    contracts::JsonValue dispatch(const std::string& method, const contracts::JsonValue& arguments);
    contracts::JsonValue calendar_get(Account& account, const contracts::JsonValue& arguments);
    contracts::JsonValue event_get(Account& account, const contracts::JsonValue& arguments);
    contracts::JsonValue event_changes(Account& account, const contracts::JsonValue& arguments);
    contracts::JsonValue event_query(Account& account, const contracts::JsonValue& arguments);
    contracts::JsonValue event_set(Account& account, const std::string& account_id,
                                   const contracts::JsonValue& arguments);
    static std::string store_new(Account& account, contracts::JsonValue event);
    static void record(Account& account, const std::string& id, Account::Change change);

    mutable std::mutex mutex_;
    std::map<std::string, Account> accounts_;
    std::function<void(const std::string&, const contracts::JsonValue&)> before_call_;
};

}  // namespace quillpost::jmap::testing
