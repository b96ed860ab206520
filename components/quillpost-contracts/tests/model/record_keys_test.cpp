// The keys of every shared record, in the order in which they are written and in which the array form and the
// missing-key checks take them. The page, the store's JSON columns and stored plans depend on these names and this
// order, so a renamed, dropped, added or moved field must show up here.

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/agent_access.hpp"
#include "quillpost/contracts/model/ai_model.hpp"
#include "quillpost/contracts/model/assistant.hpp"
#include "quillpost/contracts/model/attachment.hpp"
#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/contracts/model/category.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/model/date_range.hpp"
#include "quillpost/contracts/model/download_policy.hpp"
#include "quillpost/contracts/model/drive.hpp"
#include "quillpost/contracts/model/drive_options.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/event_input.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/free_busy.hpp"
#include "quillpost/contracts/model/importance.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "quillpost/contracts/model/mail_transfer.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/contracts/model/meet_link.hpp"
#include "quillpost/contracts/model/message.hpp"
#include "quillpost/contracts/model/note.hpp"
#include "quillpost/contracts/model/os_index_state.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/contracts/model/recurrence.hpp"
#include "quillpost/contracts/model/task.hpp"
#include "record_testing.hpp"

namespace quillpost::contracts {
namespace record_keys_test {

// The member names of the outermost object of a compact JSON text, in the order written.
std::vector<std::string> top_level_keys(std::string_view text) {
    // Walks the text once, tracking how deep the brackets are nested. For {"a":{"b":1},"c":"d"}
    // the first brace gives depth 1 and "a" is taken; "b" sits at depth 2 and is passed over; the
    // comma after the inner brace is back at depth 1, so "c" is taken; "d" follows a name and not
    // a comma, so it is left out. The text must be valid and compact JSON with an object
    // outermost, since nothing here checks for errors.
    std::vector<std::string> keys;
    int depth = 0;
    // True only between an opening brace or comma at depth 1 and the next string. This is what
    // tells a member name from a string value, because both look the same to the scan.
    bool expect_key = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            std::string s;
            // Consumes the whole string, so braces, brackets and commas inside it never reach the
            // branches below and cannot upset the depth. The loop stops on the closing quote, and
            // the outer loop's increment then steps past it.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // Skips the backslash and takes the next character as it is, so an escaped quote
                // does not end the string. Escapes are not decoded, which is enough for names made
                // of plain letters and underscores.
                if (text[i] == '\\') ++i;
                s += text[i];
            }
            // Strings are collected at any depth but kept only when they are outermost names. The
            // flag is cleared after each string, so the value that follows a name is not mistaken
            // for another one.
            if (depth == 1 && expect_key) keys.push_back(std::move(s));
            expect_key = false;
        } else if (c == '{' || c == '[') {
            ++depth;
            // Entering a nested object or array clears the flag, because its depth is then above
            // 1. An outermost array does not set it either.
            expect_key = depth == 1 && c == '{';
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',') {
            // A comma between members of a nested object leaves the flag false; one between
            // outermost members sets it for the next name.
            expect_key = depth == 1;
        }
    }
    return keys;
}

// Takes the keys from a default-constructed record, so no sample data is needed. That works
// because unset members are written as null or as an empty list: a writer that left such a member
// out would make its key vanish from this result and the comparison fail. T has to be
// default-constructible and written as an object.
template <class T>
std::vector<std::string> keys_of() {
    return top_level_keys(json::write_json(T{}));
}

// One row of a key table: the record's name for the failure message, the keys found, and the keys
// wanted in written order.
struct KeysCase {
    const char* record;
    std::vector<std::string> written;
    // The list does not own its names. The array behind it lives as long as the row only because
    // the rows are initialised with braces directly in a local array; building a row elsewhere and
    // returning or copying it would leave this member dangling.
    std::initializer_list<std::string_view> expected;
};

// Compares length, spelling and order at once, so an added key fails just like a missing or moved
// one. A failure does not stop the loop, and the message prints the keys actually written, which
// shows at once what changed in which record.
void expect_keys(std::span<const KeysCase> cases) {
    for (const auto& c : cases) {
        EXPECT_TRUE(std::ranges::equal(c.written, c.expected))
            << c.record << ": " << ::testing::PrintToString(c.written);
    }
}

TEST(WrittenKeys, AccountRecords) {
    // The keys found are computed while the array is being built, one record after another, and
    // compared only in expect_keys. A new field has to be entered at the place where the writer
    // puts it, not merely somewhere in the list.
    const KeysCase cases[] = {
        {"Account",
         keys_of<Account>(),
         {"id", "kind", "display_name", "email", "colour", "order", "sync_window", "capabilities", "identities",
          "credential_ref", "oauth", "status"}},
        {"Identity",
         keys_of<Identity>(),
         {"name", "email", "signature_html", "signature_text", "reply_to", "is_default"}},
        {"OAuthState", keys_of<OAuthState>(), {"provider", "scopes", "expires_at"}},
        {"CapabilitySet",
         keys_of<CapabilitySet>(),
         {"mail",
          "mail_import",
          "mail_push",
          "server_threads",
          "server_search",
          "arbitrary_keywords",
          "keyword_limit",
          "max_message_size",
          "folder_hierarchy",
          "multi_folder_message",
          "move_within_account",
          "drafts_on_server",
          "sent_on_server",
          "vacation_response",
          "server_rules",
          "shared_mailboxes",
          "calendar",
          "calendar_ical_native",
          "freebusy",
          "scheduling",
          "tasks",
          "contacts",
          "directory_search",
          "oauth"}},
        {"AccountStatistics",
         keys_of<AccountStatistics>(),
         {"messages", "unread", "cached_messages", "known_message_bytes", "cached_message_bytes", "folders",
          "checkpointed_folders", "last_checked_at"}},
    };
    expect_keys(cases);
}

