// Against a real Core and store: whether a stored grant still stands against the live accounts and profiles, and
// how an agent's event reaches the calendar.

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "access/handler.hpp"
#include "fakes/test_runtime.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/agents/tools.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "tools/catalogue.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/store/profiles/account_profiles.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "core_journal_fixture.hpp"
#include "support.hpp"
#include "tools/catalogue.hpp"
#include "tools/events.hpp"
#include "tools/records.hpp"

namespace quillpost::agents {
namespace grant_scope_test {

using contracts::CoreError;
using contracts::JsonValue;
using contracts::LocalId;

// Each test gets its own started core and drives coroutines the same way: spawn one that fills an
// optional, then run the runtime until the optional holds a value. An empty optional means not
// finished, while the expected inside it tells success from refusal, so both layers have to be
// looked at.
class GrantScopeTest : public testing::CoreJournalTest {
  protected:
    // A fatal assertion inside start_core returns only from start_core. The wrapper stops SetUp as
    // well, so the next line does not ask a core that failed to start for its account.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_core(folder_.path()));
        local_ = core_->local_account_id();
    }

    // Runs the scope check to its end and hands back its result. The coroutine refers to this
    // frame's answer and grant, which is why the function waits here. If no answer comes, the
    // returned error carries the code "Test", which forbidden() does not accept as a refusal.
    std::expected<void, CoreError> resolve(const Grant& grant) {
        std::optional<std::expected<void, CoreError>> answer;
        runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
            answer.emplace(co_await resolve_grant_scope(*core_, grant));
        });
        EXPECT_TRUE(runtime_.run_until([&] { return answer.has_value(); }));
        return answer ? *answer : std::unexpected(CoreError{"Test", "no answer", false});
    }

    // A profile holding the given accounts, and its identity in the shared configuration.
    std::pair<LocalId, std::optional<std::string>> make_profile(std::vector<LocalId> accounts) {
        // Icon and colour are the first entries of the contract's own lists, so the input follows
        // those lists when they change.
        contracts::AccountProfileInput input{std::nullopt, "Work", std::string(contracts::kProfileIconNames[0]),
                                             std::string(contracts::kPaletteColours[0]), std::move(accounts)};
        auto state = store::create_account_profile(*core_->store(), input);
        EXPECT_TRUE(state);
        // Relies on the returned state listing the new profile last. A test that makes two
        // profiles would otherwise get the id of the wrong one.
        const LocalId id = state->profiles.back().id;
        // A failed read is reported here, while a profile without an identity comes back as an
        // empty optional for the caller to assert on.
        auto uuid = store::read_configuration_profile_uuid(*core_->store(), id);
        EXPECT_TRUE(uuid);
        return {id, uuid ? *uuid : std::nullopt};
    }

    // Changes a row behind the store's own functions, to set up damage they would not produce. The
    // list of store changes is left empty, so the transaction reports nothing about the row. A
    // failure is fatal only inside this helper; the calling test goes on.
    void execute(std::string_view sql, std::initializer_list<store::SqlParam> params) {
        auto done = store::write_transaction(
            *core_->store(),
            [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
                auto ran = store::run_statement(db, sql, params);
                if (!ran) return std::unexpected(store::StoreError(std::move(ran.error())));
                return {};
            });
        ASSERT_TRUE(done) << sql;
    }

    // Sets the id and accounts and leaves the rest at its defaults, so each test shows exactly the
    // fields it is about.
    static Grant grant_for(std::vector<LocalId> accounts) {
        Grant grant;
        grant.id = "g";
        grant.account_ids = std::move(accounts);
        return grant;
    }

    // Compares the code and the text, so that a storage failure or the "no answer" error of
    // resolve() cannot pass for a refusal.
    static bool forbidden(const std::expected<void, CoreError>& answer) {
        return !answer && answer.error().code == texts::kForbiddenCode && answer.error().message == texts::kForbidden;
    }

    // The one account these tests know to exist; it can be read only once the core has started.
    LocalId local_;
};

TEST_F(GrantScopeTest, AccountsMustStillBeListed) {
    EXPECT_TRUE(resolve(grant_for({local_})));
    // With scope All the account list stays empty, and that must not be taken as a grant without
    // accounts.
    Grant all = grant_for({});
    all.account_scope = contracts::GrantAccountScope::All;
    EXPECT_TRUE(resolve(all));
    // One account that is no longer listed refuses the whole grant, even though the other one
    // still stands; the grant is not narrowed to what is left.
    EXPECT_TRUE(forbidden(resolve(grant_for({local_, LocalId(9999)}))));

    // The same accounts resolved above, so the flag alone causes this refusal.
    Grant revoked = grant_for({local_});
    revoked.revoked = true;
    EXPECT_TRUE(forbidden(resolve(revoked)));
}

