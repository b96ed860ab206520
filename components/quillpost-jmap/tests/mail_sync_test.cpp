// Mail records, reads and mailbox synchronisation against the fake server: strict records with their locations,
// chunked Email/get, the full listing (pages of 200, totals, mail arriving during the walk), the delta path
// (queryChanges, Email/changes pages, no progress, the request cap), tokens, and the folder list's shared chains.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "fakes/fake_jmap_server.hpp"
#include "folders.hpp"
#include "identifiers.hpp"
#include "mail_reads.hpp"
#include "mail_sync.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "sync_tokens.hpp"
#include "validation.hpp"
#include "wire_records.hpp"

namespace quillpost::jmap {
namespace mail_sync_test {

using contracts::JsonValue;
using contracts::LocalId;
using contracts::ProviderError;
using contracts::RemoteRef;
using testing::FakeJmapServer;

// Has no stop state, so no call in these tests can be cancelled through it.
const std::stop_token kNoCancel;
constexpr LocalId kLocal{1};
constexpr std::string_view kAccount = "A13824";
constexpr std::string_view kInbox = "MB23cfa8094c0f41e6";

// Dereferences the result unchecked: the text must be valid JSON.
JsonValue parse(std::string_view text) { return *contracts::json::parse_json_value(text); }

std::string error_text(const ProviderError& error) { return contracts::provider_error_message(error); }

// One mailbox of the personal account as RFC 8621 describes its Email methods: a query of the emails newest first,
// query states that move with every change, and Email/changes from the history of updates.
class FakeMailbox {
  public:
    // The default values make a delivered email unread and part of the inbox, so deliver() sets
    // just the ID and the time.
    struct Email {
        std::string id;
        std::int64_t received = 0;  // seconds
        bool seen = false;
        bool in_inbox = true;
    };

    // Version 0 is the empty mailbox. Both histories start with one entry and grow together, so an
    // index means the same version in each. The handlers hold `this`, so the mailbox has to
    // outlive the requests for these four methods.
    explicit FakeMailbox(FakeJmapServer& server) {
        snapshots_.push_back({});
        updates_.push_back({});
        server.on_method("Email/get", [this](const JsonValue& a) { return get(a); });
        server.on_method("Email/query", [this](const JsonValue& a) { return query(a); });
        server.on_method("Email/queryChanges", [this](const JsonValue& a) { return query_changes(a); });
        server.on_method("Email/changes", [this](const JsonValue& a) { return changes(a); });
    }

