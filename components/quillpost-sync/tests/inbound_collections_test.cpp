#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fakes/fake_provider.hpp"
#include "inbound/inbound_collections.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "round_fixture.hpp"

namespace quillpost::sync {
namespace inbound_collections_test {

using namespace testing;
using contracts::ProviderError;
using contracts::ProviderErrorKind;
using Kind = contracts::fakes::FakeProvider::CollectionKind;

constexpr std::string_view kEvent =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Tests//EN\r\nBEGIN:VEVENT\r\nUID:review-1\r\n"
    "DTSTAMP:20260101T000000Z\r\nDTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\nSUMMARY:Review\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";
constexpr std::string_view kContact =
    "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:ann-1\r\nFN:Ann Example\r\nEMAIL:ann@example.org\r\nEND:VCARD\r\n";
constexpr std::string_view kTask =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Tests//EN\r\nBEGIN:VTODO\r\nUID:milk-1\r\n"
    "DTSTAMP:20260101T000000Z\r\nSUMMARY:Buy milk\r\nSTATUS:NEEDS-ACTION\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";

TEST(CalendarWindow, RunsFromFiveYearsBeforeToSixYearsAfterTheUtcYear) {
    using namespace std::chrono;
    const struct {
        sys_seconds now;
        std::int64_t from;
        std::int64_t to;
    } cases[] = {
        {sys_days{2026y / December / 17} + 8h, sys_seconds{sys_days{2021y / January / 1}}.time_since_epoch().count(),
         sys_seconds{sys_days{2032y / January / 1}}.time_since_epoch().count()},
        // The first and the last second of a year belong to that year.
        {sys_days{2024y / January / 1}, sys_seconds{sys_days{2019y / January / 1}}.time_since_epoch().count(),
         sys_seconds{sys_days{2030y / January / 1}}.time_since_epoch().count()},
        {sys_days{2025y / January / 1} - 1s, sys_seconds{sys_days{2019y / January / 1}}.time_since_epoch().count(),
         sys_seconds{sys_days{2030y / January / 1}}.time_since_epoch().count()},
    };
    for (const auto& c : cases) {
        const auto window = calendar_window(c.now);
        EXPECT_EQ(window.from, contracts::DateTime::from_unix(c.from));
        EXPECT_EQ(window.to, contracts::DateTime::from_unix(c.to));
    }
}

class InboundCollectionsTest : public RoundFixture {
  protected:
    void SetUp() override {
        contracts::fakes::FakeProviderOptions options;
        options.account = account_;
        options.kind = contracts::AccountKind::Imap;
        options.capabilities.calendar = true;
        options.capabilities.contacts = true;
        options.capabilities.tasks = true;
        server_ = std::make_shared<contracts::fakes::FakeProvider>(options);
    }
    SyncResult<void> calendars() {
        auto round = context(server_);
        return run(steps_.sync_calendars(round));
    }
    std::int64_t count(std::string_view sql) { return read_number(*store_.handle, sql); }

