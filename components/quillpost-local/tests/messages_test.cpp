/*
 * Checks the local provider's handling of mail: reading, flags and keywords, moves, copies,
 * imports, deletion and drafts. Messages enter by import or as saved drafts, the provider then
 * acts on their references, and the outcome is read either through the provider again or straight
 * from the store. Some tests damage the stored content files behind the provider's back to see
 * what it answers. Much of the checking concerns identity: when equal bytes stand for one message,
 * when they are separate ones, and which reference survives an operation.
 */
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "local_subject.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "texts.hpp"

namespace quillpost::local::testing {
namespace messages_test {

using contracts::FlagsPatch;
using contracts::FolderRole;
using contracts::ImportRequest;
using contracts::MessageBytes;
using contracts::ProviderError;
using contracts::testing::contract_message;

class MessagesTest : public LocalProviderTest {
  protected:
    // Unlike the subject's add_message, this sets flags and keywords. The default received time
    // lies 86'400 seconds, one day, before kStart, so it can't be mistaken for the clock's time.
    RemoteRef add(const RemoteRef& folder, const std::string& mime, contracts::Flags flags = {},
                  std::vector<std::string> keywords = {}, DateTime received = DateTime::from_unix(1'767'139'200)) {
        const MessageBytes bytes(mime);
        auto imported = provider().import_message(
            folder,
            ImportRequest{bytes, contracts::Fingerprint::of(bytes.view()), received, flags, std::move(keywords)},
            none_);
        EXPECT_TRUE(imported.has_value()) << contracts::provider_error_message(imported.error());
        return imported ? imported->remote() : RemoteRef{};
    }
    // Reads the record from the store without going through the provider. If none is found, the
    // test fails but continues with an empty message.
    contracts::Message stored(const RemoteRef& message) {
        auto record = store::get_message_by_remote_id(store(), message.account_id, message.remote_id);
        EXPECT_TRUE(record.has_value());
        return record.value_or(contracts::Message{});
    }
    std::vector<std::string> search(std::string_view text) {
        auto page = store::page_message_records(store(), std::nullopt, text, 0, 50);
        EXPECT_TRUE(page.has_value());
        std::vector<std::string> ids;
        for (const auto& m : page->records) ids.push_back(m.remote.remote_id);
        return ids;
    }
    // These return the full ProviderError type so that std::unexpected deduces it; given the bare
    // NotFound or Conflict, it would wrap that inner type instead.
    static ProviderError not_found() { return ProviderError::NotFound{}; }
    static ProviderError conflict() { return ProviderError::Conflict{}; }
};

TEST_F(MessagesTest, ReadsARealMessageAsEveryProviderReportsIt) {
    const auto inbox = folder(FolderRole::Inbox);
    const std::string raw = read_fixture("invoice_with_pdf.eml");
    const auto invoice = add(inbox, raw, {}, {"$label2", "$label1"});
    const auto newsletter = add(inbox, read_fixture("newsletter_alternative.eml"));
    EXPECT_EQ(invoice.remote_id, stored(invoice).id.to_string());
    EXPECT_FALSE(invoice.remote_rev.has_value());

    RemoteRef asked = inbox;
    // The reference gets a revision before the call, and the summary's folder is later compared
    // with this altered copy instead of with inbox.
    asked.remote_rev = "caller-rev";
    // Newsletter first, the reverse of the order in which they were added, so the checks by
    // position below prove that summaries follow the ids asked for.
    const std::vector<std::string> ids{newsletter.remote_id, invoice.remote_id};
    const auto summaries = provider().fetch_summaries(asked, ids, none_);
    ASSERT_TRUE(summaries.has_value());
    ASSERT_EQ(summaries->size(), 2u);
    EXPECT_EQ((*summaries)[0].remote, newsletter);
    const auto& s = (*summaries)[1];
    EXPECT_EQ(s.folder, asked);
    EXPECT_EQ(s.subject, "Your invoice 2026-0113 is ready");
    EXPECT_EQ(s.message_id, "20260112080209.4417.invoice@billing.example.com");
    ASSERT_EQ(s.from.size(), 1u);
    EXPECT_EQ(s.from[0].email, "invoices@billing.example.com");
    ASSERT_EQ(s.cc.size(), 1u);
    ASSERT_EQ(s.reply_to.size(), 1u);
    EXPECT_EQ(s.thread_id, stored(invoice).thread_id.to_string());
    EXPECT_EQ(s.size, raw.size());
    // The keywords went in as label2, label1 and come back sorted.
    EXPECT_EQ(s.keywords, (std::vector<std::string>{"$label1", "$label2"}));
    EXPECT_TRUE(s.has_attachments);
    ASSERT_EQ(s.attachments.size(), 1u);
    EXPECT_EQ(s.attachments[0].filename, "invoice-2026-0113.pdf");
    EXPECT_NE(s.snippet.find("invoice for December"), std::string::npos);

    const auto bytes = provider().fetch_raw_message(invoice, none_);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->view(), raw);
    // The part id comes from the summary, so this also checks that the ids listed there are
    // accepted by the partial fetch.
    const auto pdf = provider().fetch_partial_message(invoice, s.attachments[0].part_id, none_);
    ASSERT_TRUE(pdf.has_value()) << contracts::provider_error_message(pdf.error());
    EXPECT_EQ(pdf->view(), read_fixture("invoice.pdf.bin"));
    // Part ids that are no usable number: empty, a lone sign, a letter before the digit, and a
    // value too large for 64 bits. Each must end as NotFound, not as a parse failure or a wrapped
    // number that hits some other part.
    for (const std::string bad : {"", "+", "-", "x1", "99999999999999999999999"}) {
        EXPECT_EQ(provider().fetch_partial_message(invoice, bad, none_), std::unexpected(not_found())) << bad;
    }

