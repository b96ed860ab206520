/*
 * Pins the JSON form of the assistant, AI model, drive and grant records, mostly by comparing
 * whole output strings, so key order and the spelling of absent values are part of what is
 * checked. Reading goes two ways: read_json_text takes JSON text, while read_value comes from the
 * shared test helpers and also accepts a ready JsonValue. Good reads are asserted before the
 * result is dereferenced, and bad ones go to fails_with with the expected error kind and, often,
 * strings such as key names. Records differ in strictness, so an extra key that one type ignores
 * is an error for another.
 */
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/agent_access.hpp"
#include "quillpost/contracts/model/ai_model.hpp"
#include "quillpost/contracts/model/assistant.hpp"
#include "quillpost/contracts/model/drive.hpp"
#include "record_testing.hpp"

namespace quillpost::contracts {
namespace feature_records_test {

using json::enum_json_name;
using json::JsonErrorKind;
using json::read_json_text;
using json::write_json;
using testing::at;
using testing::fails_with;
using testing::parse;
using testing::read_value;

// Checks both directions for each row: the enumerator writes as the quoted name, and the name
// reads back as the enumerator. E has to be given by the caller, because it cannot be deduced from
// nested braces.
template <class E>
void expect_json_names(std::initializer_list<std::pair<E, std::string_view>> table) {
    for (const auto& [value, name] : table) {
        EXPECT_EQ(write_json(value), "\"" + std::string(name) + "\"");
        // Builds the value from the bare name, so the quotes that write_json adds are not wanted
        // here.
        auto back = read_value<E>(JsonValue(name));
        // A failed ASSERT leaves only this helper, which must therefore return void; the calling
        // test goes on with its next table.
        ASSERT_TRUE(back) << name << ": " << back.error().message();
        EXPECT_EQ(*back, value) << name;
    }
}

TEST(FeatureRecords, EnumerationsUseSnakeCaseNames) {
    // Only the rows listed are checked. A new enumerator does not make this test fail, so add its
    // row here together with the enumerator.
    expect_json_names<AssistantActionKind>({{AssistantActionKind::ComposeMail, "compose_mail"},
                                            {AssistantActionKind::ReplyMail, "reply_mail"},
                                            {AssistantActionKind::ReviseDraft, "revise_draft"},
                                            {AssistantActionKind::CreateEvent, "create_event"},
                                            {AssistantActionKind::SummarizeThread, "summarize_thread"},
                                            {AssistantActionKind::FindMail, "find_mail"},
                                            {AssistantActionKind::NeedsClarification, "needs_clarification"}});
    expect_json_names<AssistantActionStatus>({{AssistantActionStatus::Ready, "ready"},
                                              {AssistantActionStatus::NeedsChoice, "needs_choice"},
                                              {AssistantActionStatus::NeedsReview, "needs_review"},
                                              {AssistantActionStatus::Unsupported, "unsupported"}});
    expect_json_names<AssistantRecipientSource>({{AssistantRecipientSource::ExplicitAddress, "explicit_address"},
                                                 {AssistantRecipientSource::Contact, "contact"},
                                                 {AssistantRecipientSource::RecentMail, "recent_mail"},
                                                 {AssistantRecipientSource::Directory, "directory"}});
    expect_json_names<AiChoice>({{AiChoice::Undecided, "undecided"},
                                 {AiChoice::Later, "later"},
                                 {AiChoice::Never, "never"},
                                 {AiChoice::Enabled, "enabled"}});
    expect_json_names<AiPhase>({{AiPhase::Disabled, "disabled"},
                                {AiPhase::Downloading, "downloading"},
                                {AiPhase::Paused, "paused"},
                                {AiPhase::Verifying, "verifying"},
                                {AiPhase::Benchmarking, "benchmarking"},
                                {AiPhase::ModelsReady, "models_ready"},
                                {AiPhase::Error, "error"}});
    expect_json_names<GrantAccountScope>({{GrantAccountScope::All, "all"}, {GrantAccountScope::Selected, "selected"}});
}

TEST(FeatureRecords, AiChoiceAndActionKindReading) {
    // An enumeration value may also arrive as an object with one key, the name, holding null:
    // {"never":null} reads the same as "never".
    auto object_form = read_value<AiChoice>(R"({"never":null})");
    ASSERT_TRUE(object_form) << object_form.error().message();
    EXPECT_EQ(*object_form, AiChoice::Never);
    // Names are matched with their case, so "Never" is unknown, and the error is expected to carry
    // the accepted spellings.
    EXPECT_TRUE(fails_with(read_value<AiChoice>(JsonValue("Never")), JsonErrorKind::UnknownVariant,
                           {"undecided", "later", "never", "enabled"}));
    // The same rule through the text reader: the C++ enumerator name is not a valid JSON name.
    EXPECT_TRUE(fails_with(read_json_text<AssistantActionKind>(R"("ComposeMail")"), JsonErrorKind::UnknownVariant,
                           {"compose_mail"}));
}

// Sets three fields and leaves the rest alone, so the expected text also pins the defaults: null,
// an empty list, an empty string or false. Unset fields still get their key; none is dropped from
// the output.
TEST(AssistantRecords, ActionWritesAllTwentySevenKeys) {
    AssistantAction action;
    action.kind = AssistantActionKind::FindMail;
    action.status = AssistantActionStatus::Ready;
    action.search_query = "from:ada";
    EXPECT_EQ(write_json(action),
              R"({"kind":"find_mail","send_requested":false,"status":"ready","account_id":null,"account_choices":[],)"
              R"("calendar_id":null,"calendar_choices":[],"recipient":null,"attendees":[],"to":[],"cc":[],"bcc":[],)"
              R"("attachment_names":[],"subject":"","body":"","preview_body":"","preview_complete":false,"title":"",)"
              R"("location":"","meet":null,"start":null,"end":null,"timezone":"","question":"",)"
              R"("search_query":"from:ada","source_message_id":null,"source_revision":null})");
}

TEST(AssistantRecords, PlanNestsActionsAndResolutions) {
    AssistantAction action;
    action.kind = AssistantActionKind::CreateEvent;
    action.status = AssistantActionStatus::NeedsChoice;
    action.start = at("2024-05-01T10:00:00Z");
    // Filled by position, so reordering the struct's fields changes what these values mean. The
    // trailing 0 and true come out as auto_selected and used_directory.
    action.recipient = AssistantRecipientResolution{
        "Ada",
        {AssistantRecipientCandidate{"Ada", "ada@example.org", AssistantRecipientSource::RecentMail, LocalId(1),
                                     std::nullopt, 200}},
        0,
        true};
    const AssistantPlan plan{"p1", "r1",    "Meet Ada", at("2024-05-01T09:00:00Z"), at("2024-05-01T09:30:00Z"),
                             4,    {action}};
    const auto text = write_json(plan);
    // Only the head of the plan and two inner fragments are compared, since the full action layout
    // is already fixed by the test above. The streamed text shows the whole output on failure.
    EXPECT_TRUE(text.starts_with(
        R"({"id":"p1","request_id":"r1","instruction":"Meet Ada","created_at":"2024-05-01T09:00:00Z",)"
        R"("expires_at":"2024-05-01T09:30:00Z","rule_generation":4,"actions":[{"kind":"create_event",)"))
        << text;
    // Ids are written as strings, so LocalId(1) becomes "1", while the score stays a bare number.
    // The candidate's absent contact_id is written as null.
    EXPECT_NE(text.find(R"("recipient":{"term":"Ada","candidates":[{"name":"Ada","email":"ada@example.org",)"
                        R"("source":"recent_mail","account_id":"1","contact_id":null,"score":200}],)"
                        R"("auto_selected":0,"used_directory":true})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("start":"2024-05-01T10:00:00Z","end":null)"), std::string::npos) << text;
}

// Stops right after the colon of the last key, so each use must append a value and the closing
// brace, as in kRules + "10}". The keys stand in the order the writer uses, which lets the same
// text serve as input and as expected output.
constexpr std::string_view kRules =
    R"({"generation":3,"auto_create_drafts":true,"auto_create_events":false,"auto_send_invitations":false,)"
    R"("auto_send_mail":true,"send_account_ids":["1","2"],"send_allowlist":["@example.org"],"daily_send_limit":)";

TEST(AssistantRecords, RulesReading) {
    // 65535 is the largest limit accepted, the top of an unsigned 16-bit range; 65536 is refused
    // further down.
    auto full = read_json_text<AssistantRules>(std::string(kRules) + "65535}");
    ASSERT_TRUE(full) << full.error().message();
    // The parentheses around the braced value are needed: without them the preprocessor would
    // split the macro arguments at the commas inside the braces.
    EXPECT_EQ(*full, (AssistantRules{3, true, false, false, true, {LocalId(1), LocalId(2)}, {"@example.org"}, 65535}));
    EXPECT_EQ(write_json(*full), std::string(kRules) + "65535}");

    auto from_page = read_value<AssistantRules>(std::string(kRules) + "10}");
    ASSERT_TRUE(from_page) << from_page.error().message();
    EXPECT_EQ(from_page->daily_send_limit, 10);

    // A record may also be read from an array holding its fields in declaration order: the
    // generation, four switches, two lists, then the daily limit.
    auto array_form = read_value<AssistantRules>(R"([1,false,false,false,false,[],[],5])");
    ASSERT_TRUE(array_form) << array_form.error().message();
    EXPECT_EQ(array_form->generation, 1U);

    // One above the range is reported as a wrong value; it is neither wrapped to 0 nor clamped to
    // 65535.
    EXPECT_TRUE(fails_with(read_json_text<AssistantRules>(std::string(kRules) + "65536}"), JsonErrorKind::WrongValue));
    std::string without_limit(kRules);
    // The last comma is the one before "daily_send_limit", so cutting there removes that key along
    // with its separator, and adding a brace gives valid JSON again. Any key added after it in
    // kRules would change which one is dropped.
    without_limit.resize(without_limit.rfind(','));
    EXPECT_TRUE(fails_with(read_json_text<AssistantRules>(without_limit + "}"), JsonErrorKind::MissingKey,
                           {"daily_send_limit"}));
    // The first text adds an unknown key at the end. The second puts "Generation" in front, with
    // substr(1) dropping the original opening brace; the real "generation" is still present, so
    // the error comes from the capital letter alone.
    for (const auto& extra : {std::string(kRules) + R"(1,"auto_delete":true})",
                              std::string(R"({"Generation":1,)") + std::string(kRules).substr(1) + "1}"}) {
        EXPECT_TRUE(fails_with(read_json_text<AssistantRules>(extra), JsonErrorKind::UnknownKey,
                               {"generation", "auto_create_drafts", "send_allowlist", "daily_send_limit"}))
            << extra;
        // The value reader is as strict as the text reader about extra keys in the rules.
        EXPECT_TRUE(fails_with(read_value<AssistantRules>(extra), JsonErrorKind::UnknownKey)) << extra;
    }
}

// JSON has no number for NaN or infinity, so such a speed is written as null to keep the text
// parseable. Reading it gives an empty speed, not the original value, which is why single fields
// are compared here and not the whole record.
TEST(AiRecords, NonFiniteSpeedIsWrittenAsNullAndReadsBackAsUnknown) {
    const double speeds[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double speed : speeds) {
        const std::vector<AiBenchmark> saved{AiBenchmark{"m", "abc", 64, speed, "2024-05-01T10:00:00Z"}};
        const auto text = write_json(saved);
        EXPECT_EQ(text, R"([{"model_id":"m","model_sha256":"abc","generated_tokens":64,"tokens_per_second":null,)"
                        R"("measured_at":"2024-05-01T10:00:00Z"}])");
        auto loaded = read_json_text<std::vector<AiBenchmark>>(text);
        ASSERT_TRUE(loaded) << loaded.error().message();
        // Must hold before the element is indexed below.
        ASSERT_EQ(loaded->size(), 1U);
        EXPECT_FALSE((*loaded)[0].tokens_per_second);
        EXPECT_EQ((*loaded)[0].generated_tokens, 64U);
    }

    // 12.5 has an exact binary form, so the text and the equality check after the round trip do
    // not depend on rounding.
    const AiBenchmark measured{"m", "abc", 64, 12.5, "t"};
    EXPECT_EQ(
        write_json(measured),
        R"({"model_id":"m","model_sha256":"abc","generated_tokens":64,"tokens_per_second":12.5,"measured_at":"t"})");
    auto back = read_json_text<AiBenchmark>(write_json(measured));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, measured);
    // Two tolerances in one input: the integer 30 is accepted for a floating-point field, and the
    // unknown key "x" is ignored, unlike in the assistant rules.
    auto whole = read_json_text<AiBenchmark>(
        R"({"model_id":"m","model_sha256":"abc","generated_tokens":64,"tokens_per_second":30,"measured_at":"t","x":1})");
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_EQ(whole->tokens_per_second, 30.0);

