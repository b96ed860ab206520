// Moves and copies by the server against the fake server, whose emails here follow RFC 8620 and 8621: an Email/set
// of more updates than maxObjectsInSet is refused whole ("requestTooLarge"), a patch path sets or clears one mailbox,
// and an email the server will not change is named in "notUpdated" with its SetError while the others change.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_jmap_server.hpp"
#include "identifiers.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"

namespace quillpost::jmap {
namespace server_placement_test {

using contracts::JsonValue;
using contracts::LocalId;
using contracts::RemoteRef;
using contracts::ServerPlacementRequest;
using testing::FakeJmapServer;

// A default-constructed stop_token has no stop source behind it, so calls given this one can't be
// cancelled.
const std::stop_token kNoCancel;
constexpr LocalId kLocal{1};
constexpr std::string_view kOwn = "A13824";
// Both the session document and the fake Email/set handler take their limit from here. The
// expected number of calls in the move test follows from it: five emails at two per call make
// three calls, so changing this value means changing that count.
constexpr int kSetLimit = 2;

// What the fake server holds for one email. Membership in the set stands for a "mailboxIds" entry
// that is true; an absent name stands for no entry.
struct FakeEmail {
    std::set<std::string> mailboxes;
    std::uint64_t size = 0;
};

// Qualifies any id with the one account used here. The tests build mailbox references with it as
// well as email references, and compare its remote_id with the one the provider answers.
RemoteRef email_ref(std::string_view id) {
    return RemoteRef{kLocal, qualified_jmap_id(kOwn, id), std::nullopt};
}

class ServerPlacementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The limit is put into the session before check_connection below is given the session
        // URL, so that the provider connects to a server already announcing it.
        server_.edit_session([](JsonValue& document) {
            (*(*(*document.if_object())["capabilities"].if_object())["urn:ietf:params:jmap:core"].if_object())
                ["maxObjectsInSet"] = JsonValue(kSetLimit);
        });
        server_.on_method("Email/set", [this](const JsonValue& a) { return set(a); });
        server_.on_method("Email/get", [this](const JsonValue& a) { return get(a); });
        JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {server_.ca_pem()};
        provider_ = make_jmap_provider(kLocal, options);
        auto settings = jmap_account_settings("john@example.com", {{"jmap_session_url", server_.session_url()}});
        ASSERT_TRUE(
            provider_->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings, kNoCancel));
    }

    // Applies the updates straight to emails_, which the tests read afterwards to see what the
    // server ended up with. The size check comes before the loop, so a call with three updates
    // changes nothing at all.
    JsonValue set(const JsonValue& arguments) {
        const auto& update = *arguments.find("update")->if_object();
        if (update.size() > static_cast<std::size_t>(kSetLimit))
            return JsonValue(JsonValue::Object{{"type", JsonValue("requestTooLarge")}});
        JsonValue::Object updated, not_updated;
        for (const auto& [id, patch] : update) {
            auto found = emails_.find(id);
            // An unknown or refused email is reported and skipped before its patch is read, so its
            // mailboxes stay as they were and the loop goes on with the rest. An id that is both
            // unknown and refused is reported as "notFound".
            if (found == emails_.end() || refused_.contains(id)) {
                const char* type = found == emails_.end() ? "notFound" : "forbidden";
                not_updated.emplace(id, JsonValue(JsonValue::Object{{"type", JsonValue(type)}}));
                continue;
            }
            for (const auto& [path, value] : *patch.if_object()) {
                // The whole property replaces the set, so mailboxes it doesn't name are lost,
                // unlike the single-path patches below.
                if (path == "mailboxIds") {
                    found->second.mailboxes.clear();
                    for (const auto& [mailbox, on] : *value.if_object()) found->second.mailboxes.insert(mailbox);
                } else if (value.if_bool() != nullptr) {
                    // Cuts the prefix off the path: "mailboxIds/mt" gives "mt".
                    found->second.mailboxes.insert(path.substr(std::string_view("mailboxIds/").size()));
                } else {
                    // A value that is not a boolean, such as null, clears the mailbox; erasing one
                    // the email isn't in does nothing.
                    found->second.mailboxes.erase(path.substr(std::string_view("mailboxIds/").size()));
                }
            }
            // In JMAP a null here reports success with no further properties changed by the
            // server.
            updated.emplace(id, JsonValue(nullptr));
        }
        return JsonValue(JsonValue::Object{{"newState", JsonValue("s2")},
                                           {"updated", JsonValue(std::move(updated))},
                                           {"notUpdated", JsonValue(std::move(not_updated))}});
    }

    // Answers from the same emails_ that set() changes, so a read after a move shows the new
    // mailboxes. Ids without an entry go to "notFound" instead of failing the call.
    JsonValue get(const JsonValue& arguments) {
        JsonValue::Array list, not_found;
        for (const auto& id : *arguments.find("ids")->if_array()) {
            const auto found = emails_.find(*id.if_string());
            if (found == emails_.end()) {
                not_found.push_back(id);
                continue;
            }
            JsonValue::Object mailboxes;
            for (const auto& mailbox : found->second.mailboxes) mailboxes.emplace(mailbox, JsonValue(true));
            // The message id is derived from the map key, so "e1" answers ["e1@x"]. requests()
            // builds the same form, and the two must stay in step.
            list.emplace_back(JsonValue::Object{{"id", id},
                                                {"mailboxIds", JsonValue(std::move(mailboxes))},
                                                {"size", JsonValue(found->second.size)},
                                                {"messageId", JsonValue(JsonValue::Array{JsonValue(found->first + "@x")})}});
        }
        return JsonValue(JsonValue::Object{{"state", JsonValue("s2")},
                                           {"list", JsonValue(std::move(list))},
                                           {"notFound", JsonValue(std::move(not_found))}});
    }

    // Requests of these emails from mailbox "mi", as the store knows them.
    std::vector<ServerPlacementRequest> requests(const std::vector<std::string>& ids) const {
        std::vector<ServerPlacementRequest> out;
        // The size 100 and the "@x" message id agree with what get() answers for the emails the
        // tests create.
        for (const auto& id : ids) out.push_back({email_ref(id), 100, id + "@x", false, email_ref("mi")});
        return out;
    }

    FakeJmapServer server_;
    std::shared_ptr<JmapProvider> provider_;
    // Filled by each test before it calls the provider; the handlers look ids up here.
    std::map<std::string, FakeEmail, std::less<>> emails_;
    // Ids that set() answers with "forbidden" although they exist in emails_.
    std::set<std::string, std::less<>> refused_;
};

