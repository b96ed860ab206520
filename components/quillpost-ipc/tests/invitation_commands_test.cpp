/*
 * Checks the JSON a page receives when it reads a calendar invitation from a message and accepts
 * it. The fixture starts a real Core on a temporary directory with a fake source of providers,
 * registers the commands and sends calls through the dispatcher. Helpers write accounts,
 * calendars, appointments and messages straight into the store that the commands read. A test sets
 * up this data first, connects a fake provider where an answer has to go out, then calls by
 * message id and compares the text.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "bridge_support.hpp"
#include "core_fixture.hpp"
#include "fakes/fake_provider.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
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

// Puts a carriage return before each newline: "a\nb" becomes "a\r\nb". Text that already went
// through here must not do so again, or its line ends would get a second carriage return.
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

// The event is at 15:00 to 16:00 Amsterdam time on 5 January 2027. The STANDARD rule applies then,
// at +0100, which gives 14:00 to 15:00 UTC. `method` changes only the METHOD line in the calendar;
// the part header in invitation_message keeps REQUEST.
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

// The calendar is joined outside crlf because its lines already end in CRLF. It must end with a
// line break, so that the closing boundary starts on a line of its own.
std::string invitation_message(const std::string& calendar) {
    return crlf(
               "From: The Boss <boss@example.net>\nTo: me@example.org\nSubject: Invitation: Budget review\n"
               "Date: Tue, 01 Dec 2026 08:00:00 +0000\nMessage-ID: <inv-1@example.net>\nMIME-Version: 1.0\n"
               "Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\nContent-Type: text/plain; "
               "charset=utf-8\n\nYou are invited.\n--alt\nContent-Type: text/calendar; charset=utf-8; "
               "method=REQUEST\n\n") +
           calendar + crlf("--alt--\n");
}

// The default times, in UTC, are exactly the hour of the invitation, so an appointment left at its
// defaults overlaps it.
struct Appointment {
    std::string uid = "other@example.net";
    std::string summary = "Other";
    std::string start = "20270105T140000Z";
    std::string end = "20270105T150000Z";
    std::string lines;  // further VEVENT lines
};

// `lines` stands directly before END:VEVENT, so each line in it must bring its own "\n".
std::string appointment_text(const Appointment& a) {
    return crlf("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example Corp//Calendar//EN\nBEGIN:VEVENT\nUID:" + a.uid +
                "\nDTSTAMP:20261201T080000Z\nDTSTART:" + a.start + "\nDTEND:" + a.end + "\nSUMMARY:" + a.summary +
                "\n" + a.lines + "END:VEVENT\nEND:VCALENDAR\n");
}

// Hands out the providers the test installs; an account without one is not connected.
class Providers final : public core::AccountSync {
  public:
    // Only notes the account; no synchronisation runs.
    std::expected<void, CoreError> wake_account_sync(LocalId account, bool) override {
        std::lock_guard lock(mutex);
        wakes.push_back(account);
        return {};
    }
    // A null pointer is returned as a success, so "not connected" reaches the caller as a value
    // and not as an error.
    std::expected<std::shared_ptr<contracts::AccountProvider>, CoreError> scheduled_provider(LocalId account) override {
        std::lock_guard lock(mutex);
        auto found = providers.find(account);
        if (found == providers.end()) return nullptr;
        return found->second;
    }
    std::expected<void, CoreError> unschedule_account(LocalId) override { return {}; }

    // Public together with the map, because the fixture's connect takes this lock itself when it
    // installs a provider.
    std::mutex mutex;
    std::vector<LocalId> wakes;
    std::map<LocalId, std::shared_ptr<contracts::AccountProvider>> providers;
};

// The order of the members matters. `timers` refers to `clock`, and the Core and the dispatcher
// use executors of `runtime`; being declared later, they are destroyed before it.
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
        // The Core gets the same Providers object that the fixture holds, so a provider connected
        // later is found without starting the Core again.
        services.make_sync = [p = providers](const store::StorageWorker&, const core::SignInContext&) { return p; };
        std::optional<std::expected<core::Core, CoreError>> started;
        // Starting is a coroutine that uses locals of this constructor by reference, so the loop
        // must turn until `started` is filled before the constructor goes on.
        runtime.spawn([&]() -> contracts::runtime::Awaitable<void> {
            auto start = core::start_core_services(
                dir.path(), core::CoreRuntime{runtime.pool.get_executor(), runtime.io.get_executor(), &timers},
                std::move(services));
            started.emplace(co_await std::move(start));
        });
        // Everything below dereferences the Core, so a failed start ends the program here. The
        // wait is tested first, so `started` is read only once it has a value.
        if (!runtime.run_until([&] { return started.has_value(); }) || !*started) std::abort();
        core.emplace(std::move(**started));
        // The commands find the Core through the managed states, while the helpers write through
        // `core`. Both must reach the same store for the tests to work.
        states->manage(std::make_shared<core::Core>(*core));
        CommandRegistry registry;
        EXPECT_TRUE(register_all_commands(registry));
        dispatcher.emplace(make_dispatcher(std::move(registry), states, runtime.io.get_executor()));

        // The two accounts differ in scheduling: `me`, the attendee of the invitation, can
        // schedule, and `family` cannot.
        me = account("me@example.org", true);
        family = account("family@example.org", false);
        execute(
            "INSERT INTO folders(account_id,remote_id,name,full_path,role) VALUES(?1,'INBOX','Inbox','INBOX',"
            "'inbox')",
            {me});
        // Takes the highest id for the row just written, which holds as long as nothing else adds
        // folders in between. The helpers below do the same for messages and calendars.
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
    // Records the capabilities with one identity that has the given address. For `me` this is the
    // address the invitation lists as attendee.
    void set_scheduling(LocalId account, std::string email, bool scheduling) {
        contracts::CapabilitySet capabilities;
        capabilities.calendar_ical_native = true;
        capabilities.scheduling = scheduling;
        contracts::Identity identity;
        identity.email = std::move(email);
        EXPECT_TRUE(store::record_account_capabilities(store(), account, capabilities, std::span(&identity, 1)));
    }

    // Runs one statement in a write transaction of its own and adds nothing to the list of
    // changes. A failed ASSERT leaves only this helper, so the test itself goes on with a recorded
    // failure.
    void execute(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        auto done = store::write_transaction(
            store(), [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
                auto ran = store::run_statement(db, sql, params);
                if (!ran) return std::unexpected(store::StoreError(std::move(ran.error())));
                return {};
            });
        ASSERT_TRUE(done) << sql;
    }
    // A failed read is recorded as a test failure and gives -1, so the caller still gets a number
    // to go on with.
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
        // The body goes in first, because the message row holds its hash. The hash also serves as
        // the row's fingerprint.
        auto blob = store::store_blob(store(), raw);
        EXPECT_TRUE(blob);
        // Every message gets a thread of its own, which the next statement picks up as the newest.
        execute("INSERT INTO threads(account_id) VALUES(?1)", {me});
        // The remote id comes from the number of messages before the insert: m0 for the first, m1
        // for the second. The address lists are empty and the subject is fixed, whatever `raw`
        // contains, so details such as the organizer cannot come from these columns.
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
        // The name is used for the remote id too, so a collection added to a provider must have
        // that same id to match.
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
        // Saves a snapshot of the first event in the text together with the text itself, so both
        // describe the same appointment.
        auto parsed = ical::normalize_event_ical(text, ical::Zone::utc());
        EXPECT_TRUE(parsed);
        auto saved =
            store::calendar::save_event(store(), calendar, std::nullopt,
                                        store::calendar::snapshot_of_event(parsed->events.front()), text, true, false);
        EXPECT_TRUE(saved) << (saved ? "" : store::to_string(saved.error()));
        // Without `remote` the two server columns stay as save_event left them.
        if (remote) execute("UPDATE events SET remote_id=?2,remote_rev='r1' WHERE id=?1", {saved->id, *remote});
        return saved->id;
    }

    // Installing a provider replaces an earlier one for the same account. With `calendar_facet`
    // false the provider is there but has its calendar option off.
    std::shared_ptr<FakeProvider> connect(LocalId account, bool calendar_facet = true) {
        contracts::fakes::FakeProviderOptions options;
        options.account = account;
        options.kind = contracts::AccountKind::ExchangeEws;
        options.calendar = calendar_facet;
        auto provider = std::make_shared<FakeProvider>(options);
        // The Core may look up providers from its own executors, so the map is changed only under
        // the lock.
        std::lock_guard lock(providers->mutex);
        providers->providers[account] = provider;
        return provider;
    }

    // Sends the call through the dispatcher and turns the loop until an answer is in. If none
    // comes, the failed expectation is recorded and an empty Answer is returned, so the comparison
    // fails without a crash.
    Answer call(std::string name, LocalId id) {
        auto pending = std::make_shared<testing::PendingCall>();
        const std::string args = R"({"id":")" + std::to_string(id.value()) + "\"}";
        dispatch_or_refuse(*dispatcher, testing::make_invoke(std::move(name), args, pending));
        EXPECT_TRUE(runtime.run_until([&] { return pending->count() > 0; }));
        return testing::words_only(pending->first().value_or(Answer{}));
    }
};

// The message goes into the JSON unescaped, so it must hold no quotes or backslashes. `retryable`
// is false in every answer built here.
Answer core_error(std::string_view code, std::string_view message) {
    return Answer{false, R"({"code":")" + std::string(code) + R"(","message":")" + std::string(message) +
                             R"(","retryable":false})"};
}

// The workflows themselves are tested with the Core; these pin what the page receives.
TEST(InvitationCommands, TheInvitationAndItsAcceptanceAsThePageReadsThem) {
    InvitationFixture f;
    const LocalId work = f.calendar(f.me, "Work", {.is_default = true});
    // 13:30 to 14:15 UTC overlaps the invitation's 14:00 to 15:00 by a quarter of an hour, which
    // makes it the one conflict expected below.
    f.appointment(work, {"a@x", "Standup", "20270105T133000Z", "20270105T141500Z", ""});
    const LocalId id = f.message(invitation_message(invitation_calendar()));
    // No provider is connected yet and `can_respond` is still true. The times are given in UTC,
    // although the invitation states them in Amsterdam time.
    EXPECT_EQ(
        f.call("messages.invitation", id),
        (Answer{true,
                R"({"title":"Budget review","start":"2027-01-05T14:00:00Z","end":"2027-01-05T15:00:00Z",)"
                R"("organizer":{"name":"The Boss","email":"boss@example.net"},"already_in_calendar":false,)"
                R"("already_accepted":false,"can_respond":true,"conflicts":[)"
                R"({"title":"Standup","start":"2027-01-05T13:30:00Z","end":"2027-01-05T14:15:00Z","calendar":"Work"}],)"
                R"("conflict_count":1})"}));
    // A message without a calendar part is no error when read, just null; only accepting it is
    // refused.
    const LocalId plain = f.message(crlf("From: a@example.net\nTo: me@example.org\nSubject: hi\n\nhello\n"));
    EXPECT_EQ(f.call("messages.invitation", plain), (Answer{true, "null"}));
    EXPECT_EQ(f.call("messages.accept_invitation", plain),
              core_error("Protocol", "This message has no eligible calendar invitation."));

    auto provider = f.connect(f.me);
    // "Work" equals the remote id of the calendar made above, so the provider has a collection for
    // the calendar that the event goes into.
    provider->add_collection(FakeProvider::CollectionKind::Calendar, "Work", "Work");
    EXPECT_EQ(f.call("messages.accept_invitation", id), (Answer{true, R"({"added":true,"accepted":true})"}));
    // The order is part of the check: the event is put into the calendar first, and then the
    // organizer is answered. The refused call for the plain message left no trace, as the provider
    // was connected after it.
    EXPECT_EQ(provider->calls(), (std::vector<std::string>{"import_event", "respond_to_invitation"}));
}

}  // namespace invitation_commands_test
}  // namespace quillpost::ipc
