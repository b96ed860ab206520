/*
 * Runs the Gmail calls that change a mailbox (flags, deletion, moves, imports) and the folder
 * inventory against a fake Gmail, then asks the fake which labels, messages and requests came of
 * them. Request counts matter as much as results, since they show that a refusal came before any
 * traffic or that nothing was uploaded twice. Imports also keep a stored value per folder and
 * fingerprint: a pending claim while an attempt is open, and the copy's reference once it is
 * known. A repeat depends on that value, so the import tests read it or plant it by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "deletion.hpp"
#include "import.hpp"
#include "provider_state.hpp"
#include "quillpost/mime/message.hpp"
#include "writes_fixture.hpp"
#include "writes_inventory.hpp"

namespace quillpost::gmail::writes_test {
namespace {

using contracts::ImportRequest;
using contracts::MessageBytes;
using contracts::ProviderError;

// The number goes into the subject, the Message-ID and the body. The same number therefore gives
// identical bytes and the same fingerprint, and another number gives a message that neither a
// search nor a fingerprint can confuse with it.
std::string labels_message(int n) {
    return "From: Mary Smith <mary@example.net>\r\n"
           "To: ada.lovelace@gmail.com\r\n"
           "Subject: Note " +
           std::to_string(n) +
           "\r\n"
           "Date: Thu, 17 Dec 2026 09:00:00 +0000\r\n"
           "Message-ID: <note-" +
           std::to_string(n) +
           "@example.net>\r\n"
           "\r\n"
           "Body " +
           std::to_string(n) + ".\r\n";
}

// Also false when the message no longer exists, so a negative check alone does not prove that the
// message is still there.
bool labels_has(const std::optional<fakes::FakeGmailStored>& message, std::string_view label) {
    return message && std::ranges::find(message->label_ids, label) != message->label_ids.end();
}

TEST(GmailMoveLabelChange, FollowsWhatEachTargetMeansInGmail) {
    struct Case {
        std::string_view source, target;
        // Labels to add come first, labels to remove second.
        GmailLabelChange change;
    };
    // INBOX is removed even when the source is another label, as from Label_1 to TRASH, where
    // Label_1 itself stays on. From quillpost:all or a user label to a user label nothing is
    // removed. A source of SPAM or TRASH is taken off unless it is also the target, since TRASH to
    // TRASH would otherwise undo what it adds.
    const Case cases[] = {
        {"INBOX", "quillpost:all", {{}, {"INBOX"}}},
        {"SPAM", "quillpost:all", {{}, {"INBOX", "SPAM"}}},
        {"TRASH", "quillpost:all", {{}, {"INBOX", "TRASH"}}},
        {"Label_1", "TRASH", {{"TRASH"}, {"INBOX"}}},
        {"INBOX", "SPAM", {{"SPAM"}, {"INBOX"}}},
        {"SPAM", "TRASH", {{"TRASH"}, {"INBOX", "SPAM"}}},
        {"TRASH", "SPAM", {{"SPAM"}, {"INBOX", "TRASH"}}},
        {"TRASH", "TRASH", {{"TRASH"}, {"INBOX"}}},
        {"quillpost:all", "Label_2", {{"Label_2"}, {}}},
        {"Label_2", "Label_2", {{"Label_2"}, {}}},
        {"INBOX", "Label_3", {{"Label_3"}, {"INBOX"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gmail_move_label_change(c.source, c.target), c.change) << c.source << c.target;
}

TEST_F(GmailWritesTest, FlagsBecomeLabelsAndTheTwoOwnLabelsAreMadeOnlyWhenSet) {
    const auto id = fake_.add_message({labels_message(1), {"INBOX", "UNREAD"}});
    const contracts::RemoteRef messages[] = {ref(id)};

    // Clearing a mark whose label does not exist yet has nothing to remove and must not create the
    // label just for that.
    contracts::FlagsPatch unset;
    unset.answered = false;
    ASSERT_TRUE(gmail_set_flags(provider(), messages, unset, {}));
    EXPECT_EQ(fake_.count_requests("POST", "/labels"), 0U);

    contracts::FlagsPatch patch;
    patch.seen = true;
    patch.flagged = true;
    patch.answered = true;
    patch.draft = false;  // confirmed, not changed
    ASSERT_TRUE(gmail_set_flags(provider(), messages, patch, {}));
    const auto labels = fake_.labels();
    // Looked up by name because the fake assigns the id, and messages carry the id.
    const auto answered = std::ranges::find_if(labels, [](const auto& l) { return l.name == "Quillpost/Answered"; });
    ASSERT_NE(answered, labels.end());
    EXPECT_EQ(answered->type, "user");
    const auto stored = fake_.message(id);
    // Gmail stores the opposite of seen, so marking a message as read takes a label away.
    EXPECT_FALSE(labels_has(stored, "UNREAD"));
    EXPECT_TRUE(labels_has(stored, "STARRED"));
    EXPECT_TRUE(labels_has(stored, answered->id));

    // A second message marked answered reuses the label.
    const auto second = fake_.add_message({labels_message(2), {"INBOX"}});
    const contracts::RemoteRef seconds[] = {ref(second)};
    ASSERT_TRUE(gmail_set_flags(provider(), seconds, patch, {}));
    // One creation over both calls: the second found the label made by the first.
    EXPECT_EQ(fake_.count_requests("POST", "/labels"), 1U);
    EXPECT_TRUE(labels_has(fake_.message(second), answered->id));

    // Draft is combined with unseen to show that a refused patch is refused whole. Had its other
    // half been applied, UNREAD would be back on the message.
    contracts::FlagsPatch to_draft;
    to_draft.draft = true;
    to_draft.seen = false;
    EXPECT_EQ(gmail_set_flags(provider(), messages, to_draft, {}).error(),
              ProviderError(ProviderError::Unsupported{"Changing the Gmail draft flag directly"}));
    EXPECT_FALSE(labels_has(fake_.message(id), "UNREAD"));
}

TEST_F(GmailWritesTest, DeletesForGoodOnlyWhatIsStillInTrash) {
    const auto trashed = fake_.add_message({labels_message(1), {"TRASH"}});
    const auto gone = fake_.add_message({labels_message(2), {"TRASH"}});
    const auto restored = fake_.add_message({labels_message(3), {"INBOX"}});
    // Leaves a reference to a message that the server no longer has.
    fake_.delete_message(gone);

    // One message outside Trash blocks the whole deletion, and the one that is in Trash survives
    // as well.
    const contracts::RemoteRef with_restored[] = {ref(trashed), ref(restored)};
    EXPECT_EQ(gmail_delete_messages(provider(), with_restored, true, {}).error(),
              ProviderError(ProviderError::Conflict{}));
    EXPECT_TRUE(fake_.message(trashed));

    // A message already gone is what the caller wanted, so it does not fail the call or keep the
    // other from being deleted.
    const contracts::RemoteRef both[] = {ref(gone), ref(trashed)};
    ASSERT_TRUE(gmail_delete_messages(provider(), both, true, {}));
    EXPECT_FALSE(fake_.message(trashed));
    // Counted since the start of the test, so the refused call above sent no deletion at all.
    EXPECT_EQ(fake_.count_requests("POST", "batchDelete"), 1U);

    fake_.clear_requests();
    // One over the limit of 256. The same reference repeated still counts entry by entry.
    const std::vector<contracts::RemoteRef> too_many(257, ref(restored));
    EXPECT_EQ(gmail_delete_messages(provider(), too_many, true, {}).error(),
              ProviderError(ProviderError::Protocol{"Select between 1 and 256 messages"}));
    EXPECT_EQ(gmail_delete_messages(provider(), {}, true, {}).error(),
              ProviderError(ProviderError::Protocol{"Select between 1 and 256 messages"}));
    EXPECT_EQ(fake_.requests().size(), 0U);

    // Not permanent: to Trash by label, the message kept.
    const contracts::RemoteRef one[] = {ref(restored)};
    ASSERT_TRUE(gmail_delete_messages(provider(), one, false, {}));
    EXPECT_TRUE(labels_has(fake_.message(restored), "TRASH"));
}

TEST_F(GmailWritesTest, MovesBetweenLabelsAndAnswersTheSameMessages) {
    const auto id = fake_.add_message({labels_message(1), {"INBOX"}});
    const auto label = fake_.add_label("Projects");
    const contracts::RemoteRef messages[] = {ref(id)};
    auto moved = gmail_move_messages_from(provider(), ref("INBOX"), ref(label), messages, {});
    ASSERT_TRUE(moved);
    // Moving only changes labels, so the message keeps its id and the answer names the same
    // reference.
    EXPECT_EQ(*moved, std::vector<contracts::RemoteRef>{ref(id)});
    EXPECT_TRUE(labels_has(fake_.message(id), label));
    EXPECT_FALSE(labels_has(fake_.message(id), "INBOX"));
}

// The fingerprint is taken before the bytes are moved into the request; in the other order it
// would be computed from a moved-from string.
ImportRequest labels_import(std::string raw) {
    ImportRequest request;
    request.fingerprint = contracts::Fingerprint::of(raw);
    request.mime = MessageBytes(std::move(raw));
    return request;
}

TEST_F(GmailWritesTest, ImportsOnceWithFlagsAndKeywordsAndFindsTheCopyAfterwards) {
    const auto folder = fake_.add_label("Archive/2026");
    auto request = labels_import(labels_message(1));
    request.flags.flagged = true;
    request.keywords = {"Important work"};
    auto first = gmail_import_message(provider(), ref(folder), request, {});
    ASSERT_TRUE(first) << contracts::provider_error_message(first.error());
    EXPECT_TRUE(first->stored());
    const auto copy = fake_.message(first->remote().remote_id);
    ASSERT_TRUE(copy);
    // Cuts off the Received line in front. The search is case-sensitive, so the lowercase "from"
    // in that line is not taken for the sender header.
    EXPECT_EQ(copy->raw.substr(copy->raw.find("From:")), labels_message(1));
    // UNREAD is there because the request did not mark the message as seen.
    for (const auto label : {std::string_view(folder), std::string_view("UNREAD"), std::string_view("STARRED")}) {
        EXPECT_TRUE(labels_has(copy, label)) << label;
    }

    // The repeat answers with the same copy and says that it stored nothing, so a caller can tell
    // a new copy from one that was already there.
    auto again = gmail_import_message(provider(), ref(folder), request, {});
    ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(again->remote(), first->remote());
    EXPECT_EQ(uploads(), 1U);

    // Already in the mailbox under another label: filed into the folder too, not uploaded again.
    const auto elsewhere = fake_.add_message({labels_message(2), {"INBOX"}});
    auto found = gmail_import_message(provider(), ref(folder), labels_import(labels_message(2)), {});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->remote(), ref(elsewhere));
    EXPECT_TRUE(labels_has(fake_.message(elsewhere), folder));

    // The bytes are checked against the fingerprint first, because the fingerprint is what later
    // attempts are recognised by. A mismatch stops the import before any request.
    auto mismatch = labels_import(labels_message(3));
    mismatch.fingerprint = contracts::Fingerprint::of("other bytes");
    fake_.clear_requests();
    EXPECT_EQ(gmail_import_message(provider(), ref(folder), mismatch, {}).error(),
              ProviderError(ProviderError::Protocol{"MIME fingerprint mismatch"}));
    EXPECT_EQ(fake_.requests().size(), 0U);
}

// The server stored the message and then failed: the retry adopts the stored copy, also while Gmail's search does
// not show it yet. A claim left by an attempt whose upload never arrived is taken over, so the message is still
// imported, once.
TEST_F(GmailWritesTest, ARetryAfterAFailureOnceTheServerWroteAdoptsInsteadOfDuplicating) {
    struct Case {
        fakes::FakeGoogleAfterWrite fault;
        // When true, a new message does not show up in the fake's search, so the retry has to find
        // the copy without the search's help.
        bool search_lags;
    };
    const Case cases[] = {{fakes::FakeGoogleAfterWrite::InternalError, false},
                          {fakes::FakeGoogleAfterWrite::Unavailable, true},
                          {fakes::FakeGoogleAfterWrite::DroppedConnection, true}};
    int n = 0;
    for (const auto& c : cases) {
        const auto request = labels_import(labels_message(++n));
        if (c.search_lags) fake_.freeze_listing();
        // The fake stores the message and only then fails the answer, so the caller sees an error
        // although the write took effect.
        fake_.fail_after_write("POST", "/messages", c.fault);
        ASSERT_FALSE(gmail_import_message(provider(), ref("INBOX"), request, {}));
        auto retried = gmail_import_message(provider(), ref("INBOX"), request, {});
        ASSERT_TRUE(retried) << n << ": " << contracts::provider_error_message(retried.error());
        EXPECT_FALSE(retried->stored()) << n;
        EXPECT_EQ(fake_.messages_with_message_id("note-" + std::to_string(n) + "@example.net").size(), 1U) << n;
        // The pending claim has been replaced by the copy's reference, which is what a further
        // repeat would read.
        EXPECT_EQ(*state_->value(gmail_import_key("INBOX", request.fingerprint)),
                  remote_ref_to_json(retried->remote()));
        fake_.thaw_listing();
    }
    // One upload for each of the three cases, which means none of the retries uploaded again.
    EXPECT_EQ(uploads(), 3U);

    // An attempt that claimed and then stopped before its upload reached the server, in the marker's bare form.
    const auto request = labels_import(labels_message(++n));
    const auto key = gmail_import_key("INBOX", request.fingerprint);
    // Planted by hand: the claim exists but the fake holds no such message, so the retry must
    // upload. Taking the claim as proof of a copy would lose the message.
    ASSERT_TRUE(state_->save_state(key, JsonValue(JsonValue::Object{{"pending", true}})));
    auto retried = gmail_import_message(provider(), ref("INBOX"), request, {});
    ASSERT_TRUE(retried) << contracts::provider_error_message(retried.error());
    EXPECT_TRUE(retried->stored());
    EXPECT_EQ(fake_.messages_with_message_id("note-4@example.net").size(), 1U);
    EXPECT_EQ(*state_->value(key), remote_ref_to_json(retried->remote()));
}

// A Gmail upload is stored behind the Received line Gmail writes in front of it; the copy still counts as the
// imported bytes, on a repeat and in the verification that reads it back.
TEST_F(GmailWritesTest, TheReceivedLineGmailAddsIsNoDifference) {
    const auto request = labels_import(labels_message(1));
    auto first = gmail_import_message(provider(), ref("INBOX"), request, {});
    ASSERT_TRUE(first && first->stored());
    auto state = provider().fetch_message_states(first->remote(), {});
    ASSERT_TRUE(state);
    const auto raw = std::string(state->mime.view());
    EXPECT_TRUE(raw.starts_with("Received: from ")) << raw;
    EXPECT_TRUE(raw.ends_with(labels_message(1)));
    // The stored bytes are not equal to the imported ones, so a plain comparison would take the
    // copy for another message.
    EXPECT_NE(state->mime.view(), request.mime.view());
    EXPECT_TRUE(mime::is_gmail_api_received_header(request.mime.bytes(), state->mime.bytes()));
    auto again = gmail_import_message(provider(), ref("INBOX"), request, {});
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(again->remote(), first->remote());
    EXPECT_EQ(uploads(), 1U);
}

// A copied message keeps its answered and forwarded marks, as the labels set_flags uses for them.
TEST_F(GmailWritesTest, AnImportCarriesTheAnsweredAndForwardedMarks) {
    auto request = labels_import(labels_message(1));
    request.flags.answered = true;
    request.flags.forwarded = true;
    // The keyword has the same name as the label for the answered mark. Two labels are created in
    // total, one for each mark, so the keyword adds no third.
    request.keywords = {"Quillpost/Answered"};
    auto imported = gmail_import_message(provider(), ref("INBOX"), request, {});
    ASSERT_TRUE(imported) << contracts::provider_error_message(imported.error());
    EXPECT_EQ(fake_.count_requests("POST", "/labels"), 2U);
    auto state = provider().fetch_message_states(imported->remote(), {});
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->flags.answered);
    EXPECT_TRUE(state->flags.forwarded);

    // An import without marks sets neither of them, and the count of created labels stays at two.
    auto plain = gmail_import_message(provider(), ref("INBOX"), labels_import(labels_message(2)), {});
    ASSERT_TRUE(plain);
    auto plain_state = provider().fetch_message_states(plain->remote(), {});
    ASSERT_TRUE(plain_state);
    EXPECT_FALSE(plain_state->flags.answered);
    EXPECT_FALSE(plain_state->flags.forwarded);
    EXPECT_EQ(fake_.count_requests("POST", "/labels"), 2U);
}

TEST_F(GmailWritesTest, InventoriesAFolderPageByPageWithACursorBoundToIt) {
    for (int n = 0; n < 5; ++n) fake_.add_message({labels_message(n), {"INBOX"}});
    // Five messages in pages of at most two give pages of 2, 2 and 1.
    fake_.set_page_cap(2);
    std::vector<contracts::RemoteRef> seen;
    std::optional<std::string> cursor;
    int pages = 0;
    // The bound of ten ends the loop even if a cursor kept coming back, and the page count below
    // would then fail.
    do {
        auto page = gmail_migration_inventory(provider(), ref("INBOX"), cursor, {});
        ASSERT_TRUE(page) << contracts::provider_error_message(page.error());
        seen.insert(seen.end(), page->items.begin(), page->items.end());
        cursor = page->next;
        ++pages;
    } while (cursor && pages < 10);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(seen.size(), 5U);

    auto first = gmail_migration_inventory(provider(), ref("INBOX"), std::nullopt, {});
    ASSERT_TRUE(first && first->next);
    fake_.clear_requests();
    // The first cursor is valid but belongs to INBOX and is used here on SENT. The second cannot
    // be parsed, and the third is JSON but names only a folder. Each is a conflict found in the
    // cursor itself, before any request goes out.
    for (const auto& bad : {*first->next, std::string("not json"), std::string(R"(["INBOX"])")}) {
        EXPECT_EQ(gmail_migration_inventory(provider(), ref("SENT"), bad, {}).error(),
                  ProviderError(ProviderError::Conflict{}));
    }
    EXPECT_EQ(fake_.requests().size(), 0U);
    EXPECT_EQ(gmail_push_refusal(),
              ProviderError(ProviderError::Unsupported{"Gmail push requires a server subscription"}));
}

}  // namespace
}  // namespace quillpost::gmail::writes_test
