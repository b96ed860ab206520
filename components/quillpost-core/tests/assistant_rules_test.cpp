// The assistant's rules: validation, the strict stored form, and saving under the generation guard.

#include <gtest/gtest.h>

#include <functional>

#include "quillpost/ai/texts.hpp"
#include "quillpost/core/assistant_rules.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/assistant/assistant_rules.hpp"
#include "quillpost/store/texts.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace assistant_rules_test {

using contracts::AssistantRules;
namespace atexts = ai::texts;

// Runs one query that yields a single text value. A failed query is reported with its SQL and
// comes back as an empty string, so the test goes on and a later comparison with real text fails
// as well instead of throwing.
std::string read_text(store::Store& store, std::string_view sql, std::initializer_list<store::SqlParam> params) {
    auto read = store::read_with(store, [&](sqlite3& db) -> std::expected<std::string, store::StoreError> {
        auto value = store::query_value<std::string>(db, sql, params);
        // The query's own error is wrapped because the callback has to answer with a StoreError,
        // the error type that read_with is given here.
        if (!value) return std::unexpected(store::StoreError(value.error()));
        return *value;
    });
    EXPECT_TRUE(read) << sql;
    return read.value_or("");
}

// Flattens a result to one string, so a table row can compare success and refusal with a single
// EXPECT_EQ, and a failure prints the actual message instead of just a boolean.
std::string outcome(const std::expected<void, CoreError>& result) {
    return result ? "ok" : result.error().message;
}

// A baseline that passes validation with sending switched on: one account, two allow-list entries
// (a full address and a whole domain) and a limit above zero. Each refused table case starts from
// it and breaks one thing, so the refusal can be pinned on that change. The tests that save these
// rules replace account 1 with an account of their own.
AssistantRules sending_rules() {
    AssistantRules rules;
    rules.auto_send_mail = true;
    rules.send_account_ids = {LocalId(1)};
    rules.send_allowlist = {"piet@example.org", "@example.nl"};
    rules.daily_send_limit = 5;
    return rules;
}

// Validation looks at the rules alone, without a store: account ids 1 to 100 pass here although no
// such accounts were ever added. Whether an account exists is checked when the rules are saved.
TEST(AssistantRulesValidation, Table) {
    struct Case {
        const char* name;
        std::function<void(AssistantRules&)> change;
        bool valid;
    };
    const std::string ok = "ok";
    // The limits are tested from both sides: 100 passes and 101 fails for entries, accounts and
    // the daily limit. The 100 entries are one address repeated, so a duplicate is accepted in the
    // allow-list, while an account listed twice is refused.
    const std::vector<Case> cases{
        {"sending rules", [](auto&) {}, true},
        {"defaults", [](auto& r) { r = AssistantRules{}; }, true},
        {"domain entry", [](auto& r) { r.send_allowlist = {"@mail.example.org"}; }, true},
        {"@ alone", [](auto& r) { r.send_allowlist = {"@"}; }, false},
        {"@ and one label", [](auto& r) { r.send_allowlist = {"@localhost"}; }, false},
        {"wildcard address", [](auto& r) { r.send_allowlist = {"*@example.org"}; }, false},
        {"wildcard domain", [](auto& r) { r.send_allowlist = {"@*.example.org"}; }, false},
        {"trailing blank", [](auto& r) { r.send_allowlist = {"piet@example.org "}; }, false},
        {"no-break space", [](auto& r) { r.send_allowlist = {"piet@example.org\u00a0"}; }, false},
        {"empty entry", [](auto& r) { r.send_allowlist = {""}; }, false},
        {"254 bytes",
         [](auto& r) {
             // 64 + 1 + 63 + 1 + 63 + 1 + 61 = 254 bytes, the longest entry accepted. The domain
             // is split into labels of at most 63 bytes so that no single label is too long by
             // itself.
             r.send_allowlist = {std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                 std::string(61, 'd')};
         },
         true},
        {"255 bytes",
         [](auto& r) {
             // One more byte in the last label makes 255. That label has 62 bytes and is still
             // within the label limit, so the total length alone causes the refusal.
             r.send_allowlist = {std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                 std::string(62, 'd')};
         },
         false},
        {"100 entries", [](auto& r) { r.send_allowlist.assign(100, "piet@example.org"); }, true},
        {"101 entries", [](auto& r) { r.send_allowlist.assign(101, "piet@example.org"); }, false},
        {"100 accounts",
         [](auto& r) {
             // The baseline already holds account 1. Without clearing, the loop would add it a
             // second time, and the case would fail for the duplicate and for a count of 101.
             r.send_account_ids.clear();
             for (int i = 1; i <= 100; ++i) r.send_account_ids.push_back(LocalId(i));
         },
         true},
        {"101 accounts",
         [](auto& r) {
             r.send_account_ids.clear();
             // The ids 1 to 101 are all different, so the count is the only thing wrong.
             for (int i = 1; i <= 101; ++i) r.send_account_ids.push_back(LocalId(i));
         },
         false},
        {"account twice",
         [](auto& r) {
             // The repeated id is not next to its twin, so a check that compares neighbours
             // without sorting first would miss it.
             r.send_account_ids = {LocalId(2), LocalId(1), LocalId(2)};
         },
         false},
        {"limit 100", [](auto& r) { r.daily_send_limit = 100; }, true},
        {"limit 101", [](auto& r) { r.daily_send_limit = 101; }, false},
        {"sending with limit 0", [](auto& r) { r.daily_send_limit = 0; }, false},
        {"sending without allow-list", [](auto& r) { r.send_allowlist.clear(); }, false},
        {"sending without account", [](auto& r) { r.send_account_ids.clear(); }, false},
        {"no sending, limit 0",
         [](auto& r) {
             // With mail sending off, the zero limit and both empty lists are valid together,
             // though each of them is refused on its own while sending is on.
             r.auto_send_mail = false;
             r.daily_send_limit = 0;
             r.send_allowlist.clear();
             r.send_account_ids.clear();
         },
         true},
    };
    for (const auto& c : cases) {
        auto rules = sending_rules();
        c.change(rules);
        // Copied after the change and before validation, so the comparison below shows that
        // validation neither trims nor reorders nor otherwise corrects what it was given.
        const auto before = rules;
        EXPECT_EQ(outcome(validate_assistant_rules(rules)), c.valid ? ok : std::string(atexts::kCheckAssistantRules))
            << c.name;
        EXPECT_EQ(rules, before) << c.name;
    }
}

