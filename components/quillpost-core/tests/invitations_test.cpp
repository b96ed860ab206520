/*
 * Builds calendar invitations and mail messages as text and checks which of them the core accepts
 * as an invitation to an account, then checks searches of a server directory. The first tests run
 * on plain values: a shape becomes iCalendar text, the text becomes attachments of a multipart
 * message, and the finder gets that message together with an account. The later tests need a
 * started core with an account in its store, and wait for the result of each call. There an outer
 * result tells failure from success, and for invitations an inner optional tells "no invitation"
 * from "found".
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/fake_provider.hpp"
#include "mail_fixtures.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/core/directory.hpp"
#include "quillpost/core/invitations.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "support.hpp"

namespace quillpost::core {
namespace invitations_test {

using contracts::Account;
using contracts::Address;
using contracts::Attendee;
using contracts::Event;
using contracts::EventStatus;
using contracts::LocalId;

// Puts a carriage return before each newline, as mail and iCalendar lines need. It doesn't look
// for one already there, so text passed through twice ends its lines in "\r\r\n"; convert each
// piece exactly once.
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Binary mode keeps the line endings of the stored message as they are. A file that can't be
// opened gives an empty string, so a wrong name shows up as a failed expectation in the calling
// test.
std::string fixture(std::string_view name) {
    std::ifstream in(std::string(QUILLPOST_CORE_FIXTURES) + "/invitations/" + std::string(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct CalendarShape {
    std::string method = "REQUEST";
    std::string uid = "meeting-1@example.net";
    std::string sequence = "SEQUENCE:0";
    std::string organizer = "boss@example.net";
    std::string attendee = "me@example.org";
    std::string summary = "Budget review";
    std::string status = "CONFIRMED";
    // Lines added after the first VEVENT.
    std::string after;
};

// The text is assembled with bare newlines and converted once at the end. shape.after must
// therefore use bare newlines too, and end with one, or END:VCALENDAR would be joined to its last
// line.
std::string calendar_text(const CalendarShape& shape) {
    std::string text = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Example Corp//Calendar 1.0//EN\n";
    if (!shape.method.empty()) text += "METHOD:" + shape.method + "\n";
    text += "BEGIN:VEVENT\nUID:" + shape.uid + "\nDTSTAMP:20261201T080000Z\n";
    if (!shape.sequence.empty()) text += shape.sequence + "\n";
    text += "DTSTART:20270105T140000Z\nDTEND:20270105T150000Z\nSUMMARY:" + shape.summary + "\n";
    if (!shape.organizer.empty()) text += "ORGANIZER;CN=The Boss:mailto:" + shape.organizer + "\n";
    text += "ATTENDEE;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:" + shape.attendee + "\n";
    text += "STATUS:" + shape.status + "\nEND:VEVENT\n" + shape.after + "END:VCALENDAR\n";
    return crlf(text);
}

// A message whose calendar parts are the texts, in order, each as its own attachment.
std::string message_with(const std::vector<std::string>& calendars) {
    // The plain text part comes first, so even an empty list of calendars gives a complete
    // multipart message.
    std::string out =
        "From: The Boss <boss@example.net>\nTo: me@example.org\nSubject: Invitation\nDate: Tue, 01 Dec 2026 "
        "08:00:00 +0000\nMessage-ID: <inv@example.net>\nMIME-Version: 1.0\nContent-Type: multipart/mixed; "
        "boundary=\"b1\"\n\n--b1\nContent-Type: text/plain; charset=utf-8\n\nPlease come.\n";
    // The headers are converted before the calendars are added, because calendar_text has already
    // converted its own output.
    out = crlf(out);
    int n = 0;
    for (const auto& calendar : calendars) {
        // The part header says method=REQUEST whatever the calendar inside says. The reply and
        // cancel cases thus show that the METHOD line of the object decides, not the MIME header.
        out += crlf(
            "--b1\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\nContent-Disposition: "
            "attachment; filename=\"invite" +
            std::to_string(++n) + ".ics\"\n\n");
        // Added unchanged. The calendar has to end with a line break, since the boundary that
        // follows counts only at the start of a line.
        out += calendar;
    }
    out += crlf("--b1--\n");
    return out;
}

// Only addresses are filled in, as the functions tested on such an account compare nothing else
// that these tests depend on.
Account account_of(std::string email, std::vector<std::string> identities = {}) {
    Account account;
    account.email = std::move(email);
    for (auto& address : identities) {
        contracts::Identity identity;
        identity.email = std::move(address);
        account.identities.push_back(std::move(identity));
    }
    return account;
}

std::optional<FoundInvitation> find(std::string_view raw, const Account& account) {
    return find_invitation_for_account(mime::as_raw(raw), account);
}

// Which calendar object of a message is an invitation to the account, across the shapes servers send.
TEST(Invitations, FindTheRequestAddressedToTheAccount) {
    const Account me = account_of("me@example.org", {"Me.Too@Example.org"});
    // Each case starts from a fresh default shape. The change must take the shape by reference; a
    // lambda taking it by value would edit a copy and leave the default request.
    auto with = [](auto change) {
        CalendarShape shape;
        change(shape);
        return calendar_text(shape);
    };
    struct Case {
        std::string name;
        std::vector<std::string> calendars;
        std::optional<std::string> summary;  // of the invitation found, none when none is
    };
    // A single object must be a request with an organizer who is not the account, must invite one
    // of the account's addresses and must not be cancelled. Among several usable objects with the
    // same UID the highest sequence wins, and the later one on a tie. Different UIDs give no
    // invitation at all, while replies and unreadable objects are passed over.
    const Case cases[] = {
        {"request", {with([](auto&) {})}, "Budget review"},
        {"method in mixed case", {with([](auto& s) { s.method = "Request"; })}, "Budget review"},
        {"reply", {with([](auto& s) { s.method = "REPLY"; })}, std::nullopt},
        {"cancel", {with([](auto& s) { s.method = "CANCEL"; })}, std::nullopt},
        {"no method (a published calendar)", {with([](auto& s) { s.method = ""; })}, std::nullopt},
        {"sent by the account itself", {with([](auto& s) { s.organizer = "ME@example.org"; })}, std::nullopt},
        {"sent by an identity", {with([](auto& s) { s.organizer = "me.too@example.org"; })}, std::nullopt},
        {"account not invited", {with([](auto& s) { s.attendee = "other@example.org"; })}, std::nullopt},
        {"identity invited", {with([](auto& s) { s.attendee = "me.too@EXAMPLE.ORG"; })}, "Budget review"},
        {"no organizer", {with([](auto& s) { s.organizer = ""; })}, std::nullopt},
        {"cancelled event", {with([](auto& s) { s.status = "CANCELLED"; })}, std::nullopt},
        {"two UIDs in one object",
         {with([](auto& s) {
             // The second event has a UID of its own, which makes the object ambiguous even though
             // the first event alone would be accepted.
             s.after =
                 "BEGIN:VEVENT\nUID:other@example.net\nDTSTAMP:20261201T080000Z\nDTSTART:20270106T140000Z\n"
                 "DTEND:20270106T150000Z\nEND:VEVENT\n";
         })},
         std::nullopt},
        {"update after the original",
         {with([](auto& s) { s.summary = "First"; }), with([](auto& s) {
              // The first object keeps the default sequence 0, so 2 wins here by number and by
              // position. The next case swaps the two to show that the number decides.
              s.summary = "Second";
              s.sequence = "SEQUENCE:2";
          })},
         "Second"},
        {"original after the update",
         {with([](auto& s) {
              s.summary = "Second";
              s.sequence = "SEQUENCE:2";
          }),
          with([](auto& s) { s.summary = "First"; })},
         "Second"},
        {"equal sequences take the later",
         {with([](auto& s) {
              s.summary = "Earlier";
              s.sequence = "SEQUENCE:3";
          }),
          with([](auto& s) {
              s.summary = "Later";
              s.sequence = "SEQUENCE:3";
          })},
         "Later"},
        {"invitations to two meetings",
         {with([](auto&) {}), with([](auto& s) { s.uid = "meeting-2@example.net"; })},
         std::nullopt},
        {"a reply beside the request",
         {with([](auto& s) { s.method = "REPLY"; }), with([](auto&) {})},
         "Budget review"},
        {"unreadable object beside the request",
         {crlf("BEGIN:VCALENDAR\nMETHOD:REQUEST\nnot a line\n"), with([](auto&) {})},
         "Budget review"},
    };
    for (const auto& c : cases) {
        auto found = find(message_with(c.calendars), me);
        // An assertion rather than an expectation: once both sides agree, a found invitation
        // guarantees that c.summary holds a value to dereference below.
        ASSERT_EQ(found.has_value(), c.summary.has_value()) << c.name;
        if (found) {
            EXPECT_EQ(found->event.title, *c.summary) << c.name;
        }
    }
    // Text that is no message and a message without a calendar both give an empty result, not an
    // exception.
    EXPECT_FALSE(find("this is no message at all", me));
    EXPECT_FALSE(find(testing::kPlainMessage, me));
}

// Real shapes: an Exchange request in a base64 part with a Windows time zone, and a Google update of a weekly
// series whose moved occurrence comes before the series and whose object is attached twice.
TEST(Invitations, ReadExchangeAndGoogleInvitations) {
    auto exchange = find(fixture("exchange-request.eml"), account_of("robin.meyer@example.org"));
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->event.title, "Quarterly planning");
    EXPECT_EQ(exchange->sequence, 0u);
    // Times come out in UTC, with the Windows zone name already resolved.
    EXPECT_EQ(contracts::format_rfc3339(exchange->event.start), "2027-01-15T09:00:00Z");
    EXPECT_EQ(contracts::format_rfc3339(exchange->event.end), "2027-01-15T10:30:00Z");
    // Both levels are optional, so they are checked before the organizer's address is read.
    ASSERT_TRUE(exchange->event.metadata && exchange->event.metadata->organizer);
    EXPECT_EQ(exchange->event.metadata->organizer->email, "dana.okafor@contoso.example");
    // calendar_text is the decoded object, no longer base64, with its CRLF line ends kept.
    EXPECT_TRUE(exchange->calendar_text.starts_with("BEGIN:VCALENDAR\r\nMETHOD:REQUEST"));

    auto google = find(fixture("google-series-update.eml"), account_of("robin@example.org"));
    ASSERT_TRUE(google);
    EXPECT_EQ(google->event.title, "Weekly sync");
    // No recurrence id means that the series itself was chosen, although the moved occurrence
    // stands before it. The second copy of the object has the same UID and so does not count as
    // another meeting.
    EXPECT_FALSE(google->event.recurrence_id);
    EXPECT_TRUE(google->event.recurring);
    EXPECT_EQ(google->sequence, 2u);
    EXPECT_EQ(contracts::format_rfc3339(google->event.start), "2027-01-11T14:00:00Z");

    // The organizer reading their own sent invitation is not invited.
    EXPECT_FALSE(find(fixture("google-series-update.eml"), account_of("alex.chen@gmail.example")));
}

TEST(Invitations, SequenceIsTheFirstLineThatHoldsANumber) {
    // Outer blanks and a plus sign are accepted. In the third text "+" has no digits, "x1" is no
    // number and 4294967296 is one more than 32 bits can hold, so the search goes on to 7. A
    // lower-case name, an X- prefix or a blank after the colon doesn't count, and without a usable
    // line the result is 0.
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"BEGIN:VEVENT\r\nSEQUENCE:2\r\n", 2},
        {"  SEQUENCE:+5  \r\nSEQUENCE:1\r\n", 5},
        {"SEQUENCE:+\r\nSEQUENCE:x1\r\nSEQUENCE:4294967296\r\nSEQUENCE:7\r\n", 7},
        {"SEQUENCE:4294967295\n", 4294967295u},
        {"sequence:3\nX-SEQUENCE:4\nSEQUENCE: 5\n", 0},
        {"", 0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(calendar_text_sequence(text), expected) << text;
}

TEST(Invitations, StoredAppointmentsMatchTheOrganizerInOneOfThreeWays) {
    const Account me = account_of("me@example.org", {"alias@example.org"});
    // A missing organizer leaves the field unset, which is a different case from an organizer with
    // another address.
    auto event = [](std::optional<std::string> organizer, std::vector<std::string> attendees,
                    EventStatus status = EventStatus::Confirmed) {
        Event e;
        if (organizer) e.organizer = Address{std::nullopt, *organizer};
        for (auto& a : attendees) e.attendees.push_back(Attendee{Address{std::nullopt, a}});
        e.status = status;
        return e;
    };
    struct Case {
        Event event;
        OrganizerMatch expected;
    };
    // Verified needs the same organizer and one of the account's addresses among the attendees.
    // WithoutOrganizer needs both to be absent: an event with attendees but no organizer gives
    // None. A cancelled event gives None either way, and a trailing blank is enough to make an
    // organizer differ.
    const Case cases[] = {
        {event("boss@example.net", {"me@example.org"}), OrganizerMatch::Verified},
        {event("BOSS@Example.NET", {"ALIAS@example.org"}), OrganizerMatch::Verified},
        {event("boss@example.net", {"me@example.org"}, EventStatus::Cancelled), OrganizerMatch::None},
        {event("boss@example.net", {"someone@example.org"}), OrganizerMatch::None},
        {event("other@example.net", {"me@example.org"}), OrganizerMatch::None},
        {event("boss@example.net ", {"me@example.org"}), OrganizerMatch::None},
        {event(std::nullopt, {}), OrganizerMatch::WithoutOrganizer},
        {event(std::nullopt, {}, EventStatus::Cancelled), OrganizerMatch::None},
        {event(std::nullopt, {"me@example.org"}), OrganizerMatch::None},
    };
    // The index is printed on failure because the cases carry no names.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(organizer_matches(cases[i].event, me, "boss@example.net"), cases[i].expected) << i;

    // The whole address must match apart from letter case; a trailing blank or the local part
    // alone is not enough.
    EXPECT_TRUE(account_has_address(me, "Me@Example.Org"));
    EXPECT_TRUE(account_has_address(me, "alias@EXAMPLE.org"));
    EXPECT_FALSE(account_has_address(me, "me@example.org "));
    EXPECT_FALSE(account_has_address(me, "me"));
    // Only A to Z fold: a dotless capital I is another letter.
    EXPECT_FALSE(account_has_address(account_of("ix@example.org"), "\xC4\xB0x@example.org"));
}

// The core is started before the store is used, and the account is added before the folders that
// belong to it.
struct InvitationFixture : testing::CoreFixture {
    InvitationFixture() {
        started();
        account = testing::add_account(store(), contracts::AccountKind::Imap, "me@example.org");
        folders = testing::apply_folders(store(), account,
                                         {testing::remote_folder(account, "INBOX", contracts::FolderRole::Inbox)});
    }
    // Records what the account reports, replacing nothing else in the test. It returns void
    // because ASSERT_TRUE leaves the function with a plain return; a failure here ends this
    // helper, not the calling test.
    void set_capabilities(bool scheduling, bool native) {
        contracts::CapabilitySet capabilities;
        capabilities.scheduling = scheduling;
        capabilities.calendar_ical_native = native;
        contracts::Identity identity;
        identity.email = "me@example.org";
        ASSERT_TRUE(store::record_account_capabilities(store(), account, capabilities, std::span(&identity, 1)));
    }
    LocalId deliver(std::string_view id, std::string_view raw, bool cached) {
        return testing::deliver(store(), clock, folders.front(), id, raw, cached);
    }
    LocalId account;
    std::vector<contracts::Folder> folders;
};

TEST(Invitations, ReadTheInvitationOfAStoredMessage) {
    InvitationFixture f;
    // The same text is delivered twice, cached and not cached, so only that flag can explain the
    // different results below.
    const std::string raw = message_with({calendar_text({})});
    const LocalId cached = f.deliver("1", raw, true);
    const LocalId waiting = f.deliver("2", raw, false);
    const LocalId plain = f.deliver("3", testing::kPlainMessage, true);

    // An account that has not reported calendar capabilities reads no invitation.
    auto none = f.await(read_mail_invitation(*f.core, cached));
    // The call succeeded, and the optional inside it is empty. This read has to come before
    // set_capabilities, which changes the answer for the same message.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // Either capability alone is enough, so each is tried with the other switched off.
    for (auto [scheduling, native] : {std::pair(true, false), std::pair(false, true)}) {
        f.set_capabilities(scheduling, native);
        auto found = f.await(read_mail_invitation(*f.core, cached));
        ASSERT_TRUE(found);
        ASSERT_TRUE(*found);
        EXPECT_EQ((*found)->account.id, f.account);
        EXPECT_EQ((*found)->invitation.event.uid, "meeting-1@example.net");
    }
    // A message that is not cached and one without a calendar are ordinary outcomes: success with
    // nothing found, not an error.
    for (LocalId id : {waiting, plain}) {
        auto absent = f.await(read_mail_invitation(*f.core, id));
        ASSERT_TRUE(absent) << absent.error().code << ": " << absent.error().message;
        EXPECT_FALSE(*absent);
    }
    // An id that no delivery returned is an error, unlike a message that merely holds no
    // invitation.
    auto missing = f.await(read_mail_invitation(*f.core, LocalId(9999)));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "NotFound");
}

TEST(DirectorySearch, QueriesAreTrimmedAndBounded) {
    const std::string three_bytes = "\xE2\x82\xAC";  // the euro sign
    std::string hundred_euros;
    // 100 characters but 300 bytes, to show that the upper limit counts bytes.
    for (int i = 0; i < 100; ++i) hundred_euros += three_bytes;
    struct Case {
        std::string query;
        std::optional<std::string> trimmed;
    };
    // The lower limit applies after trimming: " a " has three bytes but leaves one. The upper
    // limit applies before it: 255 letters between two blanks make 257 bytes and are refused. One
    // accented letter passes because it takes two bytes. Unicode blanks are trimmed at the ends,
    // while control characters and invalid UTF-8 are refused.
    const Case cases[] = {
        {" a ", std::nullopt},
        {"ab", "ab"},
        {"\xE3\x80\x80 Ann Lee\xC2\xA0", "Ann Lee"},
        {"\xC3\xA9", "\xC3\xA9"},
        {std::string(256, 'x'), std::string(256, 'x')},
        {std::string(257, 'x'), std::nullopt},
        {" " + std::string(255, 'x') + " ", std::nullopt},
        {hundred_euros, std::nullopt},
        {"Ann\tLee", std::nullopt},
        {"Ann\nLee", std::nullopt},
        {"Ann\xC2\x85Lee", std::nullopt},
        {"Ann\x7F", std::nullopt},
        {"Ann\xFF", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto checked = check_directory_query(c.query);
        if (c.trimmed) {
            EXPECT_EQ(checked, *c.trimmed) << c.query;
        } else {
            ASSERT_FALSE(checked) << c.query;
            EXPECT_EQ(checked.error(),
                      contracts::protocol_core_error("Enter between 2 and 256 characters to search the directory."));
        }
    }
}

TEST(DirectorySearch, AsksTheConnectedProviderForFiftyEntries) {
    testing::CoreFixture f;
    f.started();
    const LocalId account = testing::add_account(f.store(), contracts::AccountKind::ExchangeEws, "me@example.org");
    auto search = [&](std::string query) { return f.await(search_directory(*f.core, account, std::move(query))); };

    // Not connected, and a bad query is refused before the account is looked at.
    EXPECT_EQ(search("x").error().message, "Enter between 2 and 256 characters to search the directory.");
    // "Ann" passes the query check, so this error comes from the account having no provider yet.
    EXPECT_EQ(search("Ann").error(), contracts::CoreError("Network", texts::kConnectAccountFirst, true));

    // Each call replaces the account's provider. The returned pointer shares ownership with the
    // map, so a test can go on adding entries or failures to the provider in use.
    auto provider_with = [&](bool directory, bool contacts) {
        contracts::fakes::FakeProviderOptions options;
        options.account = account;
        options.kind = contracts::AccountKind::ExchangeEws;
        options.capabilities.directory_search = directory;
        options.contacts = contacts;
        auto provider = std::make_shared<contracts::fakes::FakeProvider>(options);
        // The provider map is shared with the running core, so it is changed only while its mutex
        // is held; the lock ends with the lambda.
        std::lock_guard lock(f.sync->mutex);
        f.sync->providers[account] = provider;
        return provider;
    };
    // The capability and the contacts option are switched separately, because lacking one or the
    // other gives a different message. The search works only with both.
    provider_with(false, true);
    EXPECT_EQ(search("Ann").error(),
              contracts::CoreError("Unsupported", "Not supported: This account has no server directory.", false));
    provider_with(true, false);
    EXPECT_EQ(search("Ann").error(), contracts::CoreError("Unsupported", "Not supported: Directory search", false));

    auto provider = provider_with(true, true);
    // Sixty entries exceed the limit of fifty. Only the first has "Sales", so the comparison below
    // also shows that this optional value is carried through.
    for (int i = 1; i <= 60; ++i)
        provider->add_directory_entry({"Ann " + std::to_string(i),
                                       {"ann" + std::to_string(i) + "@example.org"},
                                       {},
                                       i == 1 ? std::optional<std::string>("Sales") : std::nullopt});
    auto found = search("  Ann 1 ");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 11u);  // "Ann 1", "Ann 10" to "Ann 19"
    EXPECT_EQ(found->front(), (contracts::DirectoryEntry{"Ann 1", {"ann1@example.org"}, {}, "Sales"}));
    auto many = search(" Ann");
    ASSERT_TRUE(many);
    // All sixty names match, and the result stops at fifty in the order they were added, hence
    // "Ann 50" as the last.
    EXPECT_EQ(many->size(), 50u);
    EXPECT_EQ(many->back().display_name, "Ann 50");

    // The failure is set up for the next directory search alone. It must reach the caller as a
    // retryable error with its own code, not as an empty list.
    provider->fail_next("directory_search", contracts::ProviderError(contracts::ProviderError::Throttled{}));
    auto throttled = search("Ann");
    ASSERT_FALSE(throttled);
    EXPECT_EQ(throttled.error().code, "Throttled");
    EXPECT_TRUE(throttled.error().retryable);
}

}  // namespace invitations_test
}  // namespace quillpost::core
