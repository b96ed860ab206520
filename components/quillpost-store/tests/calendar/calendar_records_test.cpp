/*
 * Checks how calendar colours and visibility are stored, how changes to them are announced, and
 * how calendars are listed. Each test builds rows through the fixture, calls the calendar
 * functions on the same store, then reads back the result, the raw tables or the queued
 * announcements. A receiver is subscribed only after the setup, so what it holds comes from the
 * calls under test.
 */
#include "quillpost/store/calendar/calendar_records.hpp"

#include <gtest/gtest.h>

#include "calendar_support.hpp"
#include "quillpost/store/accounts/removal_marker.hpp"

namespace quillpost::store::testing {
namespace calendar_records_test {

using calendar::list_calendar_colour_overrides;
using calendar::set_calendar_colour;
using calendar::set_calendar_visibility;

class CalendarRecordsTest : public CalendarFixture {};

// The main calendar's colour is its own, as every other calendar's: the account's colour, and the other calendars
// that show it, stay as they were.
TEST_F(CalendarRecordsTest, EachCalendarTakesItsOwnColourAndTheAccountKeepsItsColour) {
    const auto account = add_account("ews");
    const auto first = add_calendar(account, "c1");
    const auto second = add_calendar(account, "c2");

    // The same colour in capitals is accepted further down, so the palette check is sensitive to
    // letter case: "#e1190e" fails where "#E1190E" passes.
    auto lower = set_calendar_colour(store(), LocalId(second), "#e1190e");
    ASSERT_FALSE(lower);
    EXPECT_EQ(lower.error().text(), "Choose a colour from the calendar palette");
    EXPECT_EQ(set_calendar_colour(store(), LocalId(999), "#E1190E").error().kind(), StoreErrorKind::NotFound);

    ASSERT_TRUE(set_calendar_colour(store(), LocalId(second), "#E1190E"));
    // Subscribing between the two colour changes leaves the second calendar's change out of the
    // count, so exactly one announcement is expected below.
    auto receiver = subscribe_store_changes(store());
    ASSERT_TRUE(set_calendar_colour(store(), LocalId(first), "#0EE120"));
    auto overrides = list_calendar_colour_overrides(store());
    ASSERT_TRUE(overrides);
    EXPECT_EQ(*overrides,
              (std::map<LocalId, std::string>{{LocalId(first), "#0EE120"}, {LocalId(second), "#E1190E"}}));
    // An account could carry a colour in its own column or inside its settings JSON, so both
    // places are searched for the new value.
    EXPECT_EQ(value("SELECT count(*) FROM accounts WHERE colour='#0EE120' OR "
                    "json_extract(settings_json,'$.colour')='#0EE120'"),
              0);
    auto changes = drain(receiver);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, ChangeKind::Events);
    EXPECT_EQ(changes[0].account_id, LocalId(account));
}

TEST_F(CalendarRecordsTest, HidingACalendarTwiceAnnouncesOnce) {
    const auto account = add_account("ews");
    const auto calendar = add_calendar(account, "c1");
    auto receiver = subscribe_store_changes(store());
    ASSERT_TRUE(set_calendar_visibility(store(), LocalId(calendar), false));
    // The repeated call must still succeed. It finds the calendar hidden already and announces
    // nothing, which keeps the total at one.
    ASSERT_TRUE(set_calendar_visibility(store(), LocalId(calendar), false));
    EXPECT_EQ(drain(receiver).size(), 1u);
    EXPECT_EQ(value("SELECT is_visible FROM calendars"), 0);
    EXPECT_EQ(set_calendar_visibility(store(), LocalId(999), true).error().kind(), StoreErrorKind::NotFound);
}

TEST_F(CalendarRecordsTest, ListingsFollowTheAccountOrderAndHideAccountsBeingRemoved) {
    const auto local = add_account("local");
    const auto work = add_account("ews");
    const auto leaving = add_account("imap");
    // Gives the accounts distinct positions: local first, then ews, then imap. The expected
    // listing still puts the local account's calendar last, so the sort order alone does not
    // decide the result.
    run("UPDATE accounts SET sort_order=id");
    const auto local_calendar = add_calendar(local, "calendar");
    const auto work_b = add_calendar(work, "b");
    const auto work_a = add_calendar(work, "a");
    add_calendar(leaving, "x");
    run("INSERT INTO settings(key,value_json) VALUES(?1,'1')", {account_removal_key(LocalId(leaving))});
    run("UPDATE calendars SET is_visible=0 WHERE id=?1", {work_a});

    auto listed = calendar::list_calendar_records(store());
    ASSERT_TRUE(listed) << to_string(listed.error());
    ASSERT_EQ(listed->size(), 3u);
    // Calendar b was added before a and comes first, so neither the remote id nor the hidden flag
    // moves a calendar. The hidden one stays in the list with false as its second member.
    EXPECT_EQ((*listed)[0].first.id, LocalId(work_b));
    EXPECT_EQ((*listed)[1].first.id, LocalId(work_a));
    EXPECT_FALSE((*listed)[1].second);
    EXPECT_EQ((*listed)[2].first.id, LocalId(local_calendar));

    // The removal marker affects only the combined listing. Asking for the leaving account by its
    // id still returns its calendar.
    auto own = calendar::list_account_calendar_records(store(), LocalId(leaving));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->size(), 1u);
}

}  // namespace calendar_records_test
}  // namespace quillpost::store::testing