TEST(WrittenKeys, AccountSettingsRecords) {
    // AccountProfile and AccountProfileInput have the same five keys here. They part ways on
    // reading: the table at the end of this file lets the input go without "id".
    const KeysCase cases[] = {
        {"AccountSettings",
         keys_of<AccountSettings>(),
         {"kind", "email", "display_name", "colour", "sync_window", "endpoints"}},
        {"ProbeResult", keys_of<ProbeResult>(), {"kind", "settings", "suggested_username", "needs"}},
        {"AccountProfile", keys_of<AccountProfile>(), {"id", "name", "icon", "colour", "account_ids"}},
        {"AccountProfileInput", keys_of<AccountProfileInput>(), {"id", "name", "icon", "colour", "account_ids"}},
        {"AccountProfileState", keys_of<AccountProfileState>(), {"profiles", "active_profile_id", "icons", "colours"}},
        {"AccountProfileSelection", keys_of<AccountProfileSelection>(), {"profile_ids", "new_profile"}},
        {"NewAccountProfile", keys_of<NewAccountProfile>(), {"request_id", "name", "icon", "colour"}},
        {"ConfigurationStatus",
         keys_of<ConfigurationStatus>(),
         {"configuration_sync_available", "enabled", "directory", "suggested_directory", "state", "last_exchange_at",
          "detail", "pending_removals", "credential_sync_available", "credential_sync_detail"}},
        {"GoogleAvailability", keys_of<GoogleAvailability>(), {"available", "detail"}},
        {"ContentCacheStatus",
         keys_of<ContentCacheStatus>(),
         {"cache_limit", "cached_bytes", "max_limit", "over_limit"}},
    };
    expect_keys(cases);
}

TEST(WrittenKeys, FolderMessageRecords) {
    // FlagsPatch repeats the seven keys of Flags, and a patch that changes nothing is still
    // written with all of them. The difference lies in reading, where Flags requires each key and
    // FlagsPatch none. The Message keys are laid out in columns but run row by row, from "id" to
    // "os_index_at".
    const KeysCase cases[] = {
        {"FolderCounts", keys_of<FolderCounts>(), {"total", "unread"}},
        {"Folder",
         keys_of<Folder>(),
         {"id",
          "account_id",
          "parent_id",
          "name",
          "full_path",
          "role",
          "shared_role",
          "owner",
          "is_shared",
          "can_write",
          "can_mark_seen",
          "can_mark_keywords",
          "can_add_items",
          "can_submit",
          "can_remove_items",
          "can_create_child",
          "can_rename",
          "can_delete",
          "remote",
          "sync_token",
          "counts",
          "is_subscribed",
          "is_virtual"}},
        {"Flags", keys_of<Flags>(), {"seen", "flagged", "answered", "forwarded", "draft", "deleted", "junk"}},
        {"FlagsPatch", keys_of<FlagsPatch>(), {"seen", "flagged", "answered", "forwarded", "draft", "deleted", "junk"}},
        {"Address", keys_of<Address>(), {"name", "email"}},
        {"AttachmentMeta",
         keys_of<AttachmentMeta>(),
         {"part_id", "filename", "mime_type", "size", "content_id", "blob_ref"}},
        {"FollowUp", keys_of<FollowUp>(), {"due", "done"}},
        {"Message", keys_of<Message>(), {"id",          "account_id",  "folder_id",
                                         "remote",      "fingerprint", "message_id",
                                         "thread_id",   "blob_ref",    "size",
                                         "received_at", "sent_at",     "from",
                                         "to",          "cc",          "bcc",
                                         "reply_to",    "subject",     "snippet",
                                         "flags",       "keywords",    "categories",
                                         "follow_up",   "importance",  "has_attachments",
                                         "attachments", "body_cached", "os_index_state",
                                         "os_index_at"}},
        {"Thread",
         keys_of<Thread>(),
         {"id", "account_id", "remote_thread_id", "message_ids", "newest_at", "subject_norm"}},
        {"Category", keys_of<Category>(), {"id", "name", "colour", "shortcut", "keyword_mappings"}},
    };
    expect_keys(cases);
}

