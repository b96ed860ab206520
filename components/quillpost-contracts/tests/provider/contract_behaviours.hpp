/*
 * Runs one provider through account checks, folder sync, imports, drafts, folder placement,
 * calendar events and contacts. Each test arranges its data through the subject, calls the
 * provider through the contract, and judges both the returned value and, for mail, what
 * messages_in then finds in the folder. Steps within a test depend on their order, because later
 * calls continue from references and checkpoints that earlier calls returned. Between tests
 * nothing carries over in the fixture, which asks the factory for a new subject each time.
 */
#pragma once
// The behaviours every provider shows through the contract, as one table of tests that any provider's test binary
// runs against its own provider: include this header in exactly one source of the binary, derive a ContractSubject
// (contract_subject.hpp) that builds the provider and seeds it, and instantiate the suite with a factory of
// subjects:
//
//   INSTANTIATE_TEST_SUITE_P(Fake, ProviderContract,
//                            ::testing::Values(SubjectFactory{"FakeProvider", make_subject}), subject_name);

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract_subject.hpp"

namespace quillpost::contracts::testing {

// The name of an instantiation's tests: the factory's.
inline std::string subject_name(const ::testing::TestParamInfo<SubjectFactory>& info) {
    // GoogleTest takes this as part of the test's name, so a factory's name must be unique within
    // the instantiation and made of letters, digits or underscores.
    return info.param.name;
}

// Holds the subject for the length of one test and gives short access to it. The subject owns the
// provider under test, so references taken from mail() end with the fixture.
class ProviderContract : public ::testing::TestWithParam<SubjectFactory> {
  protected:
    void SetUp() override { subject_ = GetParam().make(); }

