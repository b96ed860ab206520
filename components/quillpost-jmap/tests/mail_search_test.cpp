// Server search and the migration listing against the fake server: the queries sent, how accounts' results make
// one page, and how a listing's pages and cursor are checked.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_jmap_server.hpp"
#include "identifiers.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "validation.hpp"

namespace quillpost::jmap {
namespace mail_search_test {

using contracts::JsonValue;
using contracts::LocalId;
using contracts::ProviderError;
using contracts::RemoteRef;
using testing::FakeJmapServer;

// A default-constructed stop token has no stop state, so a call given this one cannot be
// cancelled.
const std::stop_token kNoCancel;
constexpr LocalId kLocal{1};
// "A13824" sorts before "A97813", so the session's order (own account first) and plain ID order
// agree in the checks below.
constexpr std::string_view kOwn = "A13824";
constexpr std::string_view kShared = "A97813";

// The parse result is dereferenced unchecked, so the text must be valid JSON.
JsonValue parse(std::string_view text) {
    return *contracts::json::parse_json_value(text);
}

// Needs a number stored as std::uint64_t; when the storage holds another alternative, std::get
// throws instead of converting.
std::uint64_t integer(const JsonValue& value) {
    return std::get<std::uint64_t>(value.if_number()->storage());
}

class MailSearchTest : public ::testing::Test {
  protected:
    // The fake server's certificate comes from its own CA, which has to be added as a trust anchor
    // before the first request. When the assertion on check_connection fails, GoogleTest skips the
    // test body, so the tests can rely on a connected provider.
    void SetUp() override {
        JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {server_.ca_pem()};
        provider_ = make_jmap_provider(kLocal, options);
        auto settings = jmap_account_settings("john@example.com", {{"jmap_session_url", server_.session_url()}});
        ASSERT_TRUE(
            provider_->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings, kNoCancel));
    }

    // Each account holds `per_account` emails "<account>-<n>", newest first, answered from "position" up to
    // "limit" as RFC 8620 pages them; "total" and "queryState" when asked.
    void serve_query(std::size_t per_account, std::string query_state = "q1") {
        // The captures are copies because the handler runs long after serve_query has returned.
        // Calling serve_query again replaces the handler, which the tests use to change the
        // mailbox size or the query state midway.
        server_.on_method("Email/query", [=, this](const JsonValue& a) {
            const std::uint64_t position = integer(*a.find("position"));
            const std::uint64_t limit = integer(*a.find("limit"));
            JsonValue::Array ids;
            // A position at or past the end gives an empty page rather than an error. With 3
            // emails, position 2 and limit 2, the loop yields index 2 and stops.
            for (std::uint64_t i = position; i < per_account && i < position + limit; ++i) {
                ids.emplace_back(*a.find("accountId")->if_string() + "-" + std::to_string(i));
            }
            JsonValue::Object answer{{"queryState", JsonValue(query_state)},
                                     {"ids", JsonValue(std::move(ids))},
                                     {"position", JsonValue(position)},
                                     {"canCalculateChanges", JsonValue(false)}};
            // The presence of "calculateTotal" decides, not its value.
            if (a.find("calculateTotal") != nullptr) answer.emplace("total", JsonValue(std::uint64_t{per_account}));
            (void)this;
            return JsonValue(std::move(answer));
        });
    }

    std::vector<std::string> ids(const std::vector<RemoteRef>& refs) {
        std::vector<std::string> out;
        for (const auto& r : refs) out.push_back(r.remote_id);
        return out;
    }

