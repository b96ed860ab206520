// What the project's own writer produces for a sample of each record fits its description; the shapes the page must
// not send do not; and the readers agree with the descriptions where they read defaults or refuse spellings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "description_testing.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/contracts/model/category.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/free_busy.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "quillpost/contracts/model/message.hpp"
#include "quillpost/contracts/model/note.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/contracts/model/task.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"

namespace quillpost::catalogue {
namespace shared_model_wire_test {

namespace c = contracts;
namespace json = contracts::json;
using testing::FitsText;
using testing::WrittenFits;

// A parse failure is recorded with EXPECT_TRUE, which doesn't stop the test, so the function still
// has to return something. The default JsonValue stands in, because dereferencing the failed
// result would be undefined behaviour.
c::JsonValue parse(std::string_view text) {
    auto value = json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : c::JsonValue();
}

// The written form of a record (or a JSON text) with one member replaced, or removed when `value` is absent.
template <class T>
std::string changed(const T& record, std::string_view key, std::optional<std::string_view> value) {
    // A std::string argument is taken as finished JSON text, and other types go through the writer
    // first. This lets calls nest, as in changed(changed(m, "os_index_state", std::nullopt),
    // "os_index_at", std::nullopt), where the inner result is the outer record. The test is for
    // exactly std::string, so a string literal or string_view would not take this branch.
    c::JsonValue written;
    if constexpr (std::is_same_v<T, std::string>) {
        written = parse(record);
    } else {
        written = parse(json::write_json(record));
    }
    // Only an object has members to change. ADD_FAILURE marks the test as failed before the empty
    // string is returned, so a caller's EXPECT_FALSE on that string cannot hide the problem.
    if (!written.if_object()) {
        ADD_FAILURE() << "not an object";
        return {};
    }
    auto& object = *written.if_object();
    // The replacement is itself JSON text, so a string value needs its own quotes: "1" puts in the
    // number 1, while R"("x")" puts in the string x. A key that the record lacks is added, which
    // is how the tests build records with an unknown member.
    if (value) {
        object.insert_or_assign(std::string(key), parse(*value));
    } else {
        // The key must be spelled exactly as the writer spells it. Erasing a key that isn't there
        // leaves the record whole, and a check that expects the shortened record to fit would then
        // prove nothing.
        object.erase(std::string(key));
    }
    return json::write_json(written);
}

// Builds a Fingerprint from content instead of listing bytes, so the samples get a value of the
// right length without spelling it out.
c::Fingerprint digest(std::string_view content) {
    return c::Fingerprint::of(content);
}

// The reference names account 3, while the samples that use it belong to account 1 or name no
// account. They are still expected to fit, since a description judges the shape of a record and
// not whether its ids agree.
c::RemoteRef remote() {
    return c::RemoteRef{c::LocalId(3), "INBOX/17", std::nullopt};
}

// Counts from the Unix epoch, so at(0) is 1970-01-01T00:00:00Z, at(3600) is one hour later and
// at(86400) one day later.
c::DateTime at(std::int64_t seconds) {
    return c::DateTime::from_unix(seconds);
}

// A pair of a JSON text and whether it fits the named type.
struct Shape {
    // The name under which the description is registered, without a namespace, such as "LocalId".
    std::string type;
    // Complete JSON text, so a string value carries its quotes inside the C++ literal.
    std::string json;
    bool fits;
};

// Uses EXPECT and not ASSERT, so one wrong shape doesn't hide the results of those after it. The
// type and the text are printed because the failure line is the same for the whole table.
void expect_shapes(const std::vector<Shape>& shapes) {
    for (const Shape& shape : shapes) {
        // FitsText takes the text first and the type second, the reverse of the order in Shape.
        // Both are strings, so swapping them would still compile.
        auto fitted = FitsText(shape.json, shape.type);
        EXPECT_EQ(bool(fitted), shape.fits) << shape.type << " " << shape.json << ": " << fitted.message();
    }
}

// Every type of the shared model but Credentials (which has no writer): the writer's form of its default value fits
// the description registered under the type's name.
template <class... T>
struct Types {};
using Writable =
    Types<c::LocalId, c::Fingerprint, c::RemoteRef, c::DateRange, c::JsonValue, c::Account, c::AccountKind,
          c::AccountStatus, c::Identity, c::OAuthState, c::SyncWindow, c::AccountSettings, c::AccountStatistics,
          c::CapabilitySet, c::AccountProfile, c::AccountProfileInput, c::AccountProfileState,
          c::AccountProfileSelection, c::NewAccountProfile, c::Note, c::NoteVersion, c::NoteDraft, c::Category,
          c::Message, c::Thread, c::Address, c::Flags, c::FlagsPatch, c::AttachmentMeta, c::FollowUp, c::Importance,
          c::OsIndexState, c::Folder, c::FolderRole, c::FolderCounts, c::ComposeOptions, c::SenderMode, c::OofSettings,
          c::DirectoryEntry, c::FreeBusy, c::Calendar, c::Event, c::Attendee, c::AttendeeKind, c::AttendeeRole,
          c::PartStat, c::Reminder, c::EventStatus, c::Transparency, c::MeetLink, c::MeetProvider, c::Recurrence,
          c::AddressBook, c::AddressBookKind, c::Contact, c::Labelled, c::TaskList, c::Task, c::TaskDate, c::TaskStatus,
          c::TaskDetail, c::TaskDraft, c::Job, c::JobKind, c::Scope, c::JobState, c::JobProgress, c::JobItem,
          c::ItemKind, c::JobItemState, c::LocalOp, c::LocalOpKind, c::LocalOpState>;

// The parameter is an empty tag whose only use is to let the compiler deduce the pack T. The fold
// expression then calls the lambda once for each type, in list order.
template <class... T>
void expect_written_defaults_fit(Types<T...>) {
    std::size_t checked = 0;
    auto one = [&]<class U>(std::type_identity<U>) {
        // The null pointer carries only the type: overload resolution on const U* picks the
        // matching declaration, and its registered name is used for the lookup. A type without
        // such a declaration fails to compile here.
        const std::string name(quillpost_declared_in(static_cast<const U*>(nullptr)).name);
        // U{} means that each listed type must be default constructible, and that its default
        // value must already be writable in a form the description admits.
        EXPECT_TRUE(WrittenFits(U{}, name)) << name;
        ++checked;
    };
    (one(std::type_identity<T>{}), ...);
    // Pins the length of the Writable list, so a type dropped from it by accident is noticed.
    // Adding or removing a type there means changing this number too.
    EXPECT_EQ(checked, 73U);
}

TEST(SharedModelWire, TheWritersFormOfEveryTypeFitsItsDescription) {
    expect_written_defaults_fit(Writable{});
}

TEST(SharedModelWire, IdentityAndGenericValues) {
    // The writer's array is cut by text to get wrong lengths. For 31 bytes the text is cut at the
    // last comma, which drops the last element and the bracket, and the bracket is put back:
    // [a,b,c] becomes [a,b]. For 33 the closing bracket is replaced by ",0]". Zero is a valid
    // byte, so only the length is wrong. This relies on the writer ending the text with the
    // bracket itself.
    const std::string bytes32 = json::write_json(digest("x"));
    std::string bytes31 = bytes32.substr(0, bytes32.rfind(','));
    bytes31 += ']';
    std::string bytes33 = bytes32.substr(0, bytes32.size() - 1) + ",0]";
    // Absent and null are different things here: remote_rev may be null but has to be present,
    // while remote_id may not be null at all. A LocalId travels as a string of digits, so the bare
    // number 42 is refused.
    expect_shapes({
        {"LocalId", R"("42")", true},
        {"LocalId", "42", false},
        {"Fingerprint", bytes32, true},
        {"Fingerprint", bytes31, false},
        {"Fingerprint", bytes33, false},
        {"Fingerprint", "[]", false},
        {"RemoteRef", R"({"account_id":"1","remote_id":"a","remote_rev":null})", true},
        {"RemoteRef", R"({"account_id":"1","remote_id":null,"remote_rev":null})", false},
        {"RemoteRef", R"({"account_id":"1","remote_id":"a"})", false},
        {"DateRange", R"({"from":"2024-01-31T08:00:00Z","to":"2024-01-31T09:00:00Z"})", true},
        {"JsonValue", R"(null)", true},
        {"JsonValue", R"([1,2.5,{"a":[true,{"b":null}]},"x"])", true},
        {"JsonValue", R"({})", true},
    });
    // Cuts just after the last comma and puts the bad element there, so the array keeps its 32
    // elements and only that element can cause the refusal. 256 is the first value too large for a
    // byte.
    for (std::string_view element : {"256", "-1", "1.5", R"("a")"}) {
        std::string bad = bytes32.substr(0, bytes32.rfind(',') + 1) + std::string(element) + "]";
        EXPECT_FALSE(FitsText(bad, "Fingerprint")) << bad;
        EXPECT_FALSE(json::read_json_text<c::Fingerprint>(bad)) << bad;
    }
    // The reader must refuse the same wrong lengths as the description, otherwise one side would
    // admit what the other rejects.
    EXPECT_FALSE(json::read_json_text<c::Fingerprint>(bytes31));
    EXPECT_FALSE(json::read_json_text<c::Fingerprint>(bytes33));
    EXPECT_TRUE(json::read_json_text<c::Fingerprint>(bytes32));

    // The row id's own refusals, with their exact texts.
    struct IdCase {
        // JSON text including the quotes, because the reader is given a whole JSON string.
        std::string text;
        std::string error;  // empty: accepted
        // Compared only when error is empty; the refused cases carry 0 as a filler.
        std::int64_t value;
    };
    // The cases separate three refusals. Empty text, a sign or a space is not plain digits.
    // 18446744073709551616 is 2^64 and doesn't fit 64 unsigned bits, so it is out of range.
    // 9223372036854775808 is 2^63, which fits unsigned but exceeds the largest signed 64-bit
    // value, so it is refused as a row ID, as zero is. Leading zeros are accepted, and "007" reads
    // as 7.
    for (const IdCase& id : std::vector<IdCase>{{R"("")", "ID must contain decimal digits", 0},
                                                {R"("+1")", "ID must contain decimal digits", 0},
                                                {R"("-1")", "ID must contain decimal digits", 0},
                                                {R"(" 1")", "ID must contain decimal digits", 0},
                                                {R"("18446744073709551616")", "ID out of range", 0},
                                                {R"("0")", "ID must be a positive SQLite row ID", 0},
                                                {R"("9223372036854775808")", "ID must be a positive SQLite row ID", 0},
                                                {R"("007")", "", 7},
                                                {R"("9223372036854775807")", "", 9223372036854775807}}) {
        auto read = json::read_json_text<c::LocalId>(id.text);
        if (id.error.empty()) {
            // ASSERT is needed before read-> is used, since a failed read has no value. It ends
            // the whole test, so the cases after it don't run.
            ASSERT_TRUE(read) << id.text;
            EXPECT_EQ(read->value(), id.value);
        } else {
            ASSERT_FALSE(read) << id.text;
            EXPECT_EQ(read.error().text, id.error) << id.text;
        }
    }
    EXPECT_FALSE(json::read_json_text<c::LocalId>("42"));
}

// The values are picked to exercise the description: a negative order, the largest unsigned 32-bit
// keyword_limit (4294967295), and the forms of sync_window and status that carry data.
c::Account sample_account() {
    c::Account account;
    account.id = c::LocalId(1);
    account.kind = c::AccountKind::MicrosoftGraph;
    account.display_name = "Work";
    account.email = "ann@example.org";
    account.colour = "#336699";
    account.order = -3;
    account.sync_window = c::SyncWindowDays{30};
    account.capabilities.mail = true;
    account.capabilities.keyword_limit = 4294967295U;
    account.identities.push_back(c::Identity{"Ann", "ann@example.org", std::nullopt, "-- Ann", std::nullopt, true});
    account.status = c::AccountError{"The server refused the password."};
    return account;
}

TEST(SharedModelWire, Accounts) {
    c::Account account = sample_account();
    EXPECT_TRUE(WrittenFits(account, "Account"));
    // The same account again with the alternatives that carry no data and with oauth and
    // credential_ref set, so both forms of these members are written and checked.
    account.sync_window = c::SyncWindowAll{};
    account.status = c::AccountConnected{};
    account.oauth = c::OAuthState{"microsoft", {}, std::nullopt};
    account.credential_ref = "quillpost/1";
    EXPECT_TRUE(WrittenFits(account, "Account"));
    // An alternative without data is written as its bare name, and one with data as an object with
    // that name as its single member. The shapes below depend on this rule: {"All":null} and
    // "Days" are both refused.
    EXPECT_EQ(json::write_json(account.sync_window), R"("All")");
    EXPECT_EQ(json::write_json(c::SyncWindow(c::SyncWindowDays{30})), R"({"Days":30})");

    // The order is a signed 32-bit number: 2147483648 is 2^31, one above the largest value, while
    // -2147483648 is exactly the smallest and fits.
    EXPECT_FALSE(FitsText(changed(account, "order", "2147483648"), "Account"));
    EXPECT_TRUE(FitsText(changed(account, "order", "-2147483648"), "Account"));
    EXPECT_FALSE(FitsText(changed(account, "credential_ref", std::nullopt), "Account"));
    EXPECT_FALSE(FitsText(changed(account, "kind", R"("microsoftgraph")"), "Account"));
    EXPECT_FALSE(FitsText(changed(account, "identities", "null"), "Account"));
    // The key is added while display_name stays in place, so the refusal can only come from the
    // extra member. An unknown member is an error here, not something to skip.
    EXPECT_FALSE(FitsText(changed(account, "displayName", R"("x")"), "Account"));
    // Days runs over 16 unsigned bits, so 65535 fits and 65536 doesn't. The ban on extra members
    // also holds inside an alternative: a Bearer object with a password beside its token is
    // refused.
    expect_shapes({
        {"SyncWindow", R"({"Days":0})", true},
        {"SyncWindow", R"({"Days":65535})", true},
        {"SyncWindow", R"({"Days":65536})", false},
        {"SyncWindow", R"({"Days":-1})", false},
        {"SyncWindow", R"("Days")", false},
        {"SyncWindow", R"({"All":null})", false},
        {"AccountStatus", R"({"Error":"x"})", true},
        {"AccountStatus", R"("Error")", false},
        {"AccountStatus", R"({"Offline":"x"})", false},
        {"Credentials", R"("None")", true},
        {"Credentials", R"({"Password":{"username":"u","password":"p"}})", true},
        {"Credentials", R"({"Password":{"username":"u"}})", false},
        {"Credentials", R"({"Bearer":{"access_token":"t"}})", true},
        {"Credentials", R"({"Bearer":{"access_token":"t","password":"p"}})", false},
        {"OAuthState", R"({"provider":"google","scopes":[],"expires_at":null})", true},
        {"AccountSettings",
         R"({"kind":"Imap","email":"a@b","display_name":"A","colour":"","sync_window":"All","endpoints":{}})", true},
        {"AccountStatistics",
         R"({"messages":1,"unread":0,"cached_messages":0,"known_message_bytes":0,"cached_message_bytes":0,"folders":0,"checkpointed_folders":0,"last_checked_at":null})",
         true},
        {"AccountStatistics",
         R"({"messages":-1,"unread":0,"cached_messages":0,"known_message_bytes":0,"cached_message_bytes":0,"folders":0,"checkpointed_folders":0,"last_checked_at":null})",
         false},
    });
    // The page's credentials are read, never written: the reader accepts what the description admits.
    auto password = c::read_credentials(parse(R"({"Password":{"username":"u","password":"p"}})"));
    // Must hold before the dereference below, which would otherwise read a value that isn't there.
    ASSERT_TRUE(password);
    EXPECT_TRUE(std::holds_alternative<c::CredentialsPassword>(*password));

    c::CapabilitySet caps;
    EXPECT_TRUE(WrittenFits(caps, "CapabilitySet"));
    // Zero is a valid limit and must fit just as the default does.
    caps.keyword_limit = 0;
    caps.max_message_size = 0;
    EXPECT_TRUE(WrittenFits(caps, "CapabilitySet"));
    // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. It passes through the
    // generic JSON value inside changed, which has to keep it exact: rounded to a double it would
    // become 2^64 and no longer fit.
    EXPECT_TRUE(FitsText(changed(caps, "max_message_size", "18446744073709551615"), "CapabilitySet"));
    EXPECT_FALSE(FitsText(changed(caps, "keyword_limit", "4294967296"), "CapabilitySet"));
    EXPECT_FALSE(FitsText(changed(caps, "max_message_size", "-1"), "CapabilitySet"));
    EXPECT_FALSE(FitsText(changed(caps, "oauth", std::nullopt), "CapabilitySet"));
}

TEST(SharedModelWire, AccountProfilesNotesAndCategories) {
    c::AccountProfileState state;
    EXPECT_TRUE(WrittenFits(state, "AccountProfileState"));
    // The default state was checked first, with nothing filled in; this one has a profile, an
    // active id that names it and an icon, so the nested descriptions are checked as well.
    state.profiles.push_back(c::AccountProfile{c::LocalId(4), "Home", "house", "#aa0000", {c::LocalId(1)}});
    state.active_profile_id = c::LocalId(4);
    state.icons = {"house"};
    EXPECT_TRUE(WrittenFits(state, "AccountProfileState"));
    // An input without an id must say so with null, because leaving the member out is refused. In
    // the last shape the camel-case profileIds is both an unknown member and a missing
    // profile_ids.
    expect_shapes({
        {"AccountProfileInput", R"({"id":null,"name":"N","icon":"i","colour":"c","account_ids":[]})", true},
        {"AccountProfileInput", R"({"name":"N","icon":"i","colour":"c","account_ids":[]})", false},
        {"AccountProfileSelection", R"({"profile_ids":[],"new_profile":null})", true},
        {"AccountProfileSelection",
         R"({"profile_ids":["2"],"new_profile":{"request_id":"r","name":"N","icon":"i","colour":"c"}})", true},
        {"AccountProfileSelection", R"({"profileIds":[],"new_profile":null})", false},
    });

    c::Note note{"n-1", c::LocalId(2), "T", "B", {}, std::nullopt, 7, "local", std::nullopt, "c", "u"};
    // Within the description as a 64-bit integer, though beyond what the page reads exactly.
    EXPECT_TRUE(FitsText(changed(note, "revision", "9223372036854775807"), "Note"));
    EXPECT_TRUE(WrittenFits(note, "Note"));
    EXPECT_FALSE(FitsText(changed(note, "source_message_id", std::nullopt), "Note"));
    // The replacement text is the JSON number 1. A note's id is a string such as "n-1", so a
    // number is refused, even though its digits would be a valid LocalId if quoted.
    EXPECT_FALSE(FitsText(changed(note, "id", "1"), "Note"));
    EXPECT_TRUE(WrittenFits(c::NoteVersion{3, "T", "B", {"x"}, "2024"}, "NoteVersion"));
    EXPECT_TRUE(FitsText(
        R"({"id":null,"creation_token":"t","account_id":"2","expected_revision":null,"title":"","body":"","labels":[],"source_message_id":null})",
        "NoteDraft"));
    // Differs from the draft above only in the spelling creationToken, so the refusal comes from
    // that name alone.
    EXPECT_FALSE(FitsText(
        R"({"id":null,"creationToken":"t","account_id":"2","expected_revision":null,"title":"","body":"","labels":[],"source_message_id":null})",
        "NoteDraft"));
    c::Category category{c::LocalId(5), "Red", "#f00", std::nullopt, {}};
    EXPECT_TRUE(WrittenFits(category, "Category"));
    category.keyword_mappings.emplace(c::LocalId(1), "$label1");
    EXPECT_TRUE(WrittenFits(category, "Category"));
    // The key "1" is a valid account id in its JSON form, so it is the null value that is refused:
    // an account without a mapping is left out of the object.
    EXPECT_FALSE(FitsText(changed(category, "keyword_mappings", R"({"1":null})"), "Category"));
}

// Fills the required members and leaves some optional ones empty, so the tests can change one
// member at a time from a record known to fit. The attachment's 5,000,000,000 bytes also exceed 32
// bits.
c::Message sample_message() {
    c::Message m;
    m.id = c::LocalId(10);
    m.account_id = c::LocalId(1);
    m.folder_id = c::LocalId(2);
    m.remote = remote();
    m.fingerprint = digest("body");
    m.thread_id = c::LocalId(11);
    m.blob_ref = digest("raw");
    m.size = 4'294'967'296ULL * 2;  // beyond 32 bits
    m.received_at = at(1'700'000'000);
    m.from.push_back(c::Address{"Ann", "ann@example.org"});
    m.to.push_back(c::Address{std::nullopt, "bob@example.org"});
    m.subject = "Hello";
    m.keywords = c::make_keyword_set({"$label1", "Work"});
    m.categories = c::make_category_set({c::LocalId(3)});
    m.follow_up = c::FollowUp{c::CalendarDate{}, false};
    m.attachments.push_back(
        c::AttachmentMeta{"2", "a.pdf", "application/pdf", 5'000'000'000ULL, std::nullopt, std::nullopt});
    m.os_index_state = c::OsIndexState::Indexed;
    return m;
}

TEST(SharedModelWire, Messages) {
    const c::Message m = sample_message();
    EXPECT_TRUE(WrittenFits(m, "Message"));
    // The two index members may be left out, singly or together, unlike the members in the loop
    // below, which must be present.
    EXPECT_TRUE(FitsText(changed(m, "os_index_state", std::nullopt), "Message"));
    EXPECT_TRUE(FitsText(changed(changed(m, "os_index_state", std::nullopt), "os_index_at", std::nullopt), "Message"));
    for (std::string_view required : {"received_at", "snippet", "blob_ref", "remote", "cc", "flags"}) {
        EXPECT_FALSE(FitsText(changed(m, required, std::nullopt), "Message")) << required;
    }
    // Spelling differs between enums: os_index_state is lower case on the wire, while importance
    // is capitalised, so "Indexed" and "low" are both refused. Keywords form a set, so a repeated
    // entry doesn't fit. A patch may hold null for a flag, but Flags itself needs a true or false.
    expect_shapes({
        {"Message", changed(m, "os_index_state", R"("Indexed")"), false},
        {"Message", changed(m, "os_index_state", R"("stale")"), true},
        {"Message", changed(m, "importance", R"("low")"), false},
        {"Message", changed(m, "keywords", R"(["a","a"])"), false},
        {"Message", changed(m, "cc", "null"), false},
        {"Message", changed(m, "blob_ref", "null"), false},
        {"Message", changed(m, "sent_at", "null"), true},
        {"Address", R"({"name":null,"email":"a@b"})", true},
        {"Address", R"({"name":"A","email":null})", false},
        {"FlagsPatch",
         R"({"seen":null,"flagged":null,"answered":null,"forwarded":null,"draft":null,"deleted":null,"junk":null})",
         true},
        {"Flags",
         R"({"seen":null,"flagged":false,"answered":false,"forwarded":false,"draft":false,"deleted":false,"junk":false})",
         false},
        {"FollowUp", R"({"due":"2024-01-31","done":false})", true},
    });
    // A message read without the index state has both fields null.
    auto read = json::read_json_text<c::Message>(
        changed(changed(m, "os_index_state", std::nullopt), "os_index_at", std::nullopt));
    // Stops the test before read-> is used, and prints the reader's own message if the shortened
    // text is refused.
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_FALSE(read->os_index_state);
    EXPECT_FALSE(read->os_index_at);
    EXPECT_EQ(json::write_json(c::OsIndexState::Stale), R"("stale")");
    EXPECT_FALSE(json::read_json_text<c::OsIndexState>(R"("Stale")"));
    EXPECT_TRUE(
        WrittenFits(c::Thread{c::LocalId(1), c::LocalId(2), std::nullopt, {c::LocalId(3)}, at(0), "hi"}, "Thread"));
}

// The total is 4294967295, the largest that fits; the test then tries 4294967296 to find the upper
// bound.
c::Folder sample_folder() {
    c::Folder f;
    f.id = c::LocalId(2);
    f.account_id = c::LocalId(1);
    f.name = "Inbox";
    f.full_path = "INBOX";
    f.role = c::FolderRole::Inbox;
    f.remote = remote();
    f.counts = c::FolderCounts{4294967295U, 0};
    return f;
}

TEST(SharedModelWire, Folders) {
    const c::Folder folder = sample_folder();
    EXPECT_TRUE(WrittenFits(folder, "Folder"));
    EXPECT_FALSE(FitsText(changed(folder, "role", R"("Inbox")"), "Folder"));
    EXPECT_FALSE(FitsText(changed(folder, "counts", R"({"total":-1,"unread":0})"), "Folder"));
    EXPECT_FALSE(FitsText(changed(folder, "counts", R"({"total":4294967296,"unread":0})"), "Folder"));
    // Calls fits directly, because FitsText only gives a yes or no with a message, and here the
    // exact path and reason matter. The path starts at the record's root, so $.counts.total names
    // the total inside counts.
    auto misfit = fits(parse(changed(folder, "counts", R"({"total":4294967296,"unread":0})")), testing::named("Folder"),
                       testing::shared_catalogue());
    // The result must be a failure before its error can be read.
    ASSERT_FALSE(misfit);
    EXPECT_EQ(misfit.error(), (Misfit{"$.counts.total", "integer out of range"}));
    EXPECT_FALSE(FitsText(changed(folder, "is_virtual", std::nullopt), "Folder"));

    // The sharing and rights fields may be left out; they then read as no sharing and no right.
    std::string sparse = json::write_json(folder);
    for (std::string_view key :
         {"shared_role", "owner", "is_shared", "can_write", "can_mark_seen", "can_mark_keywords", "can_add_items",
          "can_submit", "can_remove_items", "can_create_child", "can_rename", "can_delete"}) {
        // The text is fed back into changed, so the removals add up: each pass parses the shorter
        // record, drops one more key and writes it again.
        sparse = changed(sparse, key, std::nullopt);
    }
    EXPECT_TRUE(FitsText(sparse, "Folder"));
    auto read = json::read_json_text<c::Folder>(sparse);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_FALSE(read->shared_role);
    EXPECT_FALSE(read->owner);
    for (bool flag :
         {read->is_shared, read->can_write, read->can_mark_seen, read->can_mark_keywords, read->can_add_items,
          read->can_submit, read->can_remove_items, read->can_create_child, read->can_rename, read->can_delete}) {
        EXPECT_FALSE(flag);
    }
    // sample_folder doesn't set is_subscribed and the loop above doesn't remove it, so the true
    // seen here comes from the record's own default and not from the rule for left-out rights.
    EXPECT_TRUE(read->is_subscribed);
    EXPECT_EQ(json::write_json(c::FolderRole::Inbox), R"("inbox")");
    EXPECT_FALSE(json::read_json_text<c::FolderRole>(R"("Inbox")"));
}

TEST(SharedModelWire, ComposeOptionsAndMailboxServices) {
    EXPECT_TRUE(WrittenFits(c::ComposeOptions{}, "ComposeOptions"));
    // Every member of the options may be left out, so an empty object is a complete record. The
    // checks below pin what the reader fills in.
    EXPECT_TRUE(FitsText("{}", "ComposeOptions"));
    auto read = json::read_json_text<c::ComposeOptions>("{}");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->priority, c::Importance::Normal);
    EXPECT_EQ(read->sender_mode, c::SenderMode::Own);
    // Joining the two with || makes the check fail if either is set, so both must be off.
    EXPECT_FALSE(read->request_read_receipt || read->request_delivery_receipt);
    EXPECT_FALSE(read->delegated_owner || read->delegated_identity);
    // Enum names are matched with their case: "SendAs" and "High" fit, "sendas" doesn't. In
    // OofSettings the two ends of the period are independent, so from may be null while to is set,
    // but the subject must be a string even when empty.
    expect_shapes({
        {"ComposeOptions", R"({"sender_mode":"sendas"})", false},
        {"ComposeOptions", R"({"sender_mode":"SendAs","priority":"High"})", true},
        {"OofSettings",
         R"({"enabled":true,"from":null,"to":"2024-01-31T00:00:00Z","subject":"","text":"","html":null})", true},
        {"OofSettings", R"({"enabled":true,"from":null,"to":null,"subject":null,"text":"","html":null})", false},
        {"DirectoryEntry", R"({"display_name":"A","emails":[],"phones":[],"org":null})", true},
        {"DirectoryEntry", R"({"display_name":"A","emails":null,"phones":[],"org":null})", false},
    });
    // An empty list of busy periods is valid and is tried before one with a single hour.
    EXPECT_TRUE(WrittenFits(c::FreeBusy{"a@b", {}}, "FreeBusy"));
    EXPECT_TRUE(WrittenFits(c::FreeBusy{"a@b", {c::DateRange{at(0), at(3600)}}}, "FreeBusy"));
}

TEST(SharedModelWire, CalendarsAndEvents) {
    c::Event e;
    e.id = c::LocalId(7);
    e.calendar_id = c::LocalId(6);
    e.remote = remote();
    e.uid = "u-1";
    e.ical_blob_ref = digest("ics");
    e.start = at(0);
    e.end = at(3600);
    e.recurrence = c::Recurrence{"FREQ=DAILY", {at(86400)}, {}};
    e.organizer = c::Address{"Ann", "ann@example.org"};
    e.attendees.push_back(c::Attendee{c::Address{std::nullopt, "room@example.org"}, c::AttendeeKind::Room,
                                      c::AttendeeRole::NonParticipant, c::PartStat::NeedsAction, true});
    // A negative minutes_before is allowed; the shapes below show that the full signed 32-bit
    // range is.
    e.reminders.push_back(c::Reminder{-15, std::nullopt});
    e.meet = c::MeetLink{c::MeetProvider::Other, "https://meet.example/x", std::nullopt};
    EXPECT_TRUE(WrittenFits(e, "Event"));
    EXPECT_TRUE(FitsText(changed(changed(e, "os_index_state", std::nullopt), "os_index_at", std::nullopt), "Event"));
    EXPECT_FALSE(FitsText(changed(e, "title", "null"), "Event"));
    EXPECT_FALSE(FitsText(changed(e, "ical_blob_ref", "null"), "Event"));
    EXPECT_TRUE(WrittenFits(c::Calendar{c::LocalId(6), c::LocalId(1), "Cal", "#fff", remote(), std::nullopt, true, true,
                                        false, std::nullopt},
                            "Calendar"));
    // An attendee may leave out kind but not role: the first shape has no kind and fits, the
    // second has no role and doesn't. "Tentative" is a name in both EventStatus and PartStat.
    expect_shapes({
        {"Attendee", R"({"address":{"name":null,"email":"a@b"},"role":"Chair","partstat":"Tentative","rsvp":false})",
         true},
        {"Attendee", R"({"address":{"name":null,"email":"a@b"},"kind":"Room","partstat":"Tentative","rsvp":false})",
         false},
        {"Reminder", R"({"minutes_before":2147483648,"description":null})", false},
        {"Reminder", R"({"minutes_before":-2147483648,"description":null})", true},
        {"EventStatus", R"("Tentative")", true},
        {"PartStat", R"("Tentative")", true},
        {"PartStat", R"("needsaction")", false},
    });
    // Checks the reader against the shapes above: a missing kind is read as Individual, while a
    // missing role makes the read fail.
    auto attendee = json::read_json_text<c::Attendee>(
        R"({"address":{"name":null,"email":"a@b"},"role":"Chair","partstat":"Accepted","rsvp":false})");
    ASSERT_TRUE(attendee);
    EXPECT_EQ(attendee->kind, c::AttendeeKind::Individual);
    EXPECT_FALSE(json::read_json_text<c::Attendee>(
        R"({"address":{"name":null,"email":"a@b"},"partstat":"Accepted","rsvp":false})"));
}

// Most members keep their defaults, so this also shows that an empty label is accepted. etag has
// to be present, and lists and names may be empty but not null.
TEST(SharedModelWire, AddressBooksAndContacts) {
    c::Contact contact;
    contact.id = c::LocalId(9);
    contact.addressbook_id = c::LocalId(8);
    contact.remote = remote();
    contact.vcard_blob_ref = digest("vcf");
    contact.emails.push_back(c::Labelled{"", "ann@example.org"});
    EXPECT_TRUE(WrittenFits(contact, "Contact"));
    EXPECT_FALSE(FitsText(changed(contact, "etag", std::nullopt), "Contact"));
    EXPECT_FALSE(FitsText(changed(contact, "phones", "null"), "Contact"));
    EXPECT_FALSE(FitsText(changed(contact, "given", "null"), "Contact"));
    c::AddressBook book{c::LocalId(8), c::LocalId(1), "Contacts", remote(),
                        std::nullopt,  true,          true,       c::AddressBookKind::Directory};
    EXPECT_TRUE(WrittenFits(book, "AddressBook"));
    // The address book kind is capitalised on the wire, so the lower-case spelling doesn't fit.
    EXPECT_FALSE(FitsText(changed(book, "kind", R"("directory")"), "AddressBook"));
}

TEST(SharedModelWire, Tasks) {
    c::Task task;
    task.id = c::LocalId(12);
    task.list_id = c::LocalId(13);
    task.remote = remote();
    task.vtodo_blob_ref = digest("vtodo");
    // The two forms of a task date are both covered: due holds a day and start holds an instant.
    // Each is written as an object naming its form, which is why a bare "2024-01-31" is refused
    // below.
    task.due = c::TaskDateDay{"2024-01-31"};
    task.start = c::TaskDateInstant{c::RelaxedDateTime{}};
    // The description bounds this by the byte and not by 100, so 255 fits.
    task.percent_complete = 255;
    EXPECT_TRUE(WrittenFits(task, "Task"));
    EXPECT_EQ(json::write_json(*task.due), R"({"Date":"2024-01-31"})");
    c::TaskDetail detail{task, digest("rev"), "synced"};
    EXPECT_TRUE(WrittenFits(detail, "TaskDetail"));
    c::TaskList list{c::LocalId(13), c::LocalId(1), remote(), "Tasks", "#367ac4", true, std::nullopt};
    EXPECT_TRUE(WrittenFits(list, "TaskList"));
    // sync_state is free text, so an unfamiliar word fits. A title beside it doesn't, since the
    // task's own members sit inside the nested task and not at the top of the detail.
    expect_shapes({
        {"Task", changed(task, "due", R"("2024-01-31")"), false},
        {"Task", changed(task, "priority", "256"), false},
        {"Task", changed(task, "status", R"("needsaction")"), false},
        {"Task", changed(task, "completed_at", std::nullopt), false},
        {"TaskDetail", changed(detail, "sync_state", R"("anything")"), true},
        {"TaskDetail", changed(detail, "title", R"("x")"), false},
        {"TaskDraft",
         R"({"id":null,"list_id":"13","expected_revision":null,"creation_token":"t","title":"","description":"","start":null,"due":{"Instant":"2024-01-31T10:00:00Z"},"tz":null,"status":"InProgress","percent_complete":0,"priority":0})",
         true},
    });
}

TEST(SharedModelWire, Jobs) {
    c::Job job;
    job.id = c::LocalId(20);
    job.kind = c::JobKind::CopyMessages;
    job.source.account_id = c::LocalId(1);
    job.target.account_id = c::LocalId(2);
    job.state = c::JobState::Cancelled;
    EXPECT_TRUE(WrittenFits(job, "Job"));
    // Looks for the exact text, so it pins both the lower-case spelling of the state and the
    // writer's form without a space after the colon.
    EXPECT_NE(json::write_json(job).find(R"("state":"cancelled")"), std::string::npos);
    // options holds arbitrary JSON, so null, a number, an array and nested objects must all fit.
    for (std::string_view options : {"null", "3", "[1,\"a\"]", "{}", R"({"a":{"b":[]}})"}) {
        EXPECT_TRUE(FitsText(changed(job, "options", options), "Job")) << options;
    }
    EXPECT_FALSE(FitsText(changed(job, "state", R"("Cancelled")"), "Job"));
    EXPECT_FALSE(json::read_json_text<c::JobState>(R"("Cancelled")"));
    EXPECT_FALSE(FitsText(changed(job, "error", std::nullopt), "Job"));
    // A scope needs its other members as well; an account_id alone is not enough.
    EXPECT_FALSE(FitsText(changed(job, "source", R"({"account_id":"1"})"), "Job"));

    c::JobItem item;
    item.job_id = c::LocalId(20);
    item.local_id = c::LocalId(10);
    // Tries a state that carries text first; the second pass below has a bare state and a
    // fingerprint, so both forms of the item are checked.
    item.state = c::JobItemFailed{"staged"};
    EXPECT_TRUE(WrittenFits(item, "JobItem"));
    item.state = c::JobItemSourceDeleted{};
    item.fingerprint = digest("staged");
    EXPECT_TRUE(WrittenFits(item, "JobItem"));
    // Failed and Skipped need their text, so the bare "Failed" is refused, while SourceDeleted
    // stands alone. These names are capitalised, unlike the lower-case JobState above.
    expect_shapes({
        {"JobItemState", R"({"Failed":"staged"})", true},
        {"JobItemState", R"({"Skipped":"x"})", true},
        {"JobItemState", R"("Failed")", false},
        {"JobItemState", R"("SourceDeleted")", true},
        {"JobItemState", R"("source_deleted")", false},
        {"JobKind", R"("copymessages")", false},
        {"ItemKind", R"("Message")", true},
        {"ItemKind", R"("message")", false},
        {"JobProgress", R"({"total":4294967295,"done":0,"failed":0,"skipped":0})", true},
        {"JobProgress", R"({"total":4294967296,"done":0,"failed":0,"skipped":0})", false},
    });
    // The reader must refuse the same two spellings as the description.
    EXPECT_FALSE(json::read_json_text<c::JobItemState>(R"("source_deleted")"));
    EXPECT_FALSE(json::read_json_text<c::JobItemState>(R"("Failed")"));
}

TEST(SharedModelWire, LocalOperations) {
    // attempts is set to the largest unsigned 32-bit value, and the payload is a default
    // JsonValue, since it accepts any JSON, as the text payload below also shows.
    c::LocalOp op{c::LocalId(30), c::LocalId(1), c::LocalOpKind::SetOof, c::JsonValue(), c::LocalOpState::InFlight,
                  4294967295U,    at(0)};
    EXPECT_TRUE(WrittenFits(op, "LocalOp"));
    EXPECT_NE(json::write_json(op).find(R"("state":"InFlight")"), std::string::npos);
    EXPECT_TRUE(FitsText(changed(op, "payload", R"("text")"), "LocalOp"));
    EXPECT_FALSE(FitsText(changed(op, "state", R"("inflight")"), "LocalOp"));
    EXPECT_FALSE(FitsText(changed(op, "kind", R"("setoof")"), "LocalOp"));
    EXPECT_FALSE(FitsText(changed(op, "attempts", "-1"), "LocalOp"));
    EXPECT_FALSE(FitsText(changed(op, "last_error", R"("x")"), "LocalOp"));
    // The state has two spellings: "InFlight" on the wire and "inflight" as its store name. Only
    // the first may be read from JSON, so the store name must not leak into the wire form, and the
    // last check pins that name.
    EXPECT_FALSE(json::read_json_text<c::LocalOpState>(R"("inflight")"));
    EXPECT_EQ(json::enum_store_name(c::LocalOpState::InFlight), "inflight");
}

}  // namespace shared_model_wire_test
}  // namespace quillpost::catalogue