// Five emails moved out of "mi" into "mt" in updates of at most maxObjectsInSet, none guarded by "ifInState": the one
// the server forbids stays where it was and is answered not placed with its refusal, the others are placed in the order asked, and the
// email that lay in "mx" too keeps it.
TEST_F(ServerPlacementTest, AMoveGoesInChunksOfTheSetLimitAndARefusedEmailFailsAlone) {
    for (const char* id : {"e1", "e2", "e3", "e4", "e5"}) emails_[id] = FakeEmail{{"mi"}, 100};
    // A second mailbox that is neither source nor target shows whether the move patches single
    // entries or overwrites them all.
    emails_["e2"].mailboxes.insert("mx");
    refused_.insert("e4");
    const std::vector<std::string> ids{"e1", "e2", "e3", "e4", "e5"};
    // The true asks for a move; the copy test passes false with the same source and target.
    auto placed = provider_->place_on_server(requests(ids), email_ref("mt"), true, {}, kNoCancel);
    ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
    ASSERT_EQ(placed->size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Each answer is matched to its request by position, and here exactly one of placed and
        // refused is set.
        EXPECT_EQ((*placed)[i].placed.has_value(), ids[i] != "e4") << ids[i];
        EXPECT_EQ((*placed)[i].refused.has_value(), ids[i] == "e4") << ids[i];
        if ((*placed)[i].placed) {
            EXPECT_EQ((*placed)[i].placed->remote_id, email_ref(ids[i]).remote_id);
        }
    }
    // Index 3 is "e4", whose "forbidden" from the server comes back as an Auth error.
    EXPECT_EQ((*placed)[3].refused->kind(), contracts::ProviderErrorKind::Auth);
    EXPECT_EQ(emails_["e1"].mailboxes, (std::set<std::string>{"mt"}));
    EXPECT_EQ(emails_["e2"].mailboxes, (std::set<std::string>{"mt", "mx"}));
    EXPECT_EQ(emails_["e4"].mailboxes, (std::set<std::string>{"mi"}));

    // Five updates split as 2, 2 and 1.
    const auto sets = server_.calls_of("Email/set");
    ASSERT_EQ(sets.size(), 3u);
    for (const auto& call : sets) {
        EXPECT_EQ(call.find("ifInState"), nullptr);
        EXPECT_LE(call.find("update")->if_object()->size(), static_cast<std::size_t>(kSetLimit));
    }
    // Compares the complete patch of the first email, so an extra path would fail too. The null
    // takes it out of "mi" and the true puts it into "mt", in one update.
    EXPECT_EQ(*sets[0].find("update")->if_object()->begin()->second.if_object(),
              *contracts::json::parse_json_value(R"({"mailboxIds/mi":null,"mailboxIds/mt":true})")->if_object());
}

// A copy only adds the target; an email asked twice is patched once and answered for its first request alone.
TEST_F(ServerPlacementTest, ACopyAddsTheTargetAndAnEmailAskedTwiceIsPlacedOnce) {
    emails_["e1"] = FakeEmail{{"mi"}, 100};
    auto placed = provider_->place_on_server(requests({"e1", "e1"}), email_ref("mt"), false, {}, kNoCancel);
    ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
    // The repeated request still has its own entry in the result, with nothing placed in it, so
    // positions keep matching the requests.
    ASSERT_EQ(placed->size(), 2u);
    EXPECT_TRUE((*placed)[0].placed);
    EXPECT_FALSE((*placed)[1].placed);
    EXPECT_EQ(emails_["e1"].mailboxes, (std::set<std::string>{"mi", "mt"}));
    // Checks the calls as well as the mailboxes, because adding "mt" twice would leave the same
    // set as adding it once.
    ASSERT_EQ(server_.calls_of("Email/set").size(), 1u);
    EXPECT_EQ(server_.calls_of("Email/set")[0].find("update")->if_object()->size(), 1u);
}

}  // namespace server_placement_test
}  // namespace quillpost::jmap
