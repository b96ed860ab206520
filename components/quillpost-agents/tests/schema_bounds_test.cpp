// Every bound a tool's published input schema states, at the bound and one past it, through the request handler as
// the agent access server calls it (the request id, the schema check, then the tool over a real Core): a value at
// the bound is taken as far as the tool reads it, one past it is refused by a message that names the argument.
// Strings at their maxLength are of four-byte characters, as the schema counts characters and not bytes.

#include "mail_tools_fixture.hpp"

#include <functional>
#include <map>
#include <set>

#include "quillpost/agents/journal.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/contacts.hpp"
#include "quillpost/core/tasks.hpp"
#include "support.hpp"
#include "tools/catalogue.hpp"

namespace quillpost::agents {
namespace schema_bounds_test {

using namespace quillpost::agents::testing;

const std::string kWide = "\xF0\x9F\x98\x80";  // one character, four bytes

std::string repeated(std::string_view unit, std::uint64_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (std::uint64_t i = 0; i < count; ++i) out += unit;
    return out;
}

JsonValue addresses(std::uint64_t count) {
    JsonValue::Array list;
    for (std::uint64_t i = 0; i < count; ++i) {
        list.emplace_back(JsonValue::Object{{"email", JsonValue("r" + std::to_string(i) + "@example.org")}});
    }
    return JsonValue(std::move(list));
}

class SchemaBoundsTest : public MailToolsTest {
  protected:
    void SetUp() override {
        MailToolsTest::SetUp();
        message_ = deliver_to(inbox_, "1", message_with_attachment("bounds-1", 64));
        auto calendars = f_.await(core::list_calendars(*core_));
        ASSERT_TRUE(calendars && !calendars->empty());
        calendar_ = calendars->front().calendar.id;
        auto books = f_.await(core::list_addressbooks(*core_));
        ASSERT_TRUE(books && !books->empty());
        book_ = books->front().id;
        auto lists = f_.await(core::list_task_lists(*core_));
        ASSERT_TRUE(lists && !lists->empty());
        list_ = lists->front().id;
        auto opened = open_agent_journal(folder_.path() / "agent-access");
        ASSERT_TRUE(opened);
        journal_handle_ = AgentJournal::create(std::move(*opened));
        grant_ = grant_for({imap_, local_});
        grant_.permissions = Permissions{true, true, true, true, true, true, true, true};
        ASSERT_TRUE(save_grant_row(journal_handle_->connection(), grant_, sha256_hex(token_)));
        handler_.emplace(journal_handle_, tools_, f_.clock);
        auto created = call_tool("draft_create", JsonValue::Object{{"account_id", JsonValue(local_.to_string())}});
        ASSERT_TRUE(created) << outcome(created);
        draft_ = *created->find("id")->if_string();
    }

    std::expected<JsonValue, CoreError> call_tool(std::string_view name, JsonValue::Object arguments) {
        const ToolDefinition* tool = find_agent_tool(name);
        if (tool != nullptr && tool->mutation && !arguments.contains("request_id")) {
            arguments.emplace("request_id", JsonValue("bounds-" + std::to_string(++requests_)));
        }
        return f_.await(handler_->handle_agent_tool_call(token_, std::string(name), JsonValue(std::move(arguments))));
    }

    // The draft's revision as it is now: each change moves it on.
    JsonValue draft_revision() {
        auto got = call_tool("draft_get", JsonValue::Object{{"id", JsonValue(draft_)}});
        EXPECT_TRUE(got) << outcome(got);
        return got ? *got->find("revision") : JsonValue(std::int64_t{1});
    }