// Saves and loads rules against a real store. The two accounts differ, apart from their address,
// only in whether drafts are kept on the server, so a different answer for them comes from that
// capability.
class AssistantRulesStoreTest : public ::testing::Test {
  protected:
    CoreFixture fx;
    LocalId sender;
    LocalId no_drafts;

    void SetUp() override {
        fx.started();
        sender = add_account(fx.store(), contracts::AccountKind::Imap, "me@example.org");
        no_drafts = add_account(fx.store(), contracts::AccountKind::Imap, "other@example.org");
        contracts::CapabilitySet caps;
        caps.mail = true;
        caps.drafts_on_server = true;
        ASSERT_TRUE(store::record_account_capabilities(fx.store(), sender, caps, {}));
        // The same capability set is reused with one flag turned off, so mail stays on for the
        // second account too.
        caps.drafts_on_server = false;
        ASSERT_TRUE(store::record_account_capabilities(fx.store(), no_drafts, caps, {}));
    }
    // Takes the rules by value, so the caller's copy keeps the generation it had before the save.
    // The generation test depends on this when it saves the same object again to play a stale
    // page.
    std::expected<AssistantRules, CoreError> save(AssistantRules rules) {
        return fx.await(change_assistant_rules(*fx.core, std::move(rules)));
    }
    // Writes the settings row directly, past validation and the generation guard, to set up values
    // that a save would not produce. An existing row is replaced, so it can be called repeatedly
    // in one test.
    void store_value(std::string_view json) {
        execute(fx.store(), "INSERT OR REPLACE INTO settings(key,value_json) VALUES(?1,?2)",
                {std::string(contracts::kAssistantRulesSettingsKey), std::string(json)});
    }
};

TEST_F(AssistantRulesStoreTest, FirstSaveStoresGenerationOneAndLaterSavesMoveItOn) {
    // With no row stored, fetching answers "nothing", while loading turns that into default rules.
    // An unreadable row is different: there, loading fails.
    EXPECT_EQ(store::fetch_assistant_rules(fx.store()).value(), std::nullopt);
    EXPECT_EQ(fx.await(load_assistant_rules(*fx.core)).value(), AssistantRules{});

    auto rules = sending_rules();
    rules.send_account_ids = {sender};
    const auto first = save(rules);
    ASSERT_TRUE(first) << first.error().message;
    // The save was submitted with generation 0, matching the empty store, and is stored as 1. The
    // caller learns the new number from the returned rules and must send it with its next save.
    EXPECT_EQ(first->generation, 1u);
    EXPECT_EQ(fx.await(load_assistant_rules(*fx.core)).value(), *first);
    // Stored with its members in the order of their names.
    const auto text = read_text(fx.store(), "SELECT value_json FROM settings WHERE key=?1",
                                {std::string(contracts::kAssistantRulesSettingsKey)});
    // The exact text is pinned: account ids are written as strings, while the generation and the
    // limit are plain numbers.
    EXPECT_EQ(text, R"({"auto_create_drafts":false,"auto_create_events":false,"auto_send_invitations":false,)"
                    R"("auto_send_mail":true,"daily_send_limit":5,"generation":1,"send_account_ids":[")" +
                        sender.to_string() + R"("],"send_allowlist":["piet@example.org","@example.nl"]})");

    // The page still holds generation 0.
    EXPECT_EQ(save(rules).error().message, atexts::kAssistantRulesChangedHere);
    // Naming the stored generation makes the save acceptable again, and the stored number moves
    // from 1 to 2.
    rules.generation = 1;
    rules.daily_send_limit = 7;
    const auto second = save(rules);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->generation, 2u);
    EXPECT_EQ(second->daily_send_limit, 7);
}