// Every variant is a copy of one grant that resolves, with the profile fields altered. The
// successful case must come first: without it, the refusals could all stem from a mistake in the
// shared setup.
TEST_F(GrantScopeTest, TheProfileMustStillHoldTheAccountsUnderTheSameIdentity) {
    const auto [profile, uuid] = make_profile({local_});
    ASSERT_TRUE(uuid);
    Grant grant = grant_for({local_});
    grant.profile_id = profile;
    grant.profile_uuid = uuid;
    EXPECT_TRUE(resolve(grant));

    Grant other_identity = grant;
    other_identity.profile_uuid = *uuid + "x";
    EXPECT_TRUE(forbidden(resolve(other_identity)));
    // Identities are compared byte for byte, so a change of letter case makes a different one. The
    // guard covers an identity made of digits and hyphens alone, where upper-casing changes
    // nothing and the grant would rightly resolve.
    Grant upper_case = grant;
    for (auto& c : *upper_case.profile_uuid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper_case.profile_uuid != uuid) {
        EXPECT_TRUE(forbidden(resolve(upper_case)));
    }
    // A profile id without an identity is refused too; the id alone does not prove that it still
    // names the same profile.
    Grant no_identity = grant;
    no_identity.profile_uuid.reset();
    EXPECT_TRUE(forbidden(resolve(no_identity)));
    Grant gone = grant;
    gone.profile_id = LocalId(profile.value() + 100);
    EXPECT_TRUE(forbidden(resolve(gone)));

    // This profile exists and is paired with its own identity, so the one thing left to refuse is
    // that it does not hold the granted account.
    const auto [empty_profile, empty_uuid] = make_profile({});
    Grant not_member = grant;
    not_member.profile_id = empty_profile;
    not_member.profile_uuid = empty_uuid;
    EXPECT_TRUE(forbidden(resolve(not_member)));

    // A profile that lost its record of the shared configuration is a storage failure, not a refusal.
    execute("DELETE FROM configuration_profiles WHERE profile_id=?1", {profile});
    // The unchanged grant that resolved at the start now fails differently. This step comes last
    // because the deletion spoils the profile that the earlier variants depend on.
    const auto lost = resolve(grant);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().code, "Protocol");
    EXPECT_EQ(lost.error().message, "Local storage operation failed");
}

}  // namespace grant_scope_test
}  // namespace quillpost::agents

namespace quillpost::agents {
namespace grant_scope_test {

// An agent's event with attendees is saved without invitations: the same draft saved with invitations is refused
// by an account that cannot schedule, while the agent's save goes through.
TEST_F(GrantScopeTest, AgentEventsAreSavedWithoutInvitations) {
    std::optional<std::expected<std::vector<core::CalendarView>, CoreError>> calendars;
    runtime_.spawn(
        [&]() -> contracts::runtime::Awaitable<void> { calendars.emplace(co_await core::list_calendars(*core_)); });
    ASSERT_TRUE(runtime_.run_until([&] { return calendars.has_value(); }));
    // Checks the result before the list, and the list before front(), which has no defined result
    // on an empty vector.
    ASSERT_TRUE(*calendars && !(*calendars)->empty());
    const LocalId calendar = (*calendars)->front().calendar.id;

    // The calendar id stands in quotes because identifiers travel as decimal strings in JSON. The
    // single attendee is what makes invitations matter for this draft.
    const std::string text =
        R"({"calendar_id":")" + calendar.to_string() +
        R"(","creation_token":"agent-g-request-0001","title":"Sync","description":"","location":"",)"
        R"("start":"2026-10-29T10:00:00Z","end":"2026-10-29T11:00:00Z","all_day":false,)"
        R"("attendees":[{"address":{"email":"bob@example.net","name":"Bob"},"role":"Required",)"
        R"("partstat":"NeedsAction","rsvp":true}],"reminders":[],"status":"Confirmed","transparency":"Busy",)"
        R"("attachments":[]})";
    auto draft = event_draft_from_json(*contracts::json::parse_json_value(text));
    ASSERT_TRUE(draft) << draft.error().message;