    // Arguments every tool takes with real items, so that the tool reads as far as the argument under test.
    JsonValue::Object base_arguments(std::string_view tool) {
        const auto id = [](LocalId value) { return JsonValue(value.to_string()); };
        const JsonValue message = id(message_);
        if (tool == "mail_folders" || tool == "mail_search" || tool == "mail_search_prepare") {
            return {{"account_id", id(imap_)}};
        }
        if (tool == "draft_create") return {{"account_id", id(local_)}};
        if (tool == "draft_get" || tool == "mail_send_status") return {{"id", JsonValue(draft_)}};
        if (tool == "draft_discard") {
            // A draft of its own each time: a discard that is taken leaves nothing for the next call.
            auto created = call_tool("draft_create", JsonValue::Object{{"account_id", id(local_)}});
            EXPECT_TRUE(created) << outcome(created);
            return {{"id", *created->find("id")}, {"revision", *created->find("revision")}};
        }
        if (tool == "draft_update") {
            // What earlier updates left is cleared, so that only the argument under test is at its bound.
            return {{"id", JsonValue(draft_)}, {"revision", draft_revision()}, {"to", JsonValue(JsonValue::Array{})},
                    {"cc", JsonValue(JsonValue::Array{})}, {"bcc", JsonValue(JsonValue::Array{})},
                    {"subject", JsonValue("")}, {"text", JsonValue("")}, {"html", JsonValue("")}};
        }
        if (tool == "mail_send") return {{"id", JsonValue(draft_)}, {"revision", draft_revision()}};
        if (tool == "draft_attach") {
            return {{"id", JsonValue(draft_)},
                    {"revision", draft_revision()},
                    {"filename", JsonValue("a.txt")},
                    {"data_base64", JsonValue("YQ==")}};
        }
        if (tool == "mail_move") return {{"id", message}, {"folder_id", id(archive_.id)}};
        if (tool == "attachment_read") return {{"id", message}, {"part_id", JsonValue("2")}};
        if (tool == "events_list") {
            return {{"calendar_id", id(calendar_)},
                    {"from", JsonValue("2026-03-01T00:00:00Z")},
                    {"to", JsonValue("2026-03-02T00:00:00Z")}};
        }
        if (tool == "contacts_list") return {{"addressbook_id", id(book_)}};
        if (tool == "tasks_list") return {{"list_id", id(list_)}};
        return {{"id", message}};
    }

