/*
 * Sends calls through an AgentRequestHandler that works on a real SQLite journal in a temporary
 * folder, and checks what surrounds the tool itself: replay by request id, the audit trail and the
 * refusals made before a tool runs. The fixture's call() parses the arguments, runs the handler to
 * its end and hands back its answer. Tests then compare that answer with two outside witnesses,
 * the run counter of the test tools and the rows of the journal. The handler, the tests and the
 * SQL checks share one journal connection, so a test can break, lock or pre-fill the journal
 * between calls.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "endpoint_support.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/text/fill.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::agents {
namespace envelope_test {

using contracts::CoreError;
using contracts::JsonValue;
using namespace testing;

// The parse result is dereferenced unchecked, so the text passed in has to be valid JSON; a
// refused argument must be wrong in its content, not in its syntax.
JsonValue json(std::string_view text) {
    return *contracts::json::parse_json_value(text);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder, journal
// and counters. That is why the same request ids can appear in several tests without being taken
// for repeats.
class EnvelopeTest : public ::testing::Test {
  protected:
    // The journal is seeded on disk before it is opened, and the handler comes last because it
    // takes the journal and the tools. A failed ASSERT here makes GoogleTest skip the test body,
    // so the tests may use the pointers without checking them.
    void SetUp() override {
        const auto dir = folder_.path() / "agent-access";
        seed_journal(dir);
        auto db = open_agent_journal(dir);
        ASSERT_TRUE(db);
        journal_ = AgentJournal::create(std::move(*db));
        tools_ = std::make_shared<TestTools>();
        handler_ = std::make_unique<AgentRequestHandler>(journal_, tools_, contracts::system_clock());
    }
    // Blocks until the handler has answered, so counters and rows can be compared as soon as it
    // returns. A tool's failure and a refusal by the handler both arrive as the error side of the
    // result.
    std::expected<JsonValue, CoreError> call(std::string name, std::string_view arguments,
                                             std::string token = kToken) {
        return runtime_.run(handler_->handle_agent_tool_call(std::move(token), std::move(name), json(arguments)));
    }
    // Counts the rows directly in SQL, not through list_agent_audit, so the figure does not depend
    // on how entries are listed or shaped.
    std::int64_t audit_rows() {
        return *store::query_value<std::int64_t>(journal_->connection(), "SELECT count(*) FROM audit", {});
    }

    // Members are destroyed in reverse order: the handler goes first and the folder last, after
    // the fixture has let go of the journal inside it.
    TempFolder folder_;
    Runtime runtime_;
    std::shared_ptr<AgentJournal> journal_;
    std::shared_ptr<TestTools> tools_;
    std::unique_ptr<AgentRequestHandler> handler_;
};

// The counters carry the proof here. An equal answer alone could also come from a second run, so
// each replay is followed by a check that runs and audit rows stood still.
TEST_F(EnvelopeTest, MutationReplaysItsFirstOutcome) {
    auto first = call("draft_create", R"({"request_id":"request-0001","subject":"a"})");
    ASSERT_TRUE(first);
    EXPECT_EQ(tools_->runs, 1);
    EXPECT_EQ(audit_rows(), 1);
    // Same arguments in another member order: the same digest, the stored outcome, no second run or audit.
    auto again = call("draft_create", R"({"subject":"a","request_id":"request-0001"})");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(tools_->runs, 1);
    EXPECT_EQ(audit_rows(), 1);
    // The id is known but the digest differs because of the other subject, so this is a conflict
    // and not a replay. It neither runs nor audits: the totals at the end are 2 and 2, one for
    // request-0001 and one for request-0002.
    EXPECT_EQ(call("draft_create", R"({"request_id":"request-0001","subject":"b"})").error(),
              agent_conflict_error(texts::kRequestIdReused));

    // A first outcome that was an error is replayed as that error.
    const CoreError failed{"Network", "down", true};
    // The "fail" argument makes the test tool return a Network error with that text. The error is
    // marked retryable, yet repeating the same id still gives the stored error; the tool is not
    // tried again.
    EXPECT_EQ(call("draft_create", R"({"request_id":"request-0002","fail":"down"})").error(), failed);
    EXPECT_EQ(call("draft_create", R"({"request_id":"request-0002","fail":"down"})").error(), failed);
    EXPECT_EQ(tools_->runs, 2);
    EXPECT_EQ(audit_rows(), 2);
}

// A busy journal is no outcome of the request: its repeat runs the tool again rather than replaying the refusal.
TEST_F(EnvelopeTest, ACallThatMetABusyJournalIsRunAgainOnItsRepeat) {
    // Only the first run is to report a busy journal; the second goes through. The refused run is
    // counted too, which is why runs reaches 2 below.
    tools_->journal_busy_runs = 1;
    const auto busy = call("draft_create", R"({"request_id":"request-0003","subject":"a"})");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), journal_busy_error());
    EXPECT_TRUE(busy.error().retryable);
    // The receipt opened for the call must be gone again. One left unfinished would make the
    // repeat an uncertain outcome, as in UncertainWhenTheFirstRunNeverFinished, instead of a new
    // run.
    EXPECT_EQ(*store::query_value<std::int64_t>(journal_->connection(), "SELECT count(*) FROM receipts", {}), 0);
    auto again = call("draft_create", R"({"request_id":"request-0003","subject":"a"})");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(tools_->runs, 2);
    // Once a run has succeeded, the id is settled: the third call equals the second and the
    // counter stays at 2.
    EXPECT_EQ(call("draft_create", R"({"request_id":"request-0003","subject":"a"})"), again);
    EXPECT_EQ(tools_->runs, 2);
}

// A journal another program locks once the tool has acted: the outcome cannot be recorded, so the call is answered
// as uncertain (never as a journal that did nothing), and so is its repeat, which does not run the tool again.
TEST_F(EnvelopeTest, ABusyJournalAfterTheToolActedIsAnUncertainOutcome) {
    // The timeout is in milliseconds. The handler's write waits for the other connection's lock,
    // which is not released during the call, so a short limit keeps the test quick.
    sqlite3_busy_timeout(&journal_->connection(), 50);
    // A second connection to the same file plays the other program; a lock taken through the
    // handler's own connection would not shut the handler out.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((folder_.path() / "agent-access" / std::string(kJournalFileName)).c_str(), &other),
              SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once and keeps it until the ROLLBACK below. Running
    // it from this hook puts the lock after the tool's work and before its outcome is stored;
    // locking earlier would stop the call before the tool acted.
    tools_->after_acting = [&] { ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK); };
    const auto acted = call("draft_create", R"({"request_id":"request-0009","subject":"a"})");
    // The hook refers to a local variable and would lock the journal again on another run, so it
    // is cleared as soon as the call is over.
    tools_->after_acting = nullptr;
    ASSERT_FALSE(acted);
    EXPECT_EQ(acted.error().code, std::string(texts::kUncertainCode));
    EXPECT_EQ(acted.error().message, texts::kOperationUncertain);
    // The lock is released before the repeat, so the second Uncertain can come only from what the
    // journal holds about the first call, not from a journal that is still busy.
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    const auto again = call("draft_create", R"({"request_id":"request-0009","subject":"a"})");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, std::string(texts::kUncertainCode));
    EXPECT_EQ(tools_->runs, 1);
}

TEST_F(EnvelopeTest, AuditFailureAfterTheToolActedIsRepairedByReplay) {
    // The trigger makes every insert into audit fail while the other tables stay writable. This
    // separates the two writes: the outcome can be stored although its audit row cannot.
    ASSERT_TRUE(store::execute_batch(journal_->connection(),
                                     "CREATE TRIGGER no_audit BEFORE INSERT ON audit BEGIN SELECT RAISE(ABORT,'x'); END"));
    const std::string arguments = R"({"request_id":"request-0009","subject":"a"})";
    // The caller gets the journal's error even though the tool has acted, so it has to repeat the
    // call with the same id to learn the outcome.
    EXPECT_EQ(call("draft_create", arguments).error(), journal_unavailable_error());
    EXPECT_EQ(tools_->runs, 1);
    ASSERT_TRUE(store::execute_batch(journal_->connection(), "DROP TRIGGER no_audit"));
    // The tool acted and its outcome was stored: the replay answers it without acting again.
    auto replay = call("draft_create", arguments);
    ASSERT_TRUE(replay);
    // The result carries the number of the run that made it. A 1 shows that this is the first
    // run's stored answer.
    EXPECT_EQ(*replay->find("run"), JsonValue(1));
    EXPECT_EQ(tools_->runs, 1);
    // A replay adds no audit row, even now that the trigger is gone, so the count stays at 0.
    EXPECT_EQ(audit_rows(), 0);
}

// Writes the opening receipt by hand and no outcome, which is the state left by a run that stopped
// halfway.
TEST_F(EnvelopeTest, UncertainWhenTheFirstRunNeverFinished) {
    const Grant grant = test_grant(std::string(64, '1'));
    const JsonValue arguments = json(R"({"request_id":"request-0003"})");
    // Grant id, request id and digest must be exactly those the handler works out for the call
    // below. With another digest the answer would be the conflict error and not Uncertain.
    ASSERT_TRUE(begin_receipt(journal_->connection(), grant.id, "request-0003",
                              tool_call_digest(grant, "draft_create", arguments)));
    const auto uncertain = call("draft_create", R"({"request_id":"request-0003"})");
    EXPECT_EQ(uncertain.error().code, "Uncertain");
    EXPECT_EQ(uncertain.error().message, texts::kOperationUncertain);
    // The tool may or may not have acted the first time, so the handler does not run it on the
    // caller's behalf.
    EXPECT_EQ(tools_->runs, 0);
}

// The accepted length is 8 to 128 characters: 7 and 129 are refused, 8 and 128 pass. A missing id
// and one that is not a string share one message, while an empty string has its own.
TEST_F(EnvelopeTest, RequestIdRules) {
    const auto refused = [](contracts::Text why) {
        return contracts::protocol_core_error(contracts::text::fill(texts::kFieldRefusal, "request_id", why));
    };
    const auto missing = refused(texts::kStringMissing);
    const auto too_long = refused(texts::kStringTooLong);
    const auto form = contracts::protocol_core_error(texts::kRequestIdForm);
    const auto characters = contracts::protocol_core_error(texts::kRequestIdCharacters);
    EXPECT_EQ(call("draft_create", "{}").error(), missing);
    EXPECT_EQ(call("draft_create", R"({"request_id":5})").error(), missing);
    EXPECT_EQ(call("draft_create", R"({"request_id":""})").error(), refused(texts::kStringEmpty));
    EXPECT_EQ(call("draft_create", R"({"request_id":"1234567"})").error(), form);
    EXPECT_EQ(call("draft_create", R"({"request_id":")" + std::string(129, 'a') + R"("})").error(), too_long);
    // Each of these ids has an allowed length, so only the character can be at fault: a space, a
    // slash, and an é, which is two bytes in UTF-8.
    for (const char* bad : {"request 01", "request/01", "r\xc3\xa9quest01"}) {
        // A character outside the set is told as such, not as a length.
        EXPECT_EQ(call("draft_create", std::string(R"({"request_id":")") + bad + R"("})").error(), characters) << bad;
    }
    EXPECT_TRUE(call("draft_create", R"({"request_id":"12345678"})"));
    EXPECT_TRUE(call("draft_create", R"({"request_id":")" + std::string(128, 'a') + R"("})"));
    // Covers both letter cases, digits and the four accepted signs: hyphen, dot, colon and
    // underscore.
    EXPECT_TRUE(call("draft_create", R"({"request_id":"A-z.0:9_x"})"));
    // Just the three accepted ids reached the tool; every refusal above came before it.
    EXPECT_EQ(tools_->runs, 3);
}

// A read is not tied to its request id: the same id twice gives two runs and two entries, and the
// id is not recorded.
TEST_F(EnvelopeTest, ReadToolsRunEachTimeAndAuditTheirTargets) {
    ASSERT_TRUE(call("mail_read", R"({"request_id":"request-0001","account_id":"0012","id":"5","folder_id":7})"));
    ASSERT_TRUE(call("mail_read", R"({"request_id":"request-0001","account_id":"0012","id":"5","folder_id":7})"));
    EXPECT_EQ(tools_->runs, 2);
    auto audit = list_agent_audit(journal_->connection());
    ASSERT_EQ(audit->size(), 2U);
    const JsonValue& entry = audit->front();
    EXPECT_TRUE(entry.find("request_id")->is_null());
    // Ids are normalised and put in a fixed order: "0012" becomes 12, and id comes before
    // account_id although it was given after it. The folder_id is left out because it is a JSON
    // number, not a string.
    EXPECT_EQ(contracts::json::write_json(*entry.find("target_ids")), R"(["id:5","account_id:12"])");
    EXPECT_EQ(*entry.find("tool")->if_string(), "mail_read");
    EXPECT_EQ(*entry.find("status")->if_string(), "ok");
}

// A tool the grant does not allow leaves an entry for the owner to see, in the share of reads; other refusals before
// the tool (token, size) leave none.
TEST_F(EnvelopeTest, RefusalsBeforeTheToolLeaveNoAuditButAMissingPermissionDoes) {
    EXPECT_EQ(call("mail_send", R"({"request_id":"request-0001","account_id":"3"})").error(), agent_forbidden_error());
    ASSERT_EQ(audit_rows(), 1);
    auto audit = list_agent_audit(journal_->connection());
    ASSERT_TRUE(audit);
    const JsonValue& refused = audit->front();
    EXPECT_EQ(*refused.find("tool")->if_string(), "mail_send");
    EXPECT_EQ(*refused.find("status")->if_string(), "error");
    EXPECT_TRUE(refused.find("request_id")->is_null());
    // The refused call touched nothing, whatever it named.
    EXPECT_EQ(contracts::json::write_json(*refused.find("target_ids")), "[]");
    // This member is absent for a known tool; it appears only where the name called was no tool,
    // as the next test shows.
    EXPECT_EQ(refused.find("called_as"), nullptr);
    // In the agent's share of sends, what it tried: its later reads never push the refusal out.
    EXPECT_EQ(*refused.find("kind")->if_string(), "send");
    // Empties the table so that the zero count below speaks for the following refusals alone.
    ASSERT_TRUE(store::run_statement(journal_->connection(), "DELETE FROM audit", {}));

    EXPECT_EQ(call("mail_read", "{}", kRevokedToken).error(), agent_forbidden_error());
    EXPECT_EQ(call("mail_read", "{}", std::string(64, 'z')).error(), agent_forbidden_error());
    EXPECT_EQ(call(std::string(101, 'n'), "{}").error(), contracts::protocol_core_error(texts::kRequestTooLarge));
    // The argument text is just over 6 MiB. It gets the same message as the 101-character tool
    // name above, so callers cannot tell the two limits apart by the error.
    EXPECT_EQ(call("mail_read", R"({"x":")" + std::string(6 * 1024 * 1024, 'x') + R"("})").error(),
              contracts::protocol_core_error(texts::kRequestTooLarge));
    EXPECT_EQ(audit_rows(), 0);
    EXPECT_EQ(tools_->runs, 0);
    // The token is checked on the other entry points as well, not just on tool calls. The last
    // line is the counterpart: a valid token is found, so the refusals are due to the token.
    EXPECT_FALSE(runtime_.run(handler_->list_agent_tools(kRevokedToken)));
    EXPECT_FALSE(runtime_.run(handler_->find_grant_by_token(kRevokedToken)));
    EXPECT_TRUE(runtime_.run(handler_->find_grant_by_token(kToken)));
}

// A call naming no tool is recorded as the one fixed entry, whatever name it gave (an owner's action, a newline, a
// change of writing direction), with that name as escaped quoted data and no items; a call that failed names no items
// either, as it may never have touched them.
TEST_F(EnvelopeTest, ForgedNamesAndItemsNeverReachTheAudit) {
    const std::pair<std::string, std::string> names[] = {
        {"grant.revoke", R"("grant.revoke")"},
        {"send.review", R"("send.review")"},
        {"mail_read\ngrant.create ok", R"("mail_read\u000Agrant.create ok")"},
        {"mail_\xE2\x80\xAE" "daer", R"("mail_\u202Edaer")"},
        {"a\"b\\c\xE2\x81\xA6\xC2\x85\xE2\x80\x8B\xC3\xA9", R"("a\"b\\c\u2066\u0085\u200Bé")"},
    };
    for (const auto& [name, shown] : names) {
        EXPECT_EQ(call(name, R"({"id":"5","account_id":"1"})").error(), agent_forbidden_error());
        auto audit = list_agent_audit(journal_->connection());
        ASSERT_TRUE(audit);
        // The listing puts the newest entry first, so front() is the call just made and not that
        // of an earlier name.
        const JsonValue& entry = audit->front();
        EXPECT_EQ(*entry.find("tool")->if_string(), kUnknownToolEntry) << shown;
        EXPECT_EQ(*entry.find("kind")->if_string(), "unknown");
        EXPECT_EQ(*entry.find("called_as")->if_string(), shown);
        EXPECT_EQ(contracts::json::write_json(*entry.find("target_ids")), "[]");
    }
    EXPECT_EQ(audit_rows(), 5);
    EXPECT_EQ(tools_->runs, 0);

    EXPECT_FALSE(call("mail_read", R"({"id":"999","account_id":"1","fail":"no such message"})"));
    // Copied, not bound by reference, because the list it comes from is a temporary that ends with
    // this statement.
    const JsonValue failed = list_agent_audit(journal_->connection())->front();
    EXPECT_EQ(*failed.find("tool")->if_string(), "mail_read");
    EXPECT_EQ(*failed.find("status")->if_string(), "error");
    EXPECT_EQ(contracts::json::write_json(*failed.find("target_ids")), "[]");
}

// Only positive decimal ids within 64-bit signed range are kept: 9223372036854775807 is the
// largest, and one more is dropped, as are "+5", "0" and "x1". The result has its own order, with
// calendar_id before list_id.
TEST(EnvelopeHelpers, ArgumentIdsAndDigest) {
    EXPECT_EQ(collect_argument_ids(json(R"({"list_id":"3","id":"+5","source_id":"0","folder_id":"9223372036854775808",)"
                                        R"("calendar_id":"9223372036854775807","addressbook_id":"x1"})")),
              (std::vector<std::string>{"calendar_id:9223372036854775807", "list_id:3"}));
    const Grant grant = test_grant("g");
    Grant rotated = grant;
    // The generation is part of the digest, so the same call made after a token rotation does not
    // match a receipt from before it.
    rotated.token_generation = 1;
    const JsonValue arguments = json(R"({"b":1,"a":{"d":2,"c":3}})");
    // Member order is ignored at every depth tried here: both the outer a/b and the inner c/d are
    // swapped.
    EXPECT_EQ(tool_call_digest(grant, "t", arguments), tool_call_digest(grant, "t", json(R"({"a":{"c":3,"d":2},"b":1})")));
    EXPECT_NE(tool_call_digest(grant, "t", arguments), tool_call_digest(rotated, "t", arguments));
    EXPECT_NE(tool_call_digest(grant, "t", arguments), tool_call_digest(grant, "u", arguments));
}

}  // namespace envelope_test
}  // namespace quillpost::agents