    // The ID is moved into the new entry, so commit() has to read it back from emails_ and not
    // from the parameter.
    void deliver(std::string id, std::int64_t received) {
        std::lock_guard lock(mutex_);
        emails_.push_back({std::move(id), received});
        commit({emails_.back().id});
    }
    // The whole batch is one version, and its IDs are not recorded as updated. Times rise by one
    // second per email, so the highest number is the newest: after 201 deliveries M200 heads the
    // listing and M0 ends it.
    void deliver_many(std::size_t count, std::string_view prefix = "M") {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < count; ++i) {
            emails_.push_back({std::string(prefix) + std::to_string(i), 1'700'000'000 + std::int64_t(i)});
        }
        commit({});
    }
    // The order of the listing stays the same, but the version still moves. A delta therefore
    // learns of the flag through Email/changes, while Email/queryChanges has nothing to tell.
    void mark_seen(const std::string& id) {
        std::lock_guard lock(mutex_);
        for (auto& e : emails_) {
            if (e.id == id) e.seen = true;
        }
        commit({id});
    }
    // The ID goes into the update history although the email is gone. Email/changes then names it
    // under "updated", Email/get answers it under "notFound", and Email/queryChanges names it as
    // removed.
    void remove(const std::string& id) {
        std::lock_guard lock(mutex_);
        std::erase_if(emails_, [&](const Email& e) { return e.id == id; });
        commit({id});
    }
    // Runs before each Email/query page is answered, with the page's position (outside the lock).
    void before_page(std::function<void(std::uint64_t)> hook) { before_page_ = std::move(hook); }
    std::size_t version() {
        std::lock_guard lock(mutex_);
        return snapshots_.size() - 1;
    }

  private:
    // The caller holds the lock. The pointers refer into emails_, which must not change until the
    // IDs are copied out. The stable sort keeps emails with equal times in the order of their
    // delivery.
    std::vector<std::string> listing() const {
        std::vector<const Email*> in;
        for (const auto& e : emails_) {
            if (e.in_inbox) in.push_back(&e);
        }
        std::ranges::stable_sort(in, [](const Email* a, const Email* b) { return a->received > b->received; });
        std::vector<std::string> ids;
        for (const auto* e : in) ids.push_back(e->id);
        return ids;
    }
    // Call it with the lock held and after emails_ has been changed, because the snapshot is taken
    // from the current emails. Pushing to both vectors keeps their indexes in step.
    void commit(std::vector<std::string> updated) {
        snapshots_.push_back(listing());
        updates_.push_back(std::move(updated));
    }
    // Answers with the same full record whatever "properties" the request names. An unread email
    // has an empty keywords object instead of "$seen" set to false.
    JsonValue record(const Email& e) const {
        auto text = contracts::format_rfc3339(contracts::DateTime::from_unix(e.received));
        JsonValue::Object keywords;
        if (e.seen) keywords.emplace("$seen", JsonValue(true));
        return JsonValue(JsonValue::Object{
            {"id", JsonValue(e.id)},
            {"blobId", JsonValue("B" + e.id)},
            {"threadId", JsonValue("T" + e.id)},
            {"mailboxIds", JsonValue(JsonValue::Object{{std::string(kInbox), JsonValue(true)}})},
            {"keywords", JsonValue(std::move(keywords))},
            {"size", JsonValue(100)},
            {"receivedAt", JsonValue(text)},
            {"messageId", JsonValue(JsonValue::Array{JsonValue("<" + e.id + "@example.com>")})},
            {"from", JsonValue(JsonValue::Array{parse(R"({"name":"Joe","email":"joe@example.com"})")})},
            {"subject", JsonValue("Subject " + e.id)},
            {"hasAttachment", JsonValue(false)},
            {"preview", JsonValue("Hello")}});
    }
    // An empty "ids" gives an answer with just the state, which is how a caller can learn the
    // current state without reading mail. The state is "s" and the version number.
    JsonValue get(const JsonValue& a) {
        std::lock_guard lock(mutex_);
        JsonValue::Array list;
        JsonValue::Array not_found;
        for (const auto& id : *a.find("ids")->if_array()) {
            auto it = std::ranges::find(emails_, *id.if_string(), &Email::id);
            if (it == emails_.end()) {
                not_found.push_back(id);
            } else {
                list.push_back(record(*it));
            }
        }
        return JsonValue(JsonValue::Object{{"state", JsonValue("s" + std::to_string(snapshots_.size() - 1))},
                                           {"list", JsonValue(std::move(list))},
                                           {"notFound", JsonValue(std::move(not_found))}});
    }
    JsonValue query(const JsonValue& a) {
        const auto position = std::get<std::uint64_t>(a.find("position")->if_number()->storage());
        // The hook has to run before the lock is taken: it calls deliver() or remove(), which lock
        // the same non-recursive mutex. What it changes is already visible in the page answered
        // below, with the new query state.
        if (before_page_) before_page_(position);
        std::lock_guard lock(mutex_);
        const auto limit = std::get<std::uint64_t>(a.find("limit")->if_number()->storage());
        std::vector<std::string> ids = snapshots_.back();
        // "after": received strictly later than the filter's time.
        if (const JsonValue* after = a.find("filter")->find("after")) {
            // With a cutoff of 1,700,000,000 the batch's M0, received at exactly that second,
            // drops out and M1 stays. The lookup finds each ID because the latest snapshot lists
            // emails that are still in emails_.
            const auto start = *contracts::parse_rfc3339(*after->if_string());
            std::erase_if(ids, [&](const std::string& id) {
                return std::ranges::find(emails_, id, &Email::id)->received <= start.unix_seconds();
            });
        }
        JsonValue::Array page;
        // Position and total both refer to the list after filtering, so a bounded query pages
        // through its own matches.
        for (std::size_t i = position; i < ids.size() && i < position + limit; ++i) page.emplace_back(ids[i]);
        return JsonValue(JsonValue::Object{{"queryState", JsonValue("q" + std::to_string(snapshots_.size() - 1))},
                                           {"ids", JsonValue(std::move(page))},
                                           {"position", JsonValue(position)},
                                           {"total", JsonValue(ids.size())},
                                           {"canCalculateChanges", JsonValue(true)}});
    }
    JsonValue query_changes(const JsonValue& a) {
        std::lock_guard lock(mutex_);
        // A state such as "q12" is a letter and a version, so cutting the first character gives
        // the index into snapshots_. An unknown version makes at() throw.
        const std::size_t since = std::stoul(a.find("sinceQueryState")->if_string()->substr(1));
        const auto& before = snapshots_.at(since);
        const auto& now = snapshots_.back();
        JsonValue::Array removed;
        JsonValue::Array added;
        // Compares the two end points and nothing between them: an email that both came and went
        // since the old state is named nowhere.
        for (const auto& id : before) {
            if (std::ranges::find(now, id) == now.end()) removed.emplace_back(id);
        }
        // As Cyrus does, and RFC 8620 allows: an arrival is also named in "removed".
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (std::ranges::find(before, now[i]) == before.end()) {
                // The index is the place in the new listing, and the loop gives the arrivals in
                // ascending order of it.
                added.push_back(JsonValue(JsonValue::Object{{"id", JsonValue(now[i])}, {"index", JsonValue(i)}}));
                removed.emplace_back(now[i]);
            }
        }
        return JsonValue(JsonValue::Object{{"oldQueryState", *a.find("sinceQueryState")},
                                           {"newQueryState", JsonValue("q" + std::to_string(snapshots_.size() - 1))},
                                           {"removed", JsonValue(std::move(removed))},
                                           {"added", JsonValue(std::move(added))}});
    }
    JsonValue changes(const JsonValue& a) {
        std::lock_guard lock(mutex_);
        const std::size_t since = std::stoul(a.find("sinceState")->if_string()->substr(1));
        JsonValue::Array updated;
        // The version the caller already has is left out: from "s1" at version 4, the updates of
        // versions 2, 3 and 4 are joined. An ID touched twice appears twice, and arrivals and
        // removals are also reported as "updated".
        for (std::size_t v = since + 1; v < updates_.size(); ++v) {
            for (const auto& id : updates_[v]) updated.emplace_back(id);
        }
        return JsonValue(JsonValue::Object{{"oldState", *a.find("sinceState")},
                                           {"newState", JsonValue("s" + std::to_string(snapshots_.size() - 1))},
                                           {"hasMoreChanges", JsonValue(false)},
                                           {"created", JsonValue(JsonValue::Array{})},
                                           {"updated", JsonValue(std::move(updated))},
                                           {"destroyed", JsonValue(JsonValue::Array{})}});
    }

    // Guards the emails and both histories, since the handlers answer requests while a test may
    // change the mailbox. A page's changes and its state thus come from one version.
    std::mutex mutex_;
    std::vector<Email> emails_;
    std::vector<std::vector<std::string>> snapshots_;  // the query's ids at each version
    std::vector<std::vector<std::string>> updates_;    // ids touched by each version
    std::function<void(std::uint64_t)> before_page_;
};

class MailSyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {server_.ca_pem()};
        // Waits of 1 ms keep a retried request from slowing the tests.
        options.http.retry_delays = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
        provider_ = make_jmap_provider(kLocal, options);
        auto settings = jmap_account_settings("john@example.com", {{"jmap_session_url", server_.session_url()}});
        auto checked = provider_->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings,
                                                   kNoCancel);
        ASSERT_TRUE(checked) << error_text(checked.error());
    }

    RemoteRef inbox() const { return RemoteRef{kLocal, qualified_jmap_id(kAccount, kInbox), std::nullopt}; }

    // Without a token this is a full listing; with the checkpoint of an earlier result it is a
    // delta from there. The window is unlimited in both cases, so tokens from one call fit the
    // next.
    contracts::ProviderResult<contracts::MailDelta> sync(const std::optional<std::string>& token) {
        return provider_->sync_folder(inbox(), token, contracts::SyncWindow(contracts::SyncWindowAll{}), kNoCancel);
    }

    // Declared first, so it outlives the provider that talks to it.
    FakeJmapServer server_;
    std::shared_ptr<JmapProvider> provider_;
};

// Covers the new messages of a delta; flag changes and removals are held in separate lists and do
// not show here.
std::vector<std::string> ids_of(const contracts::MailDelta& delta) {
    std::vector<std::string> ids;
    for (const auto& m : delta.messages) ids.push_back(m.remote.remote_id);
    return ids;
}

// ---------------------------------------------------------------------------------------------------------------
// Records.

