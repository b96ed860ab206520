/*
 * Supplies the event bodies, snapshots and fixture helpers that the calendar tests share. The
 * helpers write rows straight into the store's database, so a test can set up states without going
 * through the calendar functions it checks. Bodies and snapshots describe the same one-hour event
 * and must be kept in step.
 */
#pragma once
// Calendar bodies and a store with an account and a calendar, for the calendar store's tests.

#include <string>

#include "../mail/mail_support.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/calendar/event_rows.hpp"
#include "quillpost/store/change_broadcast.hpp"

namespace quillpost::store::testing {

using contracts::LocalId;

// One VEVENT from 10:00 to 11:00 UTC on 2026-12-20, with `extra` property lines (CRLF-terminated).
inline std::string vevent_body(const std::string& uid, const std::string& extra = {}) {
    // The extra text is placed directly before END:VEVENT, so it must carry its own line ending.
    // Without one, its last property would run into the END line.
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost tests//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20261201T000000Z\r\nDTSTART:20261220T100000Z\r\nDTEND:20261220T110000Z\r\nSUMMARY:Review\r\n" +
           extra + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

inline constexpr const char* kInvitationLines =
    "ORGANIZER;CN=Olga Organiser:mailto:olga@example.net\r\n"
    "ATTENDEE;CN=Me;ROLE=REQ-PARTICIPANT;PARTSTAT=TENTATIVE;RSVP=TRUE:mailto:A@example.org\r\n"
    "ATTENDEE;ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:bob@example.net\r\n"
    "STATUS:TENTATIVE\r\nTRANSP:TRANSPARENT\r\n"
    "RDATE:20261227T100000Z\r\n";

// Title and times repeat those in vevent_body: 1797764400 is 3600 seconds after the start, which
// gives 11:00. Only the UID differs between callers.
inline calendar::EventSnapshot snapshot_of(const std::string& uid) {
    calendar::EventSnapshot snapshot;
    snapshot.uid = uid;
    snapshot.title = "Review";
    snapshot.start = contracts::DateTime::from_unix(1797760800);  // 2026-12-20T10:00:00Z
    snapshot.end = contracts::DateTime::from_unix(1797764400);
    return snapshot;
}

class CalendarFixture : public StoreFixture {
  protected:
    std::int64_t add_calendar(std::int64_t account, std::optional<std::string> remote_id = std::nullopt) {
        // Without a remote id the column is stored as NULL, not as an empty string.
        run("INSERT INTO calendars(account_id,name,colour,remote_id) VALUES(?1,'Work','#336699',?2)",
            {account, remote_id ? SqlParam(*remote_id) : SqlParam(std::nullopt)});
        return last_id();
    }
    // The store changes announced since the last call.
    static std::vector<StoreChange> drain(ChangeReceiver& receiver) {
        std::vector<StoreChange> changes;
        while (auto next = receiver.try_next()) {
            // Other kinds of message are taken from the receiver and dropped, so they neither
            // count nor end the loop.
            if (const auto* change = std::get_if<StoreChange>(&*next)) changes.push_back(*change);
        }
        return changes;
    }
    std::int64_t refcount(const std::string& body) {
        const auto address = contracts::Fingerprint::of(body);
        // The body's own hash finds the row. No such row counts as 0, so a body that was removed
        // and one without references read the same.
        auto count = query_optional_row(
            query_value<std::int64_t>(db(), "SELECT refcount FROM blobs WHERE hash=?1", {address}));
        EXPECT_TRUE(count.has_value());
        return count->value_or(0);
    }
};

}  // namespace quillpost::store::testing
