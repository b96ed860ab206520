// The JSON forms of the records an agent receives and sends, against texts written from their published forms: keys
// in ascending byte order, identifiers as decimal strings, digests as 32 numbers, instants in UTC ending in Z.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "tools/records.hpp"

namespace quillpost::agents {
namespace records_test {

using contracts::JsonValue;

// Reads a file of expected text from the test data folder, as raw bytes. Trailing line feeds are
// dropped because write_json's text is compared with it byte for byte and a text file usually ends
// with one. A file that cannot be opened yields an empty string without a failure here; it shows
// up in the caller's parse or comparison.
std::string golden(std::string_view name) {
    std::ifstream in(std::filesystem::path(QUILLPOST_AGENTS_TEST_DATA) / name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Decodes a golden file into T through its JSON reader. A failed read is recorded with the file's
// name and the reader's message, and a default-constructed T is returned, so the test runs on
// instead of dereferencing an empty result. T must therefore be default-constructible.
template <class T>
T read_golden(std::string_view name) {
    auto read = contracts::json::read_json_text<T>(golden(name));
    EXPECT_TRUE(read) << name << ": " << (read ? std::string() : read.error().message());
    return read ? *read : T{};
}

// Anything but an object counts as 0 keys, so an encoder that returned the wrong kind of value
// fails the count check and no null pointer is followed.
std::size_t key_count(const JsonValue& value) {
    return value.if_object() != nullptr ? value.if_object()->size() : 0;
}

// A round trip: the golden text is decoded to a message and encoded again, and must come back
// identical. A member that the reader or the writer lost would change both the count and the text.
TEST(AgentRecordTest, MessageHasItsTwentyEightKeys) {
    const auto message = read_golden<contracts::Message>("message.json");
    const JsonValue value = message_to_json(message);
    EXPECT_EQ(key_count(value), 28U);
    EXPECT_EQ(contracts::json::write_json(value), golden("message.json"));
    // The text equals the golden file by now, so this pins the file itself: account_id comes
    // first, and its value is the string "2", not the number 2.
    EXPECT_TRUE(contracts::json::write_json(value).starts_with(R"({"account_id":"2",)"));
}

TEST(AgentRecordTest, EventHasItsTwentySixKeysAndTheDetailItsRevision) {
    const auto event = read_golden<contracts::Event>("event.json");
    const JsonValue value = event_to_json(event);
    EXPECT_EQ(key_count(value), 26U);
    EXPECT_EQ(contracts::json::write_json(value), golden("event.json"));

    // The revision is the digest of an arbitrary word, since only its form matters below: the
    // opening bracket after the key shows an array of numbers and not a hex string.
    contracts::EventDetail detail{event, contracts::Fingerprint::of(std::string_view("revision"))};
    const std::string text = contracts::json::write_json(event_detail_to_json(detail));
    EXPECT_TRUE(text.starts_with(R"({"event":{"all_day":false,)")) << text;
    EXPECT_NE(text.find(R"("revision":[)"), std::string::npos) << text;
}

TEST(AgentRecordTest, DraftHasItsFourteenKeysAndReadsBackStrictly) {
    const auto draft = read_golden<contracts::Draft>("draft.json");
    const JsonValue value = draft_to_json(draft);
    EXPECT_EQ(key_count(value), 14U);
    EXPECT_EQ(contracts::json::write_json(value), golden("draft.json"));
    EXPECT_EQ(draft_from_json(value), draft);

    // True only when the text is well-formed JSON that the draft reader turns down with exactly
    // this code and message. Each cause below must give the same error, so a new check in the
    // reader has to report it too.
    const auto refused = [](std::string_view text) {
        auto parsed = contracts::json::parse_json_value(text);
        EXPECT_TRUE(parsed) << text;
        const auto read = draft_from_json(*parsed);
        return !read && read.error().code == "Protocol" && read.error().message == "Invalid agent request fields";
    };
    // Each case starts from a fresh copy of the accepted object and spoils one thing, so a refusal
    // can come from that change alone.
    JsonValue::Object with_unknown = *value.if_object();
    with_unknown.emplace("signature", "x");
    EXPECT_TRUE(refused(contracts::json::write_json(JsonValue(with_unknown))));
    // The check for unknown keys must reach into nested objects: here the draft's own keys are all
    // right and only options holds a stranger.
    JsonValue::Object bad_option = *value.if_object();
    (*bad_option["options"].if_object())["colour"] = "red";
    EXPECT_TRUE(refused(contracts::json::write_json(JsonValue(bad_option))));
    // Sixty-four hex digits would spell 32 bytes, the right length for a digest, yet the reader
    // takes the array form only. The golden draft must keep at least one attachment, because
    // element 0 is edited here.
    JsonValue::Object hex_fingerprint = *value.if_object();
    (*(*hex_fingerprint["attachments"].if_array())[0].if_object())["fingerprint"] = std::string(64, 'a');
    EXPECT_TRUE(refused(contracts::json::write_json(JsonValue(hex_fingerprint))));
    EXPECT_TRUE(refused("null"));
    EXPECT_TRUE(refused(R"("draft")"));
}

TEST(AgentRecordTest, GrantKeepsItsDeclarationOrderAsTextAndSortsAsValue) {
    const auto grant = read_golden<Grant>("grant.json");
    // One grant has two encodings. The value form sorts its keys, which puts account_ids first;
    // encode_grant writes text that begins with id and name and lists the permissions from read to
    // tasks. Both are compared as whole strings, so moving a member in either one fails the test.
    EXPECT_EQ(contracts::json::write_json(grant_to_json_value(grant)), golden("grant.json"));
    EXPECT_EQ(encode_grant(grant),
              R"({"id":"g1","name":"Assistant","account_scope":"selected","token_generation":1,)"
              R"("account_ids":["2","5"],"folder_ids":[],"profile_id":"3",)"
              R"("profile_uuid":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
              R"("permissions":{"read":true,"drafts":true,"send":false,"organize":false,"attachments":false,)"
              R"("calendar":true,"contacts":false,"tasks":false},)"
              R"("send_policy":{"mode":"approval","allowed_recipients":[],"daily_limit":20},)"
              R"("revoked":false,"created_at":"2026-10-01T08:00:00Z"})");
}

TEST(AgentRecordTest, EventDraftTakesEveryKeyAndNoOther) {
    const std::string complete =
        R"({"id":null,"calendar_id":"4","expected_revision":null,"creation_token":"token-0123456789abcdef",)"
        R"("uid":null,"title":"Sync","description":"","location":"","start":"2026-10-29T10:00:00+01:00",)"
        R"("end":"2026-10-29T11:00:00Z","all_day":false,"tz":null,"recurrence":null,"recurrence_id":null,)"
        R"("organizer":null,"attendees":[{"address":{"email":"bob@example.net","name":null},"role":"Required",)"
        R"("partstat":"NeedsAction","rsvp":false}],"reminders":[],"status":"Confirmed","transparency":"Busy",)"
        R"("meet":null,"attachments":[]})";
    const auto read = event_draft_from_json(*contracts::json::parse_json_value(complete));
    ASSERT_TRUE(read) << read.error().message;
    // The draft gave 10:00 at offset +01:00; the reader keeps the instant, which is 09:00 in UTC.
    EXPECT_EQ(contracts::format_rfc3339(read->start), "2026-10-29T09:00:00Z");
    // An attendee without a kind is a person.
    EXPECT_EQ(read->attendees.at(0).kind, contracts::AttendeeKind::Individual);

    std::string unknown = complete;
    // Position 1 is just after the opening brace, so the inserted member and its comma leave valid
    // JSON and only the unknown name can cause the refusal.
    unknown.insert(1, R"("send_invitations":true,)");
    EXPECT_FALSE(event_draft_from_json(*contracts::json::parse_json_value(unknown)));
    // An optional member left out reads as absent; a required list must be given even when empty.
    std::string without_meet = complete;
    // 12 is the length of the member with its trailing comma, and 15 below likewise, so what
    // remains is still valid JSON. If the text above changes so that the search finds nothing,
    // replace throws std::out_of_range.
    without_meet.replace(without_meet.find(R"("meet":null,)"), 12, "");
    EXPECT_TRUE(event_draft_from_json(*contracts::json::parse_json_value(without_meet)));
    std::string without_reminders = complete;
    without_reminders.replace(without_reminders.find(R"("reminders":[],)"), 15, "");
    EXPECT_FALSE(event_draft_from_json(*contracts::json::parse_json_value(without_reminders)));
}

}  // namespace records_test
}  // namespace quillpost::agents

namespace quillpost::agents {
namespace records_test {
// The contact and task drafts of contacts_upsert and tasks_upsert, as the readers take them before anything looks at
// the store: which members must be there, their JSON types and the shapes of the nested values.
TEST(AgentRecordTest, ContactAndTaskDraftsAreReadByTheirFormOnly) {
    // Both base texts are accepted as they stand, and each later table row differs from its base
    // by a single edit. The edits search for exact substrings, so a change of spacing or order
    // here must be repeated in the rows.
    const std::string contact =
        R"({"addressbook_id":"7","display_name":"Ann","given":"Ann","family":"Example","org":"","title":"",)"
        R"("notes":"","emails":[{"label":"work","value":"ann@example.org"}],"phones":[],"addresses":[]})";
    const std::string task =
        R"({"list_id":"7","title":"Report","description":"","status":"NeedsAction","percent_complete":0,)"
        R"("priority":0})";
    // The draft with `from` replaced by `to` (which may be empty: a member taken away).
    const auto edited = [](std::string draft, std::string_view from, std::string_view to) {
        // Only the first occurrence is replaced. A substring that is not found is recorded as a
        // failure and the draft returned unchanged, so a stale row cannot go unnoticed.
        const auto at = draft.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) draft.replace(at, from.size(), to);
        return draft;
    };
    // The member goes right after the opening brace and brings its own comma, so the draft must
    // already have at least one member.
    const auto added = [](std::string draft, std::string_view member) {
        return draft.insert(1, std::string(member) + ",");
    };
    // Builds an array of count numbers, all 1 except the last: numbers(3, 255) gives [1,1,255].
    // The rows use it for a full digest of 32 bytes, one that is an entry short, and one whose
    // last entry, 256, no longer fits a byte.
    const auto numbers = [](int count, int last) {
        std::string text = "[";
        for (int i = 1; i < count; ++i) text += "1,";
        return text + std::to_string(last) + "]";
    };
    // Works with either draft reader. A refusal must carry the one fixed error, and text that is
    // not JSON is recorded as a failure, so a row expecting false cannot pass merely because an
    // edit broke the syntax.
    const auto reads = [](const auto& reader, const std::string& text) {
        auto parsed = contracts::json::parse_json_value(text);
        EXPECT_TRUE(parsed) << text;
        if (!parsed) return false;
        const auto read = reader(*parsed);
        if (!read) {
            EXPECT_EQ(read.error(), contracts::protocol_core_error("Invalid agent request fields")) << text;
        }
        return read.has_value();
    };