    TempFolder folder_;
    std::shared_ptr<AgentJournal> journal_handle_;
    std::optional<AgentRequestHandler> handler_;
    const std::string token_ = std::string(64, 'b');
    Grant grant_;
    LocalId message_, calendar_, book_, list_;
    std::string draft_;
    int requests_ = 0;
};

// One bound of one argument: the value at it and the value past it.
struct Bound {
    std::string keyword;
    JsonValue at;
    JsonValue past;
};

// The bounds a property's schema states, with a value at and past each; none for a time, whose bound is its format,
// nor for a record, whose members the record tests check.
std::vector<Bound> bounds_of(const std::string& property, const JsonValue& schema) {
    std::vector<Bound> bounds;
    if (schema.find("format") != nullptr || schema.find("enum") != nullptr) return bounds;
    const auto number = [&](std::string_view key) -> std::optional<std::int64_t> {
        const JsonValue* value = schema.find(key);
        if (value == nullptr || value->if_number() == nullptr) return std::nullopt;
        return static_cast<std::int64_t>(value->if_number()->as_double());
    };
    if (const JsonValue* pattern = schema.find("pattern")) {
        if (*pattern == JsonValue(kLocalIdPattern)) {
            bounds.push_back({"pattern", JsonValue(std::string(kLargestLocalId)), JsonValue("9223372036854775808")});
            bounds.push_back({"maxLength", JsonValue(std::string(kLargestLocalId)), JsonValue(std::string(20, '1'))});
            return bounds;
        }
        // The request id: its whole length, and one character outside its set.
        bounds.push_back({"maxLength", JsonValue(std::string(128, 'r')), JsonValue(std::string(129, 'r'))});
        bounds.push_back({"minLength", JsonValue(std::string(8, 'r')), JsonValue(std::string(7, 'r'))});
        bounds.push_back({"pattern", JsonValue("request-with:all_of.them"), JsonValue("request 01")});
        return bounds;
    }
    if (const auto high = number("maxLength")) {
        bounds.push_back({"maxLength", JsonValue(repeated(kWide, *high)), JsonValue(repeated(kWide, *high + 1))});
        // base64 is ASCII: its own bound in its own characters.
        if (property == "data_base64") {
            // At it, exactly 4 MiB (its last group padded); past it, one character more.
            const std::string whole = repeated("QUFB", *high / 4 - 1) + "QQ==";
            bounds.back() = {"maxLength", JsonValue(whole), JsonValue(whole + "Q")};
        }
    }
    if (const auto low = number("minLength")) {
        bounds.push_back({"minLength", JsonValue(repeated(property == "data_base64" ? "YQ==" : kWide, *low)),
                          JsonValue(std::string())});
    }
    if (const auto high = number("maximum")) {
        bounds.push_back({"maximum", JsonValue(*high), JsonValue(*high + 1)});
    }
    if (const auto low = number("minimum")) {
        bounds.push_back({"minimum", JsonValue(*low), JsonValue(*low - 1)});
    }
    if (const auto high = number("maxItems")) {
        if (property == "to" || property == "cc" || property == "bcc") {
            bounds.push_back({"maxItems", addresses(*high), addresses(*high + 1)});
        } else {
            // Attachment references past their count; at it, the empty list (a reference needs a part to name).
            bounds.push_back({"maxItems", JsonValue(JsonValue::Array{}),
                              JsonValue(JsonValue::Array(static_cast<std::size_t>(*high + 1), JsonValue(JsonValue::Object{})))});
        }
    }
    return bounds;
}

// A refusal that names the argument: the schema check's, a reader's, or a tool's own about it.
bool names(const CoreError& error, const std::string& property) {
    const std::string& message = error.message;
    return message == "Invalid tool arguments: " + property || message.starts_with(property + ": ") ||
           message.starts_with(property + " ");
}

// An answer to a value at its bound: the tool's result, or a refusal about something else than the value's size —
// the item the value names (an identifier of no item, a revision not the draft's, a cursor this program did not
// write, a draft that is not a message to answer), the account's kind, or the record the base arguments leave out.
bool taken_as_far_as_read(const std::expected<JsonValue, CoreError>& answer) {
    if (answer) return true;
    const CoreError& error = answer.error();
    if (error.code == "Forbidden" || error.code == "Conflict" || error.code == "Unsupported") return true;
    static const std::set<std::string> other{std::string(texts::kInvalidSearchCursor),
                                             std::string(texts::kInvalidPreparationCursor),
                                             std::string(texts::kReopenWithDraftGet), "Invalid tool arguments: draft"};
    return other.contains(error.message);
}

TEST_F(SchemaBoundsTest, EveryPublishedBoundIsTakenAtItAndRefusedPastItByName) {
    std::size_t checked = 0;
    std::vector<std::string> failures;
    for (const auto& entry : agent_tool_catalogue(grant_)) {
        const std::string tool = *entry.find("name")->if_string();
        const auto& properties = *entry.find("inputSchema")->find("properties")->if_object();
        for (const auto& [property, schema] : properties) {
            for (const auto& bound : bounds_of(property, schema)) {
                const std::string where = tool + " " + property + " " + bound.keyword;
                for (const bool past : {false, true}) {
                    JsonValue::Object arguments = base_arguments(tool);
                    arguments[property] = past ? bound.past : bound.at;
                    // A request id at its bound is a new one each time, of the same length and characters.
                    if (property == "request_id" && !past) {
                        std::string fresh = *bound.at.if_string();
                        const std::string number = std::to_string(100000 + ++requests_);
                        fresh.replace(0, number.size(), number);
                        arguments[property] = JsonValue(fresh);
                    }
                    auto answer = call_tool(tool, std::move(arguments));
                    const bool named = !answer && names(answer.error(), property);
                    const bool too_large = !answer && answer.error().message == texts::kRequestTooLarge;
                    if (past && !named) failures.push_back(where + " past it: " + outcome(answer));
                    if (!past && (named || too_large || !taken_as_far_as_read(answer))) {
                        failures.push_back(where + " at it: " + outcome(answer));
                    }
                }
                ++checked;
            }
        }
    }
    for (const auto& failure : failures) ADD_FAILURE() << failure.substr(0, 300);
    // Every tool's identifiers, strings, counts and lists: well over a hundred bounds.
    EXPECT_GT(checked, 100U);
}

// The bounds no single argument's schema can state: the recipients of the three lists together, and the headers a
// message may hold in all. Each is refused by a message that names the arguments it counts.
TEST_F(SchemaBoundsTest, TheBoundsOfSeveralArgumentsTogetherNameThem) {
    auto together = call_tool("draft_create", JsonValue::Object{{"account_id", JsonValue(local_.to_string())},
                                                                {"to", addresses(60)},
                                                                {"cc", addresses(41)}});
    ASSERT_FALSE(together);
    EXPECT_EQ(together.error().message, "to, cc and bcc together may hold at most 100 recipients");
    auto fits = call_tool("draft_create", JsonValue::Object{{"account_id", JsonValue(local_.to_string())},
                                                            {"to", addresses(60)},
                                                            {"cc", addresses(40)}});
    EXPECT_TRUE(fits) << outcome(fits);

    // Twenty recipients with names of 4,096 four-byte characters: each name within its bound, the headers over.
    JsonValue::Array named;
    for (int i = 0; i < 20; ++i) {
        named.emplace_back(JsonValue::Object{{"email", JsonValue("n" + std::to_string(i) + "@example.org")},
                                             {"name", JsonValue(repeated(kWide, 4096))}});
    }
    auto headers = call_tool("draft_create", JsonValue::Object{{"account_id", JsonValue(local_.to_string())},
                                                               {"to", JsonValue(std::move(named))}});
    ASSERT_FALSE(headers);
    EXPECT_EQ(headers.error().message,
              "subject, to, cc, bcc and the attachments' names together exceed the 64 KiB a message's headers may hold");
}

}  // namespace schema_bounds_test
}  // namespace quillpost::agents
