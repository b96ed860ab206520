#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "bridge_support.hpp"
#include "core_fixture.hpp"
#include "fakes/fake_provider.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/calendar/event_rows.hpp"
#include "quillpost/store/calendar/event_store.hpp"

namespace quillpost::ipc {
namespace invitation_commands_test {

using contracts::CoreError;
using contracts::LocalId;
using contracts::fakes::FakeProvider;
using testing::rejected_text;

std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The invitation every test receives: boss@example.net invites me@example.org for 14:00 to 15:00 UTC.
constexpr std::string_view kInvitationUid = "040000008200E00074C5B7101A82E00800000000D0B1@example.net";

std::string invitation_calendar(std::string_view method = "REQUEST") {
    return crlf(
        "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example Corp//Mail 16.0//EN\nMETHOD:" + std::string(method) +
        "\nBEGIN:VTIMEZONE\nTZID:Europe/Amsterdam\nBEGIN:STANDARD\nDTSTART:19701025T030000\nTZOFFSETFROM:+0200\n"
        "TZOFFSETTO:+0100\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\nEND:STANDARD\nBEGIN:DAYLIGHT\n"
        "DTSTART:19700329T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\n"
        "END:DAYLIGHT\nEND:VTIMEZONE\nBEGIN:VEVENT\nUID:" +
        std::string(kInvitationUid) +
        "\nDTSTAMP:20261201T080000Z\nSEQUENCE:1\nDTSTART;TZID=Europe/Amsterdam:20270105T150000\n"
        "DTEND;TZID=Europe/Amsterdam:20270105T160000\nSUMMARY:Budget review\nORGANIZER;CN=The Boss:mailto:"
        "boss@example.net\nATTENDEE;CN=Me;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:"
        "me@example.org\nEND:VEVENT\nEND:VCALENDAR\n");
}

std::string invitation_message(const std::string& calendar) {
    return crlf(
               "From: The Boss <boss@example.net>\nTo: me@example.org\nSubject: Invitation: Budget review\n"
               "Date: Tue, 01 Dec 2026 08:00:00 +0000\nMessage-ID: <inv-1@example.net>\nMIME-Version: 1.0\n"
               "Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\nContent-Type: text/plain; "
               "charset=utf-8\n\nYou are invited.\n--alt\nContent-Type: text/calendar; charset=utf-8; "
               "method=REQUEST\n\n") +
           calendar + crlf("--alt--\n");
}

struct Appointment {
    std::string uid = "other@example.net";
    std::string summary = "Other";
    std::string start = "20270105T140000Z";
    std::string end = "20270105T150000Z";
    std::string lines;  // further VEVENT lines
};

std::string appointment_text(const Appointment& a) {
    return crlf("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example Corp//Calendar//EN\nBEGIN:VEVENT\nUID:" + a.uid +
                "\nDTSTAMP:20261201T080000Z\nDTSTART:" + a.start + "\nDTEND:" + a.end + "\nSUMMARY:" + a.summary +
                "\n" + a.lines + "END:VEVENT\nEND:VCALENDAR\n");
}

// A stored copy of the invitation as the server delivered it to the calendar.
Appointment stored_copy(std::string_view organizer, std::string_view partstat) {
    Appointment a{std::string(kInvitationUid), "Budget review", "20270105T140000Z", "20270105T150000Z", ""};
    if (!organizer.empty()) a.lines += "ORGANIZER:mailto:" + std::string(organizer) + "\n";
    if (!partstat.empty()) a.lines += "ATTENDEE;PARTSTAT=" + std::string(partstat) + ":mailto:me@example.org\n";
    return a;
}

// Hands out the providers the test installs; an account without one is not connected.
class Providers final : public core::AccountSync {
  public:
    std::expected<void, CoreError> wake_account_sync(LocalId account, bool) override {
        std::lock_guard lock(mutex);
        wakes.push_back(account);
        return {};
    }
    std::expected<std::shared_ptr<contracts::AccountProvider>, CoreError> scheduled_provider(LocalId account) override {
        std::lock_guard lock(mutex);
        auto found = providers.find(account);
        if (found == providers.end()) return nullptr;
        return found->second;
    }
    std::expected<void, CoreError> unschedule_account(LocalId) override { return {}; }

