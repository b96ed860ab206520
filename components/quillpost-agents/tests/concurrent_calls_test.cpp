// Against a real Core, journal and an in-memory vault, with tools that stop in the middle of their run until the
// test lets them go on: calls running at once, and what a running call still keeps apart (a change of its grant, a
// repeat of its request id).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "access/handler.hpp"
#include "fakes/test_runtime.hpp"
#include "quillpost/agents/bridge_state.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/agents/management.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/runtime/notify.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/core/core.hpp"
#include "core_journal_fixture.hpp"
#include "support.hpp"

namespace quillpost::agents {
namespace concurrent_calls_test {

using contracts::CoreError;
using contracts::JsonValue;
using Answer = std::expected<JsonValue, CoreError>;

// "mail_read" (a read) and "draft_create" (a mutation), for every grant. A call whose arguments name a "gate" stops
// there, after it started, until the test opens that gate, as a tool waiting for the store does.
class GatedTools final : public AgentTools {
  public:
    Awaitable<std::expected<void, CoreError>> resolve_grant_scope(const Grant& grant) override {
        if (grant.revoked) co_return std::unexpected(agent_forbidden_error());
        co_return std::expected<void, CoreError>();
    }
    std::expected<bool, CoreError> check_tool_permission(const Grant&, std::string_view name) override {
        if (name == "mail_read") return false;
        if (name == "draft_create") return true;
        return std::unexpected(agent_forbidden_error());
    }
    JsonValue::Array catalogue(const Grant&) override { return {}; }
    Awaitable<std::expected<JsonValue, CoreError>> dispatch_agent_tool(const ToolDispatch& call) override {
        const int run = ++runs;
        const JsonValue* gate = call.arguments.find("gate");
        if (gate != nullptr) {
            const std::string name = *gate->if_string();
            started.push_back(name);
            co_await gates[name].notified();
        }
        co_return JsonValue(JsonValue::Object{{"grant", JsonValue(call.grant.id)}, {"run", JsonValue(run)}});
    }
    void open(const std::string& gate) { gates[gate].notify_one(); }

    // Touched on the test's one loop thread only.
    int runs = 0;
    std::vector<std::string> started;
    std::map<std::string, contracts::runtime::Notify> gates;
};

class ConcurrentCallsTest : public testing::CoreJournalTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_agent_access(vault_));
        handler_ = std::make_shared<AgentRequestHandler>(access_.journal, tools_, clock_);
    }
    // The calls still running use the handler and the tools, which go before the runtime.
    void TearDown() override { runtime_.end_tasks(); }

    // A new grant and its token, made as the settings window makes them.
    std::pair<std::string, std::string> create_grant(std::string_view name) {
        auto input = contracts::json::parse_json_value(R"({"name":")" + std::string(name) + R"("})");
        auto created = run(create_agent_grant(*core_, access_, std::move(*input)));
        EXPECT_TRUE(created) << created.error().message;
        if (!created) return {};
        return {*created->find("grant")->find("id")->if_string(), *created->find("token")->if_string()};
    }

    // Starts an operation and leaves it running; its answer lands in the slot.
    template <class T>
    void start(std::optional<T>& slot, contracts::runtime::Awaitable<T> operation) {
        runtime_.spawn([&slot, op = std::move(operation)]() mutable -> contracts::runtime::Awaitable<void> {
            slot.emplace(co_await std::move(op));
        });
    }

    void call(std::optional<Answer>& slot, const std::string& token, std::string name, std::string_view arguments) {
        auto parsed = contracts::json::parse_json_value(arguments);
        ASSERT_TRUE(parsed) << arguments;
        start(slot, handler_->handle_agent_tool_call(token, std::move(name), std::move(*parsed)));
    }

    std::vector<std::string> audit_tools() {
        std::vector<std::string> tools;
        auto entries = list_agent_audit(access_.journal->connection());
        EXPECT_TRUE(entries);
        for (const auto& entry : *entries) tools.push_back(*entry.find("tool")->if_string());
        return tools;
    }

    bool started(const std::string& gate) const {
        return std::find(tools_->started.begin(), tools_->started.end(), gate) != tools_->started.end();
    }

    static constexpr std::chrono::seconds kLimit{10};

    std::shared_ptr<GatedTools> tools_ = std::make_shared<GatedTools>();
    std::shared_ptr<contracts::InMemoryCredentialStore> vault_ = std::make_shared<contracts::InMemoryCredentialStore>();
    std::shared_ptr<AgentRequestHandler> handler_;
};