TEST(WireRecords, RefusalsNameTheirPlace) {
    // The place is a value of the text, which the page fills into its own language's sentence.
    const auto malformed = [](std::string_view place) {
        // Builds the expected error with the same text and fill function as the library, so the
        // comparison covers both the sentence and the place put into it.
        return ProviderError(ProviderError::Protocol{contracts::text::fill(texts::kMalformedRecordsAt, place)});
    };
    // The closing brace is left off so that a case can append members and then close the record. A
    // member given twice takes its later value, so an appended "size" overrides the sound one
    // here.
    constexpr std::string_view kGood =
        R"({"id":"M1","blobId":"B1","threadId":"T1","mailboxIds":{"I":true},"keywords":{"$seen":false},"size":1,
            "receivedAt":"2024-05-01T10:00:00+02:00","hasAttachment":false)";
    struct Case {
        std::string extra;  // appended members, or a replacement record
        std::string location;
    };
    // A null is not the same as a missing member. An absent "preview" is accepted further down,
    // but a null one is refused here; a null "subject" is accepted, but a number is not. The time
    // case fails for want of an offset.
    const std::vector<Case> cases{
        {R"(,"preview":null})", "[1].preview"},
        {R"(,"subject":5})", "[1].subject"},
        {R"(,"keywords":{"$seen":1}})", "[1].keywords.$seen"},
        {R"(,"size":-1})", "[1].size"},
        {R"(,"size":1.5})", "[1].size"},
        {R"(,"size":"1"})", "[1].size"},
        {R"(,"attachments":[{"size":3,"type":"a/b"},{"size":3}]})", "[1].attachments[1].type"},
        {R"(,"from":[{"name":"x"}]})", "[1].from[0].email"},
        {R"(,"receivedAt":"2024-05-01T10:00:00"})", "[1].receivedAt"},
        {R"(,"mailboxIds":null})", "[1].mailboxIds"},
        // With several faults the first present member in byte order is named.
        {R"(,"threadId":1,"size":"x"})", "[1].size"},
    };
    for (const auto& c : cases) {
        const std::string record = std::string(kGood) + c.extra;
        // A sound record goes first, so each expected place starts with "[1]". That shows the
        // index is counted and not fixed at 0.
        auto answer = parse(R"({"list":[)" + std::string(kGood) + "}," + record + "]}");
        auto read = read_record_list<WireEmail>(answer, read_wire_email);
        ASSERT_FALSE(read) << c.extra;
        EXPECT_EQ(read.error(), malformed(c.location))
            << c.extra;
    }
    // This record lacks its "id" and also has a number as "blobId". The wrong member that is
    // present is reported before the missing one; the next record, with a sound "blobId", is the
    // one that reports "id".
    auto missing_ids = read_record_list<WireEmail>(parse(R"({"list":[{"blobId":1}]})"), read_wire_email);
    EXPECT_EQ(missing_ids.error(), malformed("[0].blobId"));
    const auto* refusal = missing_ids.error().get_if<ProviderError::Protocol>();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->detail.id(), "jmap.MalformedRecordsAt");
    // The place is kept apart from the sentence as its one value.
    EXPECT_EQ(refusal->detail.values(), std::vector<contracts::UserText>{contracts::UserText("[0].blobId")});
    auto missing = read_record_list<WireEmail>(parse(R"({"list":[{"blobId":"b"}]})"), read_wire_email);
    EXPECT_EQ(missing.error(), malformed("[0].id"));
    // A list entry that is no object has no member to name, so the place ends at its index.
    EXPECT_EQ(read_record_list<WireEmail>(parse(R"({"list":["x"]})"), read_wire_email).error(),
              malformed("[0]"));
    // An absent list is a different error from a list of the wrong type, and carries no place.
    EXPECT_EQ(read_record_list<WireEmail>(parse(R"({})"), read_wire_email).error(),
              ProviderError(ProviderError::Protocol{"JMAP result list is missing"}));
    // A list that is no array is refused at the list itself, written ".".
    EXPECT_EQ(read_record_list<WireEmail>(parse(R"({"list":null})"), read_wire_email).error(),
              malformed("."));
    // A long place is cut to 120 characters, never through a multi-byte one; a missing member is still named.
    std::string long_keyword;
    for (int i = 0; i < 60; ++i) long_keyword += "\xC3\xA9";  // "é", two bytes each
    auto long_place = read_record_list<WireEmail>(
        parse(R"({"list":[)" + std::string(kGood) + R"(,"keywords":{")" + long_keyword + R"(":1}}]})"),
        read_wire_email);
    ASSERT_FALSE(long_place);
    // 73 characters are under the limit of 120 although 133 bytes are over it, so this place must
    // come through whole: the limit counts characters.
    const std::string place = "[0].keywords." + long_keyword;  // 13 + 60 characters, 133 bytes
    EXPECT_EQ(long_place.error(),
              malformed(place));
    std::string longer_keyword = long_keyword + long_keyword;  // 133 characters of place in all
    auto cut = read_record_list<WireEmail>(
        parse(R"({"list":[)" + std::string(kGood) + R"(,"keywords":{")" + longer_keyword + R"(":1}}]})"),
        read_wire_email);
    ASSERT_FALSE(cut);
    std::string expected_cut = "[0].keywords.";
    // The prefix takes 13 of the 120 characters, which leaves 107 of the 120 in the keyword. A cut
    // by bytes would have kept far fewer of these two-byte characters.
    for (int i = 0; i < 107; ++i) expected_cut += "\xC3\xA9";
    EXPECT_EQ(cut.error(),
              malformed(expected_cut));

    // The limits of what is still accepted: the largest 64-bit size, a space instead of "T" in the
    // time, a null subject and a null member that the reader does not need. The absent preview
    // reads as an empty string, and 10:00 at +02:00 becomes 08:00 UTC.
    auto sound = read_wire_email(parse(std::string(kGood) + R"(,"size":18446744073709551615,"bodyValues":null,
        "receivedAt":"2024-05-01 10:00:00+02:00","subject":null})"),
                                 WirePath{});
    ASSERT_TRUE(sound) << sound.error().message;
    EXPECT_EQ(sound->size, UINT64_MAX);
    EXPECT_EQ(sound->preview, "");
    EXPECT_EQ(sound->subject, std::nullopt);
    // A keyword set to false stays in the map at this stage; it is dropped when the summary is
    // made.
    EXPECT_EQ(sound->keywords, (BooleanMap{{"$seen", false}}));
    EXPECT_EQ(contracts::format_rfc3339(sound->received_at), "2024-05-01T08:00:00Z");

    // 4294967295 is the largest value of 32 bits and is accepted; one more is refused below
    // instead of wrapping to 0.
    auto box = read_wire_mailbox(parse(R"({"id":"a","name":"n","totalEmails":4294967295,"unreadEmails":0,
        "isSubscribed":true})"),
                                 WirePath{});
    ASSERT_TRUE(box);
    // Without "myRights" the right to read is not assumed.
    EXPECT_FALSE(box->my_rights.may_read_items);
    // The path passed in is where the record sits in its list, and the reader appends the member
    // to it.
    auto big = read_wire_mailbox(parse(R"({"id":"a","name":"n","totalEmails":4294967296,"unreadEmails":0,
        "isSubscribed":true})"),
                                 WirePath{}.index(2));
    EXPECT_EQ(big.error().path.text(), "[2].totalEmails");
    // A right given as null is refused, not read as false, although leaving out "myRights"
    // altogether is allowed.
    auto rights = read_wire_mailbox(parse(R"({"id":"a","name":"n","totalEmails":1,"unreadEmails":0,
        "isSubscribed":true,"myRights":{"mayDelete":null}})"),
                                    WirePath{}.index(0));
    EXPECT_EQ(rights.error().path.text(), "[0].myRights.mayDelete");
}