    // A null speed is allowed, but a missing token count is an error.
    EXPECT_TRUE(fails_with(
        read_json_text<AiBenchmark>(R"({"model_id":"m","model_sha256":"abc","tokens_per_second":1,"measured_at":"t"})"),
        JsonErrorKind::MissingKey, {"generated_tokens"}));
}

// Starts from a default status and fills part of it, so the output also shows the defaults: no
// error, an empty benchmark list, and false for runtime_available and models_configured.
TEST(AiRecords, StatusWriting) {
    AiStatus status;
    status.choice = AiChoice::Enabled;
    status.phase = AiPhase::ModelsReady;
    status.hardware = AiHardware{"B", std::nullopt, 8, 1000};
    status.language_model_id = "lm";
    // By position: bytes 5, total 10, verified_bytes 5, verified false. Two of the numbers are
    // equal, so a swap of bytes and verified_bytes would not show up here.
    status.downloads = {AiDownload{"lm", "lm.gguf", 5, 10, 5, false}};
    EXPECT_EQ(write_json(status),
              R"({"choice":"enabled","phase":"models_ready","hardware":{"tier":"B","memory_bytes":null,"cpu_cores":8,)"
              R"("free_disk_bytes":1000},"language_model_id":"lm","downloads":[{"id":"lm","filename":"lm.gguf",)"
              R"("bytes":5,"total":10,"verified_bytes":5,"verified":false}],"error":null,"runtime_available":false,)"
              R"("benchmarks":[],"models_configured":false})");
}

TEST(AiRecords, ChatMessageContentIsOptional) {
    // A missing content key and an explicit null both give an empty optional. The role is skipped
    // as an unknown key, and the array form has a single element, the content.
    const struct {
        const char* text;
        std::optional<std::string> content;
    } cases[] = {{R"({"role":"assistant"})", std::nullopt},
                 {R"({"content":null})", std::nullopt},
                 {R"({"role":"assistant","content":"Hi"})", "Hi"},
                 {R"(["Hi"])", "Hi"}};
    for (const auto& c : cases) {
        auto read = read_json_text<ChatMessage>(c.text);
        ASSERT_TRUE(read) << c.text << ": " << read.error().message();
        EXPECT_EQ(read->content, c.content) << c.text;
    }
}

TEST(DriveRecords, Reading) {
    // The size is the largest unsigned 64-bit number, 2^64 - 1. A double cannot hold it exactly,
    // so the comparison below fails if the value ever passes through floating point.
    auto node = read_json_text<DriveNode>(
        R"({"id":"n1","space_id":"s","name":"Report.pdf","kind":"file","size_bytes":18446744073709551615,"mime":"x"})");
    ASSERT_TRUE(node) << node.error().message();
    EXPECT_FALSE(node->parent_id);
    // The unknown "mime" key is gone after the round trip, while the absent parent_id now appears
    // as null.
    EXPECT_EQ(write_json(*node), R"({"id":"n1","space_id":"s","parent_id":null,"name":"Report.pdf","kind":"file",)"
                                 R"("size_bytes":18446744073709551615})");
    // parent_id is missing here too, but only size_bytes counts as an error, since the parent is
    // optional.
    EXPECT_TRUE(fails_with(read_value<DriveNode>(R"({"id":"n1","space_id":"s","name":"n","kind":"file"})"),
                           JsonErrorKind::MissingKey, {"size_bytes"}));

    // The numeric id is ignored; the email is the one field the record needs, and so also the only
    // element of the array form below.
    auto user = read_json_text<ExchangeUser>(R"({"id":7,"email":"ada@example.org"})");
    ASSERT_TRUE(user) << user.error().message();
    EXPECT_EQ(user->email, "ada@example.org");
    EXPECT_TRUE(fails_with(read_json_text<ExchangeUser>(R"({"id":7})"), JsonErrorKind::MissingKey, {"email"}));
    EXPECT_TRUE(read_json_text<ExchangeUser>(R"(["ada@example.org"])"));

    EXPECT_EQ(write_json(DriveLinkStatus{"https://drive.example", std::nullopt, true, std::nullopt}),
              R"({"url":"https://drive.example","linked_as":null,"linking":true,"error":null})");
}

// Builds a new, equal grant on each call, so one call can supply the value to write and another
// the value to compare with.
Grant sample_grant() {
    Grant g;
    g.id = "g1";
    g.name = "Helper";
    // The scope is All although an account id is listed as well; the writer emits both fields as
    // they stand.
    g.account_scope = GrantAccountScope::All;
    g.token_generation = 2;
    g.account_ids = {LocalId(1)};
    // Only send is switched on, yet the expected text also has "read":true, because read is on by
    // default.
    g.permissions.send = true;
    g.send_policy = SendPolicy{"automatic", {"bo@example.org"}, 5};
    g.created_at = "2024-05-01T10:00:00Z";
    return g;
}

TEST(GrantRecord, WrittenInDeclarationOrder) {
    EXPECT_EQ(write_json(sample_grant()),
              R"({"id":"g1","name":"Helper","account_scope":"all","token_generation":2,"account_ids":["1"],)"
              R"("folder_ids":[],"profile_id":null,"profile_uuid":null,"permissions":{"read":true,"drafts":false,)"
              R"("send":true,"organize":false,"attachments":false,"calendar":false,"contacts":false,"tasks":false},)"
              R"("send_policy":{"mode":"automatic","allowed_recipients":["bo@example.org"],"daily_limit":5},)"
              R"("revoked":false,"created_at":"2024-05-01T10:00:00Z"})");
    auto back = read_json_text<Grant>(write_json(sample_grant()));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, sample_grant());
}

// A grant may lack account_scope and token_generation, and may hold empty permissions and
// send_policy objects. The defaults are narrow: selected accounts, read permission only, and
// sending that goes through approval.
TEST(GrantRecord, StoredGrantDefaults) {
    auto read = read_json_text<Grant>(
        R"({"id":"g2","name":"n","account_ids":[],"folder_ids":["4"],"permissions":{},"send_policy":{},)"
        R"("revoked":true,"created_at":"c"})");
    ASSERT_TRUE(read) << read.error().message();
    // A missing scope must not turn into All, which would widen the reach of a stored grant that
    // has no such key.
    EXPECT_EQ(read->account_scope, GrantAccountScope::Selected);
    EXPECT_EQ(read->token_generation, 0U);
    EXPECT_FALSE(read->profile_id);
    EXPECT_FALSE(read->profile_uuid);
    // By position, with read first: the one permission that an empty object grants.
    EXPECT_EQ(read->permissions, (Permissions{true, false, false, false, false, false, false, false}));
    // An empty policy gives approval mode, no allowed recipients and a daily limit of 20.
    EXPECT_EQ(read->send_policy, (SendPolicy{"approval", {}, 20}));
    EXPECT_EQ(read->folder_ids, std::vector<LocalId>{LocalId(4)});
}

TEST(GrantRecord, ReadingFailures) {
    // Has no outer braces and no "revoked" key, so each case can add its own ending. Used with
    // braces alone, it is the missing-key case.
    const std::string body =
        R"("id":"g2","name":"n","account_ids":[],"folder_ids":[],"permissions":{},"send_policy":{},"created_at":"c")";
    struct Case {
        const char* name;
        std::string text;
        JsonErrorKind kind;
        // The list only refers to its elements. They stay alive because each Case is
        // brace-initialised inside the array; a Case returned from a function would be left
        // pointing at dead storage.
        std::initializer_list<std::string_view> mentions;
    };
    // Several texts hold just the faulty nested object and omit the required grant keys. They
    // still expect the nested error, so that one has to surface before missing keys are reported.
    // The limit 4294967296 is 2^32, the first value too large for an unsigned 32-bit field.
    const Case cases[] = {
        {"no revoked", "{" + body + "}", JsonErrorKind::MissingKey, {"revoked"}},
        {"extra grant key",
         "{" + body + R"(,"revoked":false,"note":1})",
         JsonErrorKind::UnknownKey,
         {"note", "account_scope", "token_generation", "send_policy", "created_at"}},
        {"extra permission",
         R"({"permissions":{"read":true,"delete":true}})",
         JsonErrorKind::UnknownKey,
         {"delete", "read", "drafts", "tasks"}},
        {"extra send policy key",
         R"({"send_policy":{"mode":"approval","cap":1}})",
         JsonErrorKind::UnknownKey,
         {"cap", "mode", "allowed_recipients", "daily_limit"}},
        {"scope spelled as variant name",
         "{" + body + R"(,"revoked":false,"account_scope":"All"})",
         JsonErrorKind::UnknownVariant,
         {"all", "selected"}},
        {"daily limit beyond 32 bits", R"({"send_policy":{"daily_limit":4294967296}})", JsonErrorKind::WrongValue, {}},
        {"duplicate key", "{" + body + R"(,"revoked":false,"revoked":true})", JsonErrorKind::DuplicateKey, {"revoked"}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(fails_with(read_json_text<Grant>(c.text), c.kind, c.mentions)) << c.name;
    }
}

}  // namespace feature_records_test
}  // namespace quillpost::contracts
