/*
 * Builds invitation mails, calendar rows and fake servers in a test store, then checks how
 * invitations are described, accepted and answered, and how free/busy queries choose an account.
 * Text helpers produce CRLF iCalendar and MIME input; the fixtures insert accounts, messages and
 * appointments with it and register a FakeProvider in the shared sync state. The core call under
 * test then reads the store and, where the case allows it, reaches that provider, whose recorded
 * calls the tests compare. An account counts as offline until a provider is registered for it, so
 * rows come first and connecting is a separate step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "fakes/fake_provider.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/free_busy.hpp"
#include "quillpost/core/invitations.hpp"
#include "quillpost/ical/event.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/calendar/event_rows.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "support.hpp"

namespace quillpost::core {
namespace invitation_answers_test {

using contracts::CoreError;
using contracts::InvitationAcceptance;
using contracts::InvitationConflict;
using contracts::LocalId;
using contracts::MailInvitation;
using contracts::PartStat;
using contracts::fakes::FakeProvider;

// Puts a CR before each LF without looking for one already there, so text must pass through it
// exactly once; a second pass would turn "\r\n" into "\r\r\n".
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Builds the expected error for comparisons. The message is given as finished English text, so
// tests that care about the translation id check the text and args fields separately.
CoreError refused(std::string_view code, std::string_view message, bool retryable = false) {
    return CoreError(std::string(code), contracts::UserText::verbatim(message), retryable);
}

CoreError unsupported(std::string_view capability) {
    return refused("Unsupported", "Not supported: " + std::string(capability));
}

// The invitation every test receives: boss@example.net invites me@example.org for 14:00 to 15:00 UTC.
constexpr std::string_view kInvitationUid = "040000008200E00074C5B7101A82E00800000000D0B1@example.net";

// The times are local to Europe/Amsterdam, which is at +0100 in January: 15:00 to 16:00 there is
// 14:00 to 15:00 UTC, the slot the other appointments are placed around. Only the METHOD property
// varies with the argument. The text ends in a line break, which invitation_message relies on to
// start its closing boundary on a new line.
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

// Expects a calendar that already has CRLF line ends, so only the parts around it go through crlf.
// The Content-Type header says method=REQUEST whatever the calendar holds, which means the REPLY
// and CANCEL messages differ from a real request in the calendar's own METHOD property alone.
std::string invitation_message(const std::string& calendar) {
    return crlf(
               "From: The Boss <boss@example.net>\nTo: me@example.org\nSubject: Invitation: Budget review\n"
               "Date: Tue, 01 Dec 2026 08:00:00 +0000\nMessage-ID: <inv-1@example.net>\nMIME-Version: 1.0\n"
               "Content-Type: multipart/alternative; boundary=\"alt\"\n\n--alt\nContent-Type: text/plain; "
               "charset=utf-8\n\nYou are invited.\n--alt\nContent-Type: text/calendar; charset=utf-8; "
               "method=REQUEST\n\n") +
           calendar + crlf("--alt--\n");
}

// The defaults fill exactly the invitation's slot, 14:00 to 15:00 UTC. Tests initialise it by
// position, so the order of the fields matters.
struct Appointment {
    std::string uid = "other@example.net";
    std::string summary = "Other";
    std::string start = "20270105T140000Z";
    std::string end = "20270105T150000Z";
    std::string lines;  // further VEVENT lines
};

// The extra lines are placed directly before END:VEVENT, so each of them has to bring its own
// "\n"; without it the last property and END:VEVENT would run together on one line.
std::string appointment_text(const Appointment& a) {
    return crlf("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example Corp//Calendar//EN\nBEGIN:VEVENT\nUID:" + a.uid +
                "\nDTSTAMP:20261201T080000Z\nDTSTART:" + a.start + "\nDTEND:" + a.end + "\nSUMMARY:" + a.summary +
                "\n" + a.lines + "END:VEVENT\nEND:VCALENDAR\n");
}

// A stored copy of the invitation as the server delivered it to the calendar.
Appointment stored_copy(std::string_view organizer, std::string_view partstat) {
    // Times are written in UTC here, while the mailed invitation uses a time zone; both name the
    // same hour. An empty organizer or partstat leaves out the whole ORGANIZER or ATTENDEE line,
    // which is how the copy made by hand is produced.
    Appointment a{std::string(kInvitationUid), "Budget review", "20270105T140000Z", "20270105T150000Z", ""};
    if (!organizer.empty()) a.lines += "ORGANIZER:mailto:" + std::string(organizer) + "\n";
    if (!partstat.empty()) a.lines += "ATTENDEE;PARTSTAT=" + std::string(partstat) + ":mailto:me@example.org\n";
    return a;
}

contracts::DateTime at(std::string_view text) { return contracts::parse_rfc3339(text).value(); }

// me@example.org (who may schedule) and family@example.org (who may not) on Exchange, with an inbox for me.
struct InvitationFixture : testing::CoreFixture {
    LocalId me;
    LocalId family;
    LocalId inbox;

    // Accounts need the started store, and the folder needs the id of its account, hence this
    // order.
    InvitationFixture() {
        started();
        me = account("me@example.org", true);
        family = account("family@example.org", false);
        execute(
            "INSERT INTO folders(account_id,remote_id,name,full_path,role) VALUES(?1,'INBOX','Inbox','INBOX',"
            "'inbox')",
            {me});
        // Reading max(id) straight after an insert yields the new row. The same pattern is used
        // for messages and calendars below, so no other insert into the table may come between the
        // two statements.
        inbox = LocalId(number("SELECT max(id) FROM folders"));
    }

    void execute(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        testing::execute(store(), sql, params);
    }
    std::int64_t number(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        return testing::read_number(store(), sql, params);
    }

    // The account is created first because capabilities are recorded against its id. Free/busy
    // stays off for accounts made this way, which the free/busy test depends on.
    LocalId account(std::string email, bool scheduling) {
        const LocalId id = testing::add_account(store(), contracts::AccountKind::ExchangeEws, email);
        set_scheduling(id, email, scheduling);
        return id;
    }
    // Records the complete capability set with a single identity, so a later call can switch
    // scheduling off or on for an existing account. Leaving out the last argument records
    // free/busy as not offered. The email may differ from the account's own address, as the alias
    // in ResponseFixture does.
    void set_scheduling(LocalId account, std::string email, bool scheduling, bool freebusy = false) {
        contracts::CapabilitySet capabilities;
        capabilities.calendar_ical_native = true;
        capabilities.scheduling = scheduling;
        capabilities.freebusy = freebusy;
        contracts::Identity identity;
        identity.email = std::move(email);
        EXPECT_TRUE(store::record_account_capabilities(store(), account, capabilities, std::span(&identity, 1)));
    }

    // A received message with its body downloaded.
    LocalId message(std::string_view raw, bool cached = true) {
        // The raw message is stored as a blob even when `cached` is false. The "body not
        // downloaded" case therefore differs from a normal message only in the body_cached flag,
        // and shows that the flag decides, not whether the bytes exist.
        auto blob = store::store_blob(store(), raw);
        EXPECT_TRUE(blob);
        execute("INSERT INTO threads(account_id) VALUES(?1)", {me});
        // Each message gets the thread inserted just before it. The remote id is made from the
        // current row count ('m0' for the first message), and the blob hash doubles as the
        // fingerprint.
        execute(
            "INSERT INTO messages(thread_id,account_id,folder_id,remote_id,fingerprint,blob_hash,size,received_at,"
            "from_json,to_json,cc_json,bcc_json,reply_to_json,subject,snippet,attachments_json,body_cached) "
            "VALUES((SELECT max(id) FROM threads),?1,?2,'m'||(SELECT count(*) FROM "
            "messages),?3,?3,?4,1000,'[]','[]','[]','[]','[]',"
            "'Invitation','',' []',?5)",
            {me, inbox, *blob, static_cast<std::int64_t>(raw.size()), cached ? 1 : 0});
        return LocalId(number("SELECT max(id) FROM messages"));
    }

    // The defaults describe an ordinary personal calendar: visible, writable, not shared and not
    // the default one. Each test names only what deviates from that.
    struct CalendarShape {
        bool visible = true;
        bool is_default = false;
        bool can_write = true;
        bool shared = false;
    };
    // The name is also stored as the remote id (?2 is used twice). A collection added to the fake
    // server must therefore have the calendar's name as its id if an import into that calendar is
    // to find it.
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
        // The text is parsed and turned into a snapshot as well as saved raw, so the stored fields
        // and the stored iCalendar agree. The times used here are in UTC, so the fallback zone
        // does not shift them.
        auto parsed = ical::normalize_event_ical(text, ical::Zone::utc());
        EXPECT_TRUE(parsed);
        auto saved =
            store::calendar::save_event(store(), calendar, std::nullopt,
                                        store::calendar::snapshot_of_event(parsed->events.front()), text, true, false);
        EXPECT_TRUE(saved) << (saved ? "" : store::to_string(saved.error()));
        // The remote id and the revision are set together, since an appointment counts as reported
        // by the server only with both. Without `remote` the row stays local, which is what "has
        // not synchronized yet" is tested with.
        if (remote) execute("UPDATE events SET remote_id=?2,remote_rev='r1' WHERE id=?1", {saved->id, *remote});
        return saved->id;
    }

    // Registers a new provider for the account and replaces an earlier one, along with the calls
    // that one recorded. With `calendar_facet` false the account is connected but its server has
    // no calendar support, which gives a different error from being offline.
    std::shared_ptr<FakeProvider> connect(LocalId account, bool calendar_facet = true) {
        contracts::fakes::FakeProviderOptions options;
        options.account = account;
        options.kind = contracts::AccountKind::ExchangeEws;
        options.calendar = calendar_facet;
        auto provider = std::make_shared<FakeProvider>(options);
        // The provider map belongs to the sync state shared with the running core, so it is
        // changed only while its mutex is held.
        std::lock_guard lock(sync->mutex);
        sync->providers[account] = provider;
        return provider;
    }

    std::expected<std::optional<MailInvitation>, CoreError> describe(LocalId message) {
        return await(describe_mail_invitation(*core, message));
    }
    std::expected<InvitationAcceptance, CoreError> accept(LocalId message) {
        return await(accept_mail_invitation(*core, message));
    }
    bool woke(LocalId account) {
        // Taking the wakes also empties the list, so a second call sees only what came later.
        // Tests discard old wakes before the step they want to observe.
        const auto wakes = sync->taken_wakes();
        return std::any_of(wakes.begin(), wakes.end(), [&](const auto& wake) { return wake.account == account; });
    }
};

// The invitation runs from 14:00 to 15:00 UTC. "Lunch overrun" ends at 14:00 and "Late" starts at
// 15:00, so they only touch it and are no conflicts. Transparent and cancelled appointments do not
// count as busy, nor does anything in a hidden calendar. "Dentist" does count although it belongs
// to another account. The stored copy of the invitation is not a conflict with itself, and it is
// recognised although its organizer is written in capitals.
TEST(InvitationAnswers, DescribeTheInvitationWithTheBusyAppointmentsItOverlaps) {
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
    MailInvitation expected;
    expected.title = "Budget review";
    expected.start = at("2027-01-05T14:00:00Z");
    expected.end = at("2027-01-05T15:00:00Z");
    expected.organizer = {"The Boss", "boss@example.net"};
    expected.already_in_calendar = true;
    expected.can_respond = true;
    // Conflicts are ordered by start time and carry the name of their calendar, so the appointment
    // from Home follows the one from Work.
    expected.conflicts = std::vector<InvitationConflict>{
        {"Standup", at("2027-01-05T13:30:00Z"), at("2027-01-05T14:15:00Z"), "Work"},
        {"Dentist", at("2027-01-05T14:45:00Z"), at("2027-01-05T15:30:00Z"), "Home"},
    };
    expected.conflict_count = 2;
    EXPECT_EQ(f.describe(id).value(), std::optional(expected));

    // Seven busy appointments: all counted, the five earliest listed.
    for (int i = 0; i < 5; ++i) {
        // Later values of i start earlier: "Busy 0" at 14:50 down to "Busy 4" at 14:10. Insertion
        // order is thus the reverse of start order, and a list that is not sorted would fail
        // below.
        f.appointment(home, {"more" + std::to_string(i) + "@x", "Busy " + std::to_string(i),
                             "20270105T14" + std::to_string(5 - i) + "000Z", "20270105T170000Z", ""});
    }
    const auto seven = f.describe(id);
    ASSERT_TRUE(seven && *seven);
    EXPECT_EQ((*seven)->conflict_count, 7u);
    std::vector<std::string> listed;
    for (const auto& conflict : (*seven)->conflicts.value()) listed.push_back(conflict.title);
    // By start the seven are Standup 13:30, Busy 4 14:10, Busy 3 14:20, Busy 2 14:30, Busy 1
    // 14:40, Dentist 14:45 and Busy 0 14:50. The last two are counted but not listed.
    EXPECT_EQ(listed, (std::vector<std::string>{"Standup", "Busy 4", "Busy 3", "Busy 2", "Busy 1"}));

    // No visible calendar: availability unknown.
    f.execute("UPDATE calendars SET is_visible=0");
    const auto unknown = f.describe(id);
    ASSERT_TRUE(unknown && *unknown);
    // An absent list means that nothing could be checked, which differs from an empty list, where
    // calendars were checked and no conflict was found. The count is 0 in both cases, so it cannot
    // tell them apart.
    EXPECT_EQ((*unknown)->conflicts, std::nullopt);
    EXPECT_EQ((*unknown)->conflict_count, 0u);
}

// Describing such a message succeeds with no invitation, because showing ordinary mail is no
// error. Accepting it is refused, since there is nothing to answer. A message id that does not
// exist is an error even for describing.
TEST(InvitationAnswers, MessagesWithoutAnEligibleInvitation) {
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
        EXPECT_EQ(f.describe(c.id).value(), std::optional<MailInvitation>()) << c.name;
        EXPECT_EQ(f.accept(c.id).error(), refused("Protocol", "This message has no eligible calendar invitation."))
            << c.name;
    }
    EXPECT_EQ(f.describe(LocalId(4242)).error(), refused("NotFound", "Item not found"));

    // A UID the store refuses to look up.
    std::string long_uid = invitation_calendar();
    // With a UID of 1025 characters the message does hold a request, but its copy cannot be looked
    // up. Both calls report that as an error instead of treating the message as plain mail.
    long_uid.replace(long_uid.find(kInvitationUid), kInvitationUid.size(), std::string(1025, 'u'));
    const LocalId too_long = f.message(invitation_message(long_uid));
    EXPECT_EQ(f.describe(too_long).error(), refused("Protocol", "Invalid invitation UID"));
    EXPECT_EQ(f.accept(too_long).error(), refused("Protocol", "Invalid invitation UID"));
}

// The account has no default calendar of its own; the only default belongs to the other account
// and must not be chosen. Shared and read-only calendars are passed over too, which leaves First
// and Second.
TEST(InvitationAnswers, AcceptImportsANewInvitationAndAnswersTheOrganizer) {
    InvitationFixture f;
    f.calendar(f.me, "Shared", {.shared = true});
    f.calendar(f.me, "First", {});
    f.calendar(f.me, "Second", {});
    f.calendar(f.me, "Read only", {.can_write = false});
    f.calendar(f.family, "Home", {.is_default = true});
    const LocalId id = f.message(invitation_message(invitation_calendar()));

    // The two failures come before the full provider is connected: an offline account gives a
    // retryable error, and a server without calendar support gives one that is not. Neither may
    // import anything, or the next accept would not report a new appointment.
    EXPECT_EQ(f.accept(id).error(), refused("Network", "Connect this account before using this server feature.", true));
    f.connect(f.me, false);
    EXPECT_EQ(f.accept(id).error(), unsupported("Calendar responses"));

    auto provider = f.connect(f.me);
    // The collection's id equals the calendar's remote id, so the import arrives here. First is
    // left out of the server until the end of the test.
    const auto second = provider->add_collection(FakeProvider::CollectionKind::Calendar, "Second", "Second");
    (void)f.sync->taken_wakes();
    // The first flag says that the appointment was added, the second that the organizer has the
    // answer.
    EXPECT_EQ(f.accept(id), (InvitationAcceptance{true, true}));
    auto answers = provider->invitation_answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].answer, PartStat::Accepted);
    EXPECT_EQ(answers[0].comment, std::nullopt);
    // The import has to come first, because the answer refers to the event that the import
    // created.
    EXPECT_EQ(provider->calls(), (std::vector<std::string>{"import_event", "respond_to_invitation"}));
    // The organizer is answered about the appointment that was imported, with the invitation's own text.
    const std::string imported = provider->fetch_event(answers[0].event, {}).value();
    // The imported text is the calendar part as mailed, time zone block included, without the
    // final line break. It is compared as a whole, so rebuilding it from parsed fields would be
    // noticed.
    EXPECT_EQ(imported, contracts::text::trim_ascii_whitespace(invitation_calendar()));
    EXPECT_TRUE(f.woke(f.me));

    // Accepting again finds it on the server: not added, answered again.
    EXPECT_EQ(f.accept(id), (InvitationAcceptance{false, true}));

    // A failed answer after a fresh import keeps the import; after none it is the error.
    provider->fail_next("respond_to_invitation", contracts::ProviderError(contracts::ProviderError::NotFound{}));
    EXPECT_EQ(f.accept(id).error(), refused("NotFound", "Item not found"));

    // The import went to the later of the two writable personal calendars, neither of them the default.
    const auto first = provider->add_collection(FakeProvider::CollectionKind::Calendar, "First", "First");
    // Importing the same UID again shows where the appointment went: Second already holds it and
    // stores nothing, while First takes it as new.
    EXPECT_FALSE(provider->import_event(second, invitation_calendar(), kInvitationUid, {}).value().stored());
    EXPECT_TRUE(provider->import_event(first, invitation_calendar(), kInvitationUid, {}).value().stored());
}

TEST(InvitationAnswers, AcceptWithoutAWritablePersonalCalendarImportsNothing) {
    InvitationFixture f;
    f.calendar(f.me, "Shared", {.shared = true});
    f.calendar(f.me, "Read only", {.can_write = false});
    const LocalId id = f.message(invitation_message(invitation_calendar()));
    auto provider = f.connect(f.me);
    const auto refusal = f.accept(id);
    EXPECT_EQ(refusal.error(), unsupported("No writable personal calendar for this account."));
    // The comparison above covers the message as read by the user. These two lines check that it
    // is still a translatable text with the capability as its argument, and not an English
    // sentence put together beforehand.
    EXPECT_EQ(refusal.error().text, "contracts.NotSupported");
    EXPECT_EQ(refusal.error().args.size(), 1u) << "the capability is a text of its own inside it";
    // The missing calendar is noticed before the server is contacted, so no answer is sent for an
    // appointment that could not be added.
    EXPECT_TRUE(provider->calls().empty());
}

// Each case stores copies of the invitation, then compares what describe reports, what accept
// returns and which server calls were made. Copies without an organizer yield to a verified one,
// cancelled copies are ignored, and a different organizer blocks the answer instead of leading to
// a second import.
TEST(InvitationAnswers, AcceptAnswersFromTheStoredCopy) {
    // already_in_calendar, already_accepted, can_respond
    using Flags = std::tuple<bool, bool, bool>;
    struct Case {
        std::string name;
        std::vector<Appointment> stored;
        // When true, each stored copy is also put on the fake server and linked to its remote id.
        bool synchronized = true;
        bool scheduling = true;
        Flags flags;
        std::expected<InvitationAcceptance, CoreError> accepted;
        std::vector<std::string> calls;
    };
    const Flags in{true, false, true};
    // Describing and accepting can differ on purpose. An unsynchronized copy is shown as
    // answerable, yet accept refuses it because the server has no event to answer. A copy already
    // accepted counts as answered without another server call. Without scheduling an invitation
    // can still be imported, but the second flag stays false because nobody is told.
    const Case cases[] = {
        {"verified, not yet answered",
         {stored_copy("boss@example.net", "NEEDS-ACTION")},
         true,
         true,
         in,
         InvitationAcceptance{false, true},
         {"respond_to_invitation"}},
        {"organizer in other letter case, already accepted",
         {stored_copy("Boss@Example.NET", "ACCEPTED")},
         true,
         true,
         {true, true, true},
         InvitationAcceptance{false, true},
         {}},
        {"not on the server yet",
         {stored_copy("boss@example.net", "NEEDS-ACTION")},
         false,
         true,
         in,
         std::unexpected(unsupported("This appointment has not synchronized yet.")),
         {}},
        {"another organizer",
         {stored_copy("intruder@example.net", "NEEDS-ACTION")},
         true,
         true,
         {false, false, true},
         std::unexpected(refused("Protocol", "The calendar organizer does not match this invitation.")),
         {}},
        {"made by hand, no organizer",
         {stored_copy("", "")},
         true,
         true,
         {true, false, false},
         std::unexpected(
             refused("Protocol", "The calendar has no verified organizer and attendee for this invitation.")),
         {}},
        {"no organizer beside a verified copy",
         {stored_copy("", ""), stored_copy("boss@example.net", "TENTATIVE")},
         true,
         true,
         in,
         InvitationAcceptance{false, true},
         {"respond_to_invitation"}},
        {"only a cancelled copy",
         {[] {
             // The cancelled copy is kept off the server (`synchronized` is false). Otherwise the
             // server would already hold this UID and the import could not be expected to add it.
             auto a = stored_copy("boss@example.net", "ACCEPTED");
             a.lines += "STATUS:CANCELLED\n";
             return a;
         }()},
         false,
         true,
         {false, false, true},
         InvitationAcceptance{true, true},
         {"import_event", "respond_to_invitation"}},
        {"no scheduling, in the calendar",
         {stored_copy("boss@example.net", "NEEDS-ACTION")},
         true,
         false,
         {true, false, false},
         InvitationAcceptance{false, false},
         {}},
        {"no scheduling, not in the calendar",
         {},
         true,
         false,
         {false, false, false},
         InvitationAcceptance{true, false},
         {"import_event"}},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps stored copies, server items and recorded calls from
        // leaking into the next one.
        InvitationFixture f;
        f.set_scheduling(f.me, "me@example.org", c.scheduling);
        const LocalId work = f.calendar(f.me, "Work", {.is_default = true});
        auto provider = f.connect(f.me);
        provider->add_collection(FakeProvider::CollectionKind::Calendar, "Work", "Work");
        // One calendar each: a calendar holds one appointment per UID. The default calendar's comes first.
        for (std::size_t i = 0; i < c.stored.size(); ++i) {
            std::optional<std::string> remote;
            // On the server every copy goes into Work, even when its local calendar is "Other 1".
            // The remote id on the row links the two, not the calendar.
            if (c.synchronized) remote = provider->add_item("Work", appointment_text(c.stored[i])).remote_id;
            f.appointment(i == 0 ? work : f.calendar(f.me, "Other " + std::to_string(i), {}), c.stored[i], remote);
        }
        // The same UID in a calendar of another account is never considered.
        f.appointment(f.calendar(f.family, "Home", {}), stored_copy("someone@example.net", "NEEDS-ACTION"));

        const LocalId id = f.message(invitation_message(invitation_calendar()));
        // Described before accepting, so the flags reflect the stored copies alone. The call list
        // checked at the end covers both steps, which also shows that describing does not contact
        // the server.
        const auto described = f.describe(id);
        ASSERT_TRUE(described && *described) << c.name;
        EXPECT_EQ(Flags((*described)->already_in_calendar, (*described)->already_accepted, (*described)->can_respond),
                  c.flags)
            << c.name;
        EXPECT_EQ(f.accept(id), c.accepted) << c.name;
        EXPECT_EQ(provider->calls(), c.calls) << c.name;
    }
}

// An appointment of the user's calendar that the server reported: boss@example.org (or `organizer`) invites the
// user's alias (or `attendee`).
struct ResponseFixture : InvitationFixture {
    std::shared_ptr<FakeProvider> server;
    LocalId event;

    // The server is created here but not registered, so the account stays offline until go_online.
    // Tests can therefore check the offline refusal against an appointment that is otherwise ready
    // to be answered.
    explicit ResponseFixture(std::string_view organizer = "boss@example.org",
                             std::string_view attendee = "alias@example.org") {
        set_scheduling(me, "Alias@Example.org", true);
        // The qualification with `this->` is needed because the new variable already hides the
        // member function of the same name inside its own initialiser.
        const LocalId calendar = this->calendar(me, "Calendar", {.is_default = true});
        server = std::make_shared<FakeProvider>([&] {
            contracts::fakes::FakeProviderOptions options;
            options.account = me;
            options.kind = contracts::AccountKind::ExchangeEws;
            return options;
        }());
        server->add_collection(FakeProvider::CollectionKind::Calendar, "cal", "Calendar");
        // The server's item holds no more than a UID. Organizer and attendee are read from the
        // stored appointment below, which is tied to this item by its remote id.
        const contracts::RemoteRef item =
            server->add_item("cal", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:inv-1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        Appointment a{"inv-1", "Review", "20260106T090000Z", "20260106T100000Z", ""};
        a.lines = "ORGANIZER:mailto:" + std::string(organizer) + "\nATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:" +
                  std::string(attendee) + "\n";
        event = appointment(calendar, a, item.remote_id);
    }
    void go_online() {
        std::lock_guard lock(sync->mutex);
        sync->providers[me] = server;
    }
    // Without an id the fixture's own appointment is answered; passing one allows a test to name
    // an appointment that does not exist.
    std::expected<void, CoreError> respond(PartStat partstat, std::optional<std::string> comment = std::nullopt,
                                           std::optional<LocalId> id = std::nullopt) {
        return await(respond_to_invitation(*core, id.value_or(event), partstat, std::move(comment)));
    }
};

// The answer goes to the server under the account's outbound lock and the account is asked to synchronise; the
// stored appointment is left for that synchronisation to update.
TEST(InvitationAnswers, AnAppointmentIsAnsweredThroughTheServer) {
    ResponseFixture f;
    EXPECT_EQ(f.respond(PartStat::Accepted).error(),
              refused("Network", "Connect this account before using this server feature.", true));
    f.go_online();
    (void)f.sync->taken_wakes();

    const std::expected<void, CoreError> invalid =
        std::unexpected(refused("Protocol", "Choose a valid invitation response."));
    // A default-constructed expected<void> holds success, so this is the result of an answer that
    // was sent.
    const std::expected<void, CoreError> sent;
    struct Case {
        std::string name;
        PartStat partstat;
        std::optional<std::string> comment;
        std::optional<LocalId> id;
        std::expected<void, CoreError> expected;
    };
    // The refused cases stand first and must leave no trace on the server. The comment limit is
    // tested on both sides: 16384 bytes are sent, 16385 are refused. The comment with a NUL passes
    // its length explicitly, because a string built from the literal alone would end at the NUL
    // and be a valid "a".
    const Case cases[] = {
        {"needs action is no answer", PartStat::NeedsAction, std::nullopt, std::nullopt, invalid},
        {"delegation is not offered", PartStat::Delegated, "x", std::nullopt, invalid},
        {"comment too long", PartStat::Accepted, std::string(16385, 'c'), std::nullopt, invalid},
        {"comment with a NUL", PartStat::Accepted, std::string("a\0b", 3), std::nullopt, invalid},
        {"no such appointment", PartStat::Accepted, std::nullopt, LocalId(9999),
         std::unexpected(refused("NotFound", "Item not found"))},
        {"longest comment", PartStat::Accepted, std::string(16384, 'c'), std::nullopt, sent},
        {"declined", PartStat::Declined, std::nullopt, std::nullopt, sent},
        {"tentative, empty comment", PartStat::Tentative, "", std::nullopt, sent},
        {"accepted", PartStat::Accepted, std::nullopt, std::nullopt, sent},
    };
    for (const auto& c : cases) EXPECT_EQ(f.respond(c.partstat, c.comment, c.id), c.expected) << c.name;
    const auto answers = f.server->invitation_answers();
    // Only the four cases marked as sent reach the server, in table order: longest comment,
    // declined, tentative, accepted. The indexes below follow that order.
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].answer, PartStat::Accepted);
    EXPECT_EQ(answers[0].comment->size(), 16384u);
    EXPECT_EQ(answers[1].answer, PartStat::Declined);
    EXPECT_FALSE(answers[1].comment.has_value());
    // An empty comment arrives as an empty string, while an omitted one arrives as no value; the
    // two are not merged.
    EXPECT_EQ(answers[2].comment, std::optional<std::string>(""));
    EXPECT_EQ(answers[3].event.remote_id, answers[0].event.remote_id);
    // Four answers with two wakes each make 8. The list was emptied before the table ran, so this
    // also shows that refused answers wake nobody.
    EXPECT_EQ(f.sync->taken_wakes().size(), 8u) << "the lock and the sync request of each answer";
    const auto stored = f.await(get_event(*f.core, f.event));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->event.attendees.size(), 1u);
    // Still unanswered locally after four answers, since the stored copy changes only when the
    // server's version is synchronised.
    EXPECT_EQ(stored->event.attendees[0].partstat, PartStat::NeedsAction);

    f.server->fail_next("respond_to_invitation", contracts::ProviderError(contracts::ProviderError::Throttled{}));
    const auto throttled = f.respond(PartStat::Accepted);
    ASSERT_FALSE(throttled);
    EXPECT_EQ(throttled.error().code, "Throttled");
}

TEST(InvitationAnswers, OnlyInvitedAttendeesOfReportedAppointmentsRespond) {
    const CoreError only = refused("Protocol", "Only an invited attendee can respond to this meeting.");
    {
        ResponseFixture f("ME@example.org", "alias@example.org");
        f.go_online();
        EXPECT_EQ(f.respond(PartStat::Accepted).error(), only) << "the user organized it";
    }
    {
        ResponseFixture f("boss@example.org", "someone@example.org");
        f.go_online();
        EXPECT_EQ(f.respond(PartStat::Accepted).error(), only) << "the user is not invited";
    }
    {
        ResponseFixture f;
        f.go_online();
        f.execute("UPDATE events SET remote_rev=NULL");
        EXPECT_EQ(f.respond(PartStat::Accepted).error(), unsupported("Responses for this calendar are unavailable."));
        // The revision is restored before scheduling is switched off, so the second refusal has
        // one cause only. Both give the same message, and a leftover NULL would hide which check
        // produced it.
        f.execute("UPDATE events SET remote_rev='r2'");
        f.set_scheduling(f.me, "Alias@Example.org", false);
        EXPECT_EQ(f.respond(PartStat::Accepted).error(), unsupported("Responses for this calendar are unavailable."));
        EXPECT_EQ(f.server->call_count("respond_to_invitation"), 0u);
    }
    {
        ResponseFixture f;
        // A provider without calendar support is registered in place of the fixture's server, so
        // the refusal comes from the missing feature and not from being offline.
        f.connect(f.me, false);
        EXPECT_EQ(f.respond(PartStat::Accepted).error(), unsupported("Calendar responses"));
    }
}

// Returns `count` copies of one address. The free/busy limit counts entries, so repeated addresses
// are enough to reach it.
std::vector<contracts::Address> attendees(std::size_t count, std::string email = "a@example.org") {
    return std::vector<contracts::Address>(count, contracts::Address{std::nullopt, std::move(email)});
}

// Accounts are tried in account order, and one is skipped when it does not offer free/busy or has
// no live provider. Once an account is chosen its failure is final; the next one is not asked.
TEST(FreeBusy, AsksTheFirstConnectedAccountThatOffersIt) {
    InvitationFixture f;
    auto ask = [&](std::vector<contracts::Address> people, std::string_view from = "2026-01-06T00:00:00Z",
                   std::string_view to = "2026-01-07T00:00:00Z") {
        return f.await(query_free_busy(*f.core, std::move(people), at(from), at(to)));
    };
    auto offering = [&](std::string email) {
        const LocalId id = testing::add_account(f.store(), contracts::AccountKind::ExchangeEws, email);
        f.set_scheduling(id, email, false, true);
        return id;
    };
    // The offline account is created before the online one and so comes first in account order.
    // The end of the test depends on this when it connects the earlier account and expects it to
    // take over.
    const LocalId offline = offering("offline@example.org");
    const LocalId online = offering("online@example.org");
    const CoreError none = unsupported("Connect an account that supports server availability.");
    EXPECT_EQ(ask(attendees(1)).error(), none);
    auto ignored = f.connect(f.me);
    EXPECT_EQ(ask(attendees(1)).error(), none) << "an account that does not offer it";

    auto asked = f.connect(online);
    const std::expected<std::vector<contracts::FreeBusy>, CoreError> limits =
        std::unexpected(refused("Protocol", "Choose up to 100 attendees and a date range of at most 62 days."));
    // The fake server reports one entry per attendee with no busy times, under the address exactly
    // as it was sent.
    auto free = [](std::string attendee) {
        return std::expected<std::vector<contracts::FreeBusy>, CoreError>(
            std::vector<contracts::FreeBusy>{{std::move(attendee), {}}});
    };
    struct Case {
        std::string name;
        std::vector<contracts::Address> people;
        std::string from = "2026-01-06T00:00:00Z";
        std::string to = "2026-01-07T00:00:00Z";
        std::expected<std::vector<contracts::FreeBusy>, CoreError> expected;
    };
    // In 2026, 62 days from 1 January end on 4 March, so one nanosecond more is refused. The
    // accepted range starts at midnight +01:00, which is 23:00 UTC on 31 December, and ends at
    // 23:00 UTC on 3 March: exactly 62 days once the offset is applied. Control characters are
    // refused, including U+0085, written as its two UTF-8 bytes, but surrounding spaces are passed
    // on untouched.
    const Case cases[] = {
        {"nobody", {}, "2026-01-06T00:00:00Z", "2026-01-07T00:00:00Z", limits},
        {"101 attendees", attendees(101), "2026-01-06T00:00:00Z", "2026-01-07T00:00:00Z", limits},
        {"empty range", attendees(1), "2026-01-06T00:00:00Z", "2026-01-06T00:00:00Z", limits},
        {"62 days and a nanosecond", attendees(1), "2026-01-01T00:00:00Z", "2026-03-04T00:00:00.000000001Z", limits},
        {"no @", attendees(1, "nobody.example.org"), "2026-01-06T00:00:00Z", "2026-01-07T00:00:00Z", limits},
        {"a tab", attendees(1, "a@example.org\t"), "2026-01-06T00:00:00Z", "2026-01-07T00:00:00Z", limits},
        {"a C1 control", attendees(1, "a\xC2\x85@example.org"), "2026-01-06T00:00:00Z", "2026-01-07T00:00:00Z",
         limits},
        {"spaces are the server's to judge", attendees(1, " a@example.org "), "2026-01-06T00:00:00Z",
         "2026-01-07T00:00:00Z", free(" a@example.org ")},
        {"exactly 62 days", attendees(1), "2026-01-01T00:00:00+01:00", "2026-03-03T23:00:00Z", free("a@example.org")},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.people, c.from, c.to), c.expected) << c.name;
    EXPECT_EQ(ask({}).error().text, "core.FreeBusyLimits") << "the page translates the refusal by its id";
    const auto hundred = ask(attendees(100));
    ASSERT_TRUE(hundred);
    EXPECT_EQ(hundred->size(), 100u);
    // The two accepted cases and the query for one hundred attendees make three calls. Queries
    // outside the limits never reach the server.
    EXPECT_EQ(asked->call_count("free_busy"), 3u);
    EXPECT_EQ(ignored->call_count("free_busy"), 0u);

    // The first account in account order with a live provider is the one asked, calendar or not.
    f.connect(offline, false);
    // The earlier account is now chosen although its server cannot answer, so the query fails
    // instead of moving on to the online account, which could.
    EXPECT_EQ(ask(attendees(1)).error(), unsupported("Availability"));
    auto failing = f.connect(offline);
    failing->fail_next("free_busy", contracts::ProviderError(contracts::ProviderError::Network{"down"}));
    const auto network = ask(attendees(1));
    ASSERT_FALSE(network);
    EXPECT_EQ(network.error().code, "Network");
    EXPECT_TRUE(network.error().retryable);
    // The count is still 3: a network failure of the chosen account is returned as retryable and
    // is not covered up by asking another one.
    EXPECT_EQ(asked->call_count("free_busy"), 3u);
}

}  // namespace invitation_answers_test
}  // namespace quillpost::core