TEST(WireRecords, SummaryFlagsAndKeywords) {
    // Chosen to separate the kinds of keyword: system ones that become flags, one that sets the
    // importance, a free one, and two set to false. The second attachment has neither a part ID
    // nor a blob.
    auto email = read_wire_email(
        parse(R"({"id":"M7","blobId":"B","threadId":"T9","mailboxIds":{"I":true},"size":42,
        "keywords":{"$seen":true,"$flagged":false,"work":true,"$qp_deleted":true,"$qp_importance_high":true,"x":false},
        "receivedAt":"2024-05-01T10:00:00Z","sentAt":"2024-05-01T09:00:00Z","messageId":["","<b@x>"],
        "to":[{"email":"a@x"}],"hasAttachment":true,"preview":"p",
        "attachments":[{"partId":"2","blobId":"P2","size":5,"name":"a.txt","type":"text/plain","cid":"c"},
                       {"size":1,"type":"text/plain"}]})"),
        WirePath{});
    ASSERT_TRUE(email);
    // In a qualified ID the number is the length of the account ID that follows, 2 for "A1" here
    // and 6 for "A13824" in the tests below.
    const RemoteRef folder{kLocal, "j1:2:A1:I", std::nullopt};
    auto summary = jmap_message_summary(*email, folder, "A1");
    EXPECT_EQ(summary.remote, (RemoteRef{kLocal, "j1:2:A1:M7", std::nullopt}));
    EXPECT_EQ(summary.thread_id, "j1:2:A1:T9");
    // The first entry of "messageId" is taken even though it is empty; the second is not used in
    // its place.
    EXPECT_EQ(summary.message_id, "");
    EXPECT_TRUE(summary.flags.seen);
    // "$flagged" is present but false, so the value counts and not the presence.
    EXPECT_FALSE(summary.flags.flagged);
    EXPECT_TRUE(summary.flags.deleted);
    // "$seen" and "$qp_deleted" have moved into the flags and "x" was false, so two are left, in
    // byte order. The importance keyword is both kept here and turned into the importance below.
    EXPECT_EQ(summary.keywords, (std::vector<std::string>{"$qp_importance_high", "work"}));
    EXPECT_EQ(summary.importance, contracts::Importance::High);
    EXPECT_EQ(summary.to, (std::vector<contracts::Address>{{std::nullopt, "a@x"}}));
    // The attachment that cannot be fetched, having no part ID or blob, is left out of the list.
    ASSERT_EQ(summary.attachments.size(), 1u);
    EXPECT_EQ(summary.attachments[0].part_id, "2");
    EXPECT_EQ(summary.attachments[0].content_id, "c");
    EXPECT_TRUE(summary.has_attachments);
}

// ---------------------------------------------------------------------------------------------------------------
// Tokens.