    std::shared_ptr<contracts::fakes::FakeProvider> server_;
};

// Calendars are applied one by one; a calendar the server serves badly is skipped and named, the others arrive;
// a refused token is dropped once for a full read; a network failure ends the phase.
TEST_F(InboundCollectionsTest, CalendarsArriveAndAFailingCalendarIsNamedWithoutStoppingTheOthers) {
    server_->add_collection(Kind::Calendar, "work", "Work");
    server_->add_item("work", std::string(kEvent));
    server_->add_collection(Kind::Calendar, "broken", "Broken");
    server_->add_item("broken", "UID:bad-1\r\nthis is no calendar\r\n");
    const auto broken = [](const SyncResult<void>& outcome) {
        const auto* labeled = outcome ? nullptr : outcome.error().get<SyncError::Labeled>();
        return labeled != nullptr && labeled->name == "Broken" &&
               labeled->error ==
                   ProviderError(ProviderError::Protocol{texts::kUnparsableCalendarResource});
    };

    EXPECT_TRUE(broken(calendars()));
    EXPECT_EQ(count("SELECT count(*) FROM calendars"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM events e JOIN calendars c ON c.id=e.calendar_id WHERE c.remote_id='work'"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM calendars WHERE remote_id='broken' AND sync_token IS NULL"), 1);

    server_->fail_next("sync_events", ProviderError(ProviderError::Conflict{}));
    const auto before = server_->call_count("sync_events");
    EXPECT_TRUE(broken(calendars()));
    EXPECT_EQ(server_->call_count("sync_events") - before, 3u);  // work twice, broken once
    EXPECT_EQ(count("SELECT count(*) FROM events"), 1);

    server_->fail_next("sync_events", ProviderError(ProviderError::Network{"reset"}));
    auto cut = calendars();
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().is_provider(ProviderErrorKind::Network));
}

// A resource the provider had to leave out is a warning that names it (by its name where the provider read one, by
// its resource otherwise) once its collection's other changes and its token are stored; the phase itself succeeds,
// calendars and address books alike (task lists share the address books' path). The next round has nothing to say
// about it.
TEST_F(InboundCollectionsTest, ASkippedResourceIsAWarningThatNamesItWhileItsCollectionSyncs) {
    server_->add_collection(Kind::Calendar, "work", "Work");
    server_->add_item("work", std::string(kEvent));
    server_->add_collection(Kind::AddressBook, "book", "Book");
    server_->add_item("book", std::string(kContact));
    const ProviderError malformed(ProviderError::Protocol{"Calendar resource contains mixed UIDs"});
    const std::string why = ": Invalid data or provider response: Calendar resource contains mixed UIDs";
    struct Case {
        std::function<SyncResult<void>(RoundContext&)> phase;
        contracts::SkippedResource skipped;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {[&](RoundContext& round) { return run(steps_.sync_calendars(round)); },
         {"work/bad.ics", malformed, "Team lunch"},
         "Calendar: Work: “Team lunch” was left out" + why},
        {[&](RoundContext& round) { return run(steps_.sync_contacts(round)); },
         {"https://dav.example/book/card-7.vcf", malformed, ""},
         "Contacts: Book: “card-7.vcf” was left out" + why},
        // One over its size limit is said to be of its own kind, not a message.
        {[&](RoundContext& round) { return run(steps_.sync_calendars(round)); },
         {"work/huge.ics", ProviderError(ProviderError::TooLarge{4194304}), ""},
         "Calendar: Work: “huge.ics” was left out: The appointment exceeds the limit of 4194304 bytes"},
        {[&](RoundContext& round) { return run(steps_.sync_contacts(round)); },
         {"https://dav.example/book/huge.vcf", ProviderError(ProviderError::TooLarge{4194304}), "Ann Lee"},
         "Contacts: Book: “Ann Lee” was left out: The contact exceeds the limit of 4194304 bytes"},
    };
    for (const auto& c : cases) {
        state_.left_out.clear();
        server_->skip_next(c.skipped);
        auto round = context(server_);
        auto outcome = c.phase(round);
        ASSERT_TRUE(outcome) << c.warning << ": " << sync_store_error_text(outcome.error()).english();
        ASSERT_EQ(state_.left_out.size(), 1u) << c.warning;
        EXPECT_EQ(state_.left_out.front().english(), c.warning);
        EXPECT_EQ(state_.left_out.front().id(), "sync.LabeledTemplate");
        state_.left_out.clear();
        EXPECT_TRUE(c.phase(round));
        EXPECT_TRUE(state_.left_out.empty()) << c.warning;
    }
    EXPECT_EQ(count("SELECT count(*) FROM events"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM calendars WHERE remote_id='work' AND sync_token IS NOT NULL"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM contacts"), 1);
}

// Without the capability nothing is asked or locked.
TEST_F(InboundCollectionsTest, APhaseWithoutItsCapabilityAsksNothingMore) {
    contracts::fakes::FakeProviderOptions options;
    options.account = account_;
    options.kind = contracts::AccountKind::Imap;
    auto bare = std::make_shared<contracts::fakes::FakeProvider>(options);
    auto round = context(bare);
    EXPECT_TRUE(run(steps_.sync_calendars(round)));
    EXPECT_TRUE(run(steps_.sync_contacts(round)));
    EXPECT_TRUE(run(steps_.sync_tasks(round)));
    EXPECT_EQ(bare->calls(), (std::vector<std::string>{"capabilities", "capabilities", "capabilities"}));
}

// Address books and task lists arrive with their items; a refused checkpoint is dropped once for a full read that
// keeps what is still there and lets go of what is not.
TEST_F(InboundCollectionsTest, ContactsAndTasksArriveAndARefusedCheckpointIsReadInFull) {
    server_->add_collection(Kind::AddressBook, "book", "Book");
    server_->add_item("book", std::string(kContact));
    server_->add_collection(Kind::TaskList, "list", "Errands");
    server_->add_item("list", std::string(kTask));
    auto round = context(server_);
    auto contacts = run(steps_.sync_contacts(round));
    ASSERT_TRUE(contacts) << sync_store_error_text(contacts.error());
    auto tasks = run(steps_.sync_tasks(round));
    ASSERT_TRUE(tasks) << sync_store_error_text(tasks.error());
    EXPECT_EQ(count("SELECT count(*) FROM contacts c JOIN addressbooks b ON b.id=c.addressbook_id "
                    "WHERE b.remote_id='book' AND b.sync_token IS NOT NULL"),
              1);
    EXPECT_EQ(count("SELECT count(*) FROM tasks t JOIN task_lists l ON l.id=t.list_id "
                    "WHERE l.remote_id='list' AND l.name='Errands' AND l.sync_token IS NOT NULL"),
              1);

    server_->fail_next("sync_contacts", ProviderError(ProviderError::Conflict{}));
    const auto before = server_->call_count("sync_contacts");
    auto again = run(steps_.sync_contacts(round));
    ASSERT_TRUE(again) << sync_store_error_text(again.error());
    EXPECT_EQ(server_->call_count("sync_contacts") - before, 2u);
    EXPECT_EQ(count("SELECT count(*) FROM contacts"), 1);

    // Any collection failing ends the run with its error, and nothing of the run is written.
    server_->add_collection(Kind::TaskList, "new", "New list");
    server_->fail_next("sync_tasks", ProviderError(ProviderError::Network{"reset"}));
    auto failed = run(steps_.sync_tasks(round));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_provider(ProviderErrorKind::Network));
    EXPECT_EQ(count("SELECT count(*) FROM task_lists"), 1);
}

