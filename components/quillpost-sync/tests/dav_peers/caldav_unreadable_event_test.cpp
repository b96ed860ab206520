// An appointment that the DAV component's real Radicale serves but that cannot be read (it ends before it starts),
// PUT raw beside two good ones: every calendar step of the engine stores the good ones once and names the bad one in
// a warning of the round, which does not fail the calendars, until it is mended on the server, when the next step
// stores it and warns of nothing. One too large to take in is named by its title too, read from its first bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "inbound/inbound_collections.hpp"
#include "radicale_calendar_fixture.hpp"

namespace quillpost::sync {
namespace caldav_unreadable_event_test {

std::string event(const std::string& uid, const std::string& start, const std::string& end,
                  const std::string& summary = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + start + "\r\nDTEND:" + end +
           "\r\nSUMMARY:" + (summary.empty() ? uid : summary) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

class CalDavUnreadableEventTest : public testing::RadicaleCalendarFixture {
  protected:
    void SetUp() override { open_calendar("unreadable"); }

    // The text as it stands, over HTTP, as another client would write it.
    void put(const std::string& resource, const std::string& text) const {
        const auto file = std::filesystem::temp_directory_path() / (calendar_ + "-" + resource);
        std::ofstream(file, std::ios::binary) << text;
        EXPECT_EQ(curl("-X PUT -H 'Content-Type: text/calendar' --data-binary @" + file.string() + " " + url(resource)),
                  0)
            << resource;
        std::filesystem::remove(file);
    }

    // One calendar phase of a round; its warnings of resources left out, in English.
    SyncResult<std::vector<std::string>> calendars_once(const std::shared_ptr<contracts::AccountProvider>& provider) {
        RoundState state;
        RoundContext round{worker_,    provider, caldav_account_,
                           publisher_, state,    ProviderCallScope{runtime_.pool.get_executor(), &timers_}};
        auto done = run(sync_account_calendars(round));
        if (!done) return std::unexpected(std::move(done.error()));
        std::vector<std::string> warnings;
        for (const auto& warning : state.left_out) warnings.push_back(warning.english());
        return warnings;
    }
};

TEST_F(CalDavUnreadableEventTest, AnUnreadableEventIsNamedEveryRoundUntilItIsMendedOnTheServer) {
    put("good-1.ics", event("good-1", "20270105T100000Z", "20270105T110000Z"));
    put("good-2.ics", event("good-2", "20270106T100000Z", "20270106T110000Z"));
    put("bad.ics", event("bad", "20270107T110000Z", "20270107T100000Z", "Dentist\\, then lunch"));
    auto provider = sign_in();

    for (int round = 1; round <= 2; ++round) {
        auto done = calendars_once(provider);
        ASSERT_TRUE(done) << "round " << round << ": " << sync_store_error_text(done.error()).english();
        const std::vector<std::string> expected = {"Calendar: alice/" + calendar_ +
                                                   ": “Dentist, then lunch” was left out: Invalid data or provider "
                                                   "response: Invalid calendar resource"};
        EXPECT_EQ(*done, expected) << "round " << round;
        EXPECT_EQ(stored("count(*)"), 2) << "round " << round;
        EXPECT_EQ(stored("count(DISTINCT e.uid)"), 2) << "round " << round;
        EXPECT_EQ(stored("count(*) FILTER (WHERE e.uid='bad')"), 0) << "round " << round;
    }

    put("bad.ics", event("bad", "20270107T100000Z", "20270107T110000Z"));
    auto mended = calendars_once(provider);
    ASSERT_TRUE(mended) << sync_store_error_text(mended.error()).english();
    EXPECT_EQ(*mended, std::vector<std::string>{});
    EXPECT_EQ(stored("count(*)"), 3);
    EXPECT_EQ(stored("count(DISTINCT e.uid)"), 3);
    EXPECT_EQ(stored("count(*) FILTER (WHERE e.uid='bad')"), 1);

    // And it stays so: nothing more to report, nothing stored twice.
    auto settled = calendars_once(provider);
    ASSERT_TRUE(settled) << sync_store_error_text(settled.error()).english();
    EXPECT_EQ(*settled, std::vector<std::string>{});
    EXPECT_EQ(stored("count(*)"), 3);
}

// An appointment of 5 MB (a long description, as a pasted document gives) is left out, named by its title: folded and
// escaped as clients write it, and wherever it stands (Radicale serves the properties sorted, the description first),
// or by its file name when it has none.
TEST_F(CalDavUnreadableEventTest, AnEventTooLargeToTakeInIsNamedByItsTitle) {
    // The description's lines folded at 75 octets, as a client writes them.
    auto description = [](std::size_t bytes) {
        std::string out = "DESCRIPTION:";
        for (std::size_t i = 0; i < bytes; i += 73) out += std::string(73, 'x') + "\r\n ";
        return out + "end\r\n";
    };
    auto huge = [&](const std::string& uid, const std::string& before, const std::string& after) {
        return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
               "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20270108T100000Z\r\nDTEND:20270108T110000Z\r\n" + before +
               description(5u << 20) + after + "END:VEVENT\r\nEND:VCALENDAR\r\n";
    };
    put("good-1.ics", event("good-1", "20270105T100000Z", "20270105T110000Z"));
    put("retreat.ics", huge("retreat", "SUMMARY:Board retreat\\, Oslo and the fjords\\; all depart\r\n ments\r\n", ""));
    put("late.ics", huge("late", "", "SUMMARY:Written last\r\n"));
    put("untitled.ics", huge("untitled", "", ""));
    auto provider = sign_in();

    auto done = calendars_once(provider);
    ASSERT_TRUE(done) << sync_store_error_text(done.error()).english();
    const std::string where = "Calendar: alice/" + calendar_ + ": ";
    const std::string why = " was left out: The appointment exceeds the limit of 4194304 bytes";
    std::vector<std::string> warnings = *done;
    std::sort(warnings.begin(), warnings.end());
    const std::vector<std::string> expected = {
        where + "“Board retreat, Oslo and the fjords; all departments”" + why,
        where + "“Written last”" + why,
        where + "“untitled.ics”" + why,
    };
    EXPECT_EQ(warnings, expected);
    EXPECT_EQ(stored("count(*)"), 1);
}

}  // namespace caldav_unreadable_event_test
}  // namespace quillpost::sync