TEST(WrittenKeys, MailViewComposeRecords) {
    // Where a record is given in array form, this order is also the meaning of each position, so
    // inserting a key shifts the values behind it. MessageQuery has ten places with "limit" last,
    // and TransferSource has eleven with "subject" first. MessageRow is a selection of the Message
    // keys in the same relative order, without members such as "bcc" and "fingerprint".
    const KeysCase cases[] = {
        {"MessageQuery",
         keys_of<MessageQuery>(),
         {"filters", "profile_id", "folder_id", "virtual", "search", "sort", "group_by", "conversation", "offset",
          "limit"}},
        {"MessageFilters", keys_of<MessageFilters>(), {"unread", "flagged", "attachments"}},
        {"MessageRow",
         keys_of<MessageRow>(),
         {"id", "account_id", "folder_id", "remote", "message_id", "thread_id", "size", "received_at", "sent_at",
          "from", "to", "cc", "subject", "snippet", "flags", "keywords", "importance", "has_attachments",
          "body_cached"}},
        {"MessagePage", keys_of<MessagePage>(), {"rows", "total"}},
        {"CursorMessagePage", keys_of<CursorMessagePage>(), {"rows", "next_cursor"}},
        {"MessageDetail",
         keys_of<MessageDetail>(),
         {"headers", "body_html_sanitised", "body_text", "attachments", "remote_content_blocked", "image_summary",
          "inline_parts_shown"}},
        {"ImageSummary", keys_of<ImageSummary>(), {"total", "cached"}},
        {"FolderNode", keys_of<FolderNode>(), {"folder", "children"}},
        {"MailInvitation",
         keys_of<MailInvitation>(),
         {"title", "start", "end", "organizer", "already_in_calendar", "already_accepted", "can_respond", "conflicts",
          "conflict_count"}},
        {"InvitationConflict", keys_of<InvitationConflict>(), {"title", "start", "end", "calendar"}},
        {"Draft",
         keys_of<Draft>(),
         {"options", "id", "revision", "account_id", "identity_email", "to", "cc", "bcc", "subject", "text", "html",
          "in_reply_to", "references", "attachments"}},
        {"DraftAttachment",
         keys_of<DraftAttachment>(),
         {"source_id", "fingerprint", "part_id", "filename", "mime_type", "size", "content_id"}},
        {"ComposeOptions",
         keys_of<ComposeOptions>(),
         {"priority", "request_read_receipt", "request_delivery_receipt", "sender_mode", "delegated_owner",
          "delegated_identity"}},
        {"MailDownloadPolicy", keys_of<MailDownloadPolicy>(), {"download_on_open", "window"}},
        {"TransferSource",
         keys_of<TransferSource>(),
         {"subject", "id", "remote", "folder_id", "size", "cached", "meta", "importance", "categories", "followup_due",
          "followup_done"}},
        {"MessageMeta", keys_of<MessageMeta>(), {"received_at", "flags", "keywords"}},
    };
    expect_keys(cases);
}

TEST(WrittenKeys, CalendarEventRecords) {
    // EventDraft is not simply an Event with fewer keys: it adds "expected_revision" and
    // "creation_token" after the calendar and has no "remote", "etag" or "master_id". For an Event
    // the revision stands outside the record, in the EventDetail that wraps it.
    const KeysCase cases[] = {
        {"Calendar",
         keys_of<Calendar>(),
         {"id", "account_id", "name", "colour", "remote", "sync_token", "is_default", "can_write", "is_shared",
          "owner"}},
        {"Event", keys_of<Event>(), {"id",           "calendar_id", "remote",      "uid",           "ical_blob_ref",
                                     "title",        "description", "location",    "start",         "end",
                                     "all_day",      "tz",          "recurrence",  "recurrence_id", "master_id",
                                     "organizer",    "attendees",   "my_partstat", "reminders",     "status",
                                     "transparency", "meet",        "attachments", "etag",          "os_index_state",
                                     "os_index_at"}},
        {"EventDetail", keys_of<EventDetail>(), {"event", "revision"}},
        {"Attendee", keys_of<Attendee>(), {"address", "kind", "role", "partstat", "rsvp"}},
        {"Reminder", keys_of<Reminder>(), {"minutes_before", "description"}},
        {"FreeBusy", keys_of<FreeBusy>(), {"attendee", "busy"}},
        {"DateRange", keys_of<DateRange>(), {"from", "to"}},
        {"EventDraft", keys_of<EventDraft>(), {"id",         "calendar_id",   "expected_revision", "creation_token",
                                               "uid",        "title",         "description",       "location",
                                               "start",      "end",           "all_day",           "tz",
                                               "recurrence", "recurrence_id", "organizer",         "attendees",
                                               "reminders",  "status",        "transparency",      "meet",
                                               "attachments"}},
        {"Recurrence", keys_of<Recurrence>(), {"rrule", "rdates", "exdates"}},
        {"MeetLink", keys_of<MeetLink>(), {"provider", "url", "room_id"}},
    };
    expect_keys(cases);
}

TEST(WrittenKeys, ContactTaskNoteRecords) {
    // The drafts share "id", "expected_revision" and "creation_token", but not their order.
    // NoteDraft has the token second and the revision fourth, while ContactDraft and TaskDraft
    // have the revision third and the token fourth. Copying a row from one draft to another
    // therefore gives a wrong expectation.
    const KeysCase cases[] = {
        {"AddressBook",
         keys_of<AddressBook>(),
         {"id", "account_id", "name", "remote", "sync_token", "is_default", "can_write", "kind"}},
        {"Labelled", keys_of<Labelled>(), {"label", "value"}},
        {"Contact",
         keys_of<Contact>(),
         {"id", "addressbook_id", "remote", "uid", "vcard_blob_ref", "display_name", "given", "family", "org", "title",
          "emails", "phones", "addresses", "photo_blob_ref", "notes", "etag"}},
        {"ContactDraft",
         keys_of<ContactDraft>(),
         {"id", "addressbook_id", "expected_revision", "creation_token", "display_name", "given", "family", "org",
          "title", "notes", "emails", "phones", "addresses"}},
        {"TaskList", keys_of<TaskList>(), {"id", "account_id", "remote", "name", "colour", "can_write", "sync_token"}},
        {"Task",
         keys_of<Task>(),
         {"id", "list_id", "uid", "remote", "vtodo_blob_ref", "title", "description", "start", "due", "tz", "status",
          "percent_complete", "priority", "completed_at"}},
        {"TaskDetail", keys_of<TaskDetail>(), {"task", "revision", "sync_state"}},
        {"TaskDraft",
         keys_of<TaskDraft>(),
         {"id", "list_id", "expected_revision", "creation_token", "title", "description", "start", "due", "tz",
          "status", "percent_complete", "priority"}},
        {"Note",
         keys_of<Note>(),
         {"id", "account_id", "title", "body", "labels", "source_message_id", "revision", "sync_state", "deleted_at",
          "created_at", "updated_at"}},
        {"NoteVersion", keys_of<NoteVersion>(), {"revision", "title", "body", "labels", "changed_at"}},
        {"NoteDraft",
         keys_of<NoteDraft>(),
         {"id", "creation_token", "account_id", "expected_revision", "title", "body", "labels", "source_message_id"}},
    };
    expect_keys(cases);
}