// A call that waits in its tool holds back no other call, of another grant or of its own; each gets its own answer
// and its own audit entry.
TEST_F(ConcurrentCallsTest, ACallWaitingInItsToolHoldsBackNoOther) {
    const auto [first_grant, first_token] = create_grant("First");
    const auto [second_grant, second_token] = create_grant("Second");
    struct Case {
        const char* name;
        const std::string& token;
        const std::string& grant;
    };
    for (const Case& other :
         {Case{"another-grant", second_token, second_grant}, Case{"same-grant", first_token, first_grant}}) {
        SCOPED_TRACE(other.name);
        const std::string gate = std::string("held-") + other.name;
        std::optional<Answer> held;
        call(held, first_token, "mail_read", R"({"gate":")" + gate + R"("})");
        ASSERT_TRUE(runtime_.run_until([&] { return started(gate); }, kLimit));

        std::optional<Answer> read;
        std::optional<Answer> created;
        call(read, other.token, "mail_read", "{}");
        call(created, other.token, "draft_create", R"({"request_id":"request-)" + gate + R"("})");
        EXPECT_TRUE(runtime_.run_until([&] { return read.has_value() && created.has_value(); }, kLimit));
        EXPECT_FALSE(held.has_value());
        ASSERT_TRUE(read && *read) << (read ? read->error().message : "no answer");
        EXPECT_EQ(*read->value().find("grant")->if_string(), other.grant);
        ASSERT_TRUE(created && *created) << (created ? created->error().message : "no answer");

        tools_->open(gate);
        ASSERT_TRUE(runtime_.run_until([&] { return held.has_value(); }, kLimit));
        ASSERT_TRUE(*held);
        EXPECT_EQ(*held->value().find("grant")->if_string(), first_grant);
    }
    auto tools = audit_tools();
    std::sort(tools.begin(), tools.end());
    EXPECT_EQ(tools, (std::vector<std::string>{"draft_create", "draft_create", "grant.create", "grant.create",
                                               "mail_read", "mail_read", "mail_read", "mail_read"}));
}

// Revocation waits for the grant's running call, which finishes under the grant it started with; a call arriving
// meanwhile waits for the revocation and is refused, its tool never run; another grant's calls go on throughout.
TEST_F(ConcurrentCallsTest, RevocationWaitsForTheRunningCallAndRefusesTheNext) {
    const auto [grant, token] = create_grant("Revoked");
    const auto [other_grant, other_token] = create_grant("Other");
    std::optional<Answer> running;
    call(running, token, "draft_create", R"({"gate":"running","request_id":"request-running"})");
    ASSERT_TRUE(runtime_.run_until([&] { return started("running"); }, kLimit));

    std::optional<Answer> revoked;
    start(revoked, revoke_agent_grant(*core_, access_, grant));
    runtime_.settle();
    EXPECT_FALSE(revoked.has_value());
    std::optional<Answer> next;
    call(next, token, "mail_read", "{}");
    runtime_.settle();
    EXPECT_FALSE(next.has_value());
    std::optional<Answer> other;
    call(other, other_token, "mail_read", "{}");
    EXPECT_TRUE(runtime_.run_until([&] { return other.has_value(); }, kLimit));
    EXPECT_TRUE(other && *other);
    EXPECT_FALSE(revoked.has_value());

    tools_->open("running");
    ASSERT_TRUE(runtime_.run_until([&] { return running && revoked && next; }, kLimit));
    ASSERT_TRUE(*running) << running->error().message;
    EXPECT_EQ(*running->value().find("grant")->if_string(), grant);
    ASSERT_TRUE(*revoked) << revoked->error().message;
    ASSERT_FALSE(*next);
    EXPECT_EQ(next->error().code, "Forbidden");
    EXPECT_EQ(tools_->runs, 2);  // the running call and the other grant's read
    EXPECT_EQ(audit_tools(),
              (std::vector<std::string>{"grant.revoke", "draft_create", "mail_read", "grant.create", "grant.create"}));

    // Calls made after the revocation returned are refused at once.
    std::optional<Answer> after;
    call(after, token, "draft_create", R"({"request_id":"request-after"})");
    ASSERT_TRUE(runtime_.run_until([&] { return after.has_value(); }, kLimit));
    EXPECT_FALSE(*after);
    EXPECT_EQ(tools_->runs, 2);
}