    ContractSubject& subject() { return *subject_; }
    // Dereferenced without a check, so a subject's provider must offer mail; the tests ask the
    // same of its calendar and contacts.
    MailProvider& mail() { return *subject_->provider().mail(); }
    // Compared as a whole value, so a refusal must carry this very reason and not merely be an
    // authentication error.
    static const ProviderError& denied() {
        static const ProviderError error = ProviderError::Auth{AuthReason::PermissionDenied};
        return error;
    }
    // Takes a copy and sorts it, for comparing results whose order the contract leaves open.
    static std::vector<std::string> sorted(std::vector<std::string> ids) {
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    const CancelToken no_cancel_;

  private:
    std::unique_ptr<ContractSubject> subject_;
};

TEST_P(ProviderContract, RefusesReferencesOfAnotherAccountBeforeTouchingAnything) {
    const auto inbox = subject().folder(FolderRole::Inbox);
    const auto own = subject().add_message(inbox, contract_message("Budget", "b1", "Figures attached."),
                                           DateTime::from_unix(1'767'139'200));
    const LocalId other(subject().account().value() + 1);
    // The remote id is a real one and only the account differs, so the refusal has to come from
    // the account check and not from an unknown id.
    const RemoteRef foreign{other, inbox.remote_id, std::nullopt};
    // The account's own message stands first. A provider that checked references one at a time
    // while deleting would have removed it before reaching the foreign one, which the check of the
    // inbox at the end would show.
    const std::vector<RemoteRef> mixed{own, RemoteRef{other, own.remote_id, std::nullopt}};
    EXPECT_EQ(mail().sync_folder(foreign, std::nullopt, SyncWindowAll{}, no_cancel_), std::unexpected(denied()));
    EXPECT_EQ(mail().delete_messages(mixed, true, no_cancel_), std::unexpected(denied()));
    EXPECT_EQ(mail().move_messages({&own, 1}, foreign, no_cancel_), std::unexpected(denied()));
    EXPECT_EQ(mail().copy_messages(mixed, inbox, no_cancel_), std::unexpected(denied()));
    EXPECT_EQ(mail().fetch_raw_message(mixed[1], no_cancel_), std::unexpected(denied()));
    // Here the folder is the account's own and only the draft to replace is foreign; the new draft
    // must not be stored either, so Drafts is checked to be empty below.
    EXPECT_EQ(mail().save_draft(subject().folder(FolderRole::Drafts),
                                MessageBytes(contract_message("Draft", "d0", "Hi")), mixed[1], no_cancel_),
              std::unexpected(denied()));
    const RemoteRef foreign_calendar{other, subject().calendar().remote_id, std::nullopt};
    EXPECT_EQ(subject().provider().calendar()->write_event(foreign_calendar, contract_event("x@example.org", "X"),
                                                           std::nullopt, false, no_cancel_),
              std::unexpected(denied()));
    const RemoteRef foreign_book{other, subject().address_book().remote_id, std::nullopt};
    EXPECT_EQ(subject().provider().contacts()->sync_contacts(foreign_book, std::nullopt, no_cancel_),
              std::unexpected(denied()));
    EXPECT_EQ(subject().messages_in(inbox), std::vector<std::string>{own.remote_id});
    EXPECT_TRUE(subject().messages_in(subject().folder(FolderRole::Drafts)).empty());
}

TEST_P(ProviderContract, SyncsAFolderThroughItsOwnCheckpoints) {
    const auto inbox = subject().folder(FolderRole::Inbox);
    const auto trash = subject().folder(FolderRole::Trash);
    const auto first =
        subject().add_message(inbox, contract_message("First", "m1", "One."), DateTime::from_unix(1'767'139'200));
    const auto second =
        subject().add_message(inbox, contract_message("Second", "m2", "Two."), DateTime::from_unix(1'767'139'300));

    // Without a checkpoint there is nothing to compare with, so the whole folder comes as
    // messages, and changes and removed stay empty.
    const auto initial = mail().sync_folder(inbox, std::nullopt, SyncWindowAll{}, no_cancel_);
    ASSERT_TRUE(initial.has_value());
    ASSERT_EQ(initial->messages.size(), 2u);
    std::vector<std::string> subjects;
    for (const auto& summary : initial->messages) {
        subjects.push_back(summary.subject);
        EXPECT_EQ(summary.folder, inbox);
    }
    EXPECT_EQ(sorted(subjects), (std::vector<std::string>{"First", "Second"}));
    EXPECT_TRUE(initial->changes.empty());
    EXPECT_TRUE(initial->removed.empty());

    // Three edits follow, one for each list of the next delta: a flag set on the first message,
    // the second deleted, and a third added.
    FlagsPatch seen;
    seen.seen = true;
    ASSERT_TRUE(mail().set_flags({&first, 1}, seen, no_cancel_).has_value());
    // With false the message is moved to Trash rather than destroyed, as the check of that folder
    // below confirms.
    ASSERT_TRUE(mail().delete_messages({&second, 1}, false, no_cancel_).has_value());
    const auto third =
        subject().add_message(inbox, contract_message("Third", "m3", "Three."), DateTime::from_unix(1'767'139'400));

    const auto next = mail().sync_folder(inbox, initial->checkpoint, SyncWindowAll{}, no_cancel_);
    ASSERT_TRUE(next.has_value());
    // Only the new message is listed in full. The first one, already known, comes back as a change
    // of flags and not as a message again.
    ASSERT_EQ(next->messages.size(), 1u);
    EXPECT_EQ(next->messages[0].remote.remote_id, third.remote_id);
    ASSERT_EQ(next->changes.size(), 1u);
    EXPECT_EQ(next->changes[0].remote.remote_id, first.remote_id);
    EXPECT_TRUE(next->changes[0].flags.seen);
    // A message that moved to Trash counts as removed from the inbox, although the account still
    // holds it.
    EXPECT_EQ(next->removed, std::vector<std::string>{second.remote_id});
    EXPECT_EQ(subject().messages_in(trash), std::vector<std::string>{second.remote_id});

    // Nothing happened since the last sync, so the delta is empty. A provider that handed back its
    // old checkpoint would repeat the edits here.
    const auto quiet = mail().sync_folder(inbox, next->checkpoint, SyncWindowAll{}, no_cancel_);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_TRUE(quiet->messages.empty() && quiet->changes.empty() && quiet->removed.empty());

    // A checkpoint the provider never gave out cannot be continued from.
    const auto foreign = mail().sync_folder(inbox, std::string("{\"other\":1}"), SyncWindowAll{}, no_cancel_);
    ASSERT_FALSE(foreign.has_value());
    // Either kind passes, but starting over silently with a full listing does not.
    EXPECT_TRUE(foreign.error().kind() == ProviderErrorKind::Protocol ||
                foreign.error().kind() == ProviderErrorKind::Conflict);
    // A window of zero days is refused with a fixed error instead of giving an empty delta.
    const auto zero = mail().sync_folder(inbox, std::nullopt, SyncWindowDays{0}, no_cancel_);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error(), protocol_error(kMailPeriodMustBePositive));
}

// Relies on the subject's clock standing at 2026-01-01T00:00:00Z. One day then reaches back to
// 2025-12-31T00:00:00Z, that instant included, so Kept is listed and Old, one second earlier, is
// not.
TEST_P(ProviderContract, SyncWindowCoversTheCurrentUtcDayAndTheDaysBefore) {
    const auto inbox = subject().folder(FolderRole::Inbox);
    subject().add_message(inbox, contract_message("Old", "w1", "Before."), *parse_rfc3339("2025-12-30T23:59:59Z"));
    subject().add_message(inbox, contract_message("Kept", "w2", "Inside."), *parse_rfc3339("2025-12-31T00:00:00Z"));
    const auto delta = mail().sync_folder(inbox, std::nullopt, SyncWindowDays{1}, no_cancel_);
    ASSERT_TRUE(delta.has_value());
    ASSERT_EQ(delta->messages.size(), 1u);
    EXPECT_EQ(delta->messages[0].subject, "Kept");
}

TEST_P(ProviderContract, ImportsOnlyBytesThatMatchTheirFingerprint) {
    const auto archive = subject().folder(FolderRole::Archive);
    const MessageBytes bytes(contract_message("Quarterly report", "q4", "Numbers inside."));
    ImportRequest request{bytes, Fingerprint::of(bytes.view()), DateTime::from_unix(1'700'000'000), {}, {"$work"}};

    const auto stored = mail().import_message(archive, request, no_cancel_);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->stored());
    // Repeating the import succeeds but reports that nothing was stored and returns the first
    // copy's id, so an import can be run again without making duplicates.
    const auto again = mail().import_message(archive, request, no_cancel_);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(again->remote().remote_id, stored->remote().remote_id);

    // The bytes, the keyword and the given arrival time must come back unchanged; the date is the
    // request's, not the moment of the import.
    const auto state = mail().fetch_message_states(stored->remote(), no_cancel_);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->mime, bytes);
    EXPECT_EQ(state->keywords, std::vector<std::string>{"$work"});
    EXPECT_EQ(state->received_at, DateTime::from_unix(1'700'000'000));

    // Only the fingerprint changes while the bytes stay the same. The import must fail before
    // storing, and the archive still holds the one earlier copy.
    request.fingerprint = Fingerprint::of(std::string_view("something else"));
    const auto refused = mail().import_message(archive, request, no_cancel_);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ProviderErrorKind::Protocol);
    EXPECT_EQ(subject().messages_in(archive).size(), 1u);
}

TEST_P(ProviderContract, SavesADraftAndDropsTheOneItReplaces) {
    const auto drafts = subject().folder(FolderRole::Drafts);
    const auto first =
        mail().save_draft(drafts, MessageBytes(contract_message("Plan", "v1", "First try.")), std::nullopt, no_cancel_);
    ASSERT_TRUE(first.has_value());
    // Passing the first draft's reference makes this a replacement: the folder must end with the
    // second draft alone, under the id returned here.
    const auto second =
        mail().save_draft(drafts, MessageBytes(contract_message("Plan", "v2", "Second try.")), *first, no_cancel_);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(subject().messages_in(drafts), std::vector<std::string>{second->remote_id});
    const auto state = mail().fetch_message_states(*second, no_cancel_);
    ASSERT_TRUE(state.has_value());
    // The caller passed no flags, so the draft flag has to be set by the save itself.
    EXPECT_TRUE(state->flags.draft);
}

// A message is summarised only by a folder that lists it, so asking every folder where it is works.
TEST_P(ProviderContract, PlacesAMessageInTheFoldersThatListIt) {
    const auto inbox = subject().folder(FolderRole::Inbox);
    const auto archive = subject().folder(FolderRole::Archive);
    const auto message =
        subject().add_message(archive, contract_message("Receipt", "r1", "Paid."), DateTime::from_unix(1'767'139'200));
    // One real id and one that exists nowhere. Ids that a folder does not list are left out of the
    // answer and are not an error, so the inbox gives an empty list and the archive a single
    // summary.
    const std::vector<std::string> ids{message.remote_id, "no-such-message"};
    const auto in_inbox = mail().fetch_summaries(inbox, ids, no_cancel_);
    ASSERT_TRUE(in_inbox.has_value());
    EXPECT_TRUE(in_inbox->empty());
    const auto in_archive = mail().fetch_summaries(archive, ids, no_cancel_);
    ASSERT_TRUE(in_archive.has_value());
    ASSERT_EQ(in_archive->size(), 1u);
    EXPECT_EQ((*in_archive)[0].subject, "Receipt");

    const std::vector<RemoteRef> folders{inbox, archive};
    // Asks about both folders at once; the inbox must be missing from the placement because it
    // does not list the message.
    const auto placement = mail().fetch_summaries_by_ref(message, folders, no_cancel_);
    ASSERT_TRUE(placement.has_value()) << provider_error_message(placement.error());
    EXPECT_EQ(placement->folders, std::vector<RemoteRef>{archive});
}

TEST_P(ProviderContract, KeepsCalendarIdentityOnImportAndReportsChanges) {
    const auto work = subject().calendar();
    CalendarProvider& calendar = *subject().provider().calendar();
    const std::string event = contract_event("7f3c1a@example.com", "Planning");

    // The uid is passed beside the text and must agree with the UID line inside it. The refused
    // call stores nothing, since the next import still reports the event as newly stored.
    const auto mismatch = calendar.import_event(work, event, "other@example.com", no_cancel_);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error().kind(), ProviderErrorKind::Protocol);

    const auto stored = calendar.import_event(work, event, "7f3c1a@example.com", no_cancel_);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->stored());
    // The uid is already in the calendar, so the existing event is returned instead of a second
    // one being made.
    const auto existing = calendar.import_event(work, event, "7f3c1a@example.com", no_cancel_);
    ASSERT_TRUE(existing.has_value());
    EXPECT_FALSE(existing->stored());
    EXPECT_EQ(existing->remote().remote_id, stored->remote().remote_id);

    // The event is on 5 January and the window runs from 1 to 8 January, so it falls inside.
    const auto listing = calendar.sync_events(work, std::nullopt, contract_event_window(), no_cancel_);
    ASSERT_TRUE(listing.has_value());
    ASSERT_EQ(listing->created.size(), 1u);
    EXPECT_EQ(listing->created[0].uid, "7f3c1a@example.com");

    const std::string moved = contract_event("7f3c1a@example.com", "Planning (moved room)");
    // The same write is Unsupported with true as its fourth argument and goes through with false,
    // so the flag alone decides.
    const auto scheduled = calendar.write_event(work, moved, stored->remote(), true, no_cancel_);
    ASSERT_FALSE(scheduled.has_value());
    EXPECT_EQ(scheduled.error().kind(), ProviderErrorKind::Unsupported);
    ASSERT_TRUE(calendar.write_event(work, moved, stored->remote(), false, no_cancel_).has_value());
    // Continues from the checkpoint taken before the write. The uid has not changed, so the event
    // must appear as updated and not as created.
    const auto changed = calendar.sync_events(work, listing->checkpoint, contract_event_window(), no_cancel_);
    ASSERT_TRUE(changed.has_value());
    EXPECT_TRUE(changed->created.empty());
    ASSERT_EQ(changed->updated.size(), 1u);
    // The body is compared with the whole text written, and the export below likewise, so a
    // provider must keep the event's text exactly as given.
    EXPECT_EQ(changed->updated[0].body, moved);
    const auto text = calendar.export_event(stored->remote(), no_cancel_);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, moved);
}

TEST_P(ProviderContract, KnowsAContactWithoutUidByTheDigestOfItsText) {
    const auto book = subject().address_book();
    ContactsProvider& contacts = *subject().provider().contacts();
    // The card has no UID line, which leaves the provider to derive an identity for it.
    const std::string card =
        "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Lee\r\nEMAIL;TYPE=work:ann.lee@example.com\r\nEND:VCARD\r\n";
    ASSERT_TRUE(contacts.write_contact(book, card, std::nullopt, no_cancel_).has_value());
    const auto delta = contacts.sync_contacts(book, std::nullopt, no_cancel_);
    ASSERT_TRUE(delta.has_value());
    ASSERT_EQ(delta->created.size(), 1u);
    // The uid is a fixed prefix and the hex digest of the card's exact text, line ends included. A
    // provider that reformats the card before taking the digest would get another uid.
    EXPECT_EQ(delta->created[0].uid, "urn:sha256:" + fingerprint_to_hex(Fingerprint::of(std::string_view(card))));
}

}  // namespace quillpost::contracts::testing