    // The control case: the final argument asks for invitations, and this calendar's account must
    // refuse them. Without this refusal, the agent's success below would say nothing about
    // invitations.
    std::optional<std::expected<contracts::EventDetail, CoreError>> with_invitations;
    runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
        with_invitations.emplace(co_await core::upsert_event(*core_, *draft, true));
    });
    ASSERT_TRUE(runtime_.run_until([&] { return with_invitations.has_value(); }));
    ASSERT_FALSE(*with_invitations);
    // Looks for the reason in the message, since a draft refused for some other fault would also
    // reach this point.
    EXPECT_NE(with_invitations->error().message.find("Calendar invitations"), std::string::npos)
        << with_invitations->error().message;

    // The agent's path takes no invitation argument. It succeeds with the very draft that was just
    // refused, which shows that it saves without them.
    std::optional<std::expected<contracts::EventDetail, CoreError>> saved;
    runtime_.spawn(
        [&]() -> contracts::runtime::Awaitable<void> { saved.emplace(co_await agent_upsert_event(*core_, *draft)); });
    ASSERT_TRUE(runtime_.run_until([&] { return saved.has_value(); }));
    ASSERT_TRUE(*saved) << (*saved).error().message;
    // The attendee must still be on the saved event: leaving out invitations must not be done by
    // dropping the people.
    EXPECT_EQ((*saved)->event.attendees.size(), 1U);
    EXPECT_EQ((*saved)->event.title, "Sync");
}

}  // namespace grant_scope_test
}  // namespace quillpost::agents

namespace quillpost::agents {
namespace grant_scope_test {

// The tools of the Core as the envelope reaches them: the catalogue of the grant, the checks every call passes, and
// a tool whose family is not there yet answering that it is not available.
TEST_F(GrantScopeTest, CoreToolsCheckEveryCallBeforeTheirOwnSteps) {
    const auto tools = core_agent_tools(*core_);
    Grant grant = grant_for({local_});
    // The flags stand in the order read, drafts, send, organize, attachments, calendar, contacts,
    // tasks. This grant therefore has read, drafts and calendar, which lets events_upsert through
    // and stops mail_send.
    grant.permissions = Permissions{true, true, false, false, false, true, false, false};
    EXPECT_EQ(tools->catalogue(grant), agent_tool_catalogue(grant));
    EXPECT_EQ(tools->check_tool_permission(grant, "events_upsert"), true);
    EXPECT_FALSE(tools->check_tool_permission(grant, "mail_send"));

    // One in-memory database serves every dispatch below. It is handed over by reference, so it
    // may be closed only after the last call.
    sqlite3* journal = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &journal), SQLITE_OK);
    // Turns a dispatch into one line of text, "code: message" for an error and "ok" otherwise, so
    // each expectation is a plain string comparison. The parsed arguments live in this frame,
    // which stays until the coroutine has answered. A missing answer also reads "ok", but the
    // expectation before it has already failed the test.
    const auto call = [&](std::string_view name, std::string_view arguments) {
        const JsonValue parsed = *contracts::json::parse_json_value(arguments);
        std::optional<std::expected<JsonValue, CoreError>> answer;
        runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
            answer.emplace(
                co_await tools->dispatch_agent_tool(ToolDispatch{parsed, grant, name, *journal, std::nullopt}));
        });
        EXPECT_TRUE(runtime_.run_until([&] { return answer.has_value(); }));
        return answer && !*answer ? (*answer).error().code + ": " + (*answer).error().message : std::string("ok");
    };
    // Zero is outside the bound as well, although the message speaks of exceeding a limit.
    EXPECT_EQ(call("mail_search_prepare", R"({"account_id":"1","max_messages":0})"),
              "Protocol: Preparation bound exceeds its limit");
    // A missing item is answered as a forbidden one: an agent cannot tell which exist.
    for (const char* missing : {"mail_read", "events_get", "tasks_get", "contacts_get"}) {
        EXPECT_EQ(call(missing, R"({"id":"999"})"), "Forbidden: " + std::string(texts::kForbidden)) << missing;
    }
    // Leaving the id out is a fault in the request and is named as such; only a well-formed id
    // that finds nothing gets the forbidden answer.
    EXPECT_EQ(call("mail_read", R"({})"), "Protocol: Required ID is missing");
    EXPECT_EQ(call("draft_update", R"({"id":"1","revision":1,"signature":"x"})"), "Protocol: Unknown tool argument");
    // The grant does have calendar access, so this refusal comes from the incomplete draft and not
    // from a permission.
    EXPECT_EQ(call("events_upsert", R"({"draft":{"calendar_id":"1"}})"), "Protocol: Invalid agent request fields");
    // An unknown tool name gets the same answer as a forbidden one, here for a name one letter
    // away from mail_read.
    EXPECT_EQ(call("mail_reads", R"({})"), "Forbidden: " + std::string(texts::kForbidden));
    sqlite3_close(journal);
}