TEST(WrittenKeys, JobRecords) {
    // Only the names and their order are checked here. The values behind them, such as a state
    // written as a string or as an object with one key, are covered by the job record tests.
    const KeysCase cases[] = {
        {"Job",
         keys_of<Job>(),
         {"id", "kind", "source", "target", "options", "state", "created_at", "updated_at", "progress", "error"}},
        {"JobProgress", keys_of<JobProgress>(), {"total", "done", "failed", "skipped"}},
        {"Scope", keys_of<Scope>(), {"account_id", "folder_ids", "calendar_ids", "addressbook_ids", "recursive"}},
        {"JobItem",
         keys_of<JobItem>(),
         {"job_id", "seq", "kind", "local_id", "fingerprint", "state", "target_remote_id", "attempts", "last_error"}},
        {"JobDetail", keys_of<JobDetail>(), {"job", "items_failed", "items_skipped"}},
        {"LocalOp", keys_of<LocalOp>(), {"id", "account_id", "kind", "payload", "state", "attempts", "created_at"}},
    };
    expect_keys(cases);
}

TEST(WrittenKeys, FeatureRecords) {
    // The nested records, such as the permissions and send policy inside a Grant, have rows of
    // their own, because top_level_keys looks at the outermost object alone and a change within a
    // nested one would not show in its parent's row.
    const KeysCase cases[] = {
        {"AssistantPlan",
         keys_of<AssistantPlan>(),
         {"id", "request_id", "instruction", "created_at", "expires_at", "rule_generation", "actions"}},
        {"AssistantAction",
         keys_of<AssistantAction>(),
         {"kind",
          "send_requested",
          "status",
          "account_id",
          "account_choices",
          "calendar_id",
          "calendar_choices",
          "recipient",
          "attendees",
          "to",
          "cc",
          "bcc",
          "attachment_names",
          "subject",
          "body",
          "preview_body",
          "preview_complete",
          "title",
          "location",
          "meet",
          "start",
          "end",
          "timezone",
          "question",
          "search_query",
          "source_message_id",
          "source_revision"}},
        {"AssistantRecipientResolution",
         keys_of<AssistantRecipientResolution>(),
         {"term", "candidates", "auto_selected", "used_directory"}},
        {"AssistantRecipientCandidate",
         keys_of<AssistantRecipientCandidate>(),
         {"name", "email", "source", "account_id", "contact_id", "score"}},
        {"AssistantRules",
         keys_of<AssistantRules>(),
         {"generation", "auto_create_drafts", "auto_create_events", "auto_send_invitations", "auto_send_mail",
          "send_account_ids", "send_allowlist", "daily_send_limit"}},
        {"AiStatus",
         keys_of<AiStatus>(),
         {"choice", "phase", "hardware", "language_model_id", "downloads", "error", "runtime_available", "benchmarks",
          "models_configured"}},
        {"AiHardware", keys_of<AiHardware>(), {"tier", "memory_bytes", "cpu_cores", "free_disk_bytes"}},
        {"AiDownload", keys_of<AiDownload>(), {"id", "filename", "bytes", "total", "verified_bytes", "verified"}},
        {"AiBenchmark",
         keys_of<AiBenchmark>(),
         {"model_id", "model_sha256", "generated_tokens", "tokens_per_second", "measured_at"}},
        {"ChatMessage", keys_of<ChatMessage>(), {"content"}},
        {"DriveNode", keys_of<DriveNode>(), {"id", "space_id", "parent_id", "name", "kind", "size_bytes"}},
        {"DriveLinkStatus", keys_of<DriveLinkStatus>(), {"url", "linked_as", "linking", "error"}},
        {"ExchangeUser", keys_of<ExchangeUser>(), {"email"}},
        {"Grant",
         keys_of<Grant>(),
         {"id", "name", "account_scope", "token_generation", "account_ids", "folder_ids", "profile_id", "profile_uuid",
          "permissions", "send_policy", "revoked", "created_at"}},
        {"Permissions",
         keys_of<Permissions>(),
         {"read", "drafts", "send", "organize", "attachments", "calendar", "contacts", "tasks"}},
        {"SendPolicy", keys_of<SendPolicy>(), {"mode", "allowed_recipients", "daily_limit"}},
    };
    expect_keys(cases);
}
// These are written through a sorted value, so their keys come out in byte order; the unknown-key error of the
// ones that refuse other keys still lists them in declaration order, which is also the order of the array form.
TEST(WrittenKeys, SortedRecords) {
    // The members are declared as ids, folder_id, completed, duplicates, errors, yet the written
    // text starts with "completed". A new field here goes to its alphabetical place, whatever its
    // place in the struct.
    const KeysCase cases[] = {
        {"DriveOptions", keys_of<DriveOptions>(), {"completed", "duplicates", "errors", "folder_id", "ids"}},
    };
    expect_keys(cases);

    using testing::fails_with;
    using testing::read_value;
    // The object holds an unknown key and lacks the required ones such as "id". That UnknownKey
    // comes back and not MissingKey shows that foreign keys are refused before missing ones are
    // looked for. The message names "zz" first and the accepted keys after it.
    EXPECT_TRUE(fails_with(read_value<Grant>(R"({"zz":0})"), json::JsonErrorKind::UnknownKey,
                           {"zz", "id", "name", "account_scope", "token_generation", "account_ids", "folder_ids",
                            "profile_id", "profile_uuid", "permissions", "send_policy", "revoked", "created_at"}));
    // None of these keys is required, so without "zz" the empty object would read. The error is
    // due to the foreign key alone.
    EXPECT_TRUE(
        fails_with(read_value<Permissions>(R"({"zz":0})"), json::JsonErrorKind::UnknownKey,
                   {"zz", "read", "drafts", "send", "organize", "attachments", "calendar", "contacts", "tasks"}));
    EXPECT_TRUE(fails_with(read_value<SendPolicy>(R"({"zz":0})"), json::JsonErrorKind::UnknownKey,
                           {"zz", "mode", "allowed_recipients", "daily_limit"}));
}