    std::mutex mutex;
    std::vector<LocalId> wakes;
    std::map<LocalId, std::shared_ptr<contracts::AccountProvider>> providers;
};

struct InvitationFixture {
    testing::TempDir dir;
    contracts::ManualClock clock;
    contracts::runtime::ManualTimers timers{clock};
    std::shared_ptr<Providers> providers = std::make_shared<Providers>();
    contracts::fakes::Runtime runtime;
    std::optional<core::Core> core;
    std::shared_ptr<ManagedState> states = std::make_shared<ManagedState>();
    std::optional<Dispatcher> dispatcher;
    LocalId me;
    LocalId family;
    LocalId inbox;

    InvitationFixture() {
        core::CoreServices services;
        services.make_sync = [p = providers](const store::StorageWorker&, const core::SignInContext&) { return p; };
        std::optional<std::expected<core::Core, CoreError>> started;
        runtime.spawn([&]() -> contracts::runtime::Awaitable<void> {
            auto start = core::start_core_services(
                dir.path(), core::CoreRuntime{runtime.pool.get_executor(), runtime.io.get_executor(), &timers},
                std::move(services));
            started.emplace(co_await std::move(start));
        });
        if (!runtime.run_until([&] { return started.has_value(); }) || !*started) std::abort();
        core.emplace(std::move(**started));
        states->manage(std::make_shared<core::Core>(*core));
        CommandRegistry registry;
        EXPECT_TRUE(register_all_commands(registry));
        dispatcher.emplace(make_dispatcher(std::move(registry), states, runtime.io.get_executor()));

        me = account("me@example.org", true);
        family = account("family@example.org", false);
        execute(
            "INSERT INTO folders(account_id,remote_id,name,full_path,role) VALUES(?1,'INBOX','Inbox','INBOX',"
            "'inbox')",
            {me});
        inbox = LocalId(number("SELECT max(id) FROM folders"));
    }

    store::Store& store() { return *core->store(); }

    LocalId account(std::string email, bool scheduling) {
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::ExchangeEws;
        settings.email = email;
        settings.display_name = email;
        settings.colour = "#0078d4";
        auto created = store::create_account(store(), settings, std::nullopt);
        EXPECT_TRUE(created);
        set_scheduling(created->id, email, scheduling);
        return created->id;
    }
    void set_scheduling(LocalId account, std::string email, bool scheduling) {
        contracts::CapabilitySet capabilities;
        capabilities.calendar_ical_native = true;
        capabilities.scheduling = scheduling;
        contracts::Identity identity;
        identity.email = std::move(email);
        EXPECT_TRUE(store::record_account_capabilities(store(), account, capabilities, std::span(&identity, 1)));
    }

    void execute(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        auto done = store::write_transaction(
            store(), [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
                auto ran = store::run_statement(db, sql, params);
                if (!ran) return std::unexpected(store::StoreError(std::move(ran.error())));
                return {};
            });
        ASSERT_TRUE(done) << sql;
    }
    std::int64_t number(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        auto read = store::read_with(store(), [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto value = store::query_value<std::int64_t>(db, sql, params);
            if (!value) return std::unexpected(store::StoreError(value.error()));
            return *value;
        });
        EXPECT_TRUE(read) << sql;
        return read.value_or(-1);
    }

