// Appointments no reader can use, as a real Xandikos keeps and serves them (Radicale refuses most of them at PUT):
// the first synchronisation of a CalDAV account stores the good ones, names each unusable one in the round's
// warnings, and every week and month range still shows every good appointment.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "calendar_support.hpp"
#include "peers/peer_state.hpp"
#include "xandikos_calendar.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/scheduler_sync.hpp"
#include "quillpost/core/sync_statuses.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace caldav_unusable_items_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string event(std::string_view uid, std::string_view lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Tests//EN\r\nBEGIN:VEVENT\r\nUID:" + std::string(uid) +
           "\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:" + std::string(uid) + "\r\n" + std::string(lines) +
           "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Each a shape another program stores and no range can expand: a rule that parses but cannot be expanded, a zone
// nobody knows, an EXDATE of another value type, an end before the start.
const std::pair<const char*, const char*> kUnusable[] = {
    {"sometimes", "DTSTART:20270105T090000Z\r\nRRULE:FREQ=SOMETIMES;INTERVAL=-3\r\n"},
    {"negative-interval", "DTSTART:20270105T090000Z\r\nRRULE:FREQ=WEEKLY;INTERVAL=-2\r\n"},
    {"zero-interval", "DTSTART:20270105T090000Z\r\nRRULE:FREQ=DAILY;INTERVAL=0\r\n"},
    {"count-zero", "DTSTART:20270105T090000Z\r\nRRULE:FREQ=DAILY;COUNT=0\r\n"},
    {"month-thirteen", "DTSTART:20270105T090000Z\r\nRRULE:FREQ=YEARLY;BYMONTH=13\r\n"},
    {"hour-thirty", "DTSTART:20270105T090000Z\r\nRRULE:FREQ=DAILY;BYHOUR=30\r\n"},
    {"mars", "DTSTART;TZID=Mars/Olympus_Mons:20270105T090000\r\nDTEND;TZID=Mars/Olympus_Mons:20270105T100000\r\n"},
    {"period-exdate", "DTSTART:20270105T090000Z\r\nRRULE:FREQ=DAILY\r\nEXDATE:20270106T090000Z/PT1H\r\n"},
    {"backwards", "DTSTART:20270105T090000Z\r\nDTEND:20270105T080000Z\r\n"},
};

// The good appointments of the week of 4 January 2027: a weekly series and one a day.
const std::pair<const char*, const char*> kGood[] = {
    {"weekly-review", "DTSTART:20270104T090000Z\r\nDTEND:20270104T100000Z\r\nRRULE:FREQ=WEEKLY\r\n"},
    {"monday", "DTSTART:20270104T120000Z\r\nDTEND:20270104T130000Z\r\n"},
    {"tuesday", "DTSTART:20270105T120000Z\r\nDTEND:20270105T130000Z\r\n"},
    {"wednesday", "DTSTART:20270106T120000Z\r\nDTEND:20270106T130000Z\r\n"},
    {"friday", "DTSTART:20270108T120000Z\r\nDTEND:20270108T130000Z\r\n"},
};

std::string calendar_name() { return "unusable-" + std::to_string(::getpid()); }

// Every shape above and the good appointments, each a file of its own.
void write_calendar(const fs::path& folder) {
    const auto write = [&](const auto& items) {
        for (const auto& [uid, lines] : items)
            std::ofstream(folder / (std::string(uid) + ".ics"), std::ios::binary) << event(uid, lines);
    };
    write(kUnusable);
    write(kGood);
}

TEST(CalDavUnusableItemsXandikos, EachIsNamedInTheRoundsWarningsAndEveryGoodAppointmentStillShows) {
    dav::testing::PeerState peers;
    ASSERT_TRUE(peers.ready()) << "the dav_peers fixture did not start";
    XandikosCalendar calendar(peers, calendar_name(), write_calendar);
    ASSERT_TRUE(calendar.ready());

    TempDir dir;
    Runtime runtime;
    const CoreRuntime where{runtime.pool.get_executor(), runtime.io.get_executor(), nullptr, nullptr};
    CoreServices services;
    services.provider_network.trust_anchors_pem = {peers.ca_pem()};
    services.make_sync = scheduler_sync_factory(where);
    auto core = await_on(runtime, start_core_services(dir.path(), where, std::move(services)));
    ASSERT_TRUE(core) << core.error().message;
    const SyncStatusSource* statuses = sync_status_source(*core);
    ASSERT_NE(statuses, nullptr);

    AccountSetupRequest request;
    request.settings =
        contracts::AccountSettings{contracts::AccountKind::CalDav, "alice@example.test", "Unusable items", "#3584e4",
                                   contracts::SyncWindowAll{}, {{"caldav_url", peers.xandikos() + "/"}}};
    request.credentials = contracts::CredentialsPassword{"alice", "secret"};
    request.attempt_id = "unusable-items-1";
    auto account = await_on(runtime, setup_account(*core, std::move(request)), 60s);
    ASSERT_TRUE(account) << account.error().message;

    sync::SyncStatus settled;
    ASSERT_TRUE(runtime.run_until(
        [&] {
            auto current = statuses->current_statuses();
            if (!current) return false;
            for (const auto& status : *current)
                if (status.account_id == account->id) settled = status;
            return settled.state == "idle" || settled.state == "error" || settled.state == "auth_required";
        },
        120s))
        << "the account's status stayed " << settled.state;
    EXPECT_EQ(settled.state, "idle") << settled.detail.value_or("");

    // Each unusable appointment is named by its title in a warning of the round that met it.
    const std::vector<std::string> warnings = settled.warnings.value_or(std::vector<std::string>{});
    std::string all;
    for (const auto& warning : warnings) all += warning + "\n";
    for (const auto& [uid, lines] : kUnusable) {
        const std::string title = uid;
        EXPECT_TRUE(std::ranges::any_of(warnings, [&](const std::string& w) { return w.find(title) != std::string::npos; }))
            << title << " is named in no warning:\n" << all;
    }
    for (const auto& [uid, lines] : kGood) EXPECT_EQ(all.find(uid), std::string::npos) << uid << "\n" << all;

    // The week and the month show every good appointment of this calendar, whatever else the calendar holds.
    const auto titles_between = [&](std::string_view from, std::string_view to) {
        std::vector<std::string> titles;
        auto instances = await_on(runtime, list_event_instances(*core, at(from), at(to), {}));
        EXPECT_TRUE(instances) << instances.error().message;
        if (instances)
            for (const auto& instance : *instances) titles.push_back(instance.event.title);
        std::ranges::sort(titles);
        return titles;
    };
    EXPECT_EQ(titles_between("2027-01-04T00:00:00Z", "2027-01-11T00:00:00Z"),
              (std::vector<std::string>{"friday", "monday", "tuesday", "wednesday", "weekly-review"}));
    EXPECT_EQ(std::ranges::count(titles_between("2027-01-01T00:00:00Z", "2027-02-01T00:00:00Z"), "weekly-review"), 4);

    bool stopped = false;
    runtime.spawn([&stopped, stopping = stop_core(std::move(*core))]() mutable -> rt::Awaitable<void> {
        co_await std::move(stopping);
        stopped = true;
    });
    EXPECT_TRUE(runtime.run_until([&] { return stopped; }, 30s));
}

}  // namespace caldav_unusable_items_test
}  // namespace quillpost::core::testing