TEST(SyncTokens, MailTokenRoundTripAndRefusals) {
    MailSyncToken token;
    token.account = "A1";
    token.folder = "j1:2:A1:I";
    token.window = contracts::SyncWindowDays{30};
    // 5,000,000 nanoseconds are 5 milliseconds, written as ".005" below. The fraction has to
    // survive the round trip, or the token would stand for another bound than the one it was made
    // with.
    token.after = contracts::DateTime::from_unix(1'700'000'000, 5'000'000);
    token.query = "q";
    token.email = "s";
    const std::string text = write_mail_sync_token(token);
    // Compares the exact text, because tokens are handed out and come back later: a change in
    // member names or order shows up here.
    EXPECT_EQ(text, R"({"version":1,"account":"A1","folder":"j1:2:A1:I","window":{"Days":30},)"
                    R"("after":"2023-11-14T22:13:20.005Z","query":"q","email":"s","cutoff":null})");
    auto back = read_mail_sync_token(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->after, token.after);
    // The array form with the members in fixed order is read as well, but its version must be a
    // number: "1" as a string is refused.
    EXPECT_TRUE(read_mail_sync_token(R"(["1","A1","f","All",null,"q","s"])") == std::nullopt);
    EXPECT_TRUE(read_mail_sync_token(R"([1,"A1","f","All",null,"q","s"])"));
    // A repeated member makes the token unreadable, unlike in server records, where the later
    // value counts.
    EXPECT_FALSE(read_mail_sync_token(R"({"version":1,"version":1,"account":"A","folder":"f","window":"All",)"
                                      R"("query":"q","email":"s"})"));
    EXPECT_FALSE(read_mail_sync_token(R"({"version":256,"account":"A","folder":"f","window":"All",)"
                                      R"("query":"q","email":"s"})"));
    // Anything after the closing brace makes the token unreadable, even when what comes before it
    // is whole.
    EXPECT_FALSE(read_mail_sync_token(text + "x"));
    std::string padded = text;
    // Spaces put before the closing brace are legal JSON, so the token grows to exactly the size
    // limit without changing its meaning. Size is then the one thing that can decide.
    padded.insert(padded.size() - 1, std::string(kMaxMailSyncTokenBytes - text.size(), ' '));
    ASSERT_EQ(padded.size(), kMaxMailSyncTokenBytes);
    padded.pop_back();
    padded += " }";
    EXPECT_FALSE(read_mail_sync_token(padded));  // one byte over
    // Takes out the space just added before the brace, which brings the text back to the limit and
    // makes it readable again.
    padded.erase(padded.size() - 2, 1);
    EXPECT_TRUE(read_mail_sync_token(padded));
}

TEST(SyncTokens, CalendarTokenIsAcceptedOnlyForItsRange) {
    CalendarSyncToken token;
    token.account = "A1";
    token.calendar = "j1:2:A1:C";
    token.from = contracts::DateTime::from_unix(100);
    token.to = contracts::DateTime::from_unix(200);
    token.state = "s1";
    // Unsorted and with a duplicate on purpose: the writer puts out "a" and "b" once each, so
    // equal sets give equal tokens.
    token.ids = {"b", "a", "b"};
    const std::string text = write_calendar_sync_token(token);
    EXPECT_EQ(text, R"({"version":2,"account":"A1","calendar":"j1:2:A1:C","from":"1970-01-01T00:01:40Z",)"
                    R"("to":"1970-01-01T00:03:20Z","state":"s1","ids":["a","b"]})");
    const auto from = token.from;
    const auto to = token.to;
    // Having no token is not an error. The result succeeds and holds an empty optional, which is
    // why the next check tests both layers.
    EXPECT_EQ(*accept_calendar_sync_token(std::nullopt, "A1", "j1:2:A1:C", from, to), std::nullopt);
    auto accepted = accept_calendar_sync_token(text, "A1", "j1:2:A1:C", from, to);
    ASSERT_TRUE(accepted && *accepted);
    EXPECT_EQ((*accepted)->ids, (std::vector<std::string>{"a", "b"}));
    const ProviderError conflict{ProviderError::Conflict{}};
    // A token belongs to one account, one calendar and one exact range. Another account is a
    // conflict, and so is an end that is a single nanosecond later.
    EXPECT_EQ(accept_calendar_sync_token(text, "B", "j1:2:A1:C", from, to).error(), conflict);
    EXPECT_EQ(accept_calendar_sync_token(text, "A1", "j1:2:A1:C", from, contracts::DateTime::from_unix(200, 1)).error(),
              conflict);
    // Unreadable text gives the same conflict as a token for another range, so a caller has one
    // case to handle.
    EXPECT_EQ(accept_calendar_sync_token("{", "A1", "j1:2:A1:C", from, to).error(), conflict);
    EXPECT_EQ(qualify_remote_ids({"E9"}, "A1"), (std::vector<std::string>{"j1:2:A1:E9"}));
}

// ---------------------------------------------------------------------------------------------------------------
// Reads and synchronisation.

TEST_F(MailSyncTest, FullListingOf201InTwoPagesThenQuietDelta) {
    FakeMailbox mailbox(server_);
    // One more than a page holds, which forces a second page with a single email.
    mailbox.deliver_many(201);
    auto first = sync(std::nullopt);
    ASSERT_TRUE(first) << error_text(first.error());
    EXPECT_EQ(first->messages.size(), 201u);
    EXPECT_EQ(first->messages.front().remote.remote_id, "j1:6:A13824:M200");  // newest first
    EXPECT_EQ(first->messages.front().message_id, "<M200@example.com>");
    const auto queries = server_.calls_of("Email/query");
    ASSERT_EQ(queries.size(), 2u);
    // Compares the whole second request. It starts at 200, where the first page ended, and asks
    // for the total again.
    EXPECT_EQ(contracts::json::write_json(queries[1]),
              R"({"accountId":"A13824","calculateTotal":true,"filter":{"inMailbox":"MB23cfa8094c0f41e6"},)"
              R"("limit":200,"position":200,"sort":[{"isAscending":false,"property":"receivedAt"}]})");
    // The state probe, then chunks of 200 and 1 (the session allows 256, the provider at most 200).
    const auto gets = server_.calls_of("Email/get");
    ASSERT_EQ(gets.size(), 3u);
    EXPECT_EQ(gets[0].find("ids")->if_array()->size(), 0u);
    EXPECT_EQ(gets[1].find("ids")->if_array()->size(), 200u);
    EXPECT_EQ(gets[2].find("ids")->if_array()->size(), 1u);
    // Counts the properties requested; a change to that list has to be made here too.
    EXPECT_EQ(gets[1].find("properties")->if_array()->size(), 18u);

    // Nothing happened since the checkpoint, so the delta must be empty, and it still has to
    // supply a checkpoint for the next step.
    auto quiet = sync(first->checkpoint);
    ASSERT_TRUE(quiet) << error_text(quiet.error());
    EXPECT_TRUE(quiet->messages.empty());
    EXPECT_TRUE(quiet->changes.empty());
    EXPECT_TRUE(quiet->removed.empty());

    // Three kinds of change in one delta. The batch was version 1, so these are versions 2, 3 and
    // 4, and Email/changes names NEW, M3 and M4 together.
    mailbox.deliver("NEW", 1'800'000'000);
    mailbox.mark_seen("M3");
    mailbox.remove("M4");
    auto next = sync(quiet->checkpoint);
    ASSERT_TRUE(next) << error_text(next.error());
    // The arrival is named both "removed" and "added" (as Cyrus names it): it is new mail with its whole summary,
    // never only a change of a message the caller has never been given, and it is not reported removed.
    EXPECT_EQ(ids_of(*next), (std::vector<std::string>{"j1:6:A13824:NEW"}));
    // NEW and M4 are also in the server's "updated" list. One is already reported in full and the
    // other is gone, so M3 alone remains as a change.
    ASSERT_EQ(next->changes.size(), 1u);
    EXPECT_EQ(next->changes[0].remote.remote_id, "j1:6:A13824:M3");
    EXPECT_TRUE(next->changes[0].flags.seen);
    EXPECT_EQ(next->removed, (std::vector<std::string>{"j1:6:A13824:M4"}));
}

// A full listing goes on when mail arrives between its pages rather than giving up on the changed query state: a
// busy Inbox would otherwise never finish its first listing. The arrivals come from Email/queryChanges between the
// two states, and every message is listed once.
TEST_F(MailSyncTest, MailArrivingDuringTheWalkIsTakenIn) {
    FakeMailbox mailbox(server_);
    mailbox.deliver_many(450);
    int delivered = 0;
    mailbox.before_page([&](std::uint64_t position) {
        // The first page sets the query state that the walk is held to, so mail has to arrive
        // after it to disturb the walk.
        if (position == 0) return;
        // The new email is the latest, so it enters at the top and pushes the others down by one.
        // The first page ended with M250 at index 199; after one arrival M250 is at index 200 and
        // opens the next page again, so it must not be listed twice.
        mailbox.deliver("LIVE" + std::to_string(delivered), 1'800'000'000 + delivered);
        ++delivered;
    });
    auto walked = sync(std::nullopt);
    ASSERT_TRUE(walked) << error_text(walked.error());
    auto ids = ids_of(*walked);
    EXPECT_EQ(ids.size(), 452u);  // every message once, the two arrivals included
    // Sorted first because adjacent_find detects duplicates just between neighbours, and
    // binary_search needs the order as well.
    std::ranges::sort(ids);
    EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end());
    EXPECT_TRUE(std::ranges::binary_search(ids, "j1:6:A13824:LIVE0"));
    EXPECT_TRUE(std::ranges::binary_search(ids, "j1:6:A13824:M0"));
    // The next delta starts after the arrivals: nothing is listed twice.
    mailbox.before_page(nullptr);
    // The hook was removed above, so the mailbox is still. An arrival reported now would be one
    // the walk had already listed.
    auto quiet = sync(walked->checkpoint);
    ASSERT_TRUE(quiet) << error_text(quiet.error());
    EXPECT_TRUE(quiet->messages.empty());
}

// Mail leaving the query between pages moves the positions back, so the listing starts over, a few times at most,
// and only then answers Conflict.
TEST_F(MailSyncTest, MailLeavingDuringTheWalkRestartsItBoundedly) {
    FakeMailbox mailbox(server_);
    mailbox.deliver_many(300);
    int removals = 0;
    mailbox.before_page([&](std::uint64_t position) {
        // With 300 emails each walk needs a page at position 200, and there the hook takes one
        // away. It does so twice, so the third walk gets through and lists 300 - 2 = 298.
        if (position > 0 && removals < 2) mailbox.remove("M" + std::to_string(removals++));
    });
    auto walked = sync(std::nullopt);
    ASSERT_TRUE(walked) << error_text(walked.error());
    EXPECT_EQ(walked->messages.size(), 298u);

    mailbox.before_page([&](std::uint64_t position) {
        // Without the bound on removals, each walk is disturbed again. The 298 emails left are
        // still more than one page, so a page past position 0 is asked for each time.
        if (position > 0) mailbox.remove("M" + std::to_string(removals++));
    });
    auto never = sync(std::nullopt);
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error(), ProviderError(ProviderError::Conflict{}));
}

TEST_F(MailSyncTest, ListingLimitsAndMalformedPages) {
    struct Case {
        std::string page;
        std::string error;
    };
    // One fault per case. A total of 50001 is over the limit as soon as the first page tells it,
    // an empty page with 3 outstanding would repeat for ever, and a negative total counts as a
    // missing one.
    const std::vector<Case> cases{
        {R"({"queryState":"q","ids":[],"total":50001})",
         "Sync window exceeds 50000 messages; choose a shorter window"},
        {R"({"queryState":"q","ids":[],"total":3})", "JMAP query made no progress"},
        {R"({"queryState":"q","ids":["a"]})", "JMAP query total is missing"},
        {R"({"queryState":"q","ids":["a"],"total":-1})", "JMAP query total is missing"},
        {R"({"ids":["a"],"total":1})", "JMAP result field is missing"},
        {R"({"queryState":"q","ids":[1],"total":1})", "Malformed JMAP ID list"},
    };
    // Answers requests for the state, so that a failure below comes from the query page. It
    // returns no records, which also spares the long listing further down from building 50,000 of
    // them.
    server_.on_method("Email/get", [](const JsonValue&) { return parse(R"({"state":"s","list":[]})"); });
    for (const auto& c : cases) {
        // The handler refers to the current case. It is used within this turn of the loop and
        // replaced in the next.
        server_.on_method("Email/query", [&](const JsonValue&) { return parse(c.page); });
        auto failed = sync(std::nullopt);
        ASSERT_FALSE(failed) << c.page;
        EXPECT_EQ(failed.error(), ProviderError(ProviderError::Protocol{contracts::UserText(c.error)})) << c.page;
    }
    // Exactly 50,000 is listed, in 250 pages.
    server_.on_method("Email/query", [](const JsonValue& a) {
        const auto position = std::get<std::uint64_t>(a.find("position")->if_number()->storage());
        JsonValue::Array ids;
        // IDs follow from the position, so no two pages share one: the page at 200 holds E200 to
        // E399. The state and total stay the same, as the walk requires.
        for (std::uint64_t i = 0; i < 200; ++i) ids.emplace_back("E" + std::to_string(position + i));
        return JsonValue(JsonValue::Object{
            {"queryState", JsonValue("q")}, {"ids", JsonValue(std::move(ids))}, {"total", JsonValue(50000)}});
    });
    // The failing cases above have sent queries too, so the count is taken as a difference: 50,000
    // / 200 = 250.
    const std::size_t before = server_.calls_of("Email/query").size();
    auto listed = sync(std::nullopt);
    ASSERT_TRUE(listed) << error_text(listed.error());
    EXPECT_EQ(server_.calls_of("Email/query").size() - before, 250u);
}

TEST_F(MailSyncTest, ChangesPagesNoProgressAndTheRequestCap) {
    FakeMailbox mailbox(server_);
    mailbox.deliver_many(3);
    auto first = sync(std::nullopt);
    ASSERT_TRUE(first);

    // Says there is more but returns the state it was asked from. Following that answer would send
    // the same request again without end.
    server_.on_method("Email/changes", [](const JsonValue& a) {
        return JsonValue(JsonValue::Object{{"newState", *a.find("sinceState")},
                                           {"hasMoreChanges", JsonValue(true)},
                                           {"updated", JsonValue(JsonValue::Array{})}});
    });
    auto stuck = sync(first->checkpoint);
    EXPECT_EQ(stuck.error(), ProviderError(ProviderError::Protocol{"JMAP changes made no progress"}));

    // Without "hasMoreChanges" it is unknown whether this page is the last. Taking it for false
    // could lose changes, so the answer is refused.
    server_.on_method("Email/changes", [](const JsonValue&) {
        return parse(R"({"newState":"x","updated":[]})");
    });
    EXPECT_EQ(sync(first->checkpoint).error(),
              ProviderError(ProviderError::Protocol{"JMAP change-page marker is missing"}));

    // Each answer moves to a new state, so the check for progress passes and the cap on requests
    // alone ends the loop. The count below shows that it stops exactly at the cap.
    std::size_t served = 0;
    server_.on_method("Email/changes", [&](const JsonValue&) {
        ++served;
        return JsonValue(JsonValue::Object{{"newState", JsonValue("n" + std::to_string(served))},
                                           {"hasMoreChanges", JsonValue(true)},
                                           {"updated", JsonValue(JsonValue::Array{JsonValue("M1")})}});
    });
    auto endless = sync(first->checkpoint);
    EXPECT_EQ(endless.error(), ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(served, kMaxEmailChangesRequests);

    // A server that cannot calculate the query's changes: Conflict, which the engine answers with a full read.
    server_.on_method("Email/queryChanges", [](const JsonValue&) {
        return parse(R"({"type":"cannotCalculateChanges"})");
    });
    EXPECT_EQ(sync(first->checkpoint).error(), ProviderError(ProviderError::Conflict{}));
}

TEST_F(MailSyncTest, TokensOfAnotherWindowFolderOrBoundAreConflicts) {
    FakeMailbox mailbox(server_);
    mailbox.deliver_many(2);
    auto first = sync(std::nullopt);
    ASSERT_TRUE(first);
    const ProviderError conflict{ProviderError::Conflict{}};
    // The token was made for the unlimited window. Using it for 7 days would mix two different
    // listings, so it is refused, as are another folder and a bound below.
    EXPECT_EQ(provider_->sync_folder(inbox(), first->checkpoint, contracts::SyncWindowDays{7}, kNoCancel).error(),
              conflict);
    const RemoteRef other{kLocal, qualified_jmap_id(kAccount, "MB674cc24095db49ce"), std::nullopt};
    EXPECT_EQ(provider_->sync_folder(other, first->checkpoint, contracts::SyncWindowAll{}, kNoCancel).error(),
              conflict);
    const contracts::BoundedWindow bound{contracts::DateTime::from_unix(1'700'000'000), 7};
    EXPECT_EQ(provider_->sync_folder_bounded(inbox(), first->checkpoint, bound, kNoCancel).error(), conflict);
    // An oversized token is a conflict like any other unusable one, not a protocol error.
    EXPECT_EQ(sync(std::string(kMaxMailSyncTokenBytes + 1, ' ')).error(), conflict);

    auto bounded = provider_->sync_folder_bounded(inbox(), std::nullopt, bound, kNoCancel);
    ASSERT_TRUE(bounded) << error_text(bounded.error());
    // One second later than the token's cutoff is accepted: the listing behind the token already
    // covers everything from there on.
    const contracts::BoundedWindow later{contracts::DateTime::from_unix(1'700'000'001), 7};
    EXPECT_TRUE(provider_->sync_folder_bounded(inbox(), bounded->checkpoint, later, kNoCancel));
    // One second earlier is refused: mail between this bound and the token's cutoff was never
    // listed, and a delta would not bring it.
    const contracts::BoundedWindow earlier{contracts::DateTime::from_unix(1'699'999'999), 7};
    EXPECT_EQ(provider_->sync_folder_bounded(inbox(), bounded->checkpoint, earlier, kNoCancel).error(), conflict);
    // The bounded filter starts at the cutoff: only the newer of the two is listed.
    EXPECT_EQ(ids_of(*bounded), (std::vector<std::string>{"j1:6:A13824:M1"}));
}

TEST_F(MailSyncTest, EmailGetAnswersOnlyWhatWasAsked) {
    server_.on_method("Email/get", [](const JsonValue& a) {
        JsonValue::Array list;
        for (const auto& id : *a.find("ids")->if_array()) {
            list.push_back(parse(R"({"id":")" + *id.if_string() + R"(","blobId":"b","threadId":"t",)"
                                 R"("mailboxIds":{},"keywords":{},"size":1,"receivedAt":"2024-01-01T00:00:00Z",)"
                                 R"("hasAttachment":false})"));
        }
        // For the ID "dup" the record is returned twice, to test that an answer may hold each
        // requested ID once at most.
        if (!list.empty() && *a.find("ids")->if_array()->front().if_string() == "dup") list.push_back(list.front());
        return JsonValue(JsonValue::Object{{"state", JsonValue("s")}, {"list", JsonValue(std::move(list))}});
    });
    auto connection = provider_->session();
    ASSERT_TRUE(connection);
    // No IDs means no request, as the count on the next line shows.
    EXPECT_TRUE(jmap_email_get_chunks(kLocal, **connection, kAccount, {}, kNoCancel)->empty());
    EXPECT_EQ(server_.calls_of("Email/get").size(), 0u);
    std::vector<std::string> ids;
    // 450 IDs are read in chunks of 200, 200 and 50, hence 3 requests.
    for (int i = 0; i < 450; ++i) ids.push_back("E" + std::to_string(i));
    auto read = jmap_email_get_chunks(kLocal, **connection, kAccount, ids, kNoCancel);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 450u);
    EXPECT_EQ(server_.calls_of("Email/get").size(), 3u);
    EXPECT_EQ(jmap_email_get_chunks(kLocal, **connection, kAccount, {"dup"}, kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Email/get returned unexpected or duplicate records"}));
    // 1100 characters is too long for an ID, and it is the ID that is reported, not a missing
    // record.
    EXPECT_EQ(jmap_email_get_chunks(kLocal, **connection, kAccount, {std::string(1100, 'x')}, kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Invalid remote item ID"}));
    // A message the server no longer has.
    server_.on_method("Email/get", [](const JsonValue&) { return parse(R"({"state":"s","list":[]})"); });
    // The answer has an empty list and no "notFound" member; a requested message that is absent
    // from the list is enough to count as gone.
    EXPECT_EQ(provider_->fetch_raw_message(RemoteRef{kLocal, "j1:6:A13824:gone", std::nullopt}, kNoCancel).error(),
              ProviderError(ProviderError::NotFound{}));
}

TEST_F(MailSyncTest, SummariesOnlyOfEmailsStillInTheFolder) {
    FakeMailbox mailbox(server_);
    mailbox.deliver_many(3);
    // M1 no longer exists when its summary is asked for. It is left out of the result and the
    // other two are still returned.
    mailbox.remove("M1");
    const std::vector<std::string> ids{"j1:6:A13824:M0", "j1:6:A13824:M1", "M2"};  // a plain id is the own account's
    auto summaries = provider_->fetch_summaries(inbox(), ids, kNoCancel);
    ASSERT_TRUE(summaries) << error_text(summaries.error());
    ASSERT_EQ(summaries->size(), 2u);
    EXPECT_EQ((*summaries)[0].remote.remote_id, "j1:6:A13824:M0");
    EXPECT_EQ((*summaries)[1].remote.remote_id, "j1:6:A13824:M2");
    // The summary carries the folder that was asked about.
    EXPECT_EQ((*summaries)[1].folder, inbox());
    const std::size_t gets = server_.calls_of("Email/get").size();
    // An ID qualified with another account than the folder's is refused as a whole request, before
    // an Email/get is sent.
    const std::vector<std::string> foreign{"j1:6:A97813:M0"};
    EXPECT_EQ(provider_->fetch_summaries(inbox(), foreign, kNoCancel).error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
    EXPECT_EQ(server_.calls_of("Email/get").size(), gets);
    // The same remote ID under another local account: the reference does not belong to this
    // provider, which was made for local ID 1.
    const RemoteRef elsewhere{LocalId(2), inbox().remote_id, std::nullopt};
    EXPECT_EQ(provider_->fetch_summaries(elsewhere, ids, kNoCancel).error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
}

TEST_F(MailSyncTest, DownloadsAreCheckedAgainstTheServersSize) {
    server_.add_blob(std::string(kAccount), "B1", "12345");
    server_.on_method("Email/get", [](const JsonValue& a) {
        const std::string id = *a.find("ids")->if_array()->front().if_string();
        // The blob has 5 bytes. "short" claims 6, so its download cannot match, and "huge" claims
        // 104857601, one byte more than 100 MiB.
        const std::string size = id == "short" ? "6" : (id == "huge" ? "104857601" : "5");
        // Part "1" is listed twice, first without a blob and then with one, to pin down which of
        // them a lookup by part ID uses.
        return parse(R"({"state":"s","list":[{"id":")" + id + R"(","blobId":"B1","threadId":"t",)"
                     R"("mailboxIds":{},"keywords":{"$seen":true,"work":true},"size":)" + size +
                     R"(,"receivedAt":"2024-01-01T00:00:00Z","hasAttachment":true,"attachments":[)"
                     R"({"partId":"1","size":5,"type":"a/b"},{"partId":"1","blobId":"B1","size":5,"type":"a/b"},)"
                     R"({"partId":"2","blobId":"B1","size":5,"type":"a/b"}]}]})");
    });
    auto ref = [](std::string id) { return RemoteRef{kLocal, "j1:6:A13824:" + id, std::nullopt}; };
    auto raw = provider_->fetch_raw_message(ref("ok"), kNoCancel);
    ASSERT_TRUE(raw) << error_text(raw.error());
    EXPECT_EQ(raw->view(), "12345");
    auto state = provider_->fetch_message_states(ref("ok"), kNoCancel);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->flags.seen);
    // "$seen" is reported as a flag and is not repeated among the keywords.
    EXPECT_EQ(state->keywords, (std::vector<std::string>{"work"}));
    EXPECT_EQ(provider_->fetch_raw_message(ref("short"), kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Downloaded message size does not match server metadata"}));
    const std::size_t downloads = server_.request_count();
    // The size in the metadata is enough to refuse the message, so its content is not downloaded.
    EXPECT_EQ(provider_->fetch_raw_message(ref("huge"), kNoCancel).error().kind(),
              contracts::ProviderErrorKind::TooLarge);
    EXPECT_EQ(server_.request_count(), downloads + 1);  // the Email/get only
    // The first part with the id has no blob: not found, although a later one has.
    EXPECT_EQ(provider_->fetch_partial_message(ref("ok"), "1", kNoCancel).error(),
              ProviderError(ProviderError::NotFound{}));
    EXPECT_EQ(provider_->fetch_partial_message(ref("ok"), "2", kNoCancel)->view(), "12345");
    EXPECT_EQ(provider_->fetch_partial_message(ref("ok"), "9", kNoCancel).error(),
              ProviderError(ProviderError::NotFound{}));
}

TEST_F(MailSyncTest, FolderListWithSharedAccountsAndDeepSharedChains) {
    auto folders = provider_->list_folders(kNoCancel);
    ASSERT_TRUE(folders) << error_text(folders.error());
    // The root of the shared folders is made by the provider and has a fixed ID, so it is found by
    // that and not by its name.
    auto root = std::ranges::find(*folders, std::string(kSharedRootId), [](const auto& f) { return f.remote.remote_id; });
    ASSERT_NE(root, folders->end());
    EXPECT_TRUE(root->is_virtual);
    EXPECT_EQ(root->full_path, "Shared Folders");
    EXPECT_EQ(std::ranges::count_if(*folders, [](const auto& f) { return f.is_virtual; }), 2);

    // A shared chain of 254 mailboxes loads; 255 would pass the store's depth once the two virtual levels are
    // added, so it is refused for itself only through the chain check.
    auto chain = [](std::size_t depth) {
        JsonValue::Array list;
        // Each mailbox names the one before it as its parent and C0 has none, which gives a single
        // line as deep as the list is long.
        for (std::size_t i = 0; i < depth; ++i) {
            JsonValue::Object box{{"id", JsonValue("C" + std::to_string(i))},
                                  {"name", JsonValue("c")},
                                  {"totalEmails", JsonValue(0)},
                                  {"unreadEmails", JsonValue(0)},
                                  {"isSubscribed", JsonValue(true)}};
            if (i > 0) box.emplace("parentId", JsonValue("C" + std::to_string(i - 1)));
            list.emplace_back(std::move(box));
        }
        return JsonValue(std::move(list));
    };
    // The handler ignores which account asks, so the own account gets the same chain. It sits
    // without virtual levels above it, which makes the shared chain the deeper one.
    server_.on_method("Mailbox/get", [&](const JsonValue&) {
        return JsonValue(JsonValue::Object{{"state", JsonValue("1")}, {"list", chain(254)}});
    });
    auto deep = provider_->list_folders(kNoCancel);
    ASSERT_TRUE(deep) << error_text(deep.error());
    auto deepest = std::ranges::max(*deep, {}, [](const auto& f) { return std::ranges::count(f.full_path, '/'); });
    // Levels are the separators plus one: 254 mailboxes below 2 virtual folders make 256.
    EXPECT_EQ(std::ranges::count(deepest.full_path, '/') + 1, 256);  // within the store's depth
    // 255 + 2 = 257 levels is one too many, and the whole folder list fails instead of leaving out
    // the deep part.
    server_.on_method("Mailbox/get", [&](const JsonValue&) {
        return JsonValue(JsonValue::Object{{"state", JsonValue("1")}, {"list", chain(255)}});
    });
    EXPECT_EQ(provider_->list_folders(kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Remote folder hierarchy is cyclic or too deep"}));
    // The two mailboxes differ in name but share an ID. Folders are identified by ID, so the list
    // is refused and neither one is picked.
    server_.on_method("Mailbox/get", [&](const JsonValue&) {
        return parse(R"({"state":"1","list":[{"id":"a","name":"a","totalEmails":0,"unreadEmails":0,
            "isSubscribed":true},{"id":"a","name":"b","totalEmails":0,"unreadEmails":0,"isSubscribed":true}]})");
    });
    EXPECT_EQ(provider_->list_folders(kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Duplicate remote folders"}));
}

}  // namespace mail_sync_test
}  // namespace quillpost::jmap