    // A received message with its body downloaded.
    LocalId message(std::string_view raw, bool cached = true) {
        auto blob = store::store_blob(store(), raw);
        EXPECT_TRUE(blob);
        execute("INSERT INTO threads(account_id) VALUES(?1)", {me});
        execute(
            "INSERT INTO messages(thread_id,account_id,folder_id,remote_id,fingerprint,blob_hash,size,received_at,"
            "from_json,to_json,cc_json,bcc_json,reply_to_json,subject,snippet,attachments_json,body_cached) "
            "VALUES((SELECT max(id) FROM threads),?1,?2,'m'||(SELECT count(*) FROM "
            "messages),?3,?3,?4,1000,'[]','[]','[]','[]','[]',"
            "'Invitation','',' []',?5)",
            {me, inbox, *blob, static_cast<std::int64_t>(raw.size()), cached ? 1 : 0});
        return LocalId(number("SELECT max(id) FROM messages"));
    }

    struct CalendarShape {
        bool visible = true;
        bool is_default = false;
        bool can_write = true;
        bool shared = false;
    };
    LocalId calendar(LocalId account, std::string name, CalendarShape shape) {
        execute(
            "INSERT INTO calendars(account_id,name,colour,remote_id,is_visible,is_default,can_write,is_shared) "
            "VALUES(?1,?2,'#000000',?2,?3,?4,?5,?6)",
            {account, name, shape.visible ? 1 : 0, shape.is_default ? 1 : 0, shape.can_write ? 1 : 0,
             shape.shared ? 1 : 0});
        return LocalId(number("SELECT max(id) FROM calendars"));
    }

    // Stored as synchronisation stores a server's resource; with `remote` as the server's copy of it.
    LocalId appointment(LocalId calendar, const Appointment& a, std::optional<std::string> remote = std::nullopt) {
        const std::string text = appointment_text(a);
        auto parsed = ical::normalize_event_ical(text, ical::Zone::utc());
        EXPECT_TRUE(parsed);
        auto saved =
            store::calendar::save_event(store(), calendar, std::nullopt,
                                        store::calendar::snapshot_of_event(parsed->events.front()), text, true, false);
        EXPECT_TRUE(saved) << (saved ? "" : store::to_string(saved.error()));
        if (remote) execute("UPDATE events SET remote_id=?2,remote_rev='r1' WHERE id=?1", {saved->id, *remote});
        return saved->id;
    }

    std::shared_ptr<FakeProvider> connect(LocalId account, bool calendar_facet = true) {
        contracts::fakes::FakeProviderOptions options;
        options.account = account;
        options.kind = contracts::AccountKind::ExchangeEws;
        options.calendar = calendar_facet;
        auto provider = std::make_shared<FakeProvider>(options);
        std::lock_guard lock(providers->mutex);
        providers->providers[account] = provider;
        return provider;
    }

    Answer call(std::string name, LocalId id) {
        auto pending = std::make_shared<testing::PendingCall>();
        const std::string args = R"({"id":")" + std::to_string(id.value()) + "\"}";
        dispatch_or_refuse(*dispatcher, testing::make_invoke(std::move(name), args, pending));
        EXPECT_TRUE(runtime.run_until([&] { return pending->count() > 0; }));
        return testing::words_only(pending->first().value_or(Answer{}));
    }
};

Answer core_error(std::string_view code, std::string_view message) {
    return Answer{false, R"({"code":")" + std::string(code) + R"(","message":")" + std::string(message) +
                             R"(","retryable":false})"};
}