// An unknown name is refused with the type's JSON names in declaration order: the spellings on the wire and the
// order of the variants at once.
template <class E>
::testing::AssertionResult names_in_order(std::initializer_list<std::string_view> names) {
    // Quotes each name with backticks, as the error message does. The marks also keep a name from
    // matching as part of a longer one, as "Move" would within "MoveFolder".
    std::vector<std::string> quoted;
    for (auto name : names) quoted.push_back("`" + std::string(name) + "`");
    // A question mark is no name of the types checked here, so the read has to fail and the
    // message has to list what would have been accepted.
    const auto result = testing::read_value<E>(JsonValue("?"));
    if (result) return ::testing::AssertionFailure() << "an unknown name was read";
    const std::string expected = [&] {
        std::string all;
        // The separator goes in front of each name but the first: Low, Normal and High become
        // `Low`, `Normal`, `High`.
        for (const auto& q : quoted) all += (all.empty() ? "" : ", ") + q;
        return all;
    }();
    // Stricter than fails_with, which allows other text between the names it finds. Here the
    // joined names must stand together at the very end of the message, so a variant that is
    // appended, renamed or moved breaks the match.
    if (!result.error().text.ends_with(expected))
        return ::testing::AssertionFailure() << result.error().text << "\n does not end with " << expected;
    return ::testing::AssertionSuccess();
}