    const auto state = provider().fetch_message_states(invoice, none_);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->mime.view(), raw);
    EXPECT_EQ(state->keywords, (std::vector<std::string>{"$label1", "$label2"}));
    EXPECT_EQ(state->received_at, DateTime::from_unix(1'767'139'200));

    EXPECT_EQ(provider().fetch_raw_message(ref("424242"), none_), std::unexpected(not_found()));
    // The id belongs to a real message here, so what is refused is the account, with a different
    // error from that for an unknown id above.
    EXPECT_EQ(provider().fetch_raw_message(foreign(invoice.remote_id), none_),
              std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied})));
}

TEST_F(MessagesTest, ContentThatWasAlteredOrLostIsNeverHandedOut) {
    const auto inbox = folder(FolderRole::Inbox);
    const auto altered = add(inbox, read_fixture("french_reply_latin1.eml"));
    const auto lost = add(inbox, read_fixture("newsletter_alternative.eml"));
    const auto altered_file = store::blob_file_path(store(), stored(altered).blob_ref);
    // Adds write permission to whatever the file has, so that the truncating open works even if
    // the store keeps the file read-only. The stream below is a temporary and closes at the end of
    // its statement, so the new content is written out before the provider reads it.
    std::filesystem::permissions(altered_file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    { std::ofstream(altered_file, std::ios::binary | std::ios::trunc) << "changed on disk"; }
    std::filesystem::remove(store::blob_file_path(store(), stored(lost).blob_ref));

    // Two kinds of damage, two answers: changed content is a Conflict, while a missing file is
    // reported as a failure of local storage.
    EXPECT_EQ(provider().fetch_raw_message(altered, none_), std::unexpected(conflict()));
    EXPECT_EQ(provider().fetch_raw_message(lost, none_),
              std::unexpected(contracts::protocol_error(contracts::kLocalStorageFailed)));
    // Copying needs the content as well, so a message whose file is gone can't be duplicated from
    // its record alone.
    EXPECT_EQ(provider().copy_messages({&lost, 1}, folder(FolderRole::Archive), none_),
              std::unexpected(contracts::protocol_error(contracts::kLocalStorageFailed)));
}

TEST_F(MessagesTest, FlagsAndKeywordsChangeOnlyWhatIsAsked) {
    const auto inbox = folder(FolderRole::Inbox);
    contracts::Flags flagged;
    flagged.flagged = true;
    flagged.answered = true;
    const auto message = add(inbox, read_fixture("french_reply_latin1.eml"), flagged, {"zeta"});
    // A patch names just the flags to change; flagged and answered aren't mentioned here and must
    // come through untouched.
    FlagsPatch seen;
    seen.seen = true;
    ASSERT_TRUE(provider().set_flags({&message, 1}, seen, none_).has_value());
    contracts::Flags expected = flagged;
    expected.seen = true;
    EXPECT_EQ(stored(message).flags, expected);

    // "gone" is in both lists and removal wins: {zeta} plus {beta, alpha, gone} minus {gone} is
    // stored as {alpha, beta, zeta}, in sorted order.
    const std::vector<std::string> add_list{"beta", "alpha", "gone"};
    const std::vector<std::string> remove_list{"gone"};
    ASSERT_TRUE(provider().set_keywords({&message, 1}, add_list, remove_list, none_).has_value());
    EXPECT_EQ(stored(message).keywords, (std::vector<std::string>{"alpha", "beta", "zeta"}));
    // The same rule for a keyword the message already has: asked to add and remove "zeta" at once,
    // the provider removes it.
    const std::vector<std::string> zeta{"zeta"};
    ASSERT_TRUE(provider().set_keywords({&message, 1}, zeta, zeta, none_).has_value());
    EXPECT_EQ(stored(message).keywords, (std::vector<std::string>{"alpha", "beta"}));

    // An empty selection is accepted here, unlike in a deletion to the trash, which refuses it.
    EXPECT_TRUE(provider().set_flags({}, seen, none_).has_value());
    // The existing message stands first, so the final check can tell that it was changed before
    // the missing one made the call fail.
    const std::vector<RemoteRef> with_missing{message, ref("999999")};
    FlagsPatch unseen;
    unseen.seen = false;
    EXPECT_EQ(provider().set_flags(with_missing, unseen, none_), std::unexpected(not_found()));
    EXPECT_FALSE(stored(message).flags.seen);  // one transaction per message: the first stays changed
}

TEST_F(MessagesTest, MovesKeepReferencesAndCopiesMakeNewOnes) {
    const auto inbox = folder(FolderRole::Inbox);
    const auto archive = folder(FolderRole::Archive);
    contracts::Flags seen;
    seen.seen = true;
    // The received time has a non-zero second part, so a copy that kept whole seconds alone would
    // fail the comparison below.
    const auto one = add(inbox, read_fixture("invoice_with_pdf.eml"), seen, {"$paid"},
                         DateTime::from_unix(1'767'000'000, 250'000'000));
    const auto two = add(inbox, read_fixture("newsletter_alternative.eml"));

    const std::vector<RemoteRef> both{one, two};
    ASSERT_TRUE(provider().copy_messages(both, archive, none_).has_value());
    const auto copies = subject_.messages_in(archive);
    ASSERT_EQ(copies.size(), 2u);
    for (const auto& id : copies) EXPECT_NE(id, one.remote_id);
    const auto copy = provider().fetch_summaries(archive, copies, none_);
    ASSERT_TRUE(copy.has_value());
    // The order in which the store lists the copies isn't assumed, so the invoice is picked out by
    // its subject.
    const auto& invoice_copy = (*copy)[0].subject == "Your invoice 2026-0113 is ready" ? (*copy)[0] : (*copy)[1];
    EXPECT_EQ(invoice_copy.flags, seen);
    EXPECT_EQ(invoice_copy.keywords, std::vector<std::string>{"$paid"});
    EXPECT_EQ(invoice_copy.received_at, DateTime::from_unix(1'767'000'000, 250'000'000));
    // Copying into a folder that holds the same bytes adds nothing.
    ASSERT_TRUE(provider().copy_messages({&one, 1}, inbox, none_).has_value());
    // Still the two originals: the inbox already holds the bytes of the invoice copied into it.
    EXPECT_EQ(subject_.messages_in(inbox).size(), 2u);

    ASSERT_TRUE(provider().move_messages({&two, 1}, folder(FolderRole::Sent), none_).has_value());
    // stored() looks the message up by the reference it had before the move, so this shows both
    // that the reference still works and that the folder changed.
    EXPECT_EQ(stored(two).folder_id, store::get_folder_by_remote_id(store(), ref("sent"))->id);
    // Moving a message into the folder where it already lies succeeds.
    ASSERT_TRUE(provider().move_messages({&two, 1}, folder(FolderRole::Sent), none_).has_value());

    // One more than the limit of 100000. Repeating a single reference is enough because the length
    // of the list counts, not the number of different messages.
    const std::vector<RemoteRef> too_many(100'001, one);
    EXPECT_EQ(provider().move_messages(too_many, archive, none_),
              std::unexpected(contracts::protocol_error("Select between 1 and 100000 messages")));
    EXPECT_EQ(provider().move_messages({&one, 1}, folder(FolderRole::Outbox), none_),
              std::unexpected(contracts::protocol_error("Choose an ordinary mail folder")));
    EXPECT_EQ(provider().move_messages({&one, 1}, ref("no-such-folder"), none_), std::unexpected(not_found()));
    EXPECT_EQ(provider().move_messages({&one, 1}, foreign("archive"), none_),
              std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied})));
    // After the four refused moves the message must still be in the inbox.
    EXPECT_EQ(stored(one).folder_id, store::get_folder_by_remote_id(store(), inbox)->id);
}

// A batch of first imports becomes one new message each, in the order asked, with its flags, keywords and date, even
// where the folder or the batch already holds its bytes (two alike sources moved together stay two).
TEST_F(MessagesTest, ABatchOfFirstImportsMakesOneMessageEach) {
    const auto archive = folder(FolderRole::Archive);
    const std::string invoice = read_fixture("invoice_with_pdf.eml");
    const auto earlier = add(archive, invoice);
    const MessageBytes same(invoice);
    const MessageBytes other(read_fixture("newsletter_alternative.eml"));
    contracts::Flags seen;
    seen.seen = true;
    const DateTime when = DateTime::from_unix(1'767'000'000);
    // First imports: no earlier attempt may have stored them.
    const auto first = [](std::vector<ImportRequest> asked) {
        // may_exist is switched off afterwards because the brace lists of the requests don't set
        // it. The vector is taken by value, so the changed copy can be returned as a const list.
        for (auto& request : asked) request.may_exist = false;
        return asked;
    };
    const std::vector<ImportRequest> requests = first({
        {same, contracts::Fingerprint::of(same.view()), when, {}, {}},
        {same, contracts::Fingerprint::of(same.view()), when, {}, {}},
        {other, contracts::Fingerprint::of(other.view()), when, seen, {"$paid"}},
    });
    auto imported = provider().import_messages(archive, requests, none_);
    ASSERT_TRUE(imported.has_value()) << contracts::provider_error_message(imported.error());
    ASSERT_EQ(imported->size(), 3u);
    // Seeded with the message that was there before, so a batch that reused it would leave fewer
    // ids: one earlier plus three new must give four.
    std::set<std::string> ids{earlier.remote_id};
    for (const auto& outcome : *imported) {
        EXPECT_TRUE(outcome.stored());
        ids.insert(outcome.remote().remote_id);
    }
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(subject_.messages_in(archive).size(), 4u);
    // Outcomes stand in the order of the requests, so index 2 is the newsletter, the one request
    // with a flag and a keyword.
    const std::vector<std::string> asked{(*imported)[2].remote().remote_id};
    const auto listed = provider().fetch_summaries(archive, asked, none_);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE(listed->front().flags.seen);
    EXPECT_EQ(listed->front().keywords, std::vector<std::string>{"$paid"});
    EXPECT_EQ(listed->front().received_at, when);
}

TEST_F(MessagesTest, DeletingGoesToTheTrashOrForGood) {
    const auto inbox = folder(FolderRole::Inbox);
    const auto trash = folder(FolderRole::Trash);
    const auto reply = add(inbox, read_fixture("french_reply_latin1.eml"));
    const auto invoice = add(inbox, read_fixture("invoice_with_pdf.eml"));
    ASSERT_TRUE(provider().delete_messages({&reply, 1}, false, none_).has_value());
    EXPECT_EQ(subject_.messages_in(trash), std::vector<std::string>{reply.remote_id});
    // Deleting without the permanent option what already lies in the trash succeeds and leaves it
    // there, under the same reference.
    ASSERT_TRUE(provider().delete_messages({&reply, 1}, false, none_).has_value());
    EXPECT_EQ(subject_.messages_in(trash), std::vector<std::string>{reply.remote_id});
    EXPECT_EQ(provider().delete_messages({}, false, none_),
              std::unexpected(contracts::protocol_error("Select between 1 and 100000 messages")));

    EXPECT_EQ(search("invoice"), std::vector<std::string>{invoice.remote_id});
    // For a permanent deletion an empty list is fine, whereas the deletion to the trash just above
    // refuses one.
    EXPECT_TRUE(provider().delete_messages({}, true, none_).has_value());
    // This route removes the message outright: it leaves the search index, can't be fetched any
    // more, and the trash below still holds nothing but the reply.
    ASSERT_TRUE(provider().delete_source_message(invoice, none_).has_value());
    EXPECT_TRUE(search("invoice").empty());
    EXPECT_EQ(provider().fetch_raw_message(invoice, none_), std::unexpected(not_found()));
    EXPECT_EQ(provider().delete_drafts({&invoice, 1}, none_), std::unexpected(not_found()));
    EXPECT_EQ(subject_.messages_in(trash), std::vector<std::string>{reply.remote_id});

    // For good, every reference is resolved before any message goes.
    const std::vector<RemoteRef> with_missing{reply, ref("999999")};
    EXPECT_EQ(provider().delete_messages(with_missing, true, none_), std::unexpected(not_found()));
    EXPECT_EQ(subject_.messages_in(trash), std::vector<std::string>{reply.remote_id});
    // Naming the same message twice must not fail on the second mention, although the message
    // exists once.
    ASSERT_TRUE(provider().delete_messages(std::vector<RemoteRef>{reply, reply}, true, none_).has_value());
    EXPECT_TRUE(subject_.messages_in(trash).empty());
}

// A message whose content file is gone would otherwise stay for ever: its index entry goes by the terms kept
// when it was stored.
TEST_F(MessagesTest, AMessageWhoseContentIsLostCanStillBeDeleted) {
    const auto inbox = folder(FolderRole::Inbox);
    const auto lost = add(inbox, read_fixture("newsletter_alternative.eml"));
    std::filesystem::remove(store::blob_file_path(store(), stored(lost).blob_ref));
    // Search still finds the message without its content file, which gives the empty result after
    // the deletion its meaning.
    EXPECT_EQ(search("Winter"), std::vector<std::string>{lost.remote_id});
    ASSERT_TRUE(provider().delete_messages({&lost, 1}, true, none_).has_value());
    EXPECT_TRUE(subject_.messages_in(inbox).empty());
    EXPECT_TRUE(search("Winter").empty());
}

TEST_F(MessagesTest, ImportChecksTheBytesAndStoresThemOnce) {
    const auto archive = folder(FolderRole::Archive);
    const std::string raw = read_fixture("french_reply_latin1.eml");
    const MessageBytes bytes(raw);
    // The fingerprint belongs to different bytes on purpose. The import has to be refused before
    // anything is stored, which the empty folder confirms.
    ImportRequest request{
        bytes, contracts::Fingerprint::of(std::string_view("other bytes")), DateTime::from_unix(1'767'139'200), {}, {}};
    EXPECT_EQ(provider().import_message(archive, request, none_),
              std::unexpected(contracts::protocol_error("MIME fingerprint mismatch")));
    EXPECT_TRUE(subject_.messages_in(archive).empty());

    request.fingerprint = contracts::Fingerprint::of(bytes.view());
    const auto first = provider().import_message(archive, request, none_);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->stored());
    // The same request again, with may_exist at its default, is answered with the earlier message:
    // stored() is false and the reference is the first one.
    const auto second = provider().import_message(archive, request, none_);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->stored());
    EXPECT_EQ(second->remote(), first->remote());
    const auto summary =
        provider().fetch_summaries(archive, std::vector<std::string>{first->remote().remote_id}, none_);
    ASSERT_TRUE(summary.has_value());
    ASSERT_EQ(summary->size(), 1u);
    // The expected text is UTF-8, in which C3 A9 is an e with an acute accent.
    EXPECT_EQ((*summary)[0].subject, "Re: R\xC3\xA9union de lundi");
    // The literal is split after A9 because the next letter, e, is itself a hex digit and would be
    // read as part of the escape.
    EXPECT_EQ((*summary)[0].from[0].name,
              "Ren\xC3\xA9"
              "e Fran\xC3\xA7ois");
    EXPECT_EQ(provider().import_message(ref("no-such-folder"), request, none_), std::unexpected(not_found()));
}

// The same bytes already in the folder stand for an import only on a retry, never when they are marked deleted or
// already stand for another message of the transfer; two identical messages copied are two copies.
TEST_F(MessagesTest, AnImportTakesOnlyItsOwnLiveEarlierCopy) {
    const auto archive = folder(FolderRole::Archive);
    const MessageBytes bytes(read_fixture("french_reply_latin1.eml"));
    ImportRequest request{bytes, contracts::Fingerprint::of(bytes.view()), DateTime::from_unix(1'767'139'200), {}, {}};

    request.may_exist = false;
    const auto first = provider().import_message(archive, request, none_);
    ASSERT_TRUE(first.has_value());
    const auto second = provider().import_message(archive, request, none_);  // a first attempt always stores
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->stored());
    EXPECT_NE(second->remote(), first->remote());

    request.may_exist = true;
    // Two messages with these bytes now exist. Claiming the first leaves the second as the match
    // for the retry.
    request.claimed = {first->remote().remote_id};
    const auto retried = provider().import_message(archive, request, none_);
    ASSERT_TRUE(retried.has_value());
    EXPECT_FALSE(retried->stored());
    EXPECT_EQ(retried->remote(), second->remote());

    // With both claimed no earlier copy is free, so even a retry has to store a new message.
    request.claimed = {first->remote().remote_id, second->remote().remote_id};
    const auto third = provider().import_message(archive, request, none_);
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->stored());

    FlagsPatch deleted;
    deleted.deleted = true;
    const std::vector<RemoteRef> all{first->remote(), second->remote(), third->remote()};
    ASSERT_TRUE(provider().set_flags(all, deleted, none_).has_value());
    // Clearing the claims leaves the deleted flag as the one thing that keeps the three existing
    // copies from being taken.
    request.claimed.clear();
    const auto live = provider().import_message(archive, request, none_);
    ASSERT_TRUE(live.has_value());
    EXPECT_TRUE(live->stored());
    // Four in all: first, second, third and the live one. The retry that was answered with the
    // second added nothing.
    EXPECT_EQ(subject_.messages_in(archive).size(), 4u);

    const auto sent = folder(FolderRole::Sent);
    // Both sources carry the same bytes and are copied in one call. The first copy must not count
    // as the existing message for the second, or the folder would end up with one.
    const std::vector<RemoteRef> twins{second->remote(), third->remote()};
    ASSERT_TRUE(provider().copy_messages(twins, sent, none_).has_value());
    EXPECT_EQ(subject_.messages_in(sent).size(), 2u);
}

TEST_F(MessagesTest, SavingADraftReplacesItsPreviousVersion) {
    const auto drafts = folder(FolderRole::Drafts);
    // Moves the clock 300 seconds past kStart. save_draft takes no date, so the received time
    // checked below has to come from this clock.
    subject_.clock().advance(std::chrono::minutes(5));
    const auto first =
        provider().save_draft(drafts, MessageBytes(contract_message("Plan", "v1", "First try.")), std::nullopt, none_);
    ASSERT_TRUE(first.has_value());
    const auto saved = stored(*first);
    contracts::Flags draft;
    draft.draft = true;
    EXPECT_EQ(saved.flags, draft);
    EXPECT_TRUE(saved.keywords.empty());
    EXPECT_EQ(saved.received_at, DateTime::from_unix(kStart.count() + 300));

    // The bytes equal the previous version, so the new draft and the one to be replaced are the
    // same message. It keeps its reference and must not be deleted as outdated.
    const auto same =
        provider().save_draft(drafts, MessageBytes(contract_message("Plan", "v1", "First try.")), *first, none_);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, *first);
    EXPECT_EQ(subject_.messages_in(drafts), std::vector<std::string>{first->remote_id});

    const auto second =
        provider().save_draft(drafts, MessageBytes(contract_message("Plan", "v2", "Second try.")), *first, none_);
    ASSERT_TRUE(second.has_value());
    // Changed bytes give a new reference, so a caller has to pass this one as the previous version
    // at the next save; the old one is no longer found.
    EXPECT_NE(*second, *first);
    EXPECT_EQ(subject_.messages_in(drafts), std::vector<std::string>{second->remote_id});
    EXPECT_EQ(provider().fetch_raw_message(*first, none_), std::unexpected(not_found()));

    // A previous version from another account is refused before the new text is stored, as the
    // unchanged folder shows.
    EXPECT_EQ(provider().save_draft(drafts, MessageBytes(contract_message("Plan", "v3", "Third.")),
                                    foreign(second->remote_id), none_),
              std::unexpected(ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied})));
    EXPECT_EQ(subject_.messages_in(drafts), std::vector<std::string>{second->remote_id});
    // The previous version is gone already: the new draft stays, and the failure says so.
    EXPECT_EQ(provider().save_draft(drafts, MessageBytes(contract_message("Plan", "v4", "Fourth.")), *first, none_),
              std::unexpected(not_found()));
    // The two are the second version and the fourth, which was stored although the call reported
    // NotFound.
    EXPECT_EQ(subject_.messages_in(drafts).size(), 2u);
}

// Were a draft whose bytes equal another message answered with that message, the next save would name it as
// the previous version and delete it.
TEST_F(MessagesTest, ADraftNeverTakesTheReferenceOfAnotherMessage) {
    const auto drafts = folder(FolderRole::Drafts);
    const std::string text = contract_message("Minutes", "m1", "Agreed: ship on Friday.");
    const auto filed = add(drafts, text);  // an ordinary message that happens to lie in Drafts
    const auto previous =
        provider().save_draft(drafts, MessageBytes(contract_message("Minutes", "m0", "Draft.")), std::nullopt, none_);
    ASSERT_TRUE(previous.has_value());

    // The bytes match the filed message, so the save is refused whether or not a previous version
    // is named.
    EXPECT_EQ(provider().save_draft(drafts, MessageBytes(text), *previous, none_), std::unexpected(conflict()));
    EXPECT_EQ(provider().save_draft(drafts, MessageBytes(text), std::nullopt, none_), std::unexpected(conflict()));
    EXPECT_EQ(stored(filed).flags, contracts::Flags{});
    // Both messages survive the refusals: the filed one, and the previous draft, which a
    // successful save would have replaced.
    const auto kept = subject_.messages_in(drafts);
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_NE(std::find(kept.begin(), kept.end(), previous->remote_id), kept.end());

    // A draft saved twice with the same bytes (a retry) still finds itself.
    const auto retry =
        provider().save_draft(drafts, MessageBytes(contract_message("Minutes", "m0", "Draft.")), std::nullopt, none_);
    ASSERT_TRUE(retry.has_value());
    EXPECT_EQ(*retry, *previous);
}

}  // namespace messages_test
}  // namespace quillpost::local::testing