TEST(InvitationCommands, DescribeTheInvitationWithTheBusyAppointmentsItOverlaps) {
    InvitationFixture f;
    const LocalId work = f.calendar(f.me, "Work", {.is_default = true});
    const LocalId hidden = f.calendar(f.me, "Hidden", {.visible = false});
    const LocalId home = f.calendar(f.family, "Home", {});
    f.appointment(work, {"a@x", "Standup", "20270105T133000Z", "20270105T141500Z", ""});
    f.appointment(work, {"b@x", "Lunch overrun", "20270105T130000Z", "20270105T140000Z", ""});
    f.appointment(work, {"c@x", "Focus time", "20270105T143000Z", "20270105T160000Z", "TRANSP:TRANSPARENT\n"});
    f.appointment(work, {"d@x", "Called off", "20270105T140000Z", "20270105T150000Z", "STATUS:CANCELLED\n"});
    f.appointment(work, {"e@x", "Late", "20270105T150000Z", "20270105T160000Z", ""});
    f.appointment(home, {"f@x", "Dentist", "20270105T144500Z", "20270105T153000Z", ""});
    f.appointment(hidden, {"g@x", "Secret", "20270105T140000Z", "20270105T150000Z", ""});
    f.appointment(work, stored_copy("BOSS@example.net", "NEEDS-ACTION"));

    const LocalId id = f.message(invitation_message(invitation_calendar()));
    EXPECT_EQ(
        f.call("messages.invitation", id),
        (Answer{true,
                R"({"title":"Budget review","start":"2027-01-05T14:00:00Z","end":"2027-01-05T15:00:00Z",)"
                R"("organizer":{"name":"The Boss","email":"boss@example.net"},"already_in_calendar":true,)"
                R"("already_accepted":false,"can_respond":true,"conflicts":[)"
                R"({"title":"Standup","start":"2027-01-05T13:30:00Z","end":"2027-01-05T14:15:00Z","calendar":"Work"},)"
                R"({"title":"Dentist","start":"2027-01-05T14:45:00Z","end":"2027-01-05T15:30:00Z","calendar":"Home"}],)"
                R"("conflict_count":2})"}));

    // Seven busy appointments: all counted, the five earliest listed.
    for (int i = 0; i < 5; ++i) {
        f.appointment(home, {"more" + std::to_string(i) + "@x", "Busy " + std::to_string(i),
                             "20270105T14" + std::to_string(5 - i) + "000Z", "20270105T170000Z", ""});
    }
    const Answer seven = f.call("messages.invitation", id);
    ASSERT_TRUE(seven.resolved) << seven.json;
    EXPECT_NE(seven.json.find(R"("conflict_count":7})"), std::string::npos) << seven.json;
    EXPECT_NE(seven.json.find(R"("conflicts":[{"title":"Standup")"), std::string::npos) << seven.json;
    EXPECT_NE(seven.json.find(R"({"title":"Busy 1","start":"2027-01-05T14:40:00Z")"), std::string::npos);
    EXPECT_EQ(seven.json.find("Dentist"), std::string::npos) << "the sixth and seventh are not listed";
    EXPECT_EQ(seven.json.find("Busy 0"), std::string::npos);

    // No visible calendar: availability unknown.
    f.execute("UPDATE calendars SET is_visible=0");
    const Answer unknown = f.call("messages.invitation", id);
    EXPECT_NE(unknown.json.find(R"("conflicts":null,"conflict_count":0})"), std::string::npos) << unknown.json;
}

