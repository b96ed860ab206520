// Changes of existing emails against the fake server: the keyword and mailbox patches, how they are cut into
// chunks and accounts, how each change is confirmed, and what is refused before anything is sent.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fakes/fake_jmap_server.hpp"
#include "identifiers.hpp"
#include "mail_changes.hpp"
#include "method_errors.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "validation.hpp"

namespace quillpost::jmap {
namespace mail_changes_test {

using contracts::AuthReason;
using contracts::JsonValue;
using contracts::LocalId;
using contracts::ProviderError;
using contracts::RemoteRef;
using testing::FakeJmapServer;

const std::stop_token kNoCancel;
constexpr LocalId kLocal{1};
constexpr std::string_view kOwn = "A13824";
constexpr std::string_view kShared = "A97813";

JsonValue parse(std::string_view text) {
    return *contracts::json::parse_json_value(text);
}

RemoteRef email(std::string_view account, std::string_view id) {
    return RemoteRef{kLocal, qualified_jmap_id(account, id), std::nullopt};
}

TEST(MailPatches, FlagsAndKeywordsBecomeKeywordPaths) {
    contracts::FlagsPatch flags;
    flags.seen = true;
    flags.flagged = false;
    EXPECT_EQ(JsonValue(jmap_flags_patch(flags)), parse(R"({"keywords/$flagged":null,"keywords/$seen":true})"));
    flags = {};
    flags.junk = false;
    flags.deleted = true;
    EXPECT_EQ(JsonValue(jmap_flags_patch(flags)),
              parse(R"({"keywords/$junk":null,"keywords/$notjunk":true,"keywords/$qp_deleted":true})"));
    flags = {};
    flags.junk = true;
    EXPECT_EQ(JsonValue(jmap_flags_patch(flags)), parse(R"({"keywords/$junk":true,"keywords/$notjunk":null})"));
    EXPECT_TRUE(jmap_flags_patch({}).empty());

    const std::vector<std::string> add{"Project/Q1~x", "$Label1"};
    const std::vector<std::string> remove{"$label1"};
    auto keywords = jmap_keywords_patch(add, remove);
    ASSERT_TRUE(keywords);
    // Lower-cased and escaped; a keyword in both lists ends cleared.
    EXPECT_EQ(JsonValue(*keywords), parse(R"({"keywords/$label1":null,"keywords/project~1q1~0x":true})"));
    const ProviderError invalid{ProviderError::Protocol{"Invalid mail keyword"}};
    for (const std::string& bad : std::vector<std::string>{"", "two words", "a\"b", "a(b", std::string(256, 'k')}) {
        const std::vector<std::string> list{bad};
        EXPECT_EQ(jmap_keywords_patch({}, list).error(), invalid) << bad;
    }
}

class MailChangesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {server_.ca_pem()};
        provider_ = make_jmap_provider(kLocal, options);
        auto settings = jmap_account_settings("john@example.com", {{"jmap_session_url", server_.session_url()}});
        ASSERT_TRUE(
            provider_->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings, kNoCancel));
        // The Email state of each account, which every confirmed change moves on.
        server_.on_method("Email/get", [this](const JsonValue& a) {
            return JsonValue(JsonValue::Object{{"state", JsonValue(state_of(a))},
                                               {"list", JsonValue(JsonValue::Array{})},
                                               {"notFound", JsonValue(JsonValue::Array{})}});
        });
        // An Email/set that confirms every update and destroy, except the ids in `refuse` (with their types), and
        // holds to its "ifInState" guard (RFC 8620 5.3) unless it is one of the servers that reject the argument.
        server_.on_method("Email/set", [this](const JsonValue& a) {
            const JsonValue* guard = a.find("ifInState");
            if (guard != nullptr && reject_guard_) return parse(R"({"type":"invalidArguments"})");
            std::string& state = state_of(a);
            if (move_state_) state += "+";  // another client changed an email since the read
            if (guard != nullptr && (guard->if_string() == nullptr || *guard->if_string() != state)) {
                return parse(R"({"type":"stateMismatch"})");
            }
            const std::string old_state = state;
            state += "'";
            JsonValue::Object answer{{"newState", JsonValue(state)}, {"oldState", JsonValue(old_state)}};
            JsonValue::Object updated, not_updated, not_destroyed;
            JsonValue::Array destroyed;
            if (const auto* update = a.find("update")) {
                for (const auto& [id, patch] : *update->if_object()) {
                    if (auto r = refuse_.find(id); r != refuse_.end()) {
                        not_updated.emplace(id, JsonValue(JsonValue::Object{{"type", JsonValue(r->second)}}));
                    } else if (id != silent_) {
                        updated.emplace(id, JsonValue(nullptr));
                    }
                }
            }
            if (const auto* destroy = a.find("destroy")) {
                for (const auto& id : *destroy->if_array()) {
                    if (auto r = refuse_.find(*id.if_string()); r != refuse_.end()) {
                        not_destroyed.emplace(r->first, JsonValue(JsonValue::Object{{"type", JsonValue(r->second)}}));
                    } else {
                        destroyed.push_back(id);
                    }
                }
            }
            answer.emplace("updated", JsonValue(std::move(updated)));
            answer.emplace("notUpdated", JsonValue(std::move(not_updated)));
            answer.emplace("destroyed", JsonValue(std::move(destroyed)));
            answer.emplace("notDestroyed", JsonValue(std::move(not_destroyed)));
            return JsonValue(std::move(answer));
        });
    }

    std::vector<JsonValue> sets() const { return server_.calls_of("Email/set"); }
    std::string& state_of(const JsonValue& arguments) { return states_[*arguments.find("accountId")->if_string()]; }

    FakeJmapServer server_;
    std::shared_ptr<JmapProvider> provider_;
    std::map<std::string, std::string> refuse_;
    std::string silent_;  // an id the server neither confirms nor refuses
    std::map<std::string, std::string> states_{{std::string(kOwn), "s"}, {std::string(kShared), "s"}};
    bool reject_guard_ = false;
    bool move_state_ = false;  // the state moves on between each read and the next Email/set
};

