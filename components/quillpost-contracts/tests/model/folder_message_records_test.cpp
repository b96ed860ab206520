/*
 * Pins the JSON form of the folder, message, thread and category records, along with the small
 * rules that ship with them: finding a Drafts folder, applying a flags patch, sorting keyword and
 * category sets, and mapping importance to a store column. Two helpers supply fingerprints, one as
 * JSON text and one as a value, so both sides of a comparison come from the same byte. Write tests
 * compare exact text, which makes key order part of the check. Read tests cover object and array
 * forms and match failures by error kind.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/category.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/message.hpp"
#include "record_testing.hpp"

namespace quillpost::contracts {
namespace folder_message_records_test {

using json::JsonErrorKind;
using testing::fails_with;
using testing::read_value;

// Gives the 32 numbers a fingerprint is written as: for 7 the result is [7,7,...,7]. The first
// element gets no comma, and to_string receives the byte as an int, so digits come out and not a
// character.
std::string fingerprint_json(std::uint8_t byte) {
    std::string out = "[";
    for (int i = 0; i < 32; ++i) out += (i ? "," : "") + std::to_string(byte);
    return out + "]";
}

// The value that matches fingerprint_json for the same byte.
Fingerprint filled(std::uint8_t byte) {
    Fingerprint f;
    f.bytes.fill(byte);
    return f;
}

// Fields left unset show the defaults: the can_ switches are true except can_submit, and the
// folder is subscribed but not virtual. Absent text and ids are written as null.
TEST(Folder, WrittenWithNullsAndColumnDefaults) {
    Folder folder;
    folder.id = LocalId{3};
    folder.account_id = LocalId{1};
    folder.name = "Archive";
    folder.full_path = "Archive";
    folder.remote = RemoteRef{LocalId{1}, "Archive", std::nullopt};
    // 4294967295 is the largest unsigned 32-bit number and must come out positive.
    folder.counts = FolderCounts{12, 4294967295U};
    EXPECT_EQ(json::write_json(folder),
              R"({"id":"3","account_id":"1","parent_id":null,"name":"Archive","full_path":"Archive","role":null,)"
              R"("shared_role":null,"owner":null,"is_shared":false,"can_write":true,"can_mark_seen":true,)"
              R"("can_mark_keywords":true,"can_add_items":true,"can_submit":false,"can_remove_items":true,)"
              R"("can_create_child":true,"can_rename":true,"can_delete":true,)"
              R"("remote":{"account_id":"1","remote_id":"Archive","remote_rev":null},"sync_token":null,)"
              R"("counts":{"total":12,"unread":4294967295},"is_subscribed":true,"is_virtual":false})");
}

// role and shared_role are separate fields and may hold different values at once. The owner keeps
// its letter case when written.
TEST(Folder, SharedFolderWritesRolesAndOwner) {
    Folder folder;
    folder.id = LocalId{8};
    folder.account_id = LocalId{1};
    folder.parent_id = LocalId{3};
    folder.role = FolderRole::All;
    folder.shared_role = FolderRole::Important;
    folder.owner = "Boss@Example.org";
    folder.is_shared = true;
    folder.sync_token = "s:42";
    const auto text = json::write_json(folder);
    EXPECT_NE(text.find(R"("parent_id":"3")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("role":"all","shared_role":"important","owner":"Boss@Example.org","is_shared":true)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("sync_token":"s:42")"), std::string::npos) << text;
}

// A shared folder carries its Drafts mark in shared_role and leaves role empty; the user's own
// folder does the reverse, and the owner argument is then ignored.
Folder drafts_folder(std::int64_t id, bool shared, std::optional<std::string> owner) {
    Folder folder;
    folder.id = LocalId{id};
    folder.is_shared = shared;
    if (shared) {
        folder.shared_role = FolderRole::Drafts;
        folder.owner = std::move(owner);
    } else {
        folder.role = FolderRole::Drafts;
    }
    return folder;
}

// The lookup returns a pointer into the caller's list, so results are compared by address and stay
// valid only while that list is alive and unchanged.
TEST(Folder, DraftsFolderLookup) {
    Folder inbox;
    inbox.id = LocalId{1};
    inbox.role = FolderRole::Inbox;
    Folder shared_without_owner = drafts_folder(2, true, std::nullopt);
    const std::vector<Folder> folders{inbox, shared_without_owner, drafts_folder(3, true, "Boss@Corp.example"),
                                      drafts_folder(4, false, std::nullopt),
                                      drafts_folder(5, true, "boss@corp.example")};

    // With no owner given, the own folder is chosen even though shared ones stand before it in the
    // list.
    EXPECT_EQ(find_drafts_folder(folders, std::nullopt), &folders[3]);
    // The domain differs in case from the stored owner and still matches.
    EXPECT_EQ(find_drafts_folder(folders, "Boss@CORP.EXAMPLE"), &folders[2]);  // the first match in list order
    // Index 2 comes earlier and differs only in the capital B, yet index 4 is returned, so this is
    // not a plain search that ignores case.
    EXPECT_EQ(find_drafts_folder(folders, "boss@corp.example"), &folders[4]);
    EXPECT_EQ(find_drafts_folder(folders, "someone@corp.example"), &folders[3]);  // falls back to the own folder
    EXPECT_EQ(find_drafts_folder({}, std::nullopt), nullptr);
    EXPECT_EQ(find_drafts_folder(std::vector<Folder>{inbox}, std::nullopt), nullptr);

    // Works on a copy, so the list used above keeps its state.
    auto refused = folders;
    // When the own folder is virtual the result is null; no shared folder is offered in its place.
    refused[3].is_virtual = true;
    EXPECT_EQ(find_drafts_folder(refused, std::nullopt), nullptr);
    // Undone before the next change, so that each reason for refusal is tested alone.
    refused[3].is_virtual = false;
    refused[3].can_add_items = false;
    EXPECT_EQ(find_drafts_folder(refused, std::nullopt), nullptr);
    // Index 3 still takes no items from the step above, so neither the owner's folder nor the own
    // one can be used. Index 4, whose owner differs only in case, is not picked instead.
    refused[2].can_add_items = false;
    EXPECT_EQ(find_drafts_folder(refused, "Boss@Corp.example"), nullptr);  // found, but takes no new items
    EXPECT_EQ(kSynchronizeDraftsFolderFirst, "Synchronize this account's Drafts folder first");
}

TEST(FolderRole, SpellingsInJsonAndStore) {
    // One table serves both forms, because a role is spelled the same in JSON and in the store.
    const std::pair<FolderRole, std::string_view> cases[] = {
        {FolderRole::Inbox, "inbox"},         {FolderRole::Drafts, "drafts"}, {FolderRole::Sent, "sent"},
        {FolderRole::Junk, "junk"},           {FolderRole::Trash, "trash"},   {FolderRole::Archive, "archive"},
        {FolderRole::Outbox, "outbox"},       {FolderRole::All, "all"},       {FolderRole::Flagged, "flagged"},
        {FolderRole::Important, "important"},
    };
    for (const auto& [role, spelling] : cases) {
        EXPECT_EQ(json::write_json(role), "\"" + std::string(spelling) + "\"");
        EXPECT_EQ(json::enum_store_name(role), spelling);
        EXPECT_EQ(json::enum_from_store_name<FolderRole>(spelling), role);
        EXPECT_EQ(read_value<FolderRole>("\"" + std::string(spelling) + "\""), role);
    }
    EXPECT_TRUE(fails_with(read_value<FolderRole>(R"("Inbox")"), JsonErrorKind::UnknownVariant, {"Inbox", "inbox"}));
    // An unknown store name gives an empty optional, whereas the JSON reader reports an error
    // kind.
    EXPECT_EQ(json::enum_from_store_name<FolderRole>("Inbox"), std::nullopt);
}

TEST(Address, OnlyEmailIsRequired) {
    EXPECT_EQ(json::write_json(Address{std::nullopt, "a@example.org"}), R"({"name":null,"email":"a@example.org"})");
    EXPECT_EQ(json::write_json(std::vector<Address>{{"B", "b@x"}, {std::nullopt, "a@x"}}),
              R"([{"name":"B","email":"b@x"},{"name":null,"email":"a@x"}])");
    EXPECT_EQ(read_value<Address>(R"({"email":"a@example.org"})"), (Address{std::nullopt, "a@example.org"}));
    // An unknown key is skipped whatever its value, here even an array.
    EXPECT_EQ(read_value<Address>(R"({"name":null,"email":"a@x","extra":[1]})"), (Address{std::nullopt, "a@x"}));
    // The array form follows declaration order, name first and email second.
    EXPECT_EQ(read_value<Address>(R"(["Ann","a@x"])"), (Address{"Ann", "a@x"}));
    EXPECT_TRUE(fails_with(read_value<Address>(R"({"name":"Ann"})"), JsonErrorKind::MissingKey, {"email"}));
    // A lone string is not taken as the email. The array needs both elements although the name may
    // be null, and the error gives the length found and the length needed.
    EXPECT_TRUE(fails_with(read_value<Address>(R"(["a@x"])"), JsonErrorKind::WrongLength, {"1", "2"}));
}

// With this reader the last of two equal keys wins. The text reader treats a repeated key in a
// grant as a DuplicateKey error, so the two are not interchangeable on such input.
TEST(Address, BridgeArgumentWithRepeatedKeyKeepsTheLaterValue) {
    EXPECT_EQ(read_value<Address>(R"({"email":"first@x","email":"second@x"})"), (Address{std::nullopt, "second@x"}));
}

TEST(Flags, AllSevenRequiredAndBoolean) {
    // junk comes first in the input but last in the output: keys are read in any order and written
    // in declaration order.
    const auto flags = read_value<Flags>(
        R"({"junk":true,"seen":true,"flagged":false,"answered":false,"forwarded":true,"draft":false,"deleted":false})");
    ASSERT_TRUE(flags) << flags.error().message();
    // By position: seen, flagged, answered, forwarded, draft, deleted, junk. Here seen, forwarded
    // and junk are set.
    EXPECT_EQ(*flags, (Flags{true, false, false, true, false, false, true}));
    EXPECT_EQ(json::write_json(*flags),
              R"({"seen":true,"flagged":false,"answered":false,"forwarded":true,"draft":false,"deleted":false,)"
              R"("junk":true})");
    EXPECT_TRUE(fails_with(read_value<Flags>(R"({"seen":true,"flagged":false,"answered":false,"forwarded":true,)"
                                             R"("draft":false,"deleted":false})"),
                           JsonErrorKind::MissingKey, {"junk"}));
    // null is not read as false; a flag has to be a real boolean.
    EXPECT_TRUE(fails_with(read_value<Flags>(R"({"seen":null,"flagged":false,"answered":false,"forwarded":true,)"
                                             R"("draft":false,"deleted":false,"junk":false})"),
                           JsonErrorKind::WrongType));
    EXPECT_EQ(read_value<Flags>("[true,true,true,true,true,true,true]"),
              (Flags{true, true, true, true, true, true, true}));
}

TEST(FlagsPatch, ChangesOnlyTheFlagsItNames) {
    const auto patch = read_value<FlagsPatch>(R"({"seen":true})");
    ASSERT_TRUE(patch) << patch.error().message();
    EXPECT_EQ(patch->seen, true);
    EXPECT_EQ(patch->junk, std::nullopt);
    // Starts with flagged and junk set, so a patch that wrongly cleared unnamed flags would be
    // noticed.
    const Flags before{false, true, false, false, false, false, true};
    EXPECT_EQ(apply_flags_patch(*patch, before), (Flags{true, true, false, false, false, false, true}));

    // false clears a flag, while null means the same as leaving the key out. flagged goes away and
    // junk stays set.
    const auto clear = read_value<FlagsPatch>(R"({"flagged":false,"junk":null})");
    ASSERT_TRUE(clear) << clear.error().message();
    EXPECT_EQ(apply_flags_patch(*clear, before), (Flags{false, false, false, false, false, false, true}));

    const auto empty = read_value<FlagsPatch>("{}");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(apply_flags_patch(*empty, before), before);
    // The array form marks untouched flags with null; the final false is a real value, distinct
    // from an empty optional.
    EXPECT_EQ(read_value<FlagsPatch>("[null,null,null,null,null,null,false]")->junk, false);
    // Keys may be left out of an object, but an array must have all seven places.
    EXPECT_TRUE(fails_with(read_value<FlagsPatch>("[true]"), JsonErrorKind::WrongLength));
}

TEST(AttachmentMeta, ArrayFormNeedsAllSixElements) {
    // The size is 2^64 - 1, the top of the unsigned 64-bit range, and must be read without loss.
    const auto six = read_value<AttachmentMeta>(R"(["1.2",null,"application/pdf",18446744073709551615,null,null])");
    ASSERT_TRUE(six) << six.error().message();
    EXPECT_EQ(six->size, 18446744073709551615ULL);
    EXPECT_EQ(six->filename, std::nullopt);
    EXPECT_EQ(six->blob_ref, std::nullopt);
    // Trailing nulls cannot be dropped: five elements are refused even though the sixth could have
    // been null.
    EXPECT_TRUE(fails_with(read_value<AttachmentMeta>(R"(["1.2",null,"application/pdf",10,null])"),
                           JsonErrorKind::WrongLength, {"5", "6"}));
}

TEST(AttachmentMeta, RequiredKeysAndSizeRange) {
    const auto full = read_value<AttachmentMeta>(R"({"part_id":"2","filename":"a.png","mime_type":"image/png",)"
                                                 R"("size":3,"content_id":"img1","blob_ref":)" +
                                                 fingerprint_json(7) + "}");
    ASSERT_TRUE(full) << full.error().message();
    EXPECT_EQ(full->blob_ref, filled(7));
    // A round trip through the text reader, which also covers the fingerprint nested as an array
    // of numbers.
    EXPECT_EQ(json::read_json_text<AttachmentMeta>(json::write_json(*full)), *full);

    // Each text omits the key named beside it; the optional filename, content_id and blob_ref may
    // be absent without an error.
    const std::pair<std::string_view, std::string_view> missing_cases[] = {
        {"part_id", R"({"mime_type":"text/plain","size":1,"filename":"a"})"},
        {"mime_type", R"({"part_id":"2","size":1})"},
        {"size", R"({"part_id":"2","mime_type":"text/plain"})"},
    };
    for (const auto& [missing, text] : missing_cases) {
        EXPECT_TRUE(fails_with(read_value<AttachmentMeta>(text), JsonErrorKind::MissingKey, {missing})) << text;
    }
    // Negative and fractional sizes are refused, not wrapped or rounded. The kind of error is left
    // open here.
    EXPECT_FALSE(read_value<AttachmentMeta>(R"({"part_id":"2","mime_type":"text/plain","size":-1})"));
    EXPECT_FALSE(read_value<AttachmentMeta>(R"({"part_id":"2","mime_type":"text/plain","size":1.5})"));
}

// Leaves some fields unset on purpose: sent_at and message_id come out as null, while the
// untouched fingerprint is written as 32 zeros.
TEST(Message, WrittenWithEveryKeyAndSortedSets) {
    Message message;
    message.id = LocalId{1};
    message.account_id = LocalId{2};
    message.folder_id = LocalId{3};
    message.remote = RemoteRef{LocalId{2}, "42", "7"};
    message.thread_id = LocalId{5};
    message.blob_ref = filled(255);
    message.size = 1234;
    // 1714557600 seconds is 2024-05-01T10:00:00Z; the 500 million nanoseconds add half a second,
    // written as ".500".
    message.received_at = DateTime::from_unix(1714557600, 500'000'000);
    message.from = {Address{std::nullopt, "a@x"}};
    message.flags.seen = true;
    // Given out of order and with a repeat, it is written as ["a","b"].
    message.keywords = make_keyword_set({"b", "a", "b"});
    // Sorted as numbers, so 9 comes before 10. Sorted as text, "10" would come first.
    message.categories = make_category_set({LocalId{10}, LocalId{9}});
    message.follow_up = FollowUp{*CalendarDate::from_ymd(2024, 5, 1), false};
    message.importance = Importance::High;
    message.has_attachments = true;
    message.attachments = {AttachmentMeta{"2", "a.pdf", "application/pdf", 10, std::nullopt, std::nullopt}};
    message.os_index_state = OsIndexState::Stale;

    EXPECT_EQ(json::write_json(message),
              R"({"id":"1","account_id":"2","folder_id":"3","remote":{"account_id":"2","remote_id":"42",)"
              R"("remote_rev":"7"},"fingerprint":)" +
                  fingerprint_json(0) + R"(,"message_id":null,"thread_id":"5","blob_ref":)" + fingerprint_json(255) +
                  R"(,"size":1234,"received_at":"2024-05-01T10:00:00.500Z","sent_at":null,)"
                  R"("from":[{"name":null,"email":"a@x"}],"to":[],"cc":[],"bcc":[],"reply_to":[],"subject":"",)"
                  R"("snippet":"","flags":{"seen":true,"flagged":false,"answered":false,"forwarded":false,)"
                  R"("draft":false,"deleted":false,"junk":false},"keywords":["a","b"],"categories":["9","10"],)"
                  R"("follow_up":{"due":"2024-05-01","done":false},"importance":"High","has_attachments":true,)"
                  R"("attachments":[{"part_id":"2","filename":"a.pdf","mime_type":"application/pdf","size":10,)"
                  R"("content_id":null,"blob_ref":null}],"body_cached":false,"os_index_state":"stale",)"
                  R"("os_index_at":null})");
}

// Both sets drop duplicates. Keywords compare by byte value, which puts the capital "B" before
// "a"; categories compare by number, giving 9, 10, 100.
TEST(MessageSets, SortedByBytesAndByNumber) {
    EXPECT_EQ(make_keyword_set({"b", "a", "B", "a"}), (KeywordSet{"B", "a", "b"}));
    EXPECT_EQ(make_category_set({LocalId{10}, LocalId{9}, LocalId{10}, LocalId{100}}),
              (CategorySet{LocalId{9}, LocalId{10}, LocalId{100}}));
}

TEST(Importance, SpellingsAndStoreColumn) {
    // The spelling is for JSON, with a capital first letter, and the number is for the store
    // column.
    const std::tuple<Importance, std::string_view, std::int64_t> cases[] = {
        {Importance::Low, "Low", -1}, {Importance::Normal, "Normal", 0}, {Importance::High, "High", 1}};
    for (const auto& [importance, spelling, column] : cases) {
        EXPECT_EQ(json::write_json(importance), "\"" + std::string(spelling) + "\"");
        EXPECT_EQ(read_value<Importance>("\"" + std::string(spelling) + "\""), importance);
        EXPECT_EQ(importance_to_column(importance), column);
        EXPECT_EQ(importance_from_column(column), importance);
    }
    // Column values outside -1 to 1 become Normal. They are not clamped, so 7 is not High and -2
    // is not Low.
    EXPECT_EQ(importance_from_column(7), Importance::Normal);
    EXPECT_EQ(importance_from_column(-2), Importance::Normal);
    EXPECT_TRUE(fails_with(read_value<Importance>(R"("normal")"), JsonErrorKind::UnknownVariant,
                           {"normal", "Low", "Normal", "High"}));
    // 1 is the column value of High, but JSON accepts only the name.
    EXPECT_TRUE(fails_with(read_value<Importance>("1"), JsonErrorKind::WrongType));
}

TEST(OsIndexState, LowerCaseSpellingsOnly) {
    const std::pair<OsIndexState, std::string_view> cases[] = {
        {OsIndexState::None, "none"}, {OsIndexState::Indexed, "indexed"}, {OsIndexState::Stale, "stale"}};
    for (const auto& [state, spelling] : cases) {
        EXPECT_EQ(json::write_json(state), "\"" + std::string(spelling) + "\"");
        EXPECT_EQ(json::enum_store_name(state), spelling);
        EXPECT_EQ(read_value<OsIndexState>("\"" + std::string(spelling) + "\""), state);
    }
    EXPECT_TRUE(fails_with(read_value<OsIndexState>(R"("Indexed")"), JsonErrorKind::UnknownVariant));
    // null is accepted here because the requested type is an optional.
    EXPECT_EQ(read_value<std::optional<OsIndexState>>("null"), std::nullopt);
}

TEST(Thread, WrittenForThePage) {
    // Time zero is written without a fraction, unlike the half second in the message test.
    const Thread thread{LocalId{4}, LocalId{1}, std::nullopt, {LocalId{2}, LocalId{3}}, DateTime::from_unix(0),
                        "hello"};
    EXPECT_EQ(json::write_json(thread), R"({"id":"4","account_id":"1","remote_thread_id":null,"message_ids":["2","3"],)"
                                        R"("newest_at":"1970-01-01T00:00:00Z","subject_norm":"hello"})");
}

TEST(Category, KeywordMappingsAreKeyedByIdInNumericOrder) {
    // The ids are object keys and arrive with 10 before 9. The output below has 9 first, since the
    // mappings are ordered by number and not by arrival or text.
    const auto category = read_value<Category>(
        R"({"id":"6","name":"Urgent","colour":"#E1190E","keyword_mappings":{"10":"$urgent","9":"urgent"}})");
    ASSERT_TRUE(category) << category.error().message();
    EXPECT_EQ(category->shortcut, std::nullopt);
    EXPECT_EQ(json::write_json(*category), R"({"id":"6","name":"Urgent","colour":"#E1190E","shortcut":null,)"
                                           R"("keyword_mappings":{"9":"urgent","10":"$urgent"}})");
    // In the array form the shortcut is the fourth element, and an empty object is a valid set of
    // mappings.
    EXPECT_EQ(read_value<Category>(R"(["6","Urgent","#E1190E","u",{}])")->shortcut, "u");

    // A key that is not all digits cannot become an id and fails with the id's own message.
    EXPECT_TRUE(fails_with(read_value<Category>(R"({"id":"6","name":"U","colour":"c","keyword_mappings":{"x":"k"}})"),
                           JsonErrorKind::Custom, {kIdNotDigits}));
    EXPECT_TRUE(fails_with(read_value<Category>(R"({"id":"6","name":"U","colour":"c","keyword_mappings":{"1":2}})"),
                           JsonErrorKind::WrongType));
    // An empty array does not stand in for an empty object.
    EXPECT_TRUE(fails_with(read_value<Category>(R"({"id":"6","name":"U","colour":"c","keyword_mappings":[]})"),
                           JsonErrorKind::WrongType));
    EXPECT_TRUE(fails_with(read_value<Category>(R"({"id":"6","name":"U","colour":"c"})"), JsonErrorKind::MissingKey,
                           {"keyword_mappings"}));
}

}  // namespace folder_message_records_test
}  // namespace quillpost::contracts