TEST(EnumerationNames, JsonNamesInDeclarationOrder) {
    // The result is streamed with the type's name because the failure text alone would show only
    // the lists. No single naming style holds across the types: some use capitalised words, others
    // lower case with underscores, so the spelling of a new variant has to follow its own type.
    EXPECT_TRUE(names_in_order<AccountKind>(
        {"Ruzuvir", "ExchangeEws", "MicrosoftGraph", "Imap", "CalDav", "Pop3", "Gmail", "Local"}))
        << "AccountKind";
    EXPECT_TRUE(names_in_order<AccountStatus>({"Connected", "Offline", "AuthRequired", "Error"})) << "AccountStatus";
    EXPECT_TRUE(names_in_order<SyncWindow>({"Days", "All"})) << "SyncWindow";
    EXPECT_TRUE(names_in_order<Credentials>({"None", "Password", "Bearer"})) << "Credentials";
    EXPECT_TRUE(names_in_order<FolderRole>(
        {"inbox", "drafts", "sent", "junk", "trash", "archive", "outbox", "all", "flagged", "important"}))
        << "FolderRole";
    EXPECT_TRUE(names_in_order<Importance>({"Low", "Normal", "High"})) << "Importance";
    // "none" is a name of its own and not the same as an unset state, which a message writes as
    // null.
    EXPECT_TRUE(names_in_order<OsIndexState>({"none", "indexed", "stale"})) << "OsIndexState";
    EXPECT_TRUE(names_in_order<SenderMode>({"Own", "OnBehalf", "SendAs"})) << "SenderMode";
    EXPECT_TRUE(names_in_order<AttendeeKind>({"Individual", "Room", "Resource"})) << "AttendeeKind";
    EXPECT_TRUE(names_in_order<AttendeeRole>({"Chair", "Required", "Optional", "NonParticipant"})) << "AttendeeRole";
    EXPECT_TRUE(names_in_order<PartStat>({"NeedsAction", "Accepted", "Declined", "Tentative", "Delegated"}))
        << "PartStat";
    EXPECT_TRUE(names_in_order<EventStatus>({"Tentative", "Confirmed", "Cancelled"})) << "EventStatus";
    EXPECT_TRUE(names_in_order<Transparency>({"Free", "Busy"})) << "Transparency";
    EXPECT_TRUE(names_in_order<MeetProvider>({"Ruzuvir", "Other"})) << "MeetProvider";
    EXPECT_TRUE(names_in_order<AddressBookKind>({"Personal", "Directory"})) << "AddressBookKind";
    EXPECT_TRUE(names_in_order<TaskDate>({"Date", "Instant"})) << "TaskDate";
    EXPECT_TRUE(names_in_order<TaskStatus>({"NeedsAction", "InProgress", "Completed", "Cancelled"})) << "TaskStatus";
    // Job kinds are stored under these very names, as quoted JSON text, so renaming one affects
    // rows already stored as well as the page. The same holds for the local operation kinds below.
    EXPECT_TRUE(
        names_in_order<JobKind>({"CopyMessages", "MoveMessages", "CopyFolder", "MoveFolder", "CopyEvents", "MoveEvents",
                                 "CopyContacts", "MoveContacts", "Migrate", "ImportFile", "ExportFile", "SaveDrive"}))
        << "JobKind";
    // A job's states are lower case in JSON, while the item and local operation states below are
    // capitalised: "done" here and "Done" there. As names match by exact case, one cannot stand in
    // for the other.
    EXPECT_TRUE(names_in_order<JobState>({"queued", "running", "paused", "failed", "done", "cancelled"})) << "JobState";
    EXPECT_TRUE(names_in_order<ItemKind>({"Message", "Event", "Contact"})) << "ItemKind";
    // This is not a plain enumeration: Failed and Skipped carry a text and are written as objects
    // with one key. A bare unknown string is nevertheless refused with the full list of eight
    // names, so the same check applies.
    EXPECT_TRUE(names_in_order<JobItemState>(
        {"Pending", "Staged", "Imported", "Verified", "SourceDeleted", "Done", "Failed", "Skipped"}))
        << "JobItemState";
    EXPECT_TRUE(names_in_order<LocalOpKind>({"SetFlags", "SetKeywords", "Move", "Copy", "Delete", "CreateDraft",
                                             "UpdateDraft", "Send", "CreateFolder", "RenameFolder", "DeleteFolder",
                                             "EmptyTrash", "UpsertEvent", "DeleteEvent", "UpsertContact",
                                             "DeleteContact", "UpsertTask", "DeleteTask", "SetOof"}))
        << "LocalOpKind";
    EXPECT_TRUE(names_in_order<LocalOpState>({"Pending", "InFlight", "Done", "Failed"})) << "LocalOpState";
    EXPECT_TRUE(names_in_order<AssistantActionKind>({"compose_mail", "reply_mail", "revise_draft", "create_event",
                                                     "summarize_thread", "find_mail", "needs_clarification"}))
        << "AssistantActionKind";
    EXPECT_TRUE(names_in_order<AssistantActionStatus>({"ready", "needs_choice", "needs_review", "unsupported"}))
        << "AssistantActionStatus";
    EXPECT_TRUE(names_in_order<AssistantRecipientSource>({"explicit_address", "contact", "recent_mail", "directory"}))
        << "AssistantRecipientSource";
    // "later" and "never" are separate answers, both distinct from "undecided", so a reader cannot
    // treat this as a yes or no value.
    EXPECT_TRUE(names_in_order<AiChoice>({"undecided", "later", "never", "enabled"})) << "AiChoice";
    EXPECT_TRUE(names_in_order<AiPhase>(
        {"disabled", "downloading", "paused", "verifying", "benchmarking", "models_ready", "error"}))
        << "AiPhase";
    EXPECT_TRUE(names_in_order<GrantAccountScope>({"all", "selected"})) << "GrantAccountScope";
}

// Which keys a read record requires, which it may go without (found by leaving each key out of a valid object),
// and whether it refuses a key it does not know.
struct ReadKeys {
    // Keys whose absence gives a MissingKey error that names them, in the order the parsed object
    // holds them.
    std::vector<std::string> required;
    // Keys whose absence still lets the record read. Together with the required ones they make up
    // all keys the record writes, so a new field has to appear in one of the two lists.
    std::vector<std::string> optional;
    // Stays false if the full object cannot be read, because the probe with a foreign key is then
    // never made.
    bool refuses_unknown_keys = false;
};

// Learns the rules by trying them: it writes an empty record, checks that this text reads, adds a
// foreign key, then removes one key at a time and sorts each by the outcome. For Reminder, leaving
// out "minutes_before" fails and makes it required, while leaving out "description" reads and
// makes it optional. T must be default-constructible, written as an object and readable from its
// own text.
template <class T>
ReadKeys read_keys() {
    // Every key present: the writer's text of an empty record, with its row ids made valid.
    std::string text = json::write_json(T{});
    // Turns each "0" into "1", quotes included in the search, so that a plain number 0 or a text
    // that merely contains a zero stays as it is. The position found is the opening quote, hence
    // the + 1. Searching again from the same place ends properly, as the text there no longer
    // matches.
    for (std::size_t at = text.find("\"0\""); at != std::string::npos; at = text.find("\"0\"", at)) text[at + 1] = '1';
    const JsonValue full = testing::parse(text);
    ReadKeys keys;
    // The full object has to read first. Otherwise each removal below would fail for that same
    // reason, and no key could be judged by its own absence.
    if (auto read = testing::read_value<T>(full); !read) {
        ADD_FAILURE() << "the full object does not read: " << read.error().message();
        return keys;
    }
    // The foreign key is added to an otherwise complete object, so it is the only possible cause
    // of a refusal. The result of with is a separate value, and full stays unchanged for the loop
    // below.
    const auto extra = testing::read_value<T>(testing::with(full, "unknown_key", JsonValue(true)));
    keys.refuses_unknown_keys = !extra;
    // A refusal of some other kind would not show that foreign keys are rejected, so it is
    // reported as a failure and not quietly counted.
    if (!extra && extra.error().kind != json::JsonErrorKind::UnknownKey) {
        ADD_FAILURE() << "an unknown key: " << extra.error().message();
    }
    // Iterates over the parsed object and not the written text, so the keys come in byte order and
    // the two lists are sorted without further work. The pointer is not checked, which is why T
    // must be written as an object.
    for (const auto& [key, value] : *full.if_object()) {
        // Each round starts again from the complete object, so exactly one key is missing at a
        // time and the outcome can be put down to that key.
        const auto read = testing::read_value<T>(testing::without(full, {key}));
        if (read) {
            keys.optional.push_back(key);
        } else if (read.error().kind == json::JsonErrorKind::MissingKey &&
                   read.error().text.find(key) != std::string::npos) {
            // The error must also name the key that was left out. A MissingKey that speaks of
            // something else, for instance a field of a nested record, falls through to the
            // failure below.
            keys.required.push_back(key);
        } else {
            ADD_FAILURE() << "leaving out " << key << ": " << read.error().message();
        }
    }
    return keys;
}