// Every call is held against the input schema its tool publishes: what the schema forbids never reaches the tool,
// and the answer names the argument. A reading tool's request_id is ignored, as the tools ignore it.
TEST_F(GrantScopeTest, ArgumentsTheInputSchemaForbidsAreRefusedByName) {
    const auto tools = core_agent_tools(*core_);
    Grant grant = grant_for({local_});
    grant.permissions = Permissions{true, true, false, true, false, true, false, true};
    // Ends in a comma so that it can be put in front of other members. The draft_create case
    // without it shows that a changing tool requires the request_id.
    const std::string request = R"("request_id":"request-0001",)";
    struct Case {
        const char* tool;
        std::string arguments;
        const char* misfit;  // none: the arguments fit
    };
    // Fitting and misfitting values stand side by side to mark each border. A limit of 100.0
    // counts as the integer 100, while 1.5 and 101 are refused. An id of "01" fails for its
    // leading zero, and null is not the same as leaving an argument out. The 30th of February
    // fails although its shape is right, while an offset or a fraction of a second is accepted. A
    // fault inside a draft is reported as "draft", not as the member within it.
    const Case cases[] = {
        {"draft_create", "{" + request + R"("account_id":"1","kind":"reply"})", nullptr},
        {"draft_create", "{" + request + R"("account_id":"1","kind":3})", "kind"},
        {"draft_create", "{" + request + R"("account_id":"1","kind":true})", "kind"},
        {"draft_create", "{" + request + R"("account_id":"1","kind":"answer"})", "kind"},
        {"draft_create", "{" + request + R"("account_id":"1","subject":null})", "subject"},
        {"draft_create", "{" + request + R"("account_id":1})", "account_id"},
        {"draft_create", "{" + request + R"("account_id":"01"})", "account_id"},
        {"draft_create", R"({"account_id":"1"})", "request_id"},
        {"mail_read", R"({"id":"01"})", "id"},
        {"mail_read", R"({"id":"5","request_id":"anything"})", nullptr},
        {"mail_read", R"({"id":"5","extra":1})", "extra"},
        {"mail_set_flags", "{" + request + R"("id":"5","seen":null})", "seen"},
        {"mail_set_flags", "{" + request + R"("id":"5","seen":"yes"})", "seen"},
        {"mail_set_flags", "{" + request + R"("id":"5","seen":true,"flagged":false})", nullptr},
        {"mail_search", R"({"account_id":"1","query":null})", "query"},
        {"mail_search", R"({"account_id":"1","limit":101})", "limit"},
        {"mail_search", R"({"account_id":"1","limit":1.5})", "limit"},
        {"mail_search", R"({"account_id":"1","limit":100.0})", nullptr},
        {"events_list", R"({"calendar_id":"3","from":"2026-03-01T00:00:00Z","to":5})", "to"},
        // The formats the schemas state are checked as the tools read them, before anything is recorded.
        {"events_list", R"({"calendar_id":"3","from":"tomorrow","to":"2026-03-02T00:00:00Z"})", "from"},
        {"events_list", R"({"calendar_id":"3","from":"2026-03-01T00:00:00Z","to":"2026-02-30T00:00:00Z"})", "to"},
        {"events_list", R"({"calendar_id":"3","from":"2026-03-01T00:00:00+01:00","to":"2026-03-02T00:00:00.5Z"})",
         nullptr},
        {"events_upsert", "{" + request + R"("draft":{"calendar_id":"3","start":"tomorrow"}})", "draft"},
        {"tasks_upsert", "{" + request + R"("draft":{"list_id":"3","title":"t","description":"","status":"NeedsAction",)"
                         R"("percent_complete":0,"priority":0,"due":{"Date":"tomorrow"}}})", "draft"},
        {"tasks_upsert", "{" + request + R"("draft":{"list_id":"3","title":"t","description":"","status":"NeedsAction",)"
                         R"("percent_complete":0,"priority":0,"due":{"Date":"2026-11-01"}}})", nullptr},
        {"mail_search", R"({"account_id":"1","limit":1.0})", nullptr},
    };
    for (const auto& c : cases) {
        // All cases fail on the same few source lines; the trace tells which tool and arguments
        // were being checked.
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
        auto checked = tools->check_arguments(grant, c.tool, *contracts::json::parse_json_value(c.arguments));
        if (c.misfit == nullptr) {
            EXPECT_TRUE(checked) << checked.error().message;
        } else {
            // Fatal, because an accepted call has no error to read in the comparison that follows.
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error(), contracts::protocol_core_error(contracts::UserText("Invalid tool arguments: " + std::string(c.misfit))));
        }
    }
}