TEST_F(MailChangesTest, UpdatesByAccountInChunksEachUnderAStateGuard) {
    std::vector<RemoteRef> refs;
    refs.push_back(email(kShared, "S1"));
    for (int i = 0; i < 300; ++i) refs.push_back(email(kOwn, "M" + std::to_string(i)));
    refs.push_back(email(kOwn, "M0"));  // twice
    contracts::FlagsPatch seen;
    seen.seen = true;
    ASSERT_TRUE(provider_->set_flags(refs, seen, kNoCancel));
    const auto calls = sets();
    ASSERT_EQ(calls.size(), 4u);  // 128 + 128 + 44 of the own account, then the shared one
    EXPECT_EQ(calls[0].find("update")->if_object()->size(), 128u);
    EXPECT_EQ(calls[1].find("update")->if_object()->size(), 128u);
    // M0's second mention falls in the last chunk, beside the first chunk's.
    EXPECT_EQ(calls[2].find("update")->if_object()->size(), 45u);
    EXPECT_EQ(*calls[3].find("accountId"), JsonValue(std::string(kShared)));
    EXPECT_EQ(*calls[3].find("update"), parse(R"({"S1":{"keywords/$seen":true}})"));
    // Each chunk carries the state read just before it: one read per chunk, of the chunk's own account.
    const auto reads = server_.calls_of("Email/get");
    ASSERT_EQ(reads.size(), 4u);
    const char* guards[] = {"s", "s'", "s''", "s"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(*reads[i].find("accountId"), *calls[i].find("accountId"));
        EXPECT_EQ(*reads[i].find("ids"), parse("[]"));
        ASSERT_NE(calls[i].find("ifInState"), nullptr);
        EXPECT_EQ(*calls[i].find("ifInState"), JsonValue(std::string(guards[i])));
    }
}