TEST(InvitationCommands, MessagesWithoutAnEligibleInvitation) {
    InvitationFixture f;
    f.calendar(f.me, "Work", {.is_default = true});
    struct Case {
        std::string name;
        LocalId id;
    };
    const Case cases[] = {
        {"a reply", f.message(invitation_message(invitation_calendar("REPLY")))},
        {"a cancellation", f.message(invitation_message(invitation_calendar("CANCEL")))},
        {"body not downloaded", f.message(invitation_message(invitation_calendar()), false)},
        {"plain mail", f.message(crlf("From: a@example.net\nTo: me@example.org\nSubject: hi\n\nhello\n"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.call("messages.invitation", c.id), (Answer{true, "null"})) << c.name;
        EXPECT_EQ(f.call("messages.accept_invitation", c.id),
                  core_error("Protocol", "This message has no eligible calendar invitation."))
            << c.name;
    }
    EXPECT_EQ(f.call("messages.invitation", LocalId(4242)), core_error("NotFound", "Item not found"));

    // A UID the store refuses to look up.
    std::string long_uid = invitation_calendar();
    long_uid.replace(long_uid.find(kInvitationUid), kInvitationUid.size(), std::string(1025, 'u'));
    const LocalId too_long = f.message(invitation_message(long_uid));
    for (std::string name : {"messages.invitation", "messages.accept_invitation"})
        EXPECT_EQ(f.call(name, too_long), core_error("Protocol", "Invalid invitation UID")) << name;
}

TEST(InvitationCommands, AcceptImportsANewInvitationAndAnswersTheOrganizer) {
    InvitationFixture f;
    f.calendar(f.me, "Shared", {.shared = true});
    f.calendar(f.me, "First", {});
    f.calendar(f.me, "Second", {});
    f.calendar(f.me, "Read only", {.can_write = false});
    f.calendar(f.family, "Home", {.is_default = true});
    const LocalId id = f.message(invitation_message(invitation_calendar()));

    // Not connected.
    EXPECT_EQ(f.call("messages.accept_invitation", id),
              (Answer{false, R"({"code":"Network","message":"Connect this account before using this server )"
                             R"(feature.","retryable":true})"}));
    f.connect(f.me, false);
    EXPECT_EQ(f.call("messages.accept_invitation", id), core_error("Unsupported", "Not supported: Calendar responses"));

    auto provider = f.connect(f.me);
    const auto second = provider->add_collection(FakeProvider::CollectionKind::Calendar, "Second", "Second");
    EXPECT_EQ(f.call("messages.accept_invitation", id), (Answer{true, R"({"added":true,"accepted":true})"}));
    auto answers = provider->invitation_answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].answer, contracts::PartStat::Accepted);
    EXPECT_EQ(answers[0].comment, std::nullopt);
    EXPECT_EQ(provider->calls(), (std::vector<std::string>{"import_event", "respond_to_invitation"}));
    // The organizer is answered about the appointment that was imported, with the invitation's own text.
    const std::string imported = provider->fetch_event(answers[0].event, {}).value();
    EXPECT_EQ(imported, contracts::text::trim_ascii_whitespace(invitation_calendar()));
    EXPECT_NE(std::find(f.providers->wakes.begin(), f.providers->wakes.end(), f.me), f.providers->wakes.end());

    // Accepting again finds it on the server: not added, answered again.
    EXPECT_EQ(f.call("messages.accept_invitation", id), (Answer{true, R"({"added":false,"accepted":true})"}));

    // A failed answer after a fresh import keeps the import; after none it is the error.
    provider->fail_next("respond_to_invitation", contracts::ProviderError(contracts::ProviderError::NotFound{}));
    EXPECT_EQ(f.call("messages.accept_invitation", id), core_error("NotFound", "Item not found"));

    // The import went to the later of the two writable personal calendars, neither of them the default.
    const auto first = provider->add_collection(FakeProvider::CollectionKind::Calendar, "First", "First");
    EXPECT_TRUE(provider->import_event(second, invitation_calendar(), kInvitationUid, {}).value().stored() == false);
    EXPECT_TRUE(provider->import_event(first, invitation_calendar(), kInvitationUid, {}).value().stored());
}