// An account without server drafts and one that does not exist get the same message. With a good
// account but a wildcard entry the message is the validation one. None of the three refusals
// leaves a row behind.
TEST_F(AssistantRulesStoreTest, SendAccountsMustExistAndKeepDraftsOnTheServer) {
    auto rules = sending_rules();
    rules.send_account_ids = {no_drafts};
    EXPECT_EQ(save(rules).error().message, atexts::kChooseSendingAccounts);
    rules.send_account_ids = {LocalId(999)};
    EXPECT_EQ(save(rules).error().message, atexts::kChooseSendingAccounts);
    rules.send_account_ids = {sender};
    rules.send_allowlist = {"*@example.org"};
    EXPECT_EQ(save(rules).error().message, atexts::kCheckAssistantRules);
    EXPECT_EQ(store::fetch_assistant_rules(fx.store()).value(), std::nullopt);
}

TEST_F(AssistantRulesStoreTest, GenerationAtItsLimit) {
    // This is 2^64 - 1, the largest 64-bit generation. One more would wrap to 0, so the save has
    // to be refused instead of moving the number on. The row is written directly because real
    // saves could never count that far.
    store_value(R"({"generation":18446744073709551615,"auto_create_drafts":false,"auto_create_events":false,)"
                R"("auto_send_invitations":false,"auto_send_mail":false,"send_account_ids":[],"send_allowlist":[],)"
                R"("daily_send_limit":0})");
    AssistantRules rules;
    // Matches the stored generation, so the refusal cannot be the one for a stale page.
    rules.generation = 18446744073709551615ULL;
    EXPECT_EQ(save(rules).error().message, atexts::kRuleGenerationExhausted);
}

TEST_F(AssistantRulesStoreTest, StoredValueIsReadStrictly) {
    // Six of the eight members. Each value below adds the remaining two, or leaves out or spoils
    // one of them. They are not in name order, so the accepted value also shows that reading does
    // not depend on the order of members.
    const std::string members =
        R"("auto_create_drafts":true,"auto_create_events":false,"auto_send_invitations":false,"auto_send_mail":false,)"
        R"("generation":3,"send_allowlist":["@example.org"])";
    store_value("{" + members + R"(,"send_account_ids":["5"],"daily_send_limit":2})");
    const auto read = store::fetch_assistant_rules(fx.store());
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->generation, 3u);
    EXPECT_EQ((*read)->send_account_ids, std::vector<LocalId>{LocalId(5)});
    // The same eight members as an array, by position and without names, are accepted too.
    store_value(R"([4,false,true,false,false,["6"],[],9])");
    ASSERT_TRUE(store::fetch_assistant_rules(fx.store()));

    // In order: a missing member, an unknown member, an account id as a number, account id 0, a
    // limit one above the 16-bit maximum of 65535, a member given twice, and text after the
    // closing brace.
    for (const std::string& refused : std::initializer_list<std::string>{
             "{" + members + R"(,"send_account_ids":["5"]})",
             "{" + members + R"(,"send_account_ids":["5"],"daily_send_limit":2,"extra":1})",
             "{" + members + R"(,"send_account_ids":[5],"daily_send_limit":2})",
             "{" + members + R"(,"send_account_ids":["0"],"daily_send_limit":2})",
             "{" + members + R"(,"send_account_ids":["5"],"daily_send_limit":65536})",
             "{" + members + R"(,"send_account_ids":["5"],"daily_send_limit":2,"generation":4})",
             "{" + members + R"(,"send_account_ids":["5"],"daily_send_limit":2} x)",
         }) {
        store_value(refused);
        EXPECT_FALSE(store::fetch_assistant_rules(fx.store())) << refused;
        // Loading must pass the failure on. Falling back to defaults here would present a damaged
        // row as if no rules had ever been saved.
        EXPECT_FALSE(fx.await(load_assistant_rules(*fx.core))) << refused;
    }
}

}  // namespace assistant_rules_test
}  // namespace quillpost::core::testing