// The guard's outcomes: a state that moved between the read and the change is a Conflict and nothing is changed;
// a server that rejects the argument itself gets the same change again without it, and no other refusal is
// repeated that way.
TEST_F(MailChangesTest, AStateThatMovedIsAConflictAndARejectedGuardIsLeftOut) {
    const std::vector<RemoteRef> refs{email(kOwn, "M1")};
    contracts::FlagsPatch flagged;
    flagged.flagged = true;
    move_state_ = true;
    EXPECT_EQ(provider_->set_flags(refs, flagged, kNoCancel).error(), ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(provider_->move_messages(refs, email(kOwn, "MB/archive"), kNoCancel).error(),
              ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(sets().size(), 2u);
    move_state_ = false;

    reject_guard_ = true;
    ASSERT_TRUE(provider_->set_keywords(refs, std::vector<std::string>{"work"}, {}, kNoCancel));
    auto calls = sets();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_NE(calls[2].find("ifInState"), nullptr);
    EXPECT_EQ(calls[3].find("ifInState"), nullptr);
    EXPECT_EQ(*calls[3].find("update"), parse(R"({"M1":{"keywords/work":true}})"));

    server_.on_method("Email/set", [](const JsonValue&) { return parse(R"({"type":"overQuota"})"); });
    EXPECT_EQ(provider_->set_flags(refs, flagged, kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Account storage quota is exceeded"}));
    EXPECT_EQ(sets().size(), 5u);
}

TEST_F(MailChangesTest, MovesCopiesAndDeletions) {
    const std::vector<RemoteRef> refs{email(kOwn, "M1"), email(kOwn, "M2")};
    const RemoteRef archive = email(kOwn, "MB/archive");
    ASSERT_TRUE(provider_->move_messages(refs, archive, kNoCancel));
    ASSERT_TRUE(provider_->copy_messages(refs, archive, kNoCancel));
    auto calls = sets();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(*calls[0].find("update"),
              parse(R"({"M1":{"mailboxIds":{"MB/archive":true}},"M2":{"mailboxIds":{"MB/archive":true}}})"));
    EXPECT_EQ(*calls[1].find("update"),
              parse(R"({"M1":{"mailboxIds/MB~1archive":true},"M2":{"mailboxIds/MB~1archive":true}})"));

    // Messages of another JMAP account than the target's: nothing is sent.
    const std::vector<RemoteRef> mixed{email(kOwn, "M1"), email(kShared, "S1")};
    EXPECT_EQ(provider_->move_messages(mixed, archive, kNoCancel).error(),
              ProviderError(ProviderError::Unsupported{"Move between JMAP mail accounts"}));
    EXPECT_EQ(provider_->copy_messages(mixed, archive, kNoCancel).error(),
              ProviderError(ProviderError::Unsupported{"Copy between JMAP mail accounts"}));
    EXPECT_EQ(sets().size(), 2u);

    // Permanently: one destroy per chunk, a message already gone counts as deleted, a refusal does not.
    refuse_ = {{"M2", "notFound"}};
    ASSERT_TRUE(provider_->delete_messages(refs, true, kNoCancel));
    calls = sets();
    EXPECT_EQ(*calls.back().find("destroy"), parse(R"(["M1","M2"])"));
    refuse_ = {{"M2", "forbidden"}};
    EXPECT_EQ(provider_->delete_messages(refs, true, kNoCancel).error(),
              ProviderError(ProviderError::Auth{AuthReason::PermissionDenied}));

    // To the Trash, which this account does not have: nothing is moved.
    const auto before = sets().size();
    EXPECT_EQ(provider_->delete_messages(refs, false, kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"The account is missing a required role folder"}));
    EXPECT_EQ(sets().size(), before);
}

TEST_F(MailChangesTest, EveryChangeMustBeConfirmed) {
    const std::vector<RemoteRef> refs{email(kOwn, "M1"), email(kOwn, "M2")};
    contracts::FlagsPatch flagged;
    flagged.flagged = true;
    refuse_ = {{"M2", "notFound"}};
    EXPECT_EQ(provider_->set_flags(refs, flagged, kNoCancel).error(), ProviderError(ProviderError::NotFound{}));
    refuse_ = {{"M1", "overQuota"}};
    EXPECT_EQ(provider_->set_flags(refs, flagged, kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Account storage quota is exceeded"}));
    refuse_.clear();
    silent_ = "M2";
    EXPECT_EQ(provider_->set_flags(refs, flagged, kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Server did not confirm all requested changes"}));
    // A method-level refusal of the whole call.
    server_.on_method("Email/set", [](const JsonValue&) { return parse(R"({"type":"stateMismatch"})"); });
    EXPECT_EQ(provider_->set_flags(refs, flagged, kNoCancel).error(), ProviderError(ProviderError::Conflict{}));
}

TEST_F(MailChangesTest, RefusalsBeforeAnythingIsSent) {
    const std::vector<RemoteRef> foreign{RemoteRef{LocalId(2), qualified_jmap_id(kOwn, "M1"), std::nullopt}};
    const std::vector<RemoteRef> control{RemoteRef{kLocal, "j1:6:A13824:M\n1", std::nullopt}};
    const std::vector<RemoteRef> unknown_account{email("A00000", "M1")};
    const std::vector<std::string> bad_keyword{"two words"};
    contracts::FlagsPatch seen;
    seen.seen = true;
    EXPECT_EQ(provider_->set_flags(foreign, seen, kNoCancel).error(),
              ProviderError(ProviderError::Auth{AuthReason::PermissionDenied}));
    EXPECT_EQ(provider_->set_flags(unknown_account, seen, kNoCancel).error(),
              ProviderError(ProviderError::Auth{AuthReason::PermissionDenied}));
    EXPECT_EQ(provider_->delete_messages(control, true, kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Invalid remote item ID"}));
    EXPECT_EQ(provider_->set_keywords(foreign, {}, bad_keyword, kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Invalid mail keyword"}));
    EXPECT_TRUE(provider_->move_messages({}, email(kOwn, "MB1"), kNoCancel));
    EXPECT_TRUE(sets().empty());

    // A read-only account refuses every change, even of no message.
    FakeJmapServer read_only;
    read_only.edit_session([](JsonValue& session) {
        session.if_object()->at("accounts").if_object()->at("A13824").if_object()->at("isReadOnly") = JsonValue(true);
    });
    JmapProviderOptions options;
    options.http.extra_trust_anchors_pem = {read_only.ca_pem()};
    auto provider = make_jmap_provider(kLocal, options);
    ASSERT_TRUE(provider->check_connection(
        contracts::CredentialsPassword{"alice", "secret"},
        jmap_account_settings("john@example.com", {{"jmap_session_url", read_only.session_url()}}), kNoCancel));
    EXPECT_EQ(provider->delete_messages({}, true, kNoCancel).error(),
              ProviderError(ProviderError::Auth{AuthReason::PermissionDenied}));
}

TEST_F(MailChangesTest, FolderWritesAndTheirAnswers) {
    JsonValue set_answer = parse(R"({"created":{"qp":{"id":"MBnew"}}})");
    server_.on_method("Mailbox/set", [&](const JsonValue&) { return set_answer; });
    // The shared account's "Team" is its Inbox: a child of it is created in that account.
    const RemoteRef team = email(kShared, "MBshared1");
    auto created = provider_->create_folder(team, " Plans/2027 ", kNoCancel);
    EXPECT_EQ(created.error(), ProviderError(ProviderError::NotFound{}));  // the fake's list does not change
    auto calls = server_.calls_of("Mailbox/set");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(*calls[0].find("accountId"), JsonValue(std::string(kShared)));
    EXPECT_EQ(*calls[0].find("create"),
              parse(R"({"qp":{"isSubscribed":true,"name":" Plans/2027 ","parentId":"MBshared1"}})"));
    (void)provider_->create_folder(std::nullopt, "Top", kNoCancel);
    EXPECT_EQ(*server_.calls_of("Mailbox/set").back().find("create"),
              parse(R"({"qp":{"isSubscribed":true,"name":"Top","parentId":null}})"));

    set_answer = parse(R"({"created":{"qp":{}}})");
    EXPECT_EQ(provider_->create_folder(std::nullopt, "Top", kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"JMAP result field is missing"}));
    set_answer = parse(R"({"notCreated":{"qp":{"type":"alreadyExists"}}})");
    EXPECT_EQ(provider_->create_folder(std::nullopt, "Top", kNoCancel).error(),
              ProviderError(ProviderError::Conflict{}));

    // Refused names and role folders cost no change request.
    const auto before = server_.calls_of("Mailbox/set").size();
    std::string two_byte_letters;
    for (int i = 0; i < 128; ++i) two_byte_letters += "\u00e9";  // 256 bytes
    for (const std::string& name : std::vector<std::string>{"", "   ", "a\tb", "a\nb", two_byte_letters}) {
        EXPECT_EQ(provider_->create_folder(std::nullopt, name, kNoCancel).error(),
                  ProviderError(ProviderError::Protocol{"Enter a valid folder name of at most 255 bytes"}));
    }
    EXPECT_EQ(provider_->delete_folder(email(kOwn, "MB23cfa8094c0f41e6"), kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Role folders cannot be deleted"}));
    EXPECT_EQ(provider_->delete_folder(team, kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Role folders cannot be deleted"}));
    EXPECT_EQ(provider_->delete_folder(email(kOwn, "MBgone"), kNoCancel).error(),
              ProviderError(ProviderError::NotFound{}));
    EXPECT_EQ(server_.calls_of("Mailbox/set").size(), before);

    // A folder that another client deleted between the reading and the destroy is deleted all the same.
    const RemoteRef important = email(kOwn, "MB674cc24095db49ce");
    set_answer = parse(R"({"notDestroyed":{"MB674cc24095db49ce":{"type":"notFound"}}})");
    EXPECT_TRUE(provider_->delete_folder(important, kNoCancel));
    EXPECT_EQ(*server_.calls_of("Mailbox/set").back().find("onDestroyRemoveEmails"), JsonValue(false));
    set_answer = parse(R"({"notUpdated":{"MB674cc24095db49ce":{"type":"notFound"}}})");
    EXPECT_EQ(provider_->rename_folder(important, "Old", kNoCancel).error(), ProviderError(ProviderError::NotFound{}));
    set_answer = parse(R"({"updated":{}})");
    EXPECT_EQ(provider_->rename_folder(important, "Old", kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Server did not confirm all requested changes"}));
}

// A mailbox change the server refuses (RFC 8621's SetErrors) is refused in the server's own words where it gives
// some, for every change of a folder; the kinds the callers act on keep their meaning, and a refusal without words
// keeps the general sentence.
TEST_F(MailChangesTest, FolderRefusalsCarryTheServersWords) {
    const std::string id = "MB674cc24095db49ce";
    const RemoteRef important = email(kOwn, id);
    JsonValue set_answer;
    server_.on_method("Mailbox/set", [&](const JsonValue&) { return set_answer; });
    const auto words = [](const std::string& said) {
        return ProviderError(ProviderError::Protocol{contracts::UserText::verbatim(said)});
    };
    struct Case {
        const char* action;
        std::string refusal;  // the SetError
        ProviderError error;
    };
    const std::vector<Case> cases{
        {"create", R"({"type":"invalidProperties","properties":["name"],"description":"Name taken by a sibling"})",
         words("Name taken by a sibling")},
        {"rename", R"({"type":"invalidProperties","description":"Names may not hold a slash here"})",
         words("Names may not hold a slash here")},
        {"delete", R"({"type":"mailboxHasChild","description":"Mailbox has child mailboxes"})",
         words("Mailbox has child mailboxes")},
        {"delete", R"({"type":"mailboxHasEmail","description":"Mailbox is not empty"})", words("Mailbox is not empty")},
        // Without words (Cyrus gives none for these), a sentence of ours says what the type refused.
        {"delete", R"({"type":"mailboxHasChild"})", contracts::refusal_for(contracts::kServerKeepsFolderWithSubfolders)},
        {"delete", R"({"type":"mailboxHasEmail","description":"  "})",
         contracts::refusal_for(contracts::kServerKeepsFolderWithMessages)},
        {"create", R"({"type":"invalidProperties","properties":["parentId","name"]})",
         contracts::refusal_for(contracts::kServerRefusesFolderName)},
        {"rename", R"({"type":"invalidProperties","properties":["parentId"]})",
         contracts::refusal_for(contracts::kServerRefusesFolderPlace)},
        {"create", R"({"type":"invalidProperties","properties":"name"})",
         contracts::refusal_for(contracts::kServerRefusesFolderSettings)},
        {"create", R"({"type":"invalidProperties"})", contracts::refusal_for(contracts::kServerRefusesFolderSettings)},
        {"delete", R"({"type":"singleton"})", contracts::refusal_for(contracts::kServerKeepsOneSuchFolder)},
        {"create", R"({"type":"overQuota"})", contracts::refusal_for(contracts::kServerStorageFull)},
        {"rename", R"({"type":"rateLimit"})", contracts::refusal_for(contracts::kServerTakesNoChangesNow)},
        {"rename", R"({"type":"willDestroy"})",
         ProviderError(ProviderError::Protocol{"JMAP server rejected the operation"})},
        {"delete", R"({"type":7})", ProviderError(ProviderError::Protocol{"JMAP server rejected the operation"})},
        // The kinds the callers decide by keep their errors, with words or without.
        {"rename", R"({"type":"forbidden"})", ProviderError(ProviderError::Auth{AuthReason::PermissionDenied})},
        {"create", R"({"type":"alreadyExists"})", ProviderError(ProviderError::Conflict{})},
        {"rename", R"({"type":"stateMismatch"})", ProviderError(ProviderError::Conflict{})},
        {"rename", R"({"type":"notFound"})", ProviderError(ProviderError::NotFound{})},
        {"create", R"({"type":"tooLarge"})", jmap_method_error(parse(R"({"type":"tooLarge"})"))},
        {"rename", R"({"type":"forbidden","description":"Read-only mailbox"})",
         ProviderError(ProviderError::Auth{AuthReason::PermissionDenied})},
        {"create", R"({"type":"alreadyExists","description":"Exists"})", ProviderError(ProviderError::Conflict{})},
        // Cyrus's answer to a name it will not take: a refusal in words, not a server in trouble.
        {"create", R"({"type":"serverFail","description":"Invalid mailbox name"})", words("Invalid mailbox name")},
        {"rename", R"({"type":"serverFail","description":"Invalid mailbox name"})", words("Invalid mailbox name")},
        {"create", R"({"type":"serverFail"})", jmap_method_error(parse(R"({"type":"serverFail"})"))},
    };
    for (const Case& c : cases) {
        const std::string action = c.action;
        const std::string key = action == "create" ? "qp" : id;
        const std::string member = action == "create" ? "notCreated" : action == "delete" ? "notDestroyed" : "notUpdated";
        set_answer = parse("{\"" + member + "\":{\"" + key + "\":" + c.refusal + "}}");
        ProviderError error = ProviderError(ProviderError::NotFound{});
        if (action == "create") error = provider_->create_folder(std::nullopt, "Plans", kNoCancel).error();
        if (action == "rename") error = provider_->rename_folder(important, "Old/Plans", kNoCancel).error();
        if (action == "delete") error = provider_->delete_folder(important, kNoCancel).error();
        EXPECT_EQ(error, c.error) << c.action << " " << c.refusal;
    }
}

}  // namespace mail_changes_test
}  // namespace quillpost::jmap