// A server whose contact and task reads find a change of the user's come due while they run.
class ChangeComesDue : public contracts::fakes::FakeProvider {
  public:
    using FakeProvider::FakeProvider;
    ChangeDue* due = nullptr;

    contracts::ProviderResult<contracts::ResourceDelta> sync_contacts(const contracts::RemoteRef& book,
                                                                      const std::optional<std::string>& checkpoint,
                                                                      const contracts::CancelToken& cancel) override {
        if (stopped(cancel)) return std::unexpected(ProviderError(ProviderError::Network{"connection closed"}));
        return FakeProvider::sync_contacts(book, checkpoint, cancel);
    }
    contracts::ProviderResult<contracts::TaskDelta> sync_tasks(const contracts::RemoteRef& list,
                                                               const std::optional<std::string>& checkpoint,
                                                               const contracts::CancelToken& cancel) override {
        if (stopped(cancel)) return std::unexpected(ProviderError(ProviderError::Network{"connection closed"}));
        return FakeProvider::sync_tasks(list, checkpoint, cancel);
    }

  private:
    bool stopped(const contracts::CancelToken& cancel) {
        if (due != nullptr) due->request();
        return cancel.stop_requested();
    }
};

// While a contacts or tasks run holds the account's outbound lock, its server reads give way to a change of the
// user's that comes due (the lock keeps it from being claimed): the read in flight is stopped, the run ends as busy
// with nothing of it stored and the lock free, so that the change goes out first; the next run stores everything.
TEST_F(InboundCollectionsTest, CollectionReadsGiveWayToAChangeThatComesDue) {
    contracts::fakes::FakeProviderOptions options;
    options.account = account_;
    options.kind = contracts::AccountKind::Imap;
    options.capabilities.contacts = true;
    options.capabilities.tasks = true;
    auto server = std::make_shared<ChangeComesDue>(options);
    server->add_collection(Kind::AddressBook, "book", "Book");
    server->add_item("book", std::string(kContact));
    server->add_collection(Kind::TaskList, "list", "Errands");
    server->add_item("list", std::string(kTask));
    ChangeDue due;
    server->due = &due;
    auto round = context(server);
    round.change_due = &due;
    for (const auto* name : {"contacts", "tasks"}) {
        auto gave_way =
            std::string_view(name) == "contacts" ? run(steps_.sync_contacts(round)) : run(steps_.sync_tasks(round));
        ASSERT_FALSE(gave_way) << name;
        EXPECT_TRUE(gave_way.error().is_store(store::StoreErrorKind::Busy)) << sync_store_error_text(gave_way.error());
        EXPECT_TRUE(store::lock_account_outbound(store_.handle, account_)) << name;
    }
    EXPECT_EQ(count("SELECT (SELECT count(*) FROM addressbooks) + (SELECT count(*) FROM task_lists)"), 0);

    server->due = nullptr;
    auto contacts = run(steps_.sync_contacts(round));
    auto tasks = run(steps_.sync_tasks(round));
    ASSERT_TRUE(contacts && tasks);
    EXPECT_EQ(count("SELECT (SELECT count(*) FROM contacts) + (SELECT count(*) FROM tasks)"), 2);
}

}  // namespace inbound_collections_test
}  // namespace quillpost::sync
