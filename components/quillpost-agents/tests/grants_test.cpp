/*
 * Pins down how a grant is written, read and validated, using plain values without a store or
 * runtime. Stored text goes through encode_grant and decode_grant, which must agree to the byte
 * and refuse anything unexpected. A request takes another path: grant_input_from_json checks only
 * its shape, then validate_grant applies the rules and normalises the input in place. An absent
 * account scope is therefore settled by validation, not by reading. The last test fixes the texts
 * of two agent errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "quillpost/agents/grants.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::agents {
namespace grants_test {

using contracts::JsonValue;
using contracts::LocalId;

// Leaves permissions, send policy and profile at their defaults, so the expected text below also
// pins what those defaults are.
Grant plain_grant() {
    Grant g;
    g.id = std::string(64, 'c');
    g.name = "Helper";
    g.account_scope = GrantAccountScope::Selected;
    g.account_ids = {LocalId(3), LocalId(12)};
    g.created_at = "2026-03-01T09:30:05.250+00:00";
    return g;
}

TEST(GrantText, ByteExactInDeclarationOrder) {
    // Written out in full because member order, quoted identifiers and explicit nulls all count. A
    // default grant may read but not send, needs approval, and has a daily limit of 20.
    const std::string expected =
        R"({"id":")" + std::string(64, 'c') +
        R"(","name":"Helper","account_scope":"selected","token_generation":0,"account_ids":["3","12"],"folder_ids":[],)"
        R"("profile_id":null,"profile_uuid":null,"permissions":{"read":true,"drafts":false,"send":false,)"
        R"("organize":false,"attachments":false,"calendar":false,"contacts":false,"tasks":false},)"
        R"("send_policy":{"mode":"approval","allowed_recipients":[],"daily_limit":20},"revoked":false,)"
        R"("created_at":"2026-03-01T09:30:05.250+00:00"})";
    EXPECT_EQ(encode_grant(plain_grant()), expected);
    EXPECT_EQ(encode_grant(plain_grant()), encode_grant(plain_grant()));
    auto back = decode_grant(expected);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, plain_grant());
}

TEST(GrantText, RestrictedEscaping) {
    Grant g = plain_grant();
    // Holds each kind of character the writer must tell apart: quote and backslash, a slash that
    // needs no escape, controls with and without a short form, and two characters beyond ASCII,
    // the second being the line separator U+2028.
    g.name = std::string("a\"b\\c/d\x08\t\n\x0c\r\x01\x1f") + "\xc3\xa9\xe2\x80\xa8";
    const std::string text = encode_grant(g);
    EXPECT_NE(text.find(R"("name":"a\"b\\c/d\b\t\n\f\r\u0001\u001f)" "\xc3\xa9\xe2\x80\xa8" R"(")"), std::string::npos)
        << text;
    EXPECT_EQ(*decode_grant(text), g);
}

TEST(GrantText, StrictReading) {
    // Holds just the required members and no braces, so each case can append one more member
    // before closing the object.
    const std::string base =
        R"("id":"g","name":"n","account_ids":[],"folder_ids":["4"],"permissions":{},"send_policy":{},)"
        R"("revoked":true,"created_at":"c")";
    auto defaults = decode_grant("{" + base + "}");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->account_scope, GrantAccountScope::Selected);
    EXPECT_EQ(defaults->token_generation, 0U);
    // An empty permissions object means the defaults, and by default reading is allowed.
    EXPECT_EQ(defaults->permissions, Permissions{});
    EXPECT_TRUE(defaults->permissions.read);
    EXPECT_EQ(defaults->send_policy, SendPolicy{});

    EXPECT_FALSE(decode_grant("{" + base + R"(,"extra":1})"));
    // A repeated member is refused rather than letting the last one win, which here would turn a
    // revoked grant into a live one. The send_policy case below holds nested objects to the same
    // rule.
    EXPECT_FALSE(decode_grant("{" + base + R"(,"revoked":false})"));
    EXPECT_FALSE(decode_grant(R"({"id":"g","name":"n"})"));
    EXPECT_FALSE(decode_grant("{" + base + R"(,"account_scope":"some"})"));
    EXPECT_FALSE(decode_grant(R"({"id":"g","name":"n","account_ids":[],"folder_ids":["x"],"permissions":{},)"
                              R"("send_policy":{},"revoked":true,"created_at":"c"})"));
    EXPECT_FALSE(decode_grant(R"({"id":"g","name":"n","account_ids":[],"folder_ids":[],"permissions":{"read":1},)"
                              R"("send_policy":{},"revoked":true,"created_at":"c"})"));
    EXPECT_FALSE(decode_grant(R"({"id":"g","name":"n","account_ids":[],"folder_ids":[],"permissions":{"x":true},)"
                              R"("send_policy":{},"revoked":true,"created_at":"c"})"));
    EXPECT_FALSE(decode_grant(R"({"id":"g","name":"n","account_ids":[],"folder_ids":[],"permissions":{},)"
                              R"("send_policy":{"mode":"approval","mode":"automatic"},"revoked":true,"created_at":"c"})"));
    EXPECT_FALSE(decode_grant(R"(["g","n"])"));
}

// Text that does not parse is a mistake in the test and is reported here, apart from the refusals
// of the reader under test.
std::expected<GrantInput, contracts::CoreError> input_of(std::string_view json) {
    auto value = contracts::json::parse_json_value(json);
    EXPECT_TRUE(value) << json;
    return grant_input_from_json(*value);
}

TEST(GrantInputReading, DefaultsAndRefusals) {
    auto only_name = input_of(R"({"name":"Agent"})");
    ASSERT_TRUE(only_name);
    // Validation fills in the scope: a request with no accounts and no scope becomes All.
    ASSERT_TRUE(validate_grant(*only_name));
    EXPECT_EQ(only_name->account_scope, GrantAccountScope::All);
    EXPECT_EQ(only_name->permissions, Permissions{});
    EXPECT_EQ(only_name->send_policy, SendPolicy{});

    auto nulls = input_of(R"({"name":"Agent","account_scope":null,"profile_id":null})");
    ASSERT_TRUE(nulls);
    // This input has not been validated, so a null scope is still unset, just as if it had been
    // left out.
    EXPECT_FALSE(nulls->account_scope);
    // Whatever the fault, be it an unknown member, a missing name, a wrong type or no object at
    // all, the answer is the same error.
    for (const char* bad : {R"({"name":"A","unknown":1})", R"({"account_ids":[]})", R"({"name":"A","account_ids":[5]})",
                            R"({"name":"A","account_scope":"some"})", R"({"name":1})", "[]"}) {
        auto read = input_of(bad);
        ASSERT_FALSE(read) << bad;
        EXPECT_EQ(read.error(), contracts::protocol_core_error(texts::kInvalidRequestFields)) << bad;
    }
}

GrantInput named(std::string name = "Agent") {
    GrantInput input;
    input.name = std::move(name);
    return input;
}

// Takes a copy, because validate_grant rewrites its argument. An empty string means accepted;
// every refusal must also be a Protocol error that is not worth retrying.
std::string validation_error(GrantInput input) {
    auto result = validate_grant(input);
    if (result) return "";
    EXPECT_EQ(result.error().code, "Protocol");
    EXPECT_FALSE(result.error().retryable);
    return result.error().message;
}

std::vector<LocalId> ids(std::size_t count, std::int64_t value) {
    return std::vector<LocalId>(count, LocalId(value));
}

TEST(GrantValidation, CheckTable) {
    const std::string names(texts::kNameAndAccounts);
    const std::string all(texts::kAllMailboxExclusive);
    const std::string policy(texts::kInvalidSendPolicy);
    const std::string exact(texts::kExactRecipients);
    struct Case {
        const char* what;
        GrantInput input;
        std::string error;
    };
    // Starts from a valid input and applies one change, so the expected error can be traced to
    // that change.
    auto with = [](auto change) {
        GrantInput input = named();
        change(input);
        return input;
    };
    // A hundred characters but 200 bytes: the name's limit counts bytes, as the accepted name of
    // 100 ASCII letters shows.
    std::string two_byte_name;
    for (int i = 0; i < 100; ++i) two_byte_name += "\xc3\xa9";
    // Several cases fix the order of the checks. 101 copies of one account fail, so the count is
    // taken before duplicates go. 101 invalid recipients give the policy error, so their number is
    // checked before their form. A profile without a scope is treated as All and refused. The
    // longest address is 245 letters plus the 10 bytes of "@b.example", which makes 255. The C1
    // literal is split because the "b" would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"200-byte name", named(two_byte_name), names},
        {"100 ASCII", named(std::string(100, 'x')), ""},
        {"tab inside", named("a\tb"), names},
        {"only spaces", named("   "), names},
        {"C1 control", named("a\xc2\x85" "b"), names},
        {"101 equal accounts", with([](GrantInput& i) { i.account_ids = ids(101, 1); }), names},
        {"100 equal accounts", with([](GrantInput& i) { i.account_ids = ids(100, 1); }), ""},
        {"501 folders with accounts", with([](GrantInput& i) { i.account_ids = ids(1, 1); i.folder_ids = ids(501, 2); }), names},
        {"501 folders without", with([](GrantInput& i) { i.folder_ids = ids(501, 2); }), names},
        {"selected without accounts", with([](GrantInput& i) { i.account_scope = GrantAccountScope::Selected; }), names},
        {"all with account", with([](GrantInput& i) { i.account_scope = GrantAccountScope::All; i.account_ids = ids(1, 1); }), all},
        {"all with profile", with([](GrantInput& i) { i.account_scope = GrantAccountScope::All; i.profile_id = LocalId(1); }), all},
        {"no scope with profile", with([](GrantInput& i) { i.profile_id = LocalId(1); }), all},
        {"mode capital", with([](GrantInput& i) { i.send_policy.mode = "Automatic"; }), policy},
        {"limit 0", with([](GrantInput& i) { i.send_policy.daily_limit = 0; }), policy},
        {"limit 1001", with([](GrantInput& i) { i.send_policy.daily_limit = 1001; }), policy},
        {"limit 1", with([](GrantInput& i) { i.send_policy.daily_limit = 1; }), ""},
        {"limit 1000", with([](GrantInput& i) { i.send_policy.daily_limit = 1000; }), ""},
        {"101 recipients, none valid", with([](GrantInput& i) { i.send_policy.allowed_recipients.assign(101, "x"); }), policy},
        {"no at sign", with([](GrantInput& i) { i.send_policy.allowed_recipients = {"bob"}; }), exact},
        {"star", with([](GrantInput& i) { i.send_policy.allowed_recipients = {"*@example.org"}; }), exact},
        {"comma", with([](GrantInput& i) { i.send_policy.allowed_recipients = {"a@b,c@d"}; }), exact},
        {"inner space", with([](GrantInput& i) { i.send_policy.allowed_recipients = {"a b@c"}; }), exact},
        {"angle brackets", with([](GrantInput& i) { i.send_policy.allowed_recipients = {"<a@b>"}; }), exact},
        {"255 bytes", with([](GrantInput& i) { i.send_policy.allowed_recipients = {std::string(245, 'a') + "@b.example"}; }), exact},
        {"automatic send without list",
         with([](GrantInput& i) { i.permissions.send = true; i.send_policy.mode = "automatic"; }),
         std::string(texts::kAutomaticNeedsAllowlist)},
        {"automatic without send", with([](GrantInput& i) { i.send_policy.mode = "automatic"; }), ""},
        {"drafts without read", with([](GrantInput& i) { i.permissions.read = false; i.permissions.drafts = true; }),
         std::string(texts::kMailActionsNeedRead)},
        {"calendar without read",
         with([](GrantInput& i) { i.permissions = Permissions{false, false, false, false, false, true, true, true}; }), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(validation_error(c.input), c.error) << c.what;
}

TEST(GrantValidation, Normalises) {
    // The name ends in a no-break space, so trimming has to cover more than ASCII blanks.
    GrantInput input = named("  Mail helper \u00a0");
    input.account_ids = {LocalId(9), LocalId(2), LocalId(9)};
    input.folder_ids = {LocalId(5), LocalId(1), LocalId(5)};
    // Only the domain is lowercased, as the part before the at sign may be case-sensitive. The
    // first and third entries thus become equal and merge, while "bob" stays apart from "Bob".
    // Sorting goes by byte, which puts the capital first.
    input.send_policy.allowed_recipients = {" Bob@EXAMPLE.org ", "bob@example.ORG", "Bob@example.org", "a@x.org"};
    ASSERT_TRUE(validate_grant(input));
    EXPECT_EQ(input.name, "Mail helper");
    EXPECT_EQ(input.account_scope, GrantAccountScope::Selected);
    EXPECT_EQ(input.account_ids, (std::vector<LocalId>{LocalId(2), LocalId(9)}));
    EXPECT_EQ(input.folder_ids, (std::vector<LocalId>{LocalId(1), LocalId(5)}));
    EXPECT_EQ(input.send_policy.allowed_recipients, (std::vector<std::string>{"Bob@example.org", "a@x.org", "bob@example.org"}));
}

TEST(GrantErrors, ForbiddenAndConflict) {
    // The wording is spelled out instead of taken from the shared constants, so a change to it
    // shows up here.
    EXPECT_EQ(agent_forbidden_error(),
              (contracts::CoreError{"Forbidden", "This agent is not authorized for this operation or item.", false}));
    EXPECT_EQ(agent_conflict_error("moved on"), (contracts::CoreError{"Conflict", "moved on", false}));
}

}  // namespace grants_test
}  // namespace quillpost::agents