// A change of the grant's terms or its token waits for the running call as revocation does; the waiting call then
// runs under what the change left, or is refused with the old token.
TEST_F(ConcurrentCallsTest, ChangesOfTheGrantWaitForItsRunningCall) {
    const auto [grant, token] = create_grant("Changed");
    std::optional<Answer> running;
    call(running, token, "mail_read", R"({"gate":"update"})");
    ASSERT_TRUE(runtime_.run_until([&] { return started("update"); }, kLimit));
    std::optional<Answer> updated;
    auto terms = contracts::json::parse_json_value(R"({"name":"Renamed"})");
    start(updated, update_agent_grant(*core_, access_, grant, std::move(*terms)));
    runtime_.settle();
    EXPECT_FALSE(updated.has_value());
    tools_->open("update");
    ASSERT_TRUE(runtime_.run_until([&] { return running && updated; }, kLimit));
    ASSERT_TRUE(*updated) << updated->error().message;

    std::optional<Answer> held;
    call(held, token, "mail_read", R"({"gate":"rotate"})");
    ASSERT_TRUE(runtime_.run_until([&] { return started("rotate"); }, kLimit));
    std::optional<Answer> rotated;
    start(rotated, rotate_agent_token(*core_, access_, grant));
    runtime_.settle();
    EXPECT_FALSE(rotated.has_value());
    std::optional<Answer> old_token;
    call(old_token, token, "mail_read", "{}");
    runtime_.settle();
    EXPECT_FALSE(old_token.has_value());
    tools_->open("rotate");
    ASSERT_TRUE(runtime_.run_until([&] { return held && rotated && old_token; }, kLimit));
    ASSERT_TRUE(*held);
    ASSERT_TRUE(*rotated) << rotated->error().message;
    ASSERT_FALSE(*old_token);
    EXPECT_EQ(old_token->error().code, "Forbidden");

    std::optional<Answer> new_token;
    call(new_token, *rotated->value().find("token")->if_string(), "mail_read", "{}");
    ASSERT_TRUE(runtime_.run_until([&] { return new_token.has_value(); }, kLimit));
    EXPECT_TRUE(*new_token);
    EXPECT_EQ(tools_->runs, 3);
}

// A repeat of a request id while its first call still runs waits for it and gets the stored answer; the tool runs
// once. A repeat with other arguments is refused as a reused id.
TEST_F(ConcurrentCallsTest, ARacingRepeatOfARequestIdRunsOnce) {
    const auto [grant, token] = create_grant("Repeating");
    const std::string arguments = R"({"gate":"first","request_id":"request-racing"})";
    std::optional<Answer> first;
    call(first, token, "draft_create", arguments);
    ASSERT_TRUE(runtime_.run_until([&] { return started("first"); }, kLimit));
    std::optional<Answer> repeat;
    call(repeat, token, "draft_create", arguments);
    std::optional<Answer> reused;
    call(reused, token, "draft_create", R"({"request_id":"request-racing"})");
    runtime_.settle();
    EXPECT_FALSE(repeat.has_value());
    EXPECT_EQ(tools_->runs, 1);

    tools_->open("first");
    ASSERT_TRUE(runtime_.run_until([&] { return first && repeat && reused; }, kLimit));
    ASSERT_TRUE(*first) << first->error().message;
    ASSERT_TRUE(*repeat) << repeat->error().message;
    EXPECT_EQ(*repeat, *first);
    ASSERT_FALSE(*reused);
    EXPECT_EQ(reused->error().message, texts::kRequestIdReused);
    EXPECT_EQ(tools_->runs, 1);
    // The repeat was answered from the receipt, as a retry after the answer was lost would be.
    EXPECT_EQ(audit_tools(), (std::vector<std::string>{"draft_create", "grant.create"}));
}

}  // namespace concurrent_calls_test
}  // namespace quillpost::agents
