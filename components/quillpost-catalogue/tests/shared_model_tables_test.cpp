// The shared model's descriptions against their tables: field order and count, definitions, nullability, attributes,
// module paths, doc texts and enumeration names. One test per subject.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "description_testing.hpp"
#include "quillpost/catalogue/describe.hpp"

namespace quillpost::catalogue {
namespace shared_model_tables_test {

using testing::FieldRow;

// Checks what structs, enums and hand-described types have in common, and returns the record for
// checks of its body. A name that is not described yields an empty record, so the name and module
// checks fail as well and the caller can still go on.
const NamedTypeRecord& expect_named(std::string_view name, std::string_view module, std::string_view doc) {
    const NamedTypeRecord& record = testing::shared_record(name);
    EXPECT_EQ(record.name, name);
    // The tables give just the last part of the module: "support" stands for
    // quillpost_contracts::support.
    EXPECT_EQ(record.module_path, "quillpost_contracts::" + std::string(module)) << name;
    // Compared exactly, including the leading space that doc texts carry. Structs and enums that
    // pass no doc are held to an empty one.
    EXPECT_EQ(record.doc, doc) << name;
    EXPECT_TRUE(record.generic_parameters.empty()) << name;
    EXPECT_FALSE(record.deprecation) << name;
    return record;
}

// The id and values of a text beside its English, and the title a job item was queued with, left out of the record
// when empty: the only optional fields.
bool left_out_when_empty(std::string_view record, std::string_view field) {
    // Holds views of string literals, which live for the whole program, so the static set owns no
    // text and cannot dangle.
    static const std::set<std::pair<std::string_view, std::string_view>> fields{{"Job", "error_text"},
                                                                                {"Job", "error_args"},
                                                                                {"JobItem", "reason_text"},
                                                                                {"JobItem", "reason_args"},
                                                                                {"JobItem", "title"}};
    // The record's name is part of the key because field names repeat: title is optional in
    // JobItem but not in Note, Event or Task.
    return fields.contains({record, field});
}

// Holds one struct to its table. A new field in a shared type needs a row at the same position
// here, and a line in the set above if it can be left out.
void expect_struct(std::string_view name, std::string_view module, const std::vector<FieldRow>& rows,
                   std::string_view doc = "") {
    expect_named(name, module, doc);
    const StructDefinition& s = testing::shared_struct(name);
    // Rules out a struct with fields by position, such as Fingerprint, which is checked by hand
    // instead.
    EXPECT_EQ(s.kind, FieldKind::Named) << name;
    EXPECT_TRUE(s.attributes.empty()) << name;
    // One comparison of whole vectors covers order, count, names, definitions and flags, so
    // swapping two fields fails just as a missing one does.
    EXPECT_EQ(testing::field_rows(s), rows) << name;
    for (const FieldDescription& f : s.fields) {
        // Works in both directions: a field in the set must be optional, and any other must not
        // be. This is separate from the "default when absent" flag, which many fields carry
        // without being optional.
        EXPECT_EQ(f.optional, left_out_when_empty(name, f.name)) << name << "." << f.name;
        EXPECT_FALSE(f.deprecation) << name << "." << f.name;
        // Only the 64-bit integers say how far the page reads them exactly.
        const std::string w = testing::wording(*f.definition);
        // The wording is compared as a whole, so u32 and smaller do not count as wide, nor would a
        // list of u64.
        const bool wide = w == "u64" || w == "i64" || w == "nullable u64" || w == "nullable i64";
        // Message.size is u64 and must carry the note; Folder counts are u32 and must have an
        // empty doc. A field with any other doc text fails here.
        EXPECT_EQ(f.doc, wide ? std::string(kExactIntegerDoc) : std::string()) << name << "." << f.name;
    }
}

// Holds one enum to its variants, in order. The rename and the doc default to empty, so a call
// that passes neither also asserts that there is none.
void expect_enum(std::string_view name, std::string_view module, const std::vector<std::string>& variants,
                 std::string_view rename = "", std::string_view doc = "") {
    expect_named(name, module, doc);
    const EnumDefinition& e = testing::shared_enum(name);
    EXPECT_EQ(testing::variant_rows(e), variants) << name;
    AttributeMap attributes;
    // A renamed enum carries the rule twice, for writing and for reading, and both must name the
    // same style.
    if (!rename.empty()) {
        attributes.emplace(attribute::kRenameForWriting, std::string(rename));
        attributes.emplace(attribute::kRenameForReading, std::string(rename));
    }
    // The whole map is compared, so an unlisted attribute fails too. JsonValue, which is marked
    // untagged, could not pass through this helper for that reason.
    EXPECT_EQ(e.attributes, attributes) << name;
}

TEST(SharedModelTables, IdentityAndGenericValues) {
    // LocalId is neither a struct nor an enum: its definition is a reference, so the name check is
    // used alone and the body is looked at below.
    const NamedTypeRecord& id =
        expect_named("LocalId", "identity", " SQLite row ID, represented as a decimal string across IPC.");
    EXPECT_EQ(testing::wording(*id.definition), "text");
    // The text is expanded in place inside LocalId's definition, whereas fields that hold a
    // LocalId refer to it by name.
    EXPECT_TRUE(id.definition->as<TypeReference>()->is_inline());

    expect_named("Fingerprint", "identity", "");
    // Fingerprint wraps one nameless field, so it has no table row to compare and is taken apart
    // here.
    const StructDefinition& fingerprint = testing::shared_struct("Fingerprint");
    EXPECT_EQ(fingerprint.kind, FieldKind::Unnamed);
    // Stops the test before the index below if the wrapper is empty.
    ASSERT_EQ(fingerprint.fields.size(), 1U);
    // The word "exactly" appears only when the list has a fixed length, so this also proves that
    // the digest size of 32 reached the description.
    EXPECT_EQ(testing::wording(*fingerprint.fields[0].definition), "list of exactly 32 u8");

    // Only the revision may be null; a remote reference always has an account and a remote id.
    expect_struct("RemoteRef", "identity",
                  {{"account_id", "LocalId", ""}, {"remote_id", "text", ""}, {"remote_rev", "nullable text", ""}});
    expect_struct("DateRange", "support", {{"from", "date-time", ""}, {"to", "date-time", ""}});
    // The expected doc is read from the record itself, so what this line pins is the name, the
    // module, and the absence of generics and a deprecation. The variants are covered by the
    // catalogue tests.
    expect_named("JsonValue", "model", testing::shared_record("JsonValue").doc);
}

TEST(SharedModelTables, Accounts) {
    // The nested types appear by name only, each with a table of its own, so a change inside
    // SyncWindow does not touch this one.
    expect_struct("Account", "model",
                  {{"id", "LocalId", ""},
                   {"kind", "AccountKind", ""},
                   {"display_name", "text", ""},
                   {"email", "text", ""},
                   {"colour", "text", ""},
                   {"order", "i32", ""},
                   {"sync_window", "SyncWindow", ""},
                   {"capabilities", "CapabilitySet", ""},
                   {"identities", "list of Identity", ""},
                   {"credential_ref", "nullable text", ""},
                   {"oauth", "nullable OAuthState", ""},
                   {"status", "AccountStatus", ""}});
    expect_enum("AccountKind", "model",
                {"Ruzuvir", "ExchangeEws", "MicrosoftGraph", "Imap", "CalDav", "Pop3", "Gmail", "Local"});
    // Three unit variants and one that carries a text by position; the parentheses in the row tell
    // the two kinds apart.
    expect_enum("AccountStatus", "model", {"Connected", "Offline", "AuthRequired", "Error(text)"});
    expect_struct("Identity", "model",
                  {{"name", "text", ""},
                   {"email", "text", ""},
                   {"signature_html", "nullable text", ""},
                   {"signature_text", "nullable text", ""},
                   {"reply_to", "nullable text", ""},
                   {"is_default", "boolean", ""}});
    // Nullability belongs to the outer definition: expires_at is a nullable around a date-time,
    // while scopes may be empty but not null.
    expect_struct("OAuthState", "model",
                  {{"provider", "text", ""}, {"scopes", "list of text", ""}, {"expires_at", "nullable date-time", ""}});
    // The day count is u16, so it ranges from 0 to 65535, and the unlimited window is a variant of
    // its own instead of a special number.
    expect_enum("SyncWindow", "model", {"Days(u16)", "All"});
    // Password and Bearer have named fields, so their rows use braces and repeat the names. The
    // empty rename has to be written out because the doc comes after it.
    expect_enum("Credentials", "support",
                {"None", "Password{username: text, password: text}", "Bearer{access_token: text}"}, "",
                testing::shared_record("Credentials").doc);
    // The doc passed above is the record's own, so its content is pinned here instead, by its
    // length and its leading space.
    EXPECT_EQ(testing::shared_record("Credentials").doc.size(), 85U);
    EXPECT_EQ(testing::shared_record("Credentials").doc.front(), ' ');
    // The endpoints are an open map from text to text, so their keys are not part of the
    // description and no table lists them.
    expect_struct("AccountSettings", "support",
                  {{"kind", "AccountKind", ""},
                   {"email", "text", ""},
                   {"display_name", "text", ""},
                   {"colour", "text", ""},
                   {"sync_window", "SyncWindow", ""},
                   {"endpoints", "map from text to text", ""}});
    // All eight fields are 64-bit integers, so each must carry the exact-integer note. The last
    // one is a nullable i64 and not a date-time, and its nullable wording counts as wide too.
    expect_struct("AccountStatistics", "model",
                  {{"messages", "u64", ""},
                   {"unread", "u64", ""},
                   {"cached_messages", "u64", ""},
                   {"known_message_bytes", "u64", ""},
                   {"cached_message_bytes", "u64", ""},
                   {"folders", "u64", ""},
                   {"checkpointed_folders", "u64", ""},
                   {"last_checked_at", "nullable i64", ""}},
                  " Local message content totals, not server quota or physical disk allocation.");
}

TEST(SharedModelTables, CapabilitySet) {
    // Built in three steps because position matters: six booleans, the two limits, then sixteen
    // more booleans. Moving the limits to the end would fail although the same fields were
    // present.
    std::vector<FieldRow> rows;
    for (std::string name :
         {"mail", "mail_import", "mail_push", "server_threads", "server_search", "arbitrary_keywords"}) {
        rows.push_back({name, "boolean", ""});
    }
    // A null limit is distinct from a limit of zero. As a u32 it has no note on exact integers,
    // while the u64 in the next row must have one.
    rows.push_back({"keyword_limit", "nullable u32", ""});
    rows.push_back({"max_message_size", "nullable u64", ""});
    for (std::string name :
         {"folder_hierarchy", "multi_folder_message", "move_within_account", "drafts_on_server", "sent_on_server",
          "vacation_response", "server_rules", "shared_mailboxes", "calendar", "calendar_ical_native", "freebusy",
          "scheduling", "tasks", "contacts", "directory_search", "oauth"}) {
        rows.push_back({name, "boolean", ""});
    }
    // 6 + 2 + 16 = 24. This guards the table itself: a name dropped from a loop is reported here,
    // before the comparison with the struct.
    ASSERT_EQ(rows.size(), 24U);
    // The one struct in these tables that lives in the provider module.
    expect_struct("CapabilitySet", "provider", rows);
}

TEST(SharedModelTables, AccountProfiles) {
    // The id is required here because a stored profile has one; the input record below has the
    // same fields with a nullable id.
    expect_struct("AccountProfile", "model",
                  {{"id", "LocalId", ""},
                   {"name", "text", ""},
                   {"icon", "text", ""},
                   {"colour", "text", ""},
                   {"account_ids", "list of LocalId", ""}},
                  " Device-local account grouping; no account data is copied.");
    expect_struct("AccountProfileInput", "model",
                  {{"id", "nullable LocalId", ""},
                   {"name", "text", ""},
                   {"icon", "text", ""},
                   {"colour", "text", ""},
                   {"account_ids", "list of LocalId", ""}});
    // The icon and colour lists are plain text, matching the text fields of a profile. They are
    // not enums, so the description does not limit the values.
    expect_struct("AccountProfileState", "model",
                  {{"profiles", "list of AccountProfile", ""},
                   {"active_profile_id", "nullable LocalId", ""},
                   {"icons", "list of text", ""},
                   {"colours", "list of text", ""}});
    // Both fields are always present: a selection of existing profiles alone has a null
    // new_profile, and a new profile alone has an empty id list.
    expect_struct("AccountProfileSelection", "model",
                  {{"profile_ids", "list of LocalId", ""}, {"new_profile", "nullable NewAccountProfile", ""}},
                  " Atomic grouping intent for a newly connected account.");
    // Has a text request_id where a stored profile has a LocalId, so the two kinds of id cannot be
    // confused in the description.
    expect_struct("NewAccountProfile", "model",
                  {{"request_id", "text", ""}, {"name", "text", ""}, {"icon", "text", ""}, {"colour", "text", ""}});
}

TEST(SharedModelTables, NotesAndCategories) {
    // Notes differ from the other records in two ways: the id is text and not a LocalId, and the
    // three times are text and not date-time. Wording them like the message fields would fail.
    expect_struct("Note", "model",
                  {{"id", "text", ""},
                   {"account_id", "LocalId", ""},
                   {"title", "text", ""},
                   {"body", "text", ""},
                   {"labels", "list of text", ""},
                   {"source_message_id", "nullable LocalId", ""},
                   {"revision", "i64", ""},
                   {"sync_state", "text", ""},
                   {"deleted_at", "nullable text", ""},
                   {"created_at", "text", ""},
                   {"updated_at", "text", ""}});
    // The revision is a plain i64, as in Note, so it needs the exact-integer note in both records.
    expect_struct("NoteVersion", "model",
                  {{"revision", "i64", ""},
                   {"title", "text", ""},
                   {"body", "text", ""},
                   {"labels", "list of text", ""},
                   {"changed_at", "text", ""}});
    // The id, the creation token and the expected revision can each be null, but the account
    // cannot. The nullable i64 still counts as wide and carries its note.
    expect_struct("NoteDraft", "model",
                  {{"id", "nullable text", ""},
                   {"creation_token", "nullable text", ""},
                   {"account_id", "LocalId", ""},
                   {"expected_revision", "nullable i64", ""},
                   {"title", "text", ""},
                   {"body", "text", ""},
                   {"labels", "list of text", ""},
                   {"source_message_id", "nullable LocalId", ""}});
    expect_struct("Category", "model",
                  {{"id", "LocalId", ""},
                   {"name", "text", ""},
                   {"colour", "text", ""},
                   {"shortcut", "nullable text", ""},
                   {"keyword_mappings", "map from LocalId to text", ""}});
}

TEST(SharedModelTables, Messages) {
    // The position of keywords, index 19, is also used by the catalogue test for sets. A field
    // inserted before it moves that index as well as this table.
    expect_struct("Message", "model",
                  {{"id", "LocalId", ""},
                   {"account_id", "LocalId", ""},
                   {"folder_id", "LocalId", ""},
                   {"remote", "RemoteRef", ""},
                   {"fingerprint", "Fingerprint", ""},
                   {"message_id", "nullable text", ""},
                   {"thread_id", "LocalId", ""},
                   {"blob_ref", "Fingerprint", ""},
                   {"size", "u64", ""},
                   {"received_at", "date-time", ""},
                   {"sent_at", "nullable date-time", ""},
                   {"from", "list of Address", ""},
                   {"to", "list of Address", ""},
                   {"cc", "list of Address", ""},
                   {"bcc", "list of Address", ""},
                   {"reply_to", "list of Address", ""},
                   {"subject", "text", ""},
                   {"snippet", "text", ""},
                   {"flags", "Flags", ""},
                   {"keywords", "set of text", ""},
                   {"categories", "set of LocalId", ""},
                   {"follow_up", "nullable FollowUp", ""},
                   {"importance", "Importance", ""},
                   {"has_attachments", "boolean", ""},
                   {"attachments", "list of AttachmentMeta", ""},
                   {"body_cached", "boolean", ""},
                   {"os_index_state", "nullable OsIndexState", "default when absent"},
                   {"os_index_at", "nullable date-time", "default when absent"}});
    // Messages are listed by id and not embedded, so Thread can be described without reaching
    // Message.
    expect_struct("Thread", "model",
                  {{"id", "LocalId", ""},
                   {"account_id", "LocalId", ""},
                   {"remote_thread_id", "nullable text", ""},
                   {"message_ids", "list of LocalId", ""},
                   {"newest_at", "date-time", ""},
                   {"subject_norm", "text", ""}});
    expect_struct("Address", "model", {{"name", "nullable text", ""}, {"email", "text", ""}});
    // Both tables are filled from the same names, so Flags and FlagsPatch must keep the same
    // fields in the same order.
    std::vector<FieldRow> flags, patch;
    for (std::string name : {"seen", "flagged", "answered", "forwarded", "draft", "deleted", "junk"}) {
        flags.push_back({name, "boolean", ""});
        // Null makes a third state beside true and false, which a patch needs for a flag it does
        // not mention.
        patch.push_back({name, "nullable boolean", ""});
    }
    expect_struct("Flags", "model", flags);
    expect_struct("FlagsPatch", "support", patch);
    // The blob reference is nullable here, unlike the one in Message, so an attachment can be
    // described before its content is stored.
    expect_struct("AttachmentMeta", "model",
                  {{"part_id", "text", ""},
                   {"filename", "nullable text", ""},
                   {"mime_type", "text", ""},
                   {"size", "u64", ""},
                   {"content_id", "nullable text", ""},
                   {"blob_ref", "nullable Fingerprint", ""}});
    // The due day is a calendar date, without a time. It shares the string primitive with
    // date-time, so the wording is what tells them apart.
    expect_struct("FollowUp", "model", {{"due", "calendar date", ""}, {"done", "boolean", ""}});
    expect_enum("Importance", "model", {"Low", "Normal", "High"});
    // The rows keep the spelling None, Indexed and Stale because variant_rows() prints declared
    // names; the lowercase form exists only in the two rename attributes.
    expect_enum("OsIndexState", "model", {"None", "Indexed", "Stale"}, "lowercase",
                " Derived metadata only; NULL/None means the item has never been indexed.");
}

TEST(SharedModelTables, Folders) {
    // Eight leading rows. role and shared_role have the same definition, but only shared_role may
    // be missing from the input, so the flags differ.
    std::vector<FieldRow> rows{{"id", "LocalId", ""},
                               {"account_id", "LocalId", ""},
                               {"parent_id", "nullable LocalId", ""},
                               {"name", "text", ""},
                               {"full_path", "text", ""},
                               {"role", "nullable FolderRole", ""},
                               {"shared_role", "nullable FolderRole", "default when absent"},
                               {"owner", "nullable text", "default when absent"}};
    // These ten booleans share the default flag, so JSON that lacks them can still be read. None
    // is optional in the sense of being left out when written.
    for (std::string name : {"is_shared", "can_write", "can_mark_seen", "can_mark_keywords", "can_add_items",
                             "can_submit", "can_remove_items", "can_create_child", "can_rename", "can_delete"}) {
        rows.push_back({name, "boolean", "default when absent"});
    }
    // The last five rows have no flag again, so the run of defaulted fields sits in the middle of
    // the record and not at its end.
    rows.insert(rows.end(), {{"remote", "RemoteRef", ""},
                             {"sync_token", "nullable text", ""},
                             {"counts", "FolderCounts", ""},
                             {"is_subscribed", "boolean", ""},
                             {"is_virtual", "boolean", ""}});
    // 8 + 10 + 5 = 23, checked before the comparison so that a slip in the table is not mistaken
    // for one in the description.
    ASSERT_EQ(rows.size(), 23U);
    expect_struct("Folder", "model", rows);
    // Renamed to lowercase as OsIndexState is. Outbox, for example, stays capitalised in this row
    // and the attribute carries the change.
    expect_enum("FolderRole", "model",
                {"Inbox", "Drafts", "Sent", "Junk", "Trash", "Archive", "Outbox", "All", "Flagged", "Important"},
                "lowercase");
    expect_struct("FolderCounts", "model", {{"total", "u32", ""}, {"unread", "u32", ""}});
}

TEST(SharedModelTables, ComposeOptionsAndMailboxServices) {
    // Each field has a default when absent, so an empty JSON object is enough to read the options.
    expect_struct("ComposeOptions", "support",
                  {{"priority", "Importance", "default when absent"},
                   {"request_read_receipt", "boolean", "default when absent"},
                   {"request_delivery_receipt", "boolean", "default when absent"},
                   {"sender_mode", "SenderMode", "default when absent"},
                   {"delegated_owner", "nullable text", "default when absent"},
                   {"delegated_identity", "nullable text", "default when absent"}});
    expect_enum("SenderMode", "support", {"Own", "OnBehalf", "SendAs"});
    // Start and end are nullable one by one, so either side can be open. DateRange, by contrast,
    // requires both.
    expect_struct("OofSettings", "support",
                  {{"enabled", "boolean", ""},
                   {"from", "nullable date-time", ""},
                   {"to", "nullable date-time", ""},
                   {"subject", "text", ""},
                   {"text", "text", ""},
                   {"html", "nullable text", ""}});
    // Emails and phones are plain texts here, where a Contact holds them as Labelled pairs.
    expect_struct("DirectoryEntry", "support",
                  {{"display_name", "text", ""},
                   {"emails", "list of text", ""},
                   {"phones", "list of text", ""},
                   {"org", "nullable text", ""}});
    // The busy periods reuse DateRange, so the description refers to it by name instead of
    // repeating its two fields.
    expect_struct("FreeBusy", "support", {{"attendee", "text", ""}, {"busy", "list of DateRange", ""}});
}

TEST(SharedModelTables, CalendarsAndEvents) {
    // can_write, is_shared and owner also occur in Folder, but there they have a default when
    // absent; here they must be present, so the rows are not interchangeable.
    expect_struct("Calendar", "model",
                  {{"id", "LocalId", ""},
                   {"account_id", "LocalId", ""},
                   {"name", "text", ""},
                   {"colour", "text", ""},
                   {"remote", "RemoteRef", ""},
                   {"sync_token", "nullable text", ""},
                   {"is_default", "boolean", ""},
                   {"can_write", "boolean", ""},
                   {"is_shared", "boolean", ""},
                   {"owner", "nullable text", ""}});
    // The instance id of a recurring event is text, while the link to its master is a LocalId;
    // both are nullable. The two fields at the end follow Message: a nullable state and time with
    // a default when absent.
    expect_struct("Event", "model",
                  {{"id", "LocalId", ""},
                   {"calendar_id", "LocalId", ""},
                   {"remote", "RemoteRef", ""},
                   {"uid", "text", ""},
                   {"ical_blob_ref", "Fingerprint", ""},
                   {"title", "text", ""},
                   {"description", "text", ""},
                   {"location", "text", ""},
                   {"start", "date-time", ""},
                   {"end", "date-time", ""},
                   {"all_day", "boolean", ""},
                   {"tz", "nullable text", ""},
                   {"recurrence", "nullable Recurrence", ""},
                   {"recurrence_id", "nullable text", ""},
                   {"master_id", "nullable LocalId", ""},
                   {"organizer", "nullable Address", ""},
                   {"attendees", "list of Attendee", ""},
                   {"my_partstat", "nullable PartStat", ""},
                   {"reminders", "list of Reminder", ""},
                   {"status", "EventStatus", ""},
                   {"transparency", "Transparency", ""},
                   {"meet", "nullable MeetLink", ""},
                   {"attachments", "list of AttachmentMeta", ""},
                   {"etag", "nullable text", ""},
                   {"os_index_state", "nullable OsIndexState", "default when absent"},
                   {"os_index_at", "nullable date-time", "default when absent"}});
    // Only kind has a default when absent, so an attendee without it can still be read, while role
    // and partstat must be given.
    expect_struct("Attendee", "model",
                  {{"address", "Address", ""},
                   {"kind", "AttendeeKind", "default when absent"},
                   {"role", "AttendeeRole", ""},
                   {"partstat", "PartStat", ""},
                   {"rsvp", "boolean", ""}});
    // The three kinds are unit variants without a rename, so the attribute map must be empty.
    expect_enum("AttendeeKind", "model", {"Individual", "Room", "Resource"});
    expect_enum("AttendeeRole", "model", {"Chair", "Required", "Optional", "NonParticipant"});
    // Tentative also occurs in EventStatus. The enums are separate records, so a change to one
    // leaves the other's table alone.
    expect_enum("PartStat", "model", {"NeedsAction", "Accepted", "Declined", "Tentative", "Delegated"});
    // A signed i32, so the type also allows values below zero; at 32 bits it needs no note on
    // exact integers.
    expect_struct("Reminder", "model", {{"minutes_before", "i32", ""}, {"description", "nullable text", ""}});
    expect_enum("EventStatus", "model", {"Tentative", "Confirmed", "Cancelled"});
    expect_enum("Transparency", "model", {"Free", "Busy"});
    expect_enum("MeetProvider", "model", {"Ruzuvir", "Other"});
    // The provider is always set and the room id may be null, so a link can be described by its
    // address alone.
    expect_struct("MeetLink", "model",
                  {{"provider", "MeetProvider", ""}, {"url", "text", ""}, {"room_id", "nullable text", ""}});
    // The rule is nullable and the two date lists are not, so a recurrence made of single dates
    // has a null rule and a filled rdates.
    expect_struct(
        "Recurrence", "model",
        {{"rrule", "nullable text", ""}, {"rdates", "list of date-time", ""}, {"exdates", "list of date-time", ""}});
}

TEST(SharedModelTables, AddressBooksAndContacts) {
    // The kind tells a personal book from a directory, and its enum is checked right after, since
    // this row shows only the name.
    expect_struct("AddressBook", "model",
                  {{"id", "LocalId", ""},
                   {"account_id", "LocalId", ""},
                   {"name", "text", ""},
                   {"remote", "RemoteRef", ""},
                   {"sync_token", "nullable text", ""},
                   {"is_default", "boolean", ""},
                   {"can_write", "boolean", ""},
                   {"kind", "AddressBookKind", ""}});
    expect_enum("AddressBookKind", "model", {"Personal", "Directory"});
    // Names, organisation and notes are plain text and cannot be null, so an unknown value has to
    // be an empty string. Only the photo and the etag may be null.
    expect_struct("Contact", "model",
                  {{"id", "LocalId", ""},
                   {"addressbook_id", "LocalId", ""},
                   {"remote", "RemoteRef", ""},
                   {"uid", "text", ""},
                   {"vcard_blob_ref", "Fingerprint", ""},
                   {"display_name", "text", ""},
                   {"given", "text", ""},
                   {"family", "text", ""},
                   {"org", "text", ""},
                   {"title", "text", ""},
                   {"emails", "list of Labelled", ""},
                   {"phones", "list of Labelled", ""},
                   {"addresses", "list of Labelled", ""},
                   {"photo_blob_ref", "nullable Fingerprint", ""},
                   {"notes", "text", ""},
                   {"etag", "nullable text", ""}});
    // One pair of texts serves emails, phones and addresses, so a change to it reaches three lists
    // of Contact.
    expect_struct("Labelled", "model", {{"label", "text", ""}, {"value", "text", ""}});
}

TEST(SharedModelTables, Tasks) {
    // Has no default flag on any row: can_write must be present, as in Calendar and AddressBook.
    expect_struct("TaskList", "model",
                  {{"id", "LocalId", ""},
                   {"account_id", "LocalId", ""},
                   {"remote", "RemoteRef", ""},
                   {"name", "text", ""},
                   {"colour", "text", ""},
                   {"can_write", "boolean", ""},
                   {"sync_token", "nullable text", ""}});
    // Start and due are a TaskDate, since a task may have a day without a time; completed_at is a
    // real instant and so a date-time. The u8 fields bound their values to 255 at most, and the
    // description states no tighter limit.
    expect_struct("Task", "model",
                  {{"id", "LocalId", ""},
                   {"list_id", "LocalId", ""},
                   {"uid", "text", ""},
                   {"remote", "RemoteRef", ""},
                   {"vtodo_blob_ref", "Fingerprint", ""},
                   {"title", "text", ""},
                   {"description", "text", ""},
                   {"start", "nullable TaskDate", ""},
                   {"due", "nullable TaskDate", ""},
                   {"tz", "nullable text", ""},
                   {"status", "TaskStatus", ""},
                   {"percent_complete", "u8", ""},
                   {"priority", "u8", ""},
                   {"completed_at", "nullable date-time", ""}});
    // The day variant holds text and not a calendar date, so the description alone does not say
    // what form the day takes. The other variant is a date-time.
    expect_enum("TaskDate", "model", {"Date(text)", "Instant(date-time)"});
    expect_enum("TaskStatus", "model", {"NeedsAction", "InProgress", "Completed", "Cancelled"});
    // The revision is a Fingerprint, so a task's version is a digest, whereas a note's is a
    // counting i64.
    expect_struct("TaskDetail", "model",
                  {{"task", "Task", ""}, {"revision", "Fingerprint", ""}, {"sync_state", "text", ""}});
    // Compared with Task, the draft has no uid, remote reference, blob or completion time, and its
    // id is nullable. The expected revision has the same type as the revision in TaskDetail, but
    // may be null.
    expect_struct("TaskDraft", "model",
                  {{"id", "nullable LocalId", ""},
                   {"list_id", "LocalId", ""},
                   {"expected_revision", "nullable Fingerprint", ""},
                   {"creation_token", "nullable text", ""},
                   {"title", "text", ""},
                   {"description", "text", ""},
                   {"start", "nullable TaskDate", ""},
                   {"due", "nullable TaskDate", ""},
                   {"tz", "nullable text", ""},
                   {"status", "TaskStatus", ""},
                   {"percent_complete", "u8", ""},
                   {"priority", "u8", ""}});
}

TEST(SharedModelTables, Jobs) {
    // The options field names its definition explicitly, which the list of JsonValue in error_args
    // does not. error_text and error_args are also the two Job fields that must be marked
    // optional; error is nullable and stays in the record.
    expect_struct("Job", "model",
                  {{"id", "LocalId", ""},
                   {"kind", "JobKind", ""},
                   {"source", "Scope", ""},
                   {"target", "Scope", ""},
                   {"options", "JsonValue", "definition given explicitly"},
                   {"state", "JobState", ""},
                   {"created_at", "date-time", ""},
                   {"updated_at", "date-time", ""},
                   {"progress", "JobProgress", ""},
                   {"error", "nullable text", ""},
                   {"error_text", "text", "default when absent"},
                   {"error_args", "list of JsonValue", "default when absent"}});
    // Twelve unit variants without a rename, so jobs are written with the names shown here, unlike
    // the lowercase job states below.
    expect_enum("JobKind", "model",
                {"CopyMessages", "MoveMessages", "CopyFolder", "MoveFolder", "CopyEvents", "MoveEvents", "CopyContacts",
                 "MoveContacts", "Migrate", "ImportFile", "ExportFile", "SaveDrive"});
    // Used for both source and target. The three id lists are never null, so a scope without
    // calendars has an empty list.
    expect_struct("Scope", "model",
                  {{"account_id", "LocalId", ""},
                   {"folder_ids", "list of LocalId", ""},
                   {"calendar_ids", "list of LocalId", ""},
                   {"addressbook_ids", "list of LocalId", ""},
                   {"recursive", "boolean", ""}});
    // Failed carries no text here, since the reason is in the Job's error fields. In JobItemState
    // the same name does carry one.
    expect_enum("JobState", "model", {"Queued", "Running", "Paused", "Failed", "Done", "Cancelled"}, "lowercase");
    // Four u32 counters, so no row needs the exact-integer note.
    expect_struct("JobProgress", "model",
                  {{"total", "u32", ""}, {"done", "u32", ""}, {"failed", "u32", ""}, {"skipped", "u32", ""}});
    // The last three rows are both defaulted on reading and optional on writing. last_error looks
    // similar but is nullable, without a default, and must not be optional.
    expect_struct("JobItem", "model",
                  {{"job_id", "LocalId", ""},
                   {"seq", "u32", ""},
                   {"kind", "ItemKind", ""},
                   {"local_id", "LocalId", ""},
                   {"fingerprint", "nullable Fingerprint", ""},
                   {"state", "JobItemState", ""},
                   {"target_remote_id", "nullable text", ""},
                   {"attempts", "u32", ""},
                   {"last_error", "nullable text", ""},
                   {"reason_text", "text", "default when absent"},
                   {"reason_args", "list of JsonValue", "default when absent"},
                   {"title", "text", "default when absent"}});
    expect_enum("ItemKind", "model", {"Message", "Event", "Contact"});
    // Failed and Skipped carry their reason as text by position. There is no rename here, although
    // JobState has one, so Done is capitalised for an item and lowercase for a job.
    expect_enum(
        "JobItemState", "model",
        {"Pending", "Staged", "Imported", "Verified", "SourceDeleted", "Done", "Failed(text)", "Skipped(text)"});
}

TEST(SharedModelTables, LocalOperations) {
    // The payload is free JSON with an explicitly given definition, like the options of a Job, so
    // its shape for each operation kind is not part of this description.
    expect_struct("LocalOp", "model",
                  {{"id", "LocalId", ""},
                   {"account_id", "LocalId", ""},
                   {"kind", "LocalOpKind", ""},
                   {"payload", "JsonValue", "definition given explicitly"},
                   {"state", "LocalOpState", ""},
                   {"attempts", "u32", ""},
                   {"created_at", "date-time", ""}});
    // The order is compared as well, so a new operation must be added here at the place where it
    // is declared.
    expect_enum("LocalOpKind", "model",
                {"SetFlags", "SetKeywords", "Move", "Copy", "Delete", "CreateDraft", "UpdateDraft", "Send",
                 "CreateFolder", "RenameFolder", "DeleteFolder", "EmptyTrash", "UpsertEvent", "DeleteEvent",
                 "UpsertContact", "DeleteContact", "UpsertTask", "DeleteTask", "SetOof"});
    // Separate from JobState: a waiting operation is Pending and a waiting job is Queued, and
    // these names are not renamed to lowercase.
    expect_enum("LocalOpState", "model", {"Pending", "InFlight", "Done", "Failed"});
}

}  // namespace shared_model_tables_test
}  // namespace quillpost::catalogue