TEST(InvitationCommands, AcceptAnswersFromTheStoredCopy) {
    struct Case {
        std::string name;
        std::vector<Appointment> stored;
        bool synchronized = true;
        bool scheduling = true;
        Answer invitation_flags;  // "already_in_calendar", "already_accepted", "can_respond"
        Answer accepted;
        std::vector<std::string> calls;
    };
    const std::string flags_in = R"("already_in_calendar":true,"already_accepted":false,"can_respond":true)";
    const Case cases[] = {
        {"verified, not yet answered",
         {stored_copy("boss@example.net", "NEEDS-ACTION")},
         true,
         true,
         {true, flags_in},
         {true, R"({"added":false,"accepted":true})"},
         {"respond_to_invitation"}},
        {"organizer in other letter case, already accepted",
         {stored_copy("Boss@Example.NET", "ACCEPTED")},
         true,
         true,
         {true, R"("already_in_calendar":true,"already_accepted":true,"can_respond":true)"},
         {true, R"({"added":false,"accepted":true})"},
         {}},
        {"not on the server yet",
         {stored_copy("boss@example.net", "NEEDS-ACTION")},
         false,
         true,
         {true, flags_in},
         core_error("Unsupported", "Not supported: This appointment has not synchronized yet."),
         {}},
        {"another organizer",
         {stored_copy("intruder@example.net", "NEEDS-ACTION")},
         true,
         true,
         {true, R"("already_in_calendar":false,"already_accepted":false,"can_respond":true)"},
         core_error("Protocol", "The calendar organizer does not match this invitation."),
         {}},
        {"made by hand, no organizer",
         {stored_copy("", "")},
         true,
         true,
         {true, R"("already_in_calendar":true,"already_accepted":false,"can_respond":false)"},
         core_error("Protocol", "The calendar has no verified organizer and attendee for this invitation."),
         {}},
        {"no organizer beside a verified copy",
         {stored_copy("", ""), stored_copy("boss@example.net", "TENTATIVE")},
         true,
         true,
         {true, flags_in},
         {true, R"({"added":false,"accepted":true})"},
         {"respond_to_invitation"}},
        {"only a cancelled copy",
         {[] {
             auto a = stored_copy("boss@example.net", "ACCEPTED");
             a.lines += "STATUS:CANCELLED\n";
             return a;
         }()},
         false,
         true,
         {true, R"("already_in_calendar":false,"already_accepted":false,"can_respond":true)"},
         {true, R"({"added":true,"accepted":true})"},
         {"import_event", "respond_to_invitation"}},
        {"no scheduling, in the calendar",
         {stored_copy("boss@example.net", "NEEDS-ACTION")},
         true,
         false,
         {true, R"("already_in_calendar":true,"already_accepted":false,"can_respond":false)"},
         {true, R"({"added":false,"accepted":false})"},
         {}},
        {"no scheduling, not in the calendar",
         {},
         true,
         false,
         {true, R"("already_in_calendar":false,"already_accepted":false,"can_respond":false)"},
         {true, R"({"added":true,"accepted":false})"},
         {"import_event"}},
    };
    for (const auto& c : cases) {
        InvitationFixture f;
        f.set_scheduling(f.me, "me@example.org", c.scheduling);
        const LocalId work = f.calendar(f.me, "Work", {.is_default = true});
        auto provider = f.connect(f.me);
        provider->add_collection(FakeProvider::CollectionKind::Calendar, "Work", "Work");
        // One calendar each: a calendar holds one appointment per UID. The default calendar's comes first.
        for (std::size_t i = 0; i < c.stored.size(); ++i) {
            std::optional<std::string> remote;
            if (c.synchronized) remote = provider->add_item("Work", appointment_text(c.stored[i])).remote_id;
            f.appointment(i == 0 ? work : f.calendar(f.me, "Other " + std::to_string(i), {}), c.stored[i], remote);
        }
        // The same UID in a calendar of another account is never considered.
        f.appointment(f.calendar(f.family, "Home", {}), stored_copy("someone@example.net", "NEEDS-ACTION"));

        const LocalId id = f.message(invitation_message(invitation_calendar()));
        const Answer described = f.call("messages.invitation", id);
        EXPECT_NE(described.json.find(c.invitation_flags.json), std::string::npos) << c.name << ": " << described.json;
        EXPECT_EQ(f.call("messages.accept_invitation", id), c.accepted) << c.name;
        EXPECT_EQ(provider->calls(), c.calls) << c.name;
    }
}

}  // namespace invitation_commands_test
}  // namespace quillpost::ipc