    // Declared before provider_ and so destroyed after it: the server is still there while the
    // provider is torn down.
    FakeJmapServer server_;
    std::shared_ptr<JmapProvider> provider_;
};

TEST_F(MailSearchTest, EachAccountAskedForTheSameWindowInAccountOrder) {
    serve_query(3);
    // With a limit of 0 the answer is known without a server, so an empty result comes back and no
    // query goes out.
    contracts::SearchRequest request{"budget", {}, 0, 0};
    EXPECT_TRUE(provider_->search_messages(request, kNoCancel)->empty());
    EXPECT_TRUE(server_.calls_of("Email/query").empty());

    // Every account, the session's own first, each asked for the same window: the offset is each account's
    // position, and the answers follow one another in account order.
    request.limit = 2;
    // Each account has 3 emails, so position 2 with limit 2 leaves one in each, index 2. An offset
    // into the merged list would have given other IDs.
    request.offset = 2;
    auto found = provider_->search_messages(request, kNoCancel);
    ASSERT_TRUE(found);
    EXPECT_EQ(ids(*found),
              (std::vector<std::string>{qualified_jmap_id(kOwn, "A13824-2"), qualified_jmap_id(kShared, "A97813-2")}));
    auto calls = server_.calls_of("Email/query");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(*calls[0].find("accountId"), JsonValue(std::string(kOwn)));
    // The text condition sits inside an AND even when it stands alone, and a request without
    // folders adds no mailbox condition.
    EXPECT_EQ(*calls[0].find("filter"), parse(R"({"operator":"AND","conditions":[{"text":"budget"}]})"));
    EXPECT_EQ(*calls[0].find("sort"), parse(R"([{"property":"receivedAt","isAscending":false}])"));
    for (const auto& call : calls) {
        EXPECT_EQ(integer(*call.find("position")), 2u);
        EXPECT_EQ(integer(*call.find("limit")), 2u);
    }
    // The first account can fill the whole result.
    request.offset = 0;
    // At offset 0 each account could give 2 emails, 4 in all. The merged list is cut to the limit
    // of 2, which leaves the own account's pair.
    found = provider_->search_messages(request, kNoCancel);
    ASSERT_TRUE(found);
    EXPECT_EQ(ids(*found),
              (std::vector<std::string>{qualified_jmap_id(kOwn, "A13824-0"), qualified_jmap_id(kOwn, "A13824-1")}));
    // Past the 3 emails of both accounts: an empty result, not an error.
    request.offset = 6;
    EXPECT_TRUE(provider_->search_messages(request, kNoCancel)->empty());
    // Counted here so that the checks below do not depend on how many queries the searches above
    // sent.
    const std::size_t before = server_.calls_of("Email/query").size();

    // Folders of two accounts: accounts in id order, each with its own mailboxes; limits capped at 500.
    request = {"x", {qualified_jmap_id(kShared, "MBshared1"), "MB1", qualified_jmap_id(kOwn, "MB2")}, 0, 1000};
    // The request names the shared folder first, yet the own account is queried first. The
    // unqualified "MB1" counts as the own account's and joins "MB2" in its OR.
    found = provider_->search_messages(request, kNoCancel);
    ASSERT_TRUE(found);
    // The fake ignores the filter, so each of the two accounts gives its 3 emails.
    EXPECT_EQ(found->size(), 6u);
    calls = server_.calls_of("Email/query");
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_EQ(*calls[before].find("filter"), parse(R"({"operator":"AND","conditions":[{"text":"x"},
                       {"operator":"OR","conditions":[{"inMailbox":"MB1"},{"inMailbox":"MB2"}]}]})"));
    EXPECT_EQ(integer(*calls[before].find("limit")), 500u);
    EXPECT_EQ(*calls[before + 1].find("accountId"), JsonValue(std::string(kShared)));
    // Two accounts answering 300 each give the first 500 of their 600.
    serve_query(300);
    // Without folders the search covers both accounts again. The first gives 300 and the second
    // fills the remaining 200, so the last ID has index 199.
    request.folders.clear();
    found = provider_->search_messages(request, kNoCancel);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 500u);
    EXPECT_EQ(found->back().remote_id, qualified_jmap_id(kShared, "A97813-199"));

    // A folder of an account the session does not offer is a permission error, not an empty
    // result.
    request.folders = {qualified_jmap_id("A00000", "MB1")};
    EXPECT_EQ(provider_->search_messages(request, kNoCancel).error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
    // One ID that is a number instead of a string makes the whole answer malformed; it is not
    // skipped.
    server_.on_method("Email/query", [](const JsonValue&) { return parse(R"({"queryState":"q","ids":[1]})"); });
    request.folders.clear();
    EXPECT_EQ(provider_->search_messages(request, kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Malformed JMAP ID list"}));
}

TEST_F(MailSearchTest, InventoryPagesAndTheirCursor) {
    // 450 emails at 200 a page make pages of 200, 200 and 50.
    serve_query(450);
    const RemoteRef inbox{kLocal, qualified_jmap_id(kOwn, "MB23cfa8094c0f41e6"), std::nullopt};
    std::vector<std::size_t> sizes;
    std::optional<std::string> cursor;
    do {
        auto page = provider_->migration_inventory(inbox, cursor, kNoCancel);
        ASSERT_TRUE(page) << contracts::provider_error_message(page.error());
        sizes.push_back(page->items.size());
        // The last page has no next cursor, which ends the loop. The bound of 5 stops a listing
        // that would go on for ever, and the size check then fails.
        cursor = page->next;
    } while (cursor && sizes.size() < 5);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
    const auto calls = server_.calls_of("Email/query");
    // The second call is the first that depends on a cursor. Unlike a search, the listing sends a
    // bare mailbox condition and reads oldest first.
    EXPECT_EQ(*calls[1].find("filter"), parse(R"({"inMailbox":"MB23cfa8094c0f41e6"})"));
    EXPECT_EQ(*calls[1].find("sort"), parse(R"([{"property":"receivedAt","isAscending":true}])"));
    EXPECT_EQ(integer(*calls[1].find("position")), 200u);

    auto first = provider_->migration_inventory(inbox, std::nullopt, kNoCancel);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->next);
    // The cursor is a JSON array of the qualified folder ID, the query state and the next
    // position, here 200 after one full page.
    EXPECT_EQ(*first->next, R"([")" + inbox.remote_id + R"(","q1",200])");
    // Cursors of another folder, or that do not read, are refused before anything is sent.
    const auto before = server_.calls_of("Email/query").size();
    const RemoteRef other{kLocal, qualified_jmap_id(kOwn, "MB674cc24095db49ce"), std::nullopt};
    // The first cursor is well formed but belongs to the inbox, the second lacks its position, the
    // third has a negative one and the last is not JSON.
    for (const std::optional<std::string>& bad : std::vector<std::optional<std::string>>{
             first->next, R"(["a","q1"])", R"([")" + inbox.remote_id + R"(","q1",-1])", "x"}) {
        EXPECT_EQ(provider_->migration_inventory(other, bad, kNoCancel).error(),
                  ProviderError(ProviderError::Conflict{}));
    }
    EXPECT_EQ(server_.calls_of("Email/query").size(), before);

    // The mailbox changed during the walk.
    serve_query(450, "q2");
    // The cursor carries "q1" while the server now answers "q2". Positions from the old state no
    // longer fit, so the caller has to start over.
    EXPECT_EQ(provider_->migration_inventory(inbox, first->next, kNoCancel).error(),
              ProviderError(ProviderError::Conflict{}));
    // Pages that break the listing's own arithmetic.
    for (std::string_view answer :
         {R"({"queryState":"q","ids":[],"total":5})", R"({"queryState":"q","ids":["a","b"],"total":1})"}) {
        // The first answer claims 5 emails but lists none at position 0; the second lists 2 where
        // the total is 1. Accepting either would lose emails or never end.
        server_.on_method("Email/query", [answer](const JsonValue&) { return parse(answer); });
        EXPECT_EQ(provider_->migration_inventory(inbox, std::nullopt, kNoCancel).error(),
                  ProviderError(ProviderError::Protocol{"Invalid migration inventory page"}));
    }
    // The total is what tells the last page from an incomplete one, so an answer without it is
    // refused even when it lists nothing.
    server_.on_method("Email/query", [](const JsonValue&) { return parse(R"({"queryState":"q","ids":[]})"); });
    EXPECT_EQ(provider_->migration_inventory(inbox, std::nullopt, kNoCancel).error(),
              ProviderError(ProviderError::Protocol{"Migration inventory total missing"}));
    server_.on_method("Email/query",
                      [](const JsonValue&) { return parse(R"({"queryState":"q","ids":[],"total":0})"); });
    // A total of 0 with no IDs is consistent: an empty folder gives one empty page and no cursor.
    auto empty = provider_->migration_inventory(inbox, std::nullopt, kNoCancel);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->items.empty());
    EXPECT_FALSE(empty->next);
}

}  // namespace mail_search_test
}  // namespace quillpost::jmap
