/*
 * Sends JSON argument text to the calendar event commands through a test fixture and compares the
 * answers with expected JSON or error values. Small builders paste the arguments together from
 * fragments, so each test can add, change or leave out single keys. Commands that need a mail
 * server reach a fake provider, which a test must first put into the fixture's provider map under
 * the account's id; before that they answer with an error. What a command stored or left alone is
 * then checked by reading the event back, counting rows in the database or asking the fake what it
 * received.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "fakes/fake_provider.hpp"
#include "pim_fixture.hpp"
#include "quillpost/contracts/model/account_kind.hpp"

namespace quillpost::ipc {
namespace event_server_commands_test {

using contracts::AccountKind;
using contracts::LocalId;
using contracts::fakes::FakeProvider;
using contracts::fakes::FakeProviderOptions;
using testing::at;
using testing::core_error;
using testing::id_text;
using testing::json_of;
using testing::kNull;
using testing::refuses_argument;
using testing::size_of;
using testing::text_at;
using testing::unsupported_error;

// The fragment in extra is pasted verbatim behind the attachments array, still inside the event
// object, so it must be empty or begin with a comma. For example, an extra of ,"attendees":[] ends
// the text with "attachments":[],"attendees":[]},"sendInvites":false}. Description and location
// are not escaped either, so a quote or backslash in them would break the JSON.
std::string event_draft(LocalId calendar, std::string_view extra, std::string_view description = "",
                        std::string_view location = "") {
    return R"({"event":{"calendar_id":")" + id_text(calendar) + R"(","title":"Review","description":")" +
           std::string(description) + R"(","location":")" + std::string(location) +
           R"(","start":"2026-01-06T09:00:00Z","end":"2026-01-06T10:00:00Z","all_day":false,"reminders":[],)"
           R"("status":"Confirmed","transparency":"Busy","attachments":[])" +
           std::string(extra) + R"(},"sendInvites":false})";
}

// Only builds the fake. It answers for the account once the caller has stored it in the fixture's
// sync->providers under the same id.
std::shared_ptr<FakeProvider> provider(LocalId account, bool calendar = true) {
    FakeProviderOptions options;
    options.account = account;
    options.kind = AccountKind::ExchangeEws;
    options.calendar = calendar;
    return std::make_shared<FakeProvider>(options);
}

// Repeats one address count times, with a comma before each entry but the first. A count of 0
// gives [], and a count of 2 gives two equal objects.
std::string attendees(int count, std::string_view email = "a@example.org") {
    std::string out = "[";
    for (int i = 0; i < count; ++i)
        out += std::string(i ? "," : "") + R"({"name":null,"email":")" + std::string(email) + "\"}";
    return out + "]";
}

// The people argument must already be a JSON array, since it goes in without quotes. The default
// range is one day, well inside the 62 days that the command's refusal text names.
std::string freebusy(const std::string& people, std::string_view from = "2026-01-06T00:00:00Z",
                     std::string_view to = "2026-01-07T00:00:00Z") {
    return R"({"attendees":)" + people + R"(,"from":")" + std::string(from) + R"(","to":")" + std::string(to) + "\"}";
}

// Which account answers, and the limits of a question, are tested with the Core; these pin what the page sends
// and receives.
TEST(EventServerCommands, FreeBusyAsThePageAsksAndReadsIt) {
    testing::PimFixture f;
    contracts::CapabilitySet availability;
    availability.freebusy = true;
    const LocalId online = f.add_account(AccountKind::ExchangeEws, "online@example.org", availability);
    // The account has the free/busy capability, but no provider is registered for it yet, so the
    // capability alone does not get an answer.
    EXPECT_EQ(f.call("events.freebusy", freebusy(attendees(1))),
              unsupported_error("Connect an account that supports server availability."));
    auto asked = provider(online);
    f.sync->providers[online] = asked;
    // The spaces around the address must come back unchanged in the answer. The fake was given no
    // appointments, hence the empty busy list.
    EXPECT_EQ(f.call("events.freebusy", freebusy(attendees(1, " a@example.org "))),
              (Answer{true, R"([{"attendee":" a@example.org ","busy":[]}])"}));
    EXPECT_EQ(f.call("events.freebusy", freebusy("[]")),
              core_error("Protocol", "Choose up to 100 attendees and a date range of at most 62 days."));
    // The count is still 1, from the successful question: the empty attendee list was refused
    // without asking the provider.
    EXPECT_EQ(asked->call_count("free_busy"), 1u);

    // The entry lacks its email, yet the refusal names the top-level argument attendees and not
    // the nested key.
    EXPECT_TRUE(refuses_argument(
        f.call("events.freebusy",
               R"({"attendees":[{"name":null}],"from":"2026-01-06T00:00:00Z","to":"2026-01-07T00:00:00Z"})"),
        "attendees", "events.freebusy"));
    // The attendee list is empty here too, but the missing from is what gets reported, so the
    // shape of the arguments is checked before the limits on their content.
    EXPECT_TRUE(refuses_argument(f.call("events.freebusy", R"({"attendees":[],"to":"2026-01-07T00:00:00Z"})"), "from",
                                 "events.freebusy"));
}

TEST(EventServerCommands, MeetingLinksAreMadeAndAddedOnce) {
    testing::PimFixture f;
    // A repeated room id would collapse in the set and leave its size at 1 after two calls.
    std::set<std::string> rooms;
    for (int i = 0; i < 2; ++i) {
        const auto link = f.value("events.new_meet_link", "{}");
        EXPECT_EQ(text_at(link, {"provider"}), "Ruzuvir");
        const std::string room = text_at(link, {"room_id"});
        EXPECT_EQ(room.size(), 32u);
        EXPECT_EQ(room.find_first_not_of("0123456789abcdef"), std::string::npos) << room;
        EXPECT_EQ(text_at(link, {"url"}), "https://meet.ruzuvir.app/" + room);
        rooms.insert(room);
    }
    EXPECT_EQ(rooms.size(), 2u);

    const LocalId calendar = f.local_calendar();
    const auto bare =
        f.value("events.upsert", event_draft(calendar, R"(,"attendees":[],"creation_token":"meet-token-000000001")"));
    const std::string bare_id = text_at(bare, {"event", "id"});
    // Both text fields of this event are empty, so the link is written to three places: the
    // description, the location and the meet value, which equals the answer of this call.
    const auto added = f.value("events.add_meet", R"({"id":")" + bare_id + R"("})");
    const std::string url = text_at(added, {"url"});
    auto stored = f.value("events.get", R"({"id":")" + bare_id + R"("})");
    EXPECT_EQ(text_at(stored, {"event", "description"}), "Join Vazedaz Azuz: " + url);
    EXPECT_EQ(text_at(stored, {"event", "location"}), url);
    EXPECT_EQ(json_of(at(stored, {"event", "meet"})), json_of(added));
    // Read before the repeated call, because a second save would show as a different revision
    // afterwards.
    const std::string revision = json_of(at(stored, {"revision"}));
    EXPECT_EQ(json_of(f.value("events.add_meet", R"({"id":")" + bare_id + R"("})")), json_of(added));
    EXPECT_EQ(json_of(at(f.value("events.get", R"({"id":")" + bare_id + R"("})"), {"revision"})), revision)
        << "an existing link saves nothing";

    // With text already present, the link line is appended to the description after a blank line,
    // and the location keeps its own value instead of taking the URL.
    const auto described = f.value(
        "events.upsert",
        event_draft(calendar, R"(,"attendees":[],"creation_token":"meet-token-000000002")", "Agenda", "Room 1"));
    const std::string described_id = text_at(described, {"event", "id"});
    const auto second = f.value("events.add_meet", R"({"id":")" + described_id + R"("})");
    stored = f.value("events.get", R"({"id":")" + described_id + R"("})");
    EXPECT_EQ(text_at(stored, {"event", "description"}), "Agenda\n\nJoin Vazedaz Azuz: " + text_at(second, {"url"}));
    EXPECT_EQ(text_at(stored, {"event", "location"}), "Room 1");

    // This event carries a link from another provider. Adding one must be refused, and the event
    // read back must equal the answer of the upsert as a whole, revision included.
    const auto other = f.value(
        "events.upsert",
        event_draft(
            calendar,
            R"(,"attendees":[],"creation_token":"meet-token-000000003","meet":{"provider":"Other","url":"https://video.example/r/1","room_id":null})"));
    const std::string other_id = text_at(other, {"event", "id"});
    EXPECT_EQ(f.call("events.add_meet", R"({"id":")" + other_id + R"("})"),
              core_error("Protocol", "This appointment already contains a meeting link"));
    EXPECT_EQ(json_of(f.value("events.get", R"({"id":")" + other_id + R"("})")), json_of(other));
    // A well-formed id without an event is a NotFound error, while a missing id is refused as an
    // argument.
    EXPECT_EQ(f.call("events.add_meet", R"({"id":"9999"})"), core_error("NotFound", "Item not found"));
    EXPECT_TRUE(refuses_argument(f.call("events.add_meet", "{}"), "id", "events.add_meet"));
}

// Leaves behind one invitation that looks as if it had been synchronised from the server. The fake
// in server is deliberately not registered with the fixture's sync, so a test can first see the
// answer without a connection and then register it.
struct InvitationFixture : testing::PimFixture {
    LocalId account;
    LocalId calendar;
    std::shared_ptr<FakeProvider> server;
    std::string event_id;

    InvitationFixture(std::string_view organizer = "boss@example.org",
                      std::string_view attendee = "alias@example.org") {
        contracts::CapabilitySet capabilities;
        capabilities.calendar = true;
        capabilities.scheduling = true;
        contracts::Identity alias;
        alias.name = "Me";
        alias.email = "Alias@Example.org";
        account = add_account(AccountKind::ExchangeEws, "me@example.org", capabilities, {alias});
        calendar = add_calendar(account, "Calendar", true);
        server = provider(account);
        // The collection has to exist before an item can be put into it. The reference returned
        // for the item supplies the remote id that the stored event gets below.
        server->add_collection(FakeProvider::CollectionKind::Calendar, "cal", "Calendar");
        const contracts::RemoteRef item =
            server->add_item("cal", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:inv-1\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        const std::string people = R"(,"organizer":{"name":null,"email":")" + std::string(organizer) +
                                   R"("},"attendees":[{"address":{"name":null,"email":")" + std::string(attendee) +
                                   R"("},"role":"Required","partstat":"NeedsAction","rsvp":true}],)"
                                   R"("creation_token":"invitation-token-0001")";
        const auto created = value("events.upsert", event_draft(calendar, people));
        event_id = text_at(created, {"event", "id"});
        // The server has reported the invitation.
        execute("UPDATE local_ops SET state='done'");
        // Ties the stored event to the item held by the fake. The statement has no WHERE clause,
        // so it relies on the event created above being the only row.
        execute("UPDATE events SET remote_id=?1,remote_rev='r1'", {item.remote_id});
        (void)sync->taken_wakes();
    }

    // The comment argument is a raw JSON fragment that starts with a comma, not the comment text
    // itself. Left empty, it produces an object without a comment key.
    std::string respond(std::string_view partstat, std::string_view comment = "") {
        return R"({"id":")" + event_id + R"(","partstat":")" + std::string(partstat) + "\"" + std::string(comment) +
               "}";
    }
};

// The answer goes to the server under the account's outbound lock and the account is asked to synchronise; the
// stored appointment is left for that synchronisation to update.
TEST(EventServerCommands, InvitationsAreAnsweredThroughTheServer) {
    InvitationFixture f;
    EXPECT_EQ(f.call("events.respond", f.respond("Accepted")),
              core_error("Network", "Connect this account before using this server feature.", true));
    f.sync->providers[f.account] = f.server;
    // NeedsAction is a known participation state, so it passes decoding and is refused as an
    // answer. Maybe, further down, is no known state and is refused as an argument.
    EXPECT_EQ(f.call("events.respond", f.respond("NeedsAction")),
              core_error("Protocol", "Choose a valid invitation response."));
    EXPECT_EQ(f.call("events.respond", f.respond("Declined", R"(,"comment":"Away that week")")), kNull);
    // An explicit null must count as no comment, which the missing value in the second recorded
    // answer confirms.
    EXPECT_EQ(f.call("events.respond", f.respond("Tentative", R"(,"comment":null)")), kNull);
    const auto answers = f.server->invitation_answers();
    // Exactly two answers show that the refused NeedsAction never reached the server. The check
    // has to stop the test, because the lines below index both entries.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].answer, contracts::PartStat::Declined);
    EXPECT_EQ(answers[0].comment, std::optional<std::string>("Away that week"));
    EXPECT_EQ(answers[1].answer, contracts::PartStat::Tentative);
    EXPECT_FALSE(answers[1].comment.has_value());

    struct Refused {
        std::string args;
        std::string key;
    };
    // Each row pairs faulty arguments with the key that the refusal must name: a missing id, an
    // unknown state and a comment of the wrong type.
    const Refused refused[] = {
        {R"({"partstat":"Accepted"})", "id"},
        {R"({"id":"1","partstat":"Maybe"})", "partstat"},
        {R"({"id":"1","partstat":"Accepted","comment":5})", "comment"},
    };
    for (const auto& c : refused)
        EXPECT_TRUE(refuses_argument(f.call("events.respond", c.args), c.key, "events.respond"));
}

TEST(EventServerCommands, CopyAndMoveCheckTheirSelection) {
    testing::PimFixture f;
    std::string many = "[";
    // 257 is one above the limit of 256. The entries are the same id repeated, so the limit
    // applies to the list as sent, before duplicates could be merged.
    for (int i = 0; i < 257; ++i) many += std::string(i ? "," : "") + "\"1\"";
    many += "]";
    for (const std::string name : {"events.copy", "events.move"}) {
        const Answer select = core_error("Protocol", "Select between 1 and 256 appointments");
        EXPECT_EQ(f.call(name, R"({"ids":[],"targetCalendarId":"1"})"), select);
        EXPECT_EQ(f.call(name, R"({"ids":)" + many + R"(,"targetCalendarId":"1"})"), select);
        EXPECT_EQ(f.call(name, R"({"ids":["1"],"targetCalendarId":"999999"})"), core_error("NotFound", "Item not found"));
        // An id with a plus sign is refused, although a lenient number parser could read it as 1.
        EXPECT_TRUE(refuses_argument(f.call(name, R"({"ids":["+1"],"targetCalendarId":"1"})"), "ids", name));
        EXPECT_TRUE(refuses_argument(f.call(name, R"({"ids":["1"]})"), "targetCalendarId", name));
    }
    // None of the refusals above, for either command, may leave a job behind.
    EXPECT_EQ(f.number("SELECT count(*) FROM jobs"), 0);
}

// A copy is queued as a job that holds the appointment: a move of it is refused until that job is over.
TEST(EventServerCommands, CopyAndMoveQueueTransferJobs) {
    // The copy stays queued, so that the move meets the hold of an unfinished job.
    testing::PimFixture f(false);
    const LocalId calendar = f.local_calendar();
    const auto created = f.value(
        "events.upsert",
        R"({"event":{"calendar_id":")" + testing::id_text(calendar) +
            R"(","title":"Review","description":"","location":"","start":"2026-01-06T10:00:00Z","end":)"
            R"("2026-01-06T11:00:00Z","all_day":false,"attendees":[],"reminders":[],"status":"Confirmed",)"
            R"("transparency":"Busy","attachments":[],"creation_token":"token-0123456789abcdef"},"sendInvites":false})");
    const std::string id = testing::text_at(created, {"event", "id"});
    // The target calendar is inserted directly into the table under the local account. Its id is
    // then taken as the highest one, which holds because this is the last calendar added.
    f.execute("INSERT INTO calendars(account_id,name,colour,remote_id) VALUES(?1,'Archive','#000000','archive')",
              {f.core->local_account_id()});
    const std::string archive = std::to_string(f.number("SELECT max(id) FROM calendars"));
    const std::string args = R"({"ids":[")" + id + R"("],"targetCalendarId":")" + archive + R"("})";
    const auto job = f.value("events.copy", args);
    EXPECT_EQ(testing::text_at(job, {"kind"}), "CopyEvents");
    EXPECT_EQ(testing::text_at(job, {"state"}), "queued");
    // The move uses the very same arguments as the copy, so the only thing in its way is the
    // queued job that holds the appointment.
    EXPECT_EQ(f.call("events.move", args),
              core_error("Conflict", "Appointment is being transferred; wait or cancel its job"));
    // Still one job: the refused move queued nothing.
    EXPECT_EQ(f.number("SELECT count(*) FROM jobs"), 1);
}

}  // namespace event_server_commands_test
}  // namespace quillpost::ipc