    // The optional id and expected_revision may be null, while a required member may be neither
    // null nor missing. Row identifiers must be strings, and "0" is refused as an identifier.
    const struct {
        std::string text;
        bool read;
    } contacts[] = {
        {contact, true},
        {added(contact, R"("id":null)"), true},
        {added(contact, R"("expected_revision":null)"), true},
        {added(contact, R"("expected_revision":)" + numbers(32, 255)), true},
        {edited(contact, R"("addressbook_id":"7")", R"("addressbook_id":7)"), false},
        {edited(contact, R"("addressbook_id":"7")", R"("addressbook_id":"0")"), false},
        {edited(contact, R"("notes":"",)", ""), false},
        {edited(contact, R"(,"addresses":[])", ""), false},
        {edited(contact, R"("display_name":"Ann")", R"("display_name":null)"), false},
        {edited(contact, R"({"label":"work",)", R"({)"), false},
        {added(contact, R"("expected_revision":")" + std::string(64, 'a') + "\""), false},
        {added(contact, R"("expected_revision":)" + numbers(31, 1)), false},
        {added(contact, R"("expected_revision":)" + numbers(32, 256)), false},
    };
    for (const auto& c : contacts) EXPECT_EQ(reads(contact_draft_from_json, c.text), c.read) << c.text;
    // Leading zeros name the same row; an element's members besides its label and value are dropped.
    const auto loose = contact_draft_from_json(*contracts::json::parse_json_value(
        edited(edited(contact, R"("addressbook_id":"7")", R"("addressbook_id":"007")"), R"({"label":"work",)",
               R"({"kind":"home","label":"work",)")));
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->addressbook_id, contracts::LocalId(7));
    EXPECT_EQ(loose->emails, (std::vector<contracts::Labelled>{{"work", "ann@example.org"}}));