// One row of the reading table. The record name comes first, then what read_keys found, then the
// two lists expected, required before optional.
struct ReadKeysCase {
    const char* record;
    ReadKeys found;
    // As in KeysCase, the two lists only refer to their names and stay valid because the rows are
    // braced directly in a local array.
    std::initializer_list<std::string_view> required;
    std::initializer_list<std::string_view> optional;
};

// Keys in byte order, as the parsed object holds them.
TEST(ReadKeys, RequiredAndOptionalKeysOfEveryReadRecord) {
    // The read_keys calls run while this array is built, so a failure inside one is reported
    // before the loop starts and without the record's name. Byte order puts a name before any
    // longer name that begins with it: "mail" comes before "mail_import", and "calendar" before
    // "calendar_ical_native". That differs from the written order in the tables above, so a row
    // cannot be copied from there. A record that is only written, such as MessageRow, has no row
    // here.
    const ReadKeysCase cases[] = {
        {"AccountSettings",
         read_keys<AccountSettings>(),
         {"colour", "display_name", "email", "endpoints", "kind", "sync_window"},
         {}},
        {"AccountProfileSelection", read_keys<AccountProfileSelection>(), {"profile_ids"}, {"new_profile"}},
        {"NewAccountProfile", read_keys<NewAccountProfile>(), {"colour", "icon", "name", "request_id"}, {}},
        {"AccountProfileInput", read_keys<AccountProfileInput>(), {"account_ids", "colour", "icon", "name"}, {"id"}},
        {"Address", read_keys<Address>(), {"email"}, {"name"}},
        {"Flags", read_keys<Flags>(), {"answered", "deleted", "draft", "flagged", "forwarded", "junk", "seen"}, {}},
        {"FlagsPatch",
         read_keys<FlagsPatch>(),
         {},
         {"answered", "deleted", "draft", "flagged", "forwarded", "junk", "seen"}},
        {"AttachmentMeta",
         read_keys<AttachmentMeta>(),
         {"mime_type", "part_id", "size"},
         {"blob_ref", "content_id", "filename"}},
        {"Category", read_keys<Category>(), {"colour", "id", "keyword_mappings", "name"}, {"shortcut"}},
        {"MessageQuery",
         read_keys<MessageQuery>(),
         {"limit"},
         {"conversation", "filters", "folder_id", "group_by", "offset", "profile_id", "search", "sort", "virtual"}},
        {"MessageFilters", read_keys<MessageFilters>(), {}, {"attachments", "flagged", "unread"}},
        {"Draft",
         read_keys<Draft>(),
         {"account_id", "attachments", "bcc", "cc", "identity_email", "references", "subject", "text", "to"},
         {"html", "id", "in_reply_to", "options", "revision"}},
        {"DraftAttachment",
         read_keys<DraftAttachment>(),
         {"fingerprint", "mime_type", "part_id", "size", "source_id"},
         {"content_id", "filename"}},
        {"ComposeOptions",
         read_keys<ComposeOptions>(),
         {},
         {"delegated_identity", "delegated_owner", "priority", "request_delivery_receipt", "request_read_receipt",
          "sender_mode"}},
        {"MailDownloadPolicy", read_keys<MailDownloadPolicy>(), {"download_on_open", "window"}, {}},
        {"DriveOptions", read_keys<DriveOptions>(), {"completed", "duplicates", "errors", "folder_id", "ids"}, {}},
        {"TransferSource",
         read_keys<TransferSource>(),
         {"categories", "folder_id", "followup_done", "id", "importance", "meta", "remote", "size"},
         {"cached", "followup_due", "subject"}},
        {"MessageMeta", read_keys<MessageMeta>(), {"flags", "keywords", "received_at"}, {}},
        {"Event",
         read_keys<Event>(),
         {"all_day", "attachments", "attendees", "calendar_id", "description", "end", "ical_blob_ref", "id", "location",
          "reminders", "remote", "start", "status", "title", "transparency", "uid"},
         {"etag", "master_id", "meet", "my_partstat", "organizer", "os_index_at", "os_index_state", "recurrence",
          "recurrence_id", "tz"}},
        {"Calendar",
         read_keys<Calendar>(),
         {"account_id", "can_write", "colour", "id", "is_default", "is_shared", "name", "remote"},
         {"owner", "sync_token"}},
        {"Attendee", read_keys<Attendee>(), {"address", "partstat", "role", "rsvp"}, {"kind"}},
        {"Reminder", read_keys<Reminder>(), {"minutes_before"}, {"description"}},
        {"EventDraft",
         read_keys<EventDraft>(),
         {"all_day", "attachments", "attendees", "calendar_id", "description", "end", "location", "reminders", "start",
          "status", "title", "transparency"},
         {"creation_token", "expected_revision", "id", "meet", "organizer", "recurrence", "recurrence_id", "tz",
          "uid"}},
        {"ContactDraft",
         read_keys<ContactDraft>(),
         {"addressbook_id", "addresses", "display_name", "emails", "family", "given", "notes", "org", "phones",
          "title"},
         {"creation_token", "expected_revision", "id"}},
        {"TaskDraft",
         read_keys<TaskDraft>(),
         {"description", "list_id", "percent_complete", "priority", "status", "title"},
         {"creation_token", "due", "expected_revision", "id", "start", "tz"}},
        {"NoteDraft",
         read_keys<NoteDraft>(),
         {"account_id", "body", "labels", "title"},
         {"creation_token", "expected_revision", "id", "source_message_id"}},
        {"Task",
         read_keys<Task>(),
         {"description", "id", "list_id", "percent_complete", "priority", "remote", "status", "title", "uid",
          "vtodo_blob_ref"},
         {"completed_at", "due", "start", "tz"}},
        {"Labelled", read_keys<Labelled>(), {"label", "value"}, {}},
        {"Scope", read_keys<Scope>(), {"account_id", "addressbook_ids", "calendar_ids", "folder_ids", "recursive"}, {}},
        {"Recurrence", read_keys<Recurrence>(), {"exdates", "rdates"}, {"rrule"}},
        {"MeetLink", read_keys<MeetLink>(), {"provider", "url"}, {"room_id"}},
        {"AssistantRules",
         read_keys<AssistantRules>(),
         {"auto_create_drafts", "auto_create_events", "auto_send_invitations", "auto_send_mail", "daily_send_limit",
          "generation", "send_account_ids", "send_allowlist"},
         {}},
        {"ChatMessage", read_keys<ChatMessage>(), {}, {"content"}},
        {"ExchangeUser", read_keys<ExchangeUser>(), {"email"}, {}},
        {"DriveNode", read_keys<DriveNode>(), {"id", "kind", "name", "size_bytes", "space_id"}, {"parent_id"}},
        {"AiBenchmark",
         read_keys<AiBenchmark>(),
         {"generated_tokens", "measured_at", "model_id", "model_sha256"},
         {"tokens_per_second"}},
        {"Grant",
         read_keys<Grant>(),
         {"account_ids", "created_at", "folder_ids", "id", "name", "permissions", "revoked", "send_policy"},
         {"account_scope", "profile_id", "profile_uuid", "token_generation"}},
        {"Permissions",
         read_keys<Permissions>(),
         {},
         {"attachments", "calendar", "contacts", "drafts", "organize", "read", "send", "tasks"}},
        {"SendPolicy", read_keys<SendPolicy>(), {}, {"allowed_recipients", "daily_limit", "mode"}},
        {"CapabilitySet",
         read_keys<CapabilitySet>(),
         {"arbitrary_keywords",
          "calendar",
          "calendar_ical_native",
          "contacts",
          "directory_search",
          "drafts_on_server",
          "folder_hierarchy",
          "freebusy",
          "mail",
          "mail_import",
          "mail_push",
          "move_within_account",
          "multi_folder_message",
          "oauth",
          "scheduling",
          "sent_on_server",
          "server_rules",
          "server_search",
          "server_threads",
          "shared_mailboxes",
          "tasks",
          "vacation_response"},
         {"keyword_limit", "max_message_size"}},
    };
    // Collects the records that refuse foreign keys in the order of the rows above, so the list
    // compared at the end depends on that order: moving a row of a refusing record means moving
    // its name there too. The views point at string literals and stay valid.
    std::vector<std::string_view> refusing;
    for (const auto& c : cases) {
        // Similar records need not agree on this: EventDraft refuses a foreign key while
        // ContactDraft, TaskDraft and NoteDraft skip it, and MessageFilters refuses one while the
        // MessageQuery around it does not.
        if (c.found.refuses_unknown_keys) refusing.push_back(c.record);
        // Both lists are compared even when the first differs, so a key that changed from required
        // to optional shows up in two messages: missing from one list and added to the other.
        EXPECT_TRUE(std::ranges::equal(c.found.required, c.required))
            << c.record << " requires " << ::testing::PrintToString(c.found.required);
        EXPECT_TRUE(std::ranges::equal(c.found.optional, c.optional))
            << c.record << " goes without " << ::testing::PrintToString(c.found.optional);
    }
    // Every other read record skips a key it does not know.
    EXPECT_EQ(refusing, (std::vector<std::string_view>{"MessageFilters", "Draft", "DraftAttachment", "ComposeOptions",
                                                       "MailDownloadPolicy", "EventDraft", "AssistantRules", "Grant",
                                                       "Permissions", "SendPolicy"}));
}

}  // namespace record_keys_test
}  // namespace quillpost::contracts
