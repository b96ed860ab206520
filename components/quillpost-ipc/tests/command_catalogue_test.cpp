/*
 * Pins down the catalogue that tells the page which commands and events exist and what types they
 * carry. build() registers the start-up types, describes the commands into the same registry and
 * hands both to the tests, which compare them with fixed lists of names, shapes, docs and
 * attributes. Event payloads enter that registry only when event_catalogue runs after the
 * commands, while build_bridge_catalogue makes everything in one go. The last two tests check the
 * command signatures, partly at compile time. A new command, record or event therefore needs the
 * counts and lists here changed as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "quillpost/catalogue/describe.hpp"
#include "quillpost/catalogue/shared_model.hpp"
#include "quillpost/ipc/command_catalogue.hpp"
#include "quillpost/ipc/command_signatures.hpp"
#include "quillpost/ipc/events.hpp"

namespace quillpost::ipc {
namespace command_catalogue_test {

namespace cat = catalogue;

// The records of the core and the bridge that the commands take or answer, directly or through their fields.
const std::array<std::string_view, 65> kCoreAndBridgeTypes{
    "quillpost_core::CoreError",
    "quillpost_core::ai::AiBenchmark",
    "quillpost_core::ai::AiChoice",
    "quillpost_core::ai::AiDownload",
    "quillpost_core::ai::AiHardware",
    "quillpost_core::ai::AiPhase",
    "quillpost_core::ai::AiStatus",
    "quillpost_core::ai_assistant::AssistantAccountSelectionInput",
    "quillpost_core::ai_assistant::AssistantAction",
    "quillpost_core::ai_assistant::AssistantActionChoice",
    "quillpost_core::ai_assistant::AssistantActionKind",
    "quillpost_core::ai_assistant::AssistantActionOutcome",
    "quillpost_core::ai_assistant::AssistantActionStatus",
    "quillpost_core::ai_assistant::AssistantExecuteInput",
    "quillpost_core::ai_assistant::AssistantMailEditInput",
    "quillpost_core::ai_assistant::AssistantPlan",
    "quillpost_core::ai_assistant::AssistantPlanInput",
    "quillpost_core::ai_assistant::AssistantReceipt",
    "quillpost_core::ai_assistant::AssistantRecipientCandidate",
    "quillpost_core::ai_assistant::AssistantRecipientResolution",
    "quillpost_core::ai_assistant::AssistantRecipientSource",
    "quillpost_core::ai_assistant::AssistantRules",
    "quillpost_core::ai_compose::ComposeInstructionInput",
    "quillpost_core::ai_compose::ComposeInstructionResult",
    "quillpost_core::ai_runtime::RewriteInput",
    "quillpost_core::ai_runtime::RewriteResult",
    "quillpost_core::attachments::FailedPart",
    "quillpost_core::attachments::PartPath",
    "quillpost_core::attachments::SavePartsResult",
    "quillpost_core::attachments::SavedPart",
    "quillpost_core::calendar::CalendarView",
    "quillpost_core::calendar::EventDetail",
    "quillpost_core::calendar::EventDraft",
    "quillpost_core::calendar::EventInstance",
    "quillpost_core::compose::ComposeKind",
    "quillpost_core::compose::Draft",
    "quillpost_core::compose::DraftAttachment",
    "quillpost_core::compose::inline::ComposeImagePreview",
    "quillpost_core::compose::outbox::OutboxItem",
    "quillpost_core::compose::send::SendOptions",
    "quillpost_core::configuration::ConfigurationStatus",
    "quillpost_core::contacts::ContactDraft",
    "quillpost_core::drive::DriveLinkStatus",
    "quillpost_core::drive::DriveNode",
    "quillpost_core::drive::DriveRecentFolder",
    "quillpost_core::drive::DriveSpace",
    "quillpost_core::google_accounts::GoogleAvailability",
    "quillpost_core::images::ImageLoadMode",
    "quillpost_core::mail_actions::PendingServerChanges",
    "quillpost_core::mail_actions::ServerChangeAnswer",
    "quillpost_core::recurrence_options::RecurrenceOptions",
    "quillpost_core::reminders::ReminderNotice",
    "quillpost_core::reminders::TaskReminderNotice",
    "quillpost_core::views::FolderNode",
    "quillpost_core::views::ImageSummary",
    "quillpost_core::views::InvitationAcceptance",
    "quillpost_core::views::InvitationConflict",
    "quillpost_core::views::MailInvitation",
    "quillpost_core::views::MessageDetail",
    "quillpost_core::views::MessageFilters",
    "quillpost_core::views::MessagePage",
    "quillpost_core::views::MessageQuery",
    "quillpost_core::views::ProbeResult",
    "quillpost_ipc::commands::JobDetail",
    "quillpost_ipc::commands::OsSearchStatus",
};

// The store's and sync's records the page reads, and the one record of a sync status's transfer.
const std::array<std::string_view, 7> kStoreAndSyncTypes{
    "quillpost_store::content_cache::ContentCacheStatus",
    "quillpost_store::mail_download::MailDownloadPolicy",
    "quillpost_store::mail_notifications::UnifiedFolderCounts",
    "quillpost_store::message_rows::CursorMessagePage",
    "quillpost_store::message_rows::MessageRow",
    "quillpost_sync::actor::SyncStatus",
    "quillpost_sync::actor::TransferStatus",
};

// Kept apart from the other lists because command_catalogue does not bring these in. The size is
// part of the type: too many entries will not compile, and too few leave empty views that joined
// would add as an empty identity, so the set comparison fails.
const std::array<std::string_view, 8> kEventPayloads{
    "quillpost_ipc::events::AuthRequired", "quillpost_ipc::events::JobProgressEvent",
    "quillpost_ipc::events::Notification", "quillpost_ipc::events::OAuthCompleted",
    "quillpost_ipc::events::ReminderOpen", "quillpost_ipc::events::SendResult",
    "quillpost_ipc::events::StoreChanged", "quillpost_ipc::events::SyncStatusEvent",
};

// Leaves out the types of the library module, such as text and lists, so the result can be
// compared with the hand-written lists. Being a set, it ignores registration order.
std::set<std::string> program_types(const cat::TypeCatalogue& types) {
    std::set<std::string> out;
    for (const auto& [identity, record] : types.records())
        if (record.module_path != cat::library::kModule) out.insert(identity);
    return out;
}

// Takes lists of different lengths and folds them into one set of owned strings, since the lists
// hold views while program_types answers std::string. An identity named in two lists counts once.
template <std::size_t... N>
std::set<std::string> joined(const std::array<std::string_view, N>&... lists) {
    std::set<std::string> out;
    (out.insert(lists.begin(), lists.end()), ...);
    return out;
}

struct Built {
    cat::TypeCatalogue types;
    std::vector<CommandDescription> commands;
};

// Registers the start-up types first, then describes the commands into the same registry. The
// checks are EXPECT because ASSERT needs a function returning void; if describing fails, the
// failure is recorded and commands stays empty.
Built build() {
    Built built;
    EXPECT_TRUE(register_startup_types(built.types));
    auto commands = command_catalogue(built.types);
    EXPECT_TRUE(commands) << (commands ? "" : commands.error().identity + ": " + commands.error().text);
    if (commands) built.commands = std::move(*commands);
    return built;
}

// The reference points into built.commands, so the Built passed in must outlive its use; the tests
// hold theirs in a local variable.
const CommandDescription& find(const Built& built, std::string_view name) {
    auto it = std::find_if(built.commands.begin(), built.commands.end(),
                           [&](const CommandDescription& c) { return c.name == name; });
    EXPECT_NE(it, built.commands.end()) << name;
    return *it;
}

// Accepts a type given by name only: the reference must not be inline, must carry exactly this
// identity and must have no type arguments, so a Result or a list around the record does not
// match.
bool is_reference_to(const cat::TypeDefinition& d, std::string_view identity) {
    const auto* r = d.as<cat::TypeReference>();
    return r && !r->is_inline() && r->identity == identity && r->arguments.empty();
}

// The opposite form of is_reference_to: the text type is expanded on the spot instead of named.
// The inline check has to come first, because expanded is read only for an inline reference.
bool is_text_in_place(const cat::TypeDefinition& d) {
    const auto* r = d.as<cat::TypeReference>();
    if (!r || !r->is_inline()) return false;
    const auto* p = r->expanded->get().as<cat::PrimitiveDefinition>();
    return p && p->primitive == cat::Primitive::String;
}

// Every command of the bridge, once: 174, "messages.set_flags_until_sent", "messages.changes_sent",
// "drive.confirm_host", by which the user confirms a drive address outside the maker's domain before the drive's
// sign-in is sent there, the four of a send waiting in the Outbox, and "messages.ids", the ids of a view without its
// rows.
TEST(CommandCatalogue, HoldsEveryCommandOnceInCatalogueOrder) {
    const Built built = build();
    // The same total is checked on the shell's catalogue and on CommandSignatures::size, so adding
    // or removing a command changes all three. ASSERT also keeps front() and back() off an empty
    // vector.
    ASSERT_EQ(built.commands.size(), 183u);
    EXPECT_EQ(built.commands.front().name, "drive.status");
    EXPECT_EQ(built.commands.back().name, "ossearch.status");

    std::set<std::string_view> names;
    std::vector<std::string_view> synchronous, plain;
    std::vector<cat::TypeDefinition> wrappers;  // distinct
    std::size_t nothing = 0;
    for (const auto& c : built.commands) {
        EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
        EXPECT_TRUE(c.documentation.empty()) << c.name;
        EXPECT_FALSE(c.deprecation) << c.name;
        if (!c.asynchronous) synchronous.push_back(c.name);
        // An infallible command answers its value bare, so there is no Result to open and the rest
        // of the loop is skipped.
        if (!c.fallible) {
            plain.push_back(c.name);
            continue;
        }
        // A fallible command answers a Result of two arguments: 0 is the success type, 1 the
        // error, which must be CoreError. Both ASSERTs guard the indexing that follows and end the
        // whole test, not just this turn of the loop.
        const auto* wrapper = c.result.as<cat::TypeReference>();
        ASSERT_TRUE(wrapper && wrapper->identity == cat::library::kResult) << c.name;
        ASSERT_EQ(wrapper->arguments.size(), 2u) << c.name;
        EXPECT_TRUE(is_reference_to(wrapper->arguments[1].definition.get(), "quillpost_core::CoreError")) << c.name;
        // A command with nothing to answer has the empty tuple as its success type. For a success
        // type that is no tuple, ok is null, and a tuple with elements is not counted.
        const auto* ok = wrapper->arguments[0].definition->as<cat::TupleDefinition>();
        if (ok && ok->elements.empty()) ++nothing;
        if (std::find(wrappers.begin(), wrappers.end(), c.result) == wrappers.end()) wrappers.push_back(c.result);
    }
    EXPECT_EQ(synchronous, (std::vector<std::string_view>{"accounts.cancel_setup", "events.recurrence_from_options"}));
    EXPECT_EQ(plain, std::vector<std::string_view>{"calendars.palette"});
    // One infallible command leaves 183 - 1 = 182 Results. They come to 70 distinct definitions,
    // as commands with equal results share one, and 49 of the 182 carry the empty tuple.
    EXPECT_EQ(wrappers.size(), 70u);
    EXPECT_EQ(nothing, 49u);
}

// The page passes every argument under its camelCase name; the dispatcher reads it under the same.
TEST(CommandCatalogue, ArgumentsKeepTheirSnakeCaseNamesAndArePassedInCamelCase) {
    const Built built = build();
    struct Case {
        std::string_view command;
        std::string_view argument;
        std::string_view page_name;
    };
    // An underscore goes and the letter after it turns upper case: source_role becomes sourceRole
    // and qs_id becomes qsId. Names of one word, q and query, stay as they are.
    const Case cases[] = {
        {"messages.move", "target_folder_id", "targetFolderId"},
        {"messages.move", "source_folder_id", "sourceFolderId"},
        {"messages.move", "source_role", "sourceRole"},
        {"notes.delete", "expected_revision", "expectedRevision"},
        {"ai.activate", "accept_embedding_terms", "acceptEmbeddingTerms"},
        {"contacts.directory_search", "q", "q"},
        {"messages.list", "query", "query"},
        {"quicksteps.run", "qs_id", "qsId"},
    };
    for (const auto& c : cases) {
        const auto& command = find(built, c.command);
        auto it = std::find_if(command.arguments.begin(), command.arguments.end(),
                               [&](const CommandArgument& a) { return a.name == c.argument; });
        ASSERT_NE(it, command.arguments.end()) << c.command << " " << c.argument;
        EXPECT_EQ(it->page_name, c.page_name);
    }
    // The table covers a few commands; this sweep checks that no page name of any command still
    // holds an underscore.
    for (const auto& command : built.commands) {
        for (const auto& a : command.arguments) {
            EXPECT_EQ(a.page_name.find('_'), std::string_view::npos) << command.name << " " << a.page_name;
        }
    }
}

TEST(CommandCatalogue, DescribesArgumentsByShape) {
    const Built built = build();
    // The Core is the bridge's to supply: only the account is the page's.
    const auto& status = find(built, "drive.status");
    ASSERT_EQ(status.arguments.size(), 1u);
    EXPECT_EQ(status.arguments[0].name, "account");
    EXPECT_TRUE(is_reference_to(status.arguments[0].type, "quillpost_contracts::identity::LocalId"));

    EXPECT_TRUE(find(built, "accounts.list").arguments.empty());

    // A folder tree of every account is asked for without one.
    const auto& tree = find(built, "folders.tree");
    ASSERT_EQ(tree.arguments.size(), 1u);
    // The account may be left out, so its type is a nullable around the same named id that
    // drive.status takes plainly.
    const auto* nullable = tree.arguments[0].type.as<cat::NullableDefinition>();
    ASSERT_TRUE(nullable);
    EXPECT_TRUE(is_reference_to(nullable->inner.get(), "quillpost_contracts::identity::LocalId"));

    // A date-time is text in place.
    const auto& range = find(built, "events.range");
    ASSERT_EQ(range.arguments.size(), 3u);
    EXPECT_TRUE(is_text_in_place(range.arguments[0].type));
    EXPECT_TRUE(is_text_in_place(range.arguments[1].type));

    // Paths and addresses from the page are plain text: their handlers keep their own checks.
    for (auto [command, argument] : {std::pair{"compose.attach_inline", 1}, std::pair{"app.open_external", 0},
                                     std::pair{"messages.export_eml", 1}}) {
        // The number paired with each command is a zero-based position, so 1 means the second
        // argument. It is an int in the pair, hence the cast before indexing.
        EXPECT_TRUE(is_text_in_place(find(built, command).arguments[static_cast<std::size_t>(argument)].type))
            << command;
    }

    // The children of a drive folder come with the token of their next page, if any.
    const auto* wrapper = find(built, "drive.children").result.as<cat::TypeReference>();
    // Argument 0 of the Result is the success type. It must be a tuple of two, and the second
    // element, the page token, must be nullable because a last page has none.
    ASSERT_TRUE(wrapper);
    const auto* pair = wrapper->arguments[0].definition->as<cat::TupleDefinition>();
    ASSERT_TRUE(pair);
    ASSERT_EQ(pair->elements.size(), 2u);
    EXPECT_TRUE(pair->elements[1]->as<cat::NullableDefinition>());
}

// After the catalogue the registry holds the shared model's types, the core's and the bridge's, and the store's
// and sync's, once each; the event payloads enter with the events.
TEST(CommandCatalogue, EntersEveryTypeItReachesOnce) {
    Built built = build();
    const std::set<std::string> expected = joined(cat::kSharedModelIdentities, kCoreAndBridgeTypes, kStoreAndSyncTypes);
    // Sets are compared whole, so a listed record that no command reaches any more fails the test
    // just like a new one missing from the lists. The event payloads must not be there yet.
    EXPECT_EQ(program_types(built.types), expected);
    // program_types drops the library's own types, so their presence is looked up one by one.
    for (auto library : {cat::library::kText, cat::library::kList, cat::library::kResult, cat::library::kDateTime})
        EXPECT_TRUE(built.types.find(library)) << library;

    // Describing again only refers to what is there.
    const std::size_t registrations = built.types.registration_count();
    auto again = command_catalogue(built.types);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, built.commands);
    EXPECT_EQ(built.types.registration_count(), registrations);

    auto events = event_catalogue(built.types);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), kEventNames.size());
    for (std::size_t i = 0; i < events->size(); ++i) EXPECT_EQ((*events)[i].name, kEventNames[i]);
    EXPECT_EQ(program_types(built.types),
              joined(cat::kSharedModelIdentities, kCoreAndBridgeTypes, kStoreAndSyncTypes, kEventPayloads));
}

// The shell's start-up: the types it registers first, the commands, then the eight events with their payloads in
// the order it registers them.
TEST(CommandCatalogue, TheShellsCatalogueRegistersTheEventsInTheirFixedOrder) {
    auto built = build_bridge_catalogue();
    ASSERT_TRUE(built) << built.error().identity << ": " << built.error().text;
    EXPECT_EQ(built->commands.size(), 183u);
    // Position matters as well as content: entry i must agree with the catalogue's event, with
    // kEventNames[i] and with the payload type, so moving one event means moving it here too.
    const std::pair<std::string_view, std::string_view> order[] = {
        {"store:changed", "quillpost_ipc::events::StoreChanged"},
        {"job:progress", "quillpost_ipc::events::JobProgressEvent"},
        {"sync:status", "quillpost_ipc::events::SyncStatusEvent"},
        {"notification", "quillpost_ipc::events::Notification"},
        {"reminder:open", "quillpost_ipc::events::ReminderOpen"},
        {"account:auth_required", "quillpost_ipc::events::AuthRequired"},
        {"account:oauth_completed", "quillpost_ipc::events::OAuthCompleted"},
        {"send:result", "quillpost_ipc::events::SendResult"},
    };
    ASSERT_EQ(built->events.size(), std::size(order));
    for (std::size_t i = 0; i < std::size(order); ++i) {
        EXPECT_EQ(built->events[i].name, order[i].first);
        EXPECT_EQ(kEventNames[i], order[i].first);
        EXPECT_TRUE(is_reference_to(built->events[i].payload, order[i].second)) << order[i].first;
    }
    EXPECT_EQ(program_types(built->types),
              joined(cat::kSharedModelIdentities, kCoreAndBridgeTypes, kStoreAndSyncTypes, kEventPayloads));
}

// The core's and the bridge's records tell the page the few things their types cannot: the field docs, the keys
// the back end reads as their default when the page leaves them out, and how an enumeration spells its names. Every
// other field has neither a doc (a 64-bit number's own doc aside) nor an attribute.
TEST(CommandCatalogue, CoreAndBridgeRecordsCarryTheirDocsDefaultsAndCases) {
    const Built built = build();
    // What the page should be told about one field. A default-built Field means no doc, no default
    // and not optional, which is what the test expects of a field missing from the table.
    struct Field {
        std::string_view doc;
        bool defaulted = false;
        // Left out of the record when it holds its default.
        bool optional = false;
    };
    // Keyed by record and field name. {"", true} stands for a field the back end fills in when the
    // key is absent, and {"", true, true} for one that is also left out on writing. In this table
    // an optional field is always defaulted too, so a record written without it can be read back.
    const std::map<std::pair<std::string_view, std::string_view>, Field> expected{
        {{"quillpost_core::views::MessageQuery", "filters"}, {"", true}},
        {{"quillpost_core::views::MessageQuery", "profile_id"}, {"", true}},
        {{"quillpost_core::views::MessageQuery", "conversation"}, {"", true}},
        {{"quillpost_core::views::MessageQuery", "offset"}, {"", true}},
        {{"quillpost_core::views::MailInvitation", "conflicts"},
         {"Null when local availability could not be checked; an empty list when nothing overlaps."}},
        {{"quillpost_core::views::InvitationAcceptance", "added"},
         {"True when this action imported an event that was not in the calendar."}},
        {{"quillpost_core::views::InvitationAcceptance", "accepted"},
         {"True only after the provider accepted the RSVP or the event was already accepted."}},
        {{"quillpost_core::compose::Draft", "options"}, {"", true}},
        {{"quillpost_core::compose::send::SendOptions", "send_at"}, {"", true}},
        {{"quillpost_core::recurrence_options::RecurrenceOptions", "weekdays"},
         {"ISO weekdays: Monday = 1, Sunday = 7."}},
        {{"quillpost_core::recurrence_options::RecurrenceOptions", "until_date"},
         {"Inclusive calendar date in the event's time zone."}},
        {{"quillpost_core::calendar::EventInstance", "recurrence_id"},
         {"Original iCalendar recurrence identity, not the possibly moved start."}},
        {{"quillpost_core::ai_assistant::AssistantAction", "preview_body"},
         {"Full plain-text content that the saved draft will contain."}},
        {{"quillpost_core::ai_assistant::AssistantAction", "preview_complete"},
         {"False when a long quote or signature requires review in the composer."}},
        {{"quillpost_core::ai_assistant::AssistantAction", "meet"}, {"", true}},
        {{"quillpost_core::ai_assistant::AssistantRules", "send_allowlist"},
         {"Exact mailbox addresses or domains prefixed by @. No wildcards."}},
        {{"quillpost_core::ai_assistant::AssistantExecuteInput", "action_indices"}, {"", true}},
        {{"quillpost_core::ai_assistant::AssistantActionChoice", "location"}, {"", true}},
        {{"quillpost_core::ai_assistant::AssistantActionChoice", "send_now"}, {"", true}},
        // An appointment's own times, which only an appointment's choice carries.
        {{"quillpost_core::ai_assistant::AssistantActionChoice", "start"}, {"", true}},
        {{"quillpost_core::ai_assistant::AssistantActionChoice", "end"}, {"", true}},
        // A failed command's text id and its values, left out for words the program did not write.
        {{"quillpost_core::CoreError", "text"}, {"", true, true}},
        {{"quillpost_core::CoreError", "args"}, {"", true, true}},
        // The same beside the words of the records the page shows.
        {{"quillpost_core::ai::AiStatus", "error_text"}, {"", true, true}},
        {{"quillpost_core::ai::AiStatus", "error_args"}, {"", true, true}},
        {{"quillpost_core::ai_assistant::AssistantAction", "question_text"}, {"", true, true}},
        {{"quillpost_core::ai_assistant::AssistantAction", "question_args"}, {"", true, true}},
        {{"quillpost_core::ai_assistant::AssistantActionOutcome", "text"}, {"", true, true}},
        {{"quillpost_core::ai_assistant::AssistantActionOutcome", "args"}, {"", true, true}},
        {{"quillpost_core::attachments::FailedPart", "text"}, {"", true, true}},
        {{"quillpost_core::attachments::FailedPart", "args"}, {"", true, true}},
        {{"quillpost_core::configuration::ConfigurationStatus", "detail_text"}, {"", true, true}},
        {{"quillpost_core::configuration::ConfigurationStatus", "detail_args"}, {"", true, true}},
        {{"quillpost_core::google_accounts::GoogleAvailability", "detail_text"}, {"", true, true}},
        {{"quillpost_core::google_accounts::GoogleAvailability", "detail_args"}, {"", true, true}},
        {{"quillpost_core::drive::DriveLinkStatus", "error_text"}, {"", true, true}},
        {{"quillpost_core::drive::DriveLinkStatus", "error_args"}, {"", true, true}},
        {{"quillpost_core::compose::outbox::OutboxItem", "reason_text"}, {"", true, true}},
        {{"quillpost_core::compose::outbox::OutboxItem", "reason_args"}, {"", true, true}},
    };
    // A record not named here must have no doc at all, so a doc added to another core or bridge
    // record has to be entered in this table.
    const std::map<std::string_view, std::string_view> record_docs{
        {"quillpost_core::calendar::EventDraft",
         "Client-editable content only. Core resolves ownership and canonical storage."},
    };
    // Names of one word read alike in lower case and in snake case; the enumerations say which rule they follow.
    const std::map<std::string_view, std::string_view> cases{
        {"quillpost_core::ai::AiChoice", "snake_case"},
        {"quillpost_core::ai::AiPhase", "snake_case"},
        {"quillpost_core::ai_assistant::AssistantActionKind", "snake_case"},
        {"quillpost_core::ai_assistant::AssistantActionStatus", "snake_case"},
        {"quillpost_core::ai_assistant::AssistantRecipientSource", "snake_case"},
        {"quillpost_core::compose::ComposeKind", ""},
        {"quillpost_core::images::ImageLoadMode", "lowercase"},
    };
    // Gives three answers: empty text when the attribute is absent, the text itself when it is a
    // string, and "?" for another kind of value, so such a value cannot pass for an absent
    // attribute. ComposeKind relies on the first.
    auto text = [](const cat::AttributeMap& attributes, std::string_view key) -> std::string {
        auto found = attributes.find(std::string(key));
        if (found == attributes.end()) return {};
        const auto* value = std::get_if<std::string>(&found->second);
        return value ? *value : std::string("?");
    };
    std::size_t fields_seen = 0, enums_seen = 0;
    for (const auto& [identity, record] : built.types.records()) {
        // The shared model's, the store's and sync's records are passed over; the store's have a
        // test of their own below.
        if (!identity.starts_with("quillpost_core::") && !identity.starts_with("quillpost_ipc::")) continue;
        const auto doc = record_docs.find(identity);
        // A stored doc begins with a blank, which the tables leave out, so it is put in front
        // here. An empty doc gets none, or a record without a doc would fail.
        EXPECT_EQ(record.doc, doc == record_docs.end() ? std::string() : " " + std::string(doc->second)) << identity;
        if (const auto* shape = record.definition ? record.definition->as<cat::EnumDefinition>() : nullptr) {
            ++enums_seen;
            const auto rule = cases.find(identity);
            // ASSERT because rule is dereferenced next; an enumeration of the core or bridge that
            // is missing from cases stops the test here.
            ASSERT_NE(rule, cases.end()) << identity;
            EXPECT_EQ(text(shape->attributes, cat::attribute::kRenameForWriting), rule->second) << identity;
            EXPECT_EQ(text(shape->attributes, cat::attribute::kRenameForReading), rule->second) << identity;
            continue;
        }
        const auto* shape = record.definition ? record.definition->as<cat::StructDefinition>() : nullptr;
        if (!shape) continue;
        for (const auto& field : shape->fields) {
            const auto found = expected.find({identity, field.name});
            const Field want = found == expected.end() ? Field{} : found->second;
            if (found != expected.end()) ++fields_seen;
            std::string doc_text = field.doc;
            // The general doc of a 64-bit number is taken away before comparing, so a field with
            // nothing but that doc counts as undocumented.
            if (doc_text == cat::kExactIntegerDoc) doc_text.clear();
            EXPECT_EQ(doc_text, want.doc.empty() ? std::string() : " " + std::string(want.doc))
                << identity << "." << field.name;
            EXPECT_EQ(field.attributes.contains(std::string(cat::attribute::kDefaultWhenAbsent)), want.defaulted)
                << identity << "." << field.name;
            EXPECT_EQ(field.optional, want.optional) << identity << "." << field.name;
        }
    }
    // The loop starts from the registry, so a table entry with a misspelt or removed field would
    // never be looked up. Equal counts prove that every entry met its field, and every enumeration
    // its rule.
    EXPECT_EQ(fields_seen, expected.size());
    EXPECT_EQ(enums_seen, cases.size());
}

// The records the store hands through to the page: only the message row says, in two lines that keep their leading
// blanks, why it carries no fingerprint.
TEST(CommandCatalogue, TheStoresRecordsCarryTheirDocs) {
    const Built built = build();
    // These texts are compared as they stand, so the leading blanks and the line break belong to
    // the expected value; nothing is put in front as in the test above.
    const std::map<std::string_view, std::string_view> docs{
        {"quillpost_store::content_cache::ContentCacheStatus", ""},
        {"quillpost_store::mail_download::MailDownloadPolicy", ""},
        {"quillpost_store::mail_notifications::UnifiedFolderCounts", ""},
        {"quillpost_store::message_rows::CursorMessagePage", ""},
        {"quillpost_store::message_rows::MessageRow",
         " The IPC MessageRow projection exists before raw MIME has been downloaded.\n"
         " A row deliberately contains no fabricated fingerprint or blob reference."},
    };
    std::size_t seen = 0;
    for (const auto& [identity, record] : built.types.records()) {
        const auto doc = docs.find(identity);
        // A record not in the table is skipped, not refused, so this test says nothing about the
        // sync types or a record added later.
        if (doc == docs.end()) continue;
        ++seen;
        EXPECT_EQ(record.doc, doc->second) << identity;
    }
    // Without this count a renamed record would simply be skipped and its doc go unchecked.
    EXPECT_EQ(seen, docs.size());
}

// The conversion runs at compile time, so a wrong name stops the build instead of failing a run.
// ews_url shows that only the letter after an underscore changes: ewsUrl, not EWSUrl.
TEST(CommandSignatures, CamelCaseOfSnakeCase) {
    static_assert(camel_case(FixedName("target_folder_id")).view() == "targetFolderId");
    static_assert(camel_case(FixedName("id")).view() == "id");
    static_assert(camel_case(FixedName("ews_url")).view() == "ewsUrl");
    static_assert(SignatureOf<"ossearch.status">::name == "ossearch.status");
    EXPECT_EQ(CommandSignatures::size, 183u);
}

// Every command is named subject.verb in C++; only the agent connections are served under another spelling.
TEST(CommandSignatures, ServedNamesAreTheCppNamesButTheAgentConnections) {
    // name is the served spelling and declared the C++ one; here they differ only in the
    // separator.
    static_assert(SignatureOf<"agents.create_grant">::name == "agents_create_grant");
    static_assert(SignatureOf<"agents.create_grant">::declared == "agents.create_grant");
    static_assert(SignatureOf<"agents.create_grant">::bare_label);
    static_assert(!SignatureOf<"messages.list">::bare_label);
    // served_name goes by the spelling alone: it turns agents.audit into agents_audit although the
    // set below has no such command.
    static_assert(served_name<"agents.audit"> == "agents_audit");
    static_assert(served_name<"ai.status"> == "ai.status");  // a subject that merely begins like one
    std::set<std::string_view> renamed;
    // names and declared_names run in parallel: index i is the same command in both, so an unequal
    // pair is a renamed one.
    for (std::size_t i = 0; i < CommandSignatures::size; ++i)
        if (CommandSignatures::names[i] != CommandSignatures::declared_names[i])
            renamed.insert(CommandSignatures::names[i]);
    // The set is compared whole: exactly these seven are renamed, so a new agents command has to
    // be added here. Its order is alphabetical and does not depend on the catalogue.
    EXPECT_EQ(renamed, (std::set<std::string_view>{"agents_connection", "agents_create_grant", "agents_review_approval",
                                                   "agents_revoke_grant", "agents_rotate_token", "agents_status",
                                                   "agents_update_grant"}));
}

}  // namespace command_catalogue_test
}  // namespace quillpost::ipc