    // The value is spliced in without quotes, as a JSON number. The rows can thus test how it is
    // written: 50.0 is refused although it equals a whole number.
    const auto percent = [&](std::string_view value) {
        return edited(task, R"("percent_complete":0)", R"("percent_complete":)" + std::string(value));
    };
    // A date is an object with exactly one key, so a bare string, an empty object and one with
    // both keys are refused. The text under Date is taken unchecked, whereas the text under
    // Instant must parse as a time.
    const struct {
        std::string text;
        bool read;
    } tasks[] = {
        {task, true},
        // The request's own key is allowed in the draft by the name check; it is no field and is passed over.
        {added(task, R"("request_id":"request-0001")"), true},
        {added(task, R"("start":{"Date":"any text"})"), true},
        {added(task, R"("due":null)"), true},
        // Ranges are the saving step's; the reader takes any whole number that fits a byte.
        {percent("250"), true},
        {percent("256"), false},
        {percent("-1"), false},
        {percent("50.5"), false},
        {percent("50.0"), false},
        {edited(task, R"("NeedsAction")", R"("completed")"), false},
        {edited(task, R"("title":"Report",)", ""), false},
        {added(task, R"("start":"2026-03-02")"), false},
        {added(task, R"("start":{"Date":"2026-03-02","Instant":"2026-03-02T09:00:00Z"})"), false},
        {added(task, R"("start":{"Instant":"next Monday"})"), false},
        {added(task, R"("start":{})"), false},
    };
    for (const auto& t : tasks) EXPECT_EQ(reads(task_draft_from_json, t.text), t.read) << t.text;
    const auto due = task_draft_from_json(
        *contracts::json::parse_json_value(added(task, R"("due":{"Instant":"2026-03-02T09:00:00+01:00"})")));
    // Two things are checked before the dereference below: that the draft was read, and that its
    // optional due date is present.
    ASSERT_TRUE(due && due->due);
    const auto* instant = std::get_if<contracts::TaskDateInstant>(&*due->due);
    ASSERT_NE(instant, nullptr);
    EXPECT_EQ(contracts::format_rfc3339(instant->value), "2026-03-02T08:00:00Z");
}

// Enumerations read from their exact spelling, or from a single-key object whose value is null.
TEST(AgentRecordTest, EnumerationsTakeTheirExactSpellings) {
    // Folds every read error into nullopt, so accepted and refused spellings can be checked with
    // the same comparison.
    const auto importance = [](std::string_view text) -> std::optional<contracts::Importance> {
        auto read = contracts::json::read_json_text<contracts::Importance>(text);
        if (!read) return std::nullopt;
        return *read;
    };
    EXPECT_EQ(importance(R"("High")"), contracts::Importance::High);
    EXPECT_EQ(importance(R"({"Low":null})"), contracts::Importance::Low);
    for (const auto* refused :
         {R"("high")", R"({"High":1})", R"({"High":null,"Low":null})", R"({})", R"(2)", R"(null)"}) {
        EXPECT_EQ(importance(refused), std::nullopt) << refused;
    }
    // A second enumeration read from the object form, to show that the form is not peculiar to
    // Importance.
    auto status = contracts::json::read_json_text<contracts::EventStatus>(R"({"Cancelled":null})");
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, contracts::EventStatus::Cancelled);
    // The written spelling need not match the C++ name: Stale goes out in lower case, whereas High
    // and Cancelled above keep their capital.
    EXPECT_EQ(contracts::json::write_json(contracts::OsIndexState::Stale), R"("stale")");
}

}  // namespace records_test
}  // namespace quillpost::agents