// An identifier of a hundred thousand or a million digits, in every argument and draft member that takes one, is
// refused by its stated length in one pass over the text, from several calls at once; before, the pattern's
// matcher recursed once per digit and overflowed the stack.
TEST_F(GrantScopeTest, LongIdentifiersAreRefusedWithoutRecursion) {
    const auto tools = core_agent_tools(*core_);
    Grant grant = grant_for({local_});
    // All eight permissions are on, so that no tool is left out of the catalogue for want of one.
    grant.permissions = Permissions{true, true, true, true, true, true, true, true};
    struct Call {
        std::string tool;
        std::string member;  // the argument that takes the identifier, or "draft" for a draft's own
        JsonValue arguments;
    };
    // A fitting value of each required argument, so that the long identifier is the one misfit.
    const auto fitting = [](const JsonValue& schema) {
        if (schema.find("pattern") != nullptr && *schema.find("pattern") == JsonValue(kLocalIdPattern)) {
            return JsonValue("1");
        }
        if (schema.find("format") != nullptr) return JsonValue("2026-01-01T00:00:00Z");
        if (const JsonValue* low = schema.find("minimum")) return *low;
        return JsonValue("request-0001");
    };
    // The calls are built from the published catalogue: for each tool and length, one call for
    // every identifier argument and one for every draft member whose name ends in "id".
    std::vector<Call> calls;
    for (const std::size_t length : {std::size_t{100'000}, std::size_t{1'000'000}}) {
        const std::string digits(length, '7');
        for (const auto& entry : agent_tool_catalogue(grant)) {
            const std::string tool = *entry.find("name")->if_string();
            const JsonValue& input = *entry.find("inputSchema");
            const auto& properties = *input.find("properties")->if_object();
            for (const auto& [name, schema] : properties) {
                JsonValue::Object arguments;
                for (const auto& required : *input.find("required")->if_array()) {
                    const std::string& member = *required.if_string();
                    // The draft is left out here because the branch below builds it around a
                    // single long identifier.
                    if (member != "draft") arguments.emplace(member, fitting(properties.find(member)->second));
                }
                // Takes out the fitting value first, since emplace leaves an existing key alone
                // and the call would otherwise go out with "1" instead of the long digits.
                arguments.erase(name);
                if (schema.find("pattern") != nullptr && *schema.find("pattern") == JsonValue(kLocalIdPattern)) {
                    arguments.emplace(name, digits);
                    calls.push_back({tool, name, JsonValue(std::move(arguments))});
                } else if (name == "draft") {
                    for (const auto& [member, member_schema] : *schema.find("properties")->if_object()) {
                        if (!member.ends_with("id")) continue;
                        // Works on a copy, because the same fitting arguments serve the next draft
                        // member as well.
                        JsonValue::Object with = arguments;
                        with.emplace("draft", JsonValue::Object{{member, digits}});
                        calls.push_back({tool, "draft", JsonValue(std::move(with))});
                    }
                }
            }
        }
    }
    // Each length reaches the identifier arguments of the tools and the identifiers of the three drafts.
    ASSERT_GE(calls.size(), 2U * 26U);
    // Sized before the threads start, so each writes only to elements of its own and needs no
    // lock. The results are turned into expectations on the main thread afterwards.
    std::vector<std::string> failures(calls.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        // Thread t takes the calls t, t + 4, t + 8 and so on, so each call is checked exactly
        // once. The index is captured by value because the loop changes it while the threads run.
        // They all share one tools object, so check_arguments has to bear concurrent use.
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < calls.size(); i += 4) {
                const auto& call = calls[i];
                auto checked = tools->check_arguments(grant, call.tool, call.arguments);
                const std::string expected = "Invalid tool arguments: " + call.member;
                // The first condition guards the second: an accepted call has no error to look at,
                // and is itself a failure here.
                if (checked || checked.error().message != expected) failures[i] = call.tool + " " + call.member;
            }
        });
    }
    // Every thread must be joined before failures is read, and a thread destroyed while still
    // joinable would end the program.
    for (auto& thread : threads) thread.join();
    for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace grant_scope_test
}  // namespace quillpost::agents
