// The tool catalogue, the permission table, the strict argument readers and the checks every call passes before it
// looks anything up.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "access/handler.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/texts.hpp"
#include "tools/arguments.hpp"
#include "tools/catalogue.hpp"
#include "tools/dispatcher.hpp"
#include "tools/input_schema_check.hpp"

namespace quillpost::agents {
namespace tools_test {

using contracts::CoreError;
using contracts::JsonValue;

// A text that does not parse fails the test, but a default value is still returned, so the caller
// runs on and may report further mismatches that stem from it.
JsonValue json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : JsonValue();
}

Grant grant_with(Permissions permissions) {
    Grant grant;
    grant.id = "grant-1";
    grant.permissions = permissions;
    return grant;
}

Permissions all_permissions() {
    // The flags are given by position. The cases in PermissionSetsListTheirTools show the order:
    // reading mail, drafts, sending, changing mail, attachments, calendars, contacts, tasks. Tests
    // below rely on this for the whole catalogue, so a new flag has to be set here as well.
    return Permissions{true, true, true, true, true, true, true, true};
}

// Keeps the order of the catalogue, so comparing the result checks the order of the tools as well
// as which ones are listed.
std::vector<std::string> listed_names(const Grant& grant) {
    std::vector<std::string> names;
    for (const auto& entry : agent_tool_catalogue(grant)) names.push_back(*entry.find("name")->if_string());
    return names;
}

// Folds a result into one string, so that a single comparison covers success, code and message. An
// error with code "Protocol" and message "Invalid limit" becomes "Protocol: Invalid limit".
std::string failure_text(const std::expected<void, CoreError>& result) {
    return result ? std::string("ok") : result.error().code + ": " + result.error().message;
}

// The value of a successful result is not shown, just "ok". A test that cares about the value
// formats it itself and comes here for the failure, as run_reader_cases does.
template <class T>
std::string failure_text(const std::expected<T, CoreError>& result) {
    return result ? std::string("ok") : result.error().code + ": " + result.error().message;
}

std::filesystem::path data_file(std::string_view name) {
    return std::filesystem::path(QUILLPOST_AGENTS_TEST_DATA) / name;
}

// Compares with the golden file; QUILLPOST_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(std::string_view name, const std::string& text) {
    const auto path = data_file(name);
    // The variable's presence is what counts: an empty value or 0 rewrites the file too. Such a
    // run compares nothing, so the changed file has to be read before it is kept.
    if (std::getenv("QUILLPOST_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text << '\n';
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty and so fails the comparison. Newlines at the end
    // are dropped because the rewrite above adds one that is not part of the text.
    std::string golden((std::istreambuf_iterator<char>(in)), {});
    while (!golden.empty() && golden.back() == '\n') golden.pop_back();
    EXPECT_EQ(text, golden) << name;
}

// The catalogue.

TEST(ToolCatalogueTest, AllPermissionsListEveryToolInCatalogueOrder) {
    const auto tools = agent_tool_catalogue(grant_with(all_permissions()));
    // With each flag on, the list must be as long as kToolCount; a tool that no flag admits would
    // leave it short. The assertion ends the test before the golden step, so a list of the wrong
    // length is not written to the file in update mode.
    ASSERT_EQ(tools.size(), kToolCount);
    expect_golden("tools_list_all_permissions.json",
                  contracts::json::write_json(JsonValue(JsonValue::Object{{"tools", JsonValue(tools)}})));
}

TEST(ToolCatalogueTest, PermissionSetsListTheirTools) {
    struct Case {
        Permissions permissions;
        std::vector<std::string> names;
    };
    // Each flag is tried alone. Attachments are also paired with reading and with drafts, because
    // attachment_read and draft_attach each need two flags; alone, the attachments flag lists
    // nothing.
    const std::vector<Case> cases{
        {Permissions{false, false, false, false, false, false, false, false}, {}},
        {Permissions{true, false, false, false, false, false, false, false},
         {"mail_accounts", "mail_folders", "mail_search", "mail_search_prepare", "mail_read", "mail_thread",
          "mail_download"}},
        {Permissions{true, false, false, false, true, false, false, false},
         {"mail_accounts", "mail_folders", "mail_search", "mail_search_prepare", "mail_read", "mail_thread",
          "mail_download", "attachment_read"}},
        // attachments without drafts: no draft_attach; drafts and attachments without read: no attachment_read.
        {Permissions{false, true, false, false, false, false, false, false},
         {"draft_create", "draft_get", "draft_update", "draft_discard"}},
        {Permissions{false, true, false, false, true, false, false, false},
         {"draft_create", "draft_get", "draft_update", "draft_discard", "draft_attach"}},
        {Permissions{false, false, true, false, false, false, false, false}, {"mail_send", "mail_send_status"}},
        {Permissions{false, false, false, true, false, false, false, false},
         {"mail_set_flags", "mail_move", "mail_archive", "mail_trash"}},
        {Permissions{false, false, false, false, true, false, false, false}, {}},
        {Permissions{false, false, false, false, false, true, false, false},
         {"calendars_list", "events_list", "events_get", "events_upsert"}},
        {Permissions{false, false, false, false, false, false, true, false},
         {"addressbooks_list", "contacts_list", "contacts_get", "contacts_upsert"}},
        {Permissions{false, false, false, false, false, false, false, true},
         {"tasklists_list", "tasks_list", "tasks_get", "tasks_upsert"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listed_names(grant_with(c.permissions)), c.names) << contracts::json::write_json(c.permissions);
    }
}

TEST(ToolCatalogueTest, MutationsCarryRequestIdLastAndTheMutatingAnnotations) {
    std::vector<std::string> mutations;
    for (const auto& entry : agent_tool_catalogue(grant_with(all_permissions()))) {
        const std::string name = *entry.find("name")->if_string();
        const JsonValue& schema = *entry.find("inputSchema");
        const auto& required = *schema.find("required")->if_array();
        const JsonValue* request_id = schema.find("properties")->find("request_id");
        // Here a mutation is a tool whose schema offers request_id. The loop checks that the rest
        // of the entry agrees with that, and the list at the end pins which tools they are, so a
        // tool that lost its request_id and changed its annotations to match would still be
        // caught.
        const bool mutation = request_id != nullptr;
        if (mutation) {
            mutations.push_back(name);
            // This has to be an assertion, since back() on an empty array is undefined.
            ASSERT_FALSE(required.empty()) << name;
            EXPECT_EQ(required.back(), JsonValue("request_id")) << name;
        }
        // mail_read, for example, must say read-only and neither destructive nor open-world, while
        // mail_send must say the opposite of all three. idempotentHint is true for both kinds.
        EXPECT_EQ(*entry.find("annotations"), JsonValue(JsonValue::Object{{"readOnlyHint", !mutation},
                                                                          {"destructiveHint", mutation},
                                                                          {"idempotentHint", true},
                                                                          {"openWorldHint", mutation}}))
            << name;
        // The published schema closes the argument list in the same way as
        // reject_unknown_arguments, which refuses names it does not know.
        EXPECT_EQ(*schema.find("additionalProperties"), JsonValue(false)) << name;
    }
    // mail_search_prepare and mail_download belong here although the flag for reading mail is
    // enough to list them. An agent must therefore send a request_id with them as well.
    EXPECT_EQ(mutations, (std::vector<std::string>{"mail_search_prepare", "mail_download", "draft_create",
                                                   "draft_update", "draft_discard", "draft_attach", "mail_send",
                                                   "mail_set_flags", "mail_move", "mail_archive", "mail_trash",
                                                   "events_upsert", "contacts_upsert", "tasks_upsert"}));
}

TEST(ToolCatalogueTest, PropertyFormsFollowTheArgumentNames) {
    const auto tools = agent_tool_catalogue(grant_with(all_permissions()));
    // Writes the schema of one property as text. A tool that is not in the catalogue gives
    // "missing", which matches none of the expected texts.
    const auto schema_of = [&](std::string_view tool, std::string_view property) {
        for (const auto& entry : tools) {
            if (*entry.find("name")->if_string() == tool) {
                return contracts::json::write_json(*entry.find("inputSchema")->find("properties")->find(property));
            }
        }
        return std::string("missing");
    };
    EXPECT_EQ(
        schema_of("events_list", "to"),
        R"({"description":"RFC3339 timestamp including timezone, for example 2026-10-29T10:00:00Z.","format":"date-time","maxLength":64,"type":"string"})");
    // The same argument name can take different forms: "to" is a timestamp for events_list and a
    // list of at most 100 recipients here. The form therefore depends on the tool as well as on
    // the name.
    EXPECT_EQ(schema_of("draft_create", "to"),
              R"({"items":{"additionalProperties":false,"properties":{"email":{"description":"One complete email )"
              R"(address, without display-name brackets.","maxLength":4096,"type":"string"},"name":{"anyOf":[{"maxLength":4096,"type":"string"},)"
              R"({"type":"null"}]}},"required":["email"],"type":"object"},"maxItems":100,"type":"array"})");
    EXPECT_EQ(schema_of("attachment_read", "part_id"), R"({"maxLength":256,"minLength":1,"type":"string"})");
    // 19 is the number of digits in 9223372036854775807, the largest ID. Length alone would still
    // admit larger 19-digit numbers, so the pattern has to exclude those.
    EXPECT_EQ(
        schema_of("mail_read", "id"),
        R"({"description":"Opaque Quillpost local ID returned by another tool. Never invent IDs.","maxLength":19,"pattern":")" + std::string(kLocalIdPattern) + R"(","type":"string"})");
    EXPECT_EQ(schema_of("mail_search", "query"), R"({"maxLength":4096,"minLength":1,"type":"string"})");
    EXPECT_EQ(schema_of("draft_create", "text"), R"({"maxLength":1048576,"type":"string"})");
    // The maximum equals the last offset that OffsetReader sees accepted. If one moves without the
    // other, agents are told a bound that the tool does not keep.
    EXPECT_EQ(schema_of("contacts_list", "offset"), R"({"maximum":100000,"minimum":0,"type":"integer"})");
    EXPECT_EQ(schema_of("mail_search_prepare", "max_bytes"), R"({"maximum":26214400,"minimum":1,"type":"integer"})");
    // Base64 writes 4 characters for each started group of 3 bytes. 4 MiB is 4194304 bytes, which
    // makes 1398102 groups and so 5592408 characters, padding included.
    EXPECT_EQ(
        schema_of("draft_attach", "data_base64"),
        R"({"description":"Standard base64 for 1 byte to 4 MiB. Do not pass a filename or filesystem path.","maxLength":5592408,"minLength":1,"type":"string"})");
    // Tools without arguments still publish an empty properties object and an empty required
    // array, so a client finds the same members in each schema.
    for (const auto* empty : {"mail_accounts", "calendars_list", "addressbooks_list", "tasklists_list"}) {
        for (const auto& entry : tools) {
            if (*entry.find("name")->if_string() != empty) continue;
            EXPECT_EQ(contracts::json::write_json(*entry.find("inputSchema")),
                      R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
        }
    }
}

// Every string an agent may send has a stated bound (or is one of a few names), so no argument's length is left to
// whatever a tool does with it.
void expect_bounded_strings(const JsonValue& schema, const std::string& where) {
    // Walks every member and array item and not just the properties, so strings nested under items
    // or anyOf are reached too. The path names the place in a failure, for example
    // draft_create/properties/to/items/properties/email.
    if (const auto* object = schema.if_object()) {
        const JsonValue* type = schema.find("type");
        // The value is compared, not just the presence of the key: an argument that happens to be
        // called type would hold a schema object here and not the text "string".
        if (type != nullptr && *type == JsonValue("string")) {
            EXPECT_TRUE(object->contains("maxLength") || object->contains("enum")) << where;
        }
        for (const auto& [key, member] : *object) expect_bounded_strings(member, where + "/" + key);
    } else if (const auto* array = schema.if_array()) {
        for (std::size_t i = 0; i < array->size(); ++i) expect_bounded_strings((*array)[i], where + "/" + std::to_string(i));
    }
}

TEST(ToolCatalogueTest, EveryStringArgumentStatesItsLimit) {
    for (const auto& entry : agent_tool_catalogue(grant_with(all_permissions()))) {
        expect_bounded_strings(*entry.find("inputSchema"), *entry.find("name")->if_string());
    }
}

// The permission table.

TEST(ToolPermissionTest, UnknownNamesAndMissingPermissionsAreForbidden) {
    const Grant everything = grant_with(all_permissions());
    // Names must match exactly: another case, a trailing space, nothing, a mere prefix and the
    // name of a protocol method are all refused.
    for (const auto* name : {"Mail_read", "mail_read ", "", "mail", "tools/list"}) {
        const auto checked = check_tool_permission(everything, name);
        // Reading error() from a result that holds a value is undefined, so the test stops here if
        // the name was accepted.
        ASSERT_FALSE(checked) << name;
        EXPECT_EQ(checked.error().code, "Forbidden");
        EXPECT_EQ(checked.error().message, texts::kForbidden);
        EXPECT_FALSE(checked.error().retryable);
    }
    // A permitted call yields whether the tool is a mutation. The comparison holds only for a
    // result with a value, so false here means permitted and read-only; a refusal would fail the
    // test.
    EXPECT_EQ(check_tool_permission(everything, "mail_read"), false);
    EXPECT_EQ(check_tool_permission(everything, "mail_download"), true);

    // From here EXPECT_FALSE looks at the result itself and so means refusal, unlike the
    // comparisons with false, which need a permitted call.
    Permissions drafts_only{false, true, false, false, false, false, false, false};
    EXPECT_FALSE(check_tool_permission(grant_with(drafts_only), "draft_attach"));
    Permissions attachments_only{false, false, false, false, true, false, false, false};
    EXPECT_FALSE(check_tool_permission(grant_with(attachments_only), "attachment_read"));
    EXPECT_FALSE(check_tool_permission(grant_with(attachments_only), "draft_attach"));
    Permissions read_and_attachments{true, false, false, false, true, false, false, false};
    EXPECT_EQ(check_tool_permission(grant_with(read_and_attachments), "attachment_read"), false);
}

// The argument readers.

struct ReaderCase {
    std::string_view arguments;
    std::string expected;  // "ok=<value>" or "<code>: <message>"
};

// Works for any reader whose result is a std::expected holding an integer. Success and failure end
// up in the same text form, so a case that is wrongly accepted shows the value it produced.
template <class Read>
void run_reader_cases(const std::vector<ReaderCase>& cases, Read read) {
    for (const auto& c : cases) {
        const auto result = read(json(c.arguments));
        const std::string got = result ? "ok=" + std::to_string(*result) : failure_text(result);
        EXPECT_EQ(got, c.expected) << c.arguments;
    }
}

TEST(ToolArgumentTest, LimitReader) {
    // There are two refusals. What is not a whole number from zero up, or does not fit 64 bits, is
    // "Invalid limit": -1, 1.5, "10" and 1e300. A whole number outside 1 to 100 gets the message
    // with the range: 0, 101, 1e3 and even 18446744073709551615, the largest 64-bit unsigned
    // value. Leaving limit out gives 50, but null is refused.
    run_reader_cases(
        {
            {R"({})", "ok=50"},
            {R"({"limit":1})", "ok=1"},
            {R"({"limit":100})", "ok=100"},
            {R"({"limit":0})", "Protocol: limit must be between 1 and 100"},
            {R"({"limit":101})", "Protocol: limit must be between 1 and 100"},
            {R"({"limit":-1})", "Protocol: Invalid limit"},
            // JSON Schema counts a number whose fraction is zero as an integer, and so do the readers.
            {R"({"limit":1.0})", "ok=1"},
            {R"({"limit":2.0})", "ok=2"},
            {R"({"limit":1e1})", "ok=10"},
            {R"({"limit":1e3})", "Protocol: limit must be between 1 and 100"},
            {R"({"limit":1.5})", "Protocol: Invalid limit"},
            {R"({"limit":1e300})", "Protocol: Invalid limit"},
            {R"({"limit":"10"})", "Protocol: Invalid limit"},
            {R"({"limit":null})", "Protocol: Invalid limit"},
            {R"({"limit":18446744073709551615})", "Protocol: limit must be between 1 and 100"},
        },
        [](const JsonValue& arguments) { return read_limit_argument(arguments); });
}

TEST(ToolArgumentTest, OffsetReader) {
    // The ceiling is inclusive: 100000 passes and 100001 does not. 4294967295 must be reported as
    // over the limit, not wrapped into a small or negative offset. As with limit, null does not
    // stand for the default.
    run_reader_cases(
        {
            {R"({})", "ok=0"},
            {R"({"offset":0})", "ok=0"},
            {R"({"offset":100000})", "ok=100000"},
            {R"({"offset":100001})", "Protocol: Offset exceeds its limit"},
            {R"({"offset":4294967295})", "Protocol: Offset exceeds its limit"},
            {R"({"offset":-1})", "Protocol: Invalid offset"},
            {R"({"offset":3.5})", "Protocol: Invalid offset"},
            {R"({"offset":null})", "Protocol: Invalid offset"},
        },
        [](const JsonValue& arguments) { return read_offset_argument(arguments); });
}

TEST(ToolArgumentTest, DraftRevisionReader) {
    // A revision has no default. A missing value, a wrong type or a fraction gives "required",
    // while a whole number outside 1 to 4294967295 gives "Invalid". 4294967296 is one past 32 bits
    // and would become 0 if it were cut down before the check.
    run_reader_cases(
        {
            {R"({"revision":1})", "ok=1"},
            {R"({"revision":4294967295})", "ok=4294967295"},
            {R"({"revision":4294967296})", "Protocol: Invalid draft revision"},
            {R"({"revision":0})", "Protocol: Invalid draft revision"},
            {R"({"revision":"1"})", "Protocol: Current draft revision is required"},
            {R"({"revision":null})", "Protocol: Current draft revision is required"},
            {R"({"revision":1.0})", "ok=1"},
            {R"({"revision":1.25})", "Protocol: Current draft revision is required"},
            {R"({})", "Protocol: Current draft revision is required"},
        },
        [](const JsonValue& arguments) { return read_draft_revision(arguments); });
}

TEST(ToolArgumentTest, PreparationBoundReader) {
    // The reader takes the argument's name, default and ceiling from its caller; the lambda below
    // fixes them at max_messages, 10 and 25. Zero gets the same message as a value above the
    // ceiling, and a negative or null one counts as invalid.
    run_reader_cases(
        {
            {R"({})", "ok=10"},
            {R"({"max_messages":25})", "ok=25"},
            {R"({"max_messages":26})", "Protocol: Preparation bound exceeds its limit"},
            {R"({"max_messages":0})", "Protocol: Preparation bound exceeds its limit"},
            {R"({"max_messages":null})", "Protocol: Invalid preparation bound"},
            {R"({"max_messages":-3})", "Protocol: Invalid preparation bound"},
        },
        [](const JsonValue& arguments) { return read_preparation_bound(arguments, "max_messages", 10, 25); });
}

TEST(ToolArgumentTest, LocalIdReader) {
    // An ID is a string of digits with a value from 1 to 9223372036854775807. Leading zeros are
    // accepted, so "0042" reads as 42, but signs, spaces and exponents are not. The 20-digit case
    // does not fit 64 unsigned bits either, so overflow has to be noticed while reading. A missing
    // ID has its own message, different from that for a null one.
    run_reader_cases(
        {
            {R"({"id":"1"})", "ok=1"},
            {R"({"id":"0042"})", "ok=42"},
            {R"({"id":"9223372036854775807"})", "ok=9223372036854775807"},
            {R"({"id":"9223372036854775808"})", "Protocol: Invalid tool arguments: id"},
            {R"({"id":"99999999999999999999"})", "Protocol: Invalid tool arguments: id"},
            {R"({"id":"0"})", "Protocol: Invalid tool arguments: id"},
            {R"({"id":"-1"})", "Protocol: Invalid tool arguments: id"},
            {R"({"id":"1e3"})", "Protocol: Invalid tool arguments: id"},
            {R"({"id":" 5"})", "Protocol: Invalid tool arguments: id"},
            {R"({"id":""})", "Protocol: Invalid tool arguments: id"},
            {R"({"id":5})", "Protocol: Invalid tool arguments: id"},
            {R"({"id":null})", "Protocol: Invalid tool arguments: id"},
            {R"({})", "Protocol: Required ID is missing"},
        },
        [](const JsonValue& arguments) -> std::expected<std::int64_t, CoreError> {
            // std::to_string in run_reader_cases needs a plain integer, so the number is taken out
            // of the ID here and an error is passed on as it is.
            auto id = read_local_id_argument(arguments, "id");
            if (!id) return std::unexpected(id.error());
            return id->value();
        });
}

// What the schemas publish is what the tools accept: an identifier the pattern admits is one the readers take, read
// by an independent regular-expression engine as an agent's client reads it, and every numeric bound survives a
// client that reads JSON numbers as doubles.
TEST(ToolSchemaTest, EveryPublishedBoundIsOneTheToolsAccept) {
    const Grant grant = grant_with(all_permissions());
    // Counts the bounds that were checked, so a walk that finds none, for example after a change
    // in the schema's layout, fails at the end instead of passing quietly.
    std::size_t maxima = 0;
    // A std::function is used because the lambda calls itself, which it cannot do through an auto
    // variable of its own type.
    std::function<void(const JsonValue&)> walk = [&](const JsonValue& value) {
        if (const auto* members = value.if_object()) {
            for (const auto& [name, member] : *members) {
                // Each published pattern must be one of the two known constants. A new one fails
                // here until it is added, which is the moment to test it against its reader, as is
                // done for IDs below.
                if (name == "pattern") {
                    EXPECT_TRUE(*member.if_string() == kLocalIdPattern || *member.if_string() == kRequestIdPattern)
                        << *member.if_string();
                }
                if (name == "maximum") {
                    ++maxima;
                    const double as_read = member.if_number()->as_double();
                    // 9007199254740991 is 2^53 - 1, up to which a double holds each whole number
                    // exactly. The next check sends the bound through a double and back: 26214400
                    // returns unchanged, while 9223372036854775807 would come back one higher.
                    EXPECT_LE(as_read, 9007199254740991.0) << contracts::json::write_json(member);
                    EXPECT_EQ(contracts::json::write_json(JsonValue(static_cast<std::uint64_t>(as_read))),
                              contracts::json::write_json(member));
                }
                walk(member);
            }
        } else if (const auto* items = value.if_array()) {
            for (const auto& item : *items) walk(item);
        }
    };
    for (const auto& tool : agent_tool_catalogue(grant)) walk(tool);
    EXPECT_GT(maxima, 0U);

    const JsonValue* schema = agent_tool_input_schema(grant, "mail_read");
    ASSERT_NE(schema, nullptr);
    const std::regex published(std::string(kLocalIdPattern), std::regex::ECMAScript);
    // A pattern has to express the ceiling digit by digit, so the values sit just below and above
    // 9223372036854775807 at several digit positions: ...5799 and ...5806 pass, ...5808, ...5810
    // and ...5900 do not. The 18-digit, 19-digit and 20-digit values test the change of length.
    for (const std::string id : {"1", "9", "10", "999999999999999999", "1000000000000000000", "8999999999999999999",
                                 "9223372036854775799", "9223372036854775806", "9223372036854775807",
                                 "9223372036854775808", "9223372036854775810", "9223372036854775900",
                                 "9300000000000000000", "9999999999999999999", "10000000000000000000", "0", "01", "-1",
                                 "1 ", ""}) {
        const JsonValue arguments(JsonValue::Object{{"id", id}});
        // The reader is more lenient than the pattern: it takes "01" as 1, but the schema does not
        // admit it. Such IDs are therefore expected to be refused by both checks below. The test
        // for an empty string must come before front(), which is undefined on one.
        const bool read = read_local_id_argument(arguments, "id").has_value() && !id.empty() && id.front() != '0';
        EXPECT_EQ(std::regex_match(id, published), read) << id;
        EXPECT_EQ(!misfit_argument(arguments, *schema).has_value(), read) << id;
    }
    // A refusal names the field that caused it.
    const JsonValue too_large(JsonValue::Object{{"id", "9223372036854775808"}});
    EXPECT_EQ(misfit_argument(too_large, *schema), std::optional<std::string>("id"));
    EXPECT_EQ(read_local_id_argument(too_large, "id").error().message, "Invalid tool arguments: id");
}

TEST(ToolArgumentTest, StringReaders) {
    const std::string at_limit(256, 'p');
    const std::string over_limit(257, 'p');
    // Characters, as the published maxLength counts them: 256 characters of four bytes each are at the limit.
    std::string wide;
    for (int i = 0; i < 256; ++i) wide += "\xF0\x9F\x98\x80";
    const std::string wide_over = wide + "a";
    // Shows the size of an accepted value and not its text, so a case stays readable even at the
    // limit.
    const auto part_id = [](const std::string& value) {
        JsonValue::Object arguments{{"part_id", value}};
        const auto read = check_string_limit(JsonValue(arguments), "part_id", 256);
        return read ? "ok=" + std::to_string(read->size()) : failure_text(read);
    };
    EXPECT_EQ(part_id(at_limit), "ok=256");
    EXPECT_EQ(part_id(over_limit), "Protocol: part_id: String field exceeds its limit");
    // The limit counts characters but size() counts bytes, so 256 characters of 4 bytes give 1024.
    // One more character of a single byte makes 257 and is refused.
    EXPECT_EQ(part_id(wide), "ok=1024");
    EXPECT_EQ(part_id(wide_over), "Protocol: part_id: String field exceeds its limit");
    EXPECT_EQ(part_id(""), "Protocol: part_id: String field must not be empty");
    // The length is passed because the literal would otherwise end at its zero byte. A zero byte
    // is refused with the message for excess length, although the value has just three characters.
    EXPECT_EQ(part_id(std::string("a\0b", 3)), "Protocol: part_id: String field exceeds its limit");
    EXPECT_EQ(failure_text(check_string_limit(json(R"({"part_id":7})"), "part_id", 256)),
              "Protocol: part_id: Required string field is missing");
    EXPECT_EQ(failure_text(check_string_limit(json(R"({})"), "part_id", 256)),
              "Protocol: part_id: Required string field is missing");

    // For an optional string, absent and null both mean "none", whereas the reader above requires
    // a value. An empty string is still an error and not "none". The double dereference goes
    // through the result and then the optional inside it.
    const auto query = [](std::string_view arguments) {
        const auto read = read_string_argument(json(arguments), "query", 4096);
        if (!read) return failure_text(read);
        return *read ? "ok=" + **read : std::string("none");
    };
    EXPECT_EQ(query(R"({})"), "none");
    EXPECT_EQ(query(R"({"query":null})"), "none");
    EXPECT_EQ(query(R"({"query":"x"})"), "ok=x");
    EXPECT_EQ(query(R"({"query":""})"), "Protocol: query: String field must not be empty");
    EXPECT_EQ(query(R"({"query":3})"), "Protocol: query: Required string field is missing");
    const std::string long_query = R"({"query":")" + std::string(4096, 'q') + R"("})";
    const std::string longer_query = R"({"query":")" + std::string(4097, 'q') + R"("})";
    // Comparing the prefix is enough to tell acceptance from refusal and keeps 4096 letters out of
    // a failure message.
    EXPECT_EQ(query(long_query).substr(0, 3), "ok=");
    EXPECT_EQ(query(longer_query), "Protocol: query: String field exceeds its limit");
}

TEST(ToolArgumentTest, ArgumentNamesAndFileNames) {
    const auto names = [](std::string_view arguments) {
        return failure_text(reject_unknown_arguments(json(arguments), {"name", "email"}));
    };
    // request_id passes although it is not among the permitted names, and its value is not looked
    // at here. The last case shows the same with no permitted names at all, which is what tools
    // without arguments rely on.
    EXPECT_EQ(names(R"({"email":"a@example.com","request_id":"anything"})"), "ok");
    EXPECT_EQ(names(R"({"email":"a@example.com","display":"A"})"), "Protocol: Unknown tool argument");
    EXPECT_EQ(names(R"("a@example.com")"), "Protocol: Tool arguments must be an object");
    EXPECT_EQ(names(R"([])"), "Protocol: Tool arguments must be an object");
    EXPECT_EQ(names(R"(null)"), "Protocol: Tool arguments must be an object");
    EXPECT_EQ(failure_text(reject_unknown_arguments(json(R"({"request_id":"x"})"), {})), "ok");

    // Besides the slash, backslash and colon, control characters count as reserved: a tab, 0x7F
    // and U+0085, which is two bytes in UTF-8.
    for (const auto* reserved : {"a/b", "a:b", "a\\b", "a\tb", "a\x7F", "a\xC2\x85"}) {
        EXPECT_TRUE(has_file_name_reserved_char(reserved)) << reserved;
    }
    // Accented letters must pass even though their bytes lie above 0x7F. The function judges
    // characters and not whole names, so ".." passes as well, and a caller must not take a false
    // result as proof of a usable file name.
    for (const auto* plain : {"report.pdf", "r\xC3\xA9sum\xC3\xA9.txt", "a b", "..", "<x>"}) {
        EXPECT_FALSE(has_file_name_reserved_char(plain)) << plain;
    }
}

// The checks of the dispatcher before any lookup.

TEST(ToolCallCheckTest, NamesArgumentsIdentifiersAndDraftsInOrder) {
    // No grant is passed, so "Forbidden" here means an unknown name and not a missing permission.
    // The cases pin which problem is reported first: the tool's name, then the shape of the
    // arguments, then unknown arguments, then IDs. For contacts_upsert and tasks_upsert the same
    // checks apply inside draft, so a missing draft is reported as arguments that are not an
    // object, while events_upsert answers with its own message.
    const std::vector<std::tuple<std::string_view, std::string_view, std::string>> cases{
        {"mail_reads", R"({"id":"1"})", "Forbidden: " + std::string(texts::kForbidden)},
        {"MAIL_READ", R"({"id":"1"})", "Forbidden: " + std::string(texts::kForbidden)},
        {"mail_accounts", R"({"request_id":"abcdefgh"})", "ok"},
        {"mail_accounts", R"({"account_id":"1"})", "Protocol: Unknown tool argument"},
        {"calendars_list", R"([])", "Protocol: Tool arguments must be an object"},
        // The unknown name is reported before the missing identifier.
        {"mail_read", R"({"ids":"1"})", "Protocol: Unknown tool argument"},
        {"mail_read", R"({})", "Protocol: Required ID is missing"},
        {"mail_read", R"({"id":5})", "Protocol: Invalid tool arguments: id"},
        {"mail_read", R"({"id":"0042"})", "ok"},
        {"mail_folders", R"({})", "Protocol: Required ID is missing"},
        {"events_list", R"({"calendar_id":"x","from":"a","to":"b"})", "Protocol: Invalid tool arguments: calendar_id"},
        {"contacts_list", R"({"addressbook_id":"3","limit":5})", "ok"},
        {"tasks_list", R"({"list_id":null})", "Protocol: Invalid tool arguments: list_id"},
        {"attachment_read", R"({"id":"1","part_id":"2","extra":1})", "Protocol: Unknown tool argument"},
        {"contacts_upsert", R"({})", "Protocol: Tool arguments must be an object"},
        {"tasks_upsert", R"({"draft":{"list_id":"1","colour":"red"}})", "Protocol: Unknown tool argument"},
        {"tasks_upsert", R"({"draft":{"list_id":"1","request_id":"x"}})", "ok"},
        {"events_upsert", R"({})", "Protocol: Invalid agent request fields"},
        {"events_upsert", R"({"draft":{"calendar_id":"1"}})", "Protocol: Invalid agent request fields"},
        // The search tools check their own arguments.
        {"mail_search", R"({"anything":1})", "ok"},
    };
    for (const auto& [name, arguments, expected] : cases) {
        // The name and arguments are added to a failure because many cases share the same expected
        // text.
        EXPECT_EQ(failure_text(check_tool_call(name, json(arguments))), expected) << name << " " << arguments;
    }
}

}  // namespace tools_test
}  // namespace quillpost::agents
