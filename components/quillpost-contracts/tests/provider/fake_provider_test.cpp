// The fake provider is shared by the tests of later components, so its contract behaviour is pinned here.
#include "../fakes/fake_provider.hpp"

#include <gtest/gtest.h>

namespace quillpost::contracts {
namespace {

using fakes::FakeProvider;
using fakes::FakeProviderOptions;

const CancelToken kNoCancel;

TEST(FakeProvider, OffersTheFacetsItWasBuiltWith) {
    FakeProviderOptions caldav;
    caldav.kind = AccountKind::CalDav;
    caldav.mail = false;
    caldav.contacts = false;
    caldav.tasks = false;
    FakeProvider provider(caldav);
    AccountProvider& base = provider;
    EXPECT_EQ(base.account_kind(), AccountKind::CalDav);
    EXPECT_EQ(base.mail(), nullptr);
    EXPECT_EQ(base.contacts(), nullptr);
    EXPECT_EQ(base.tasks(), nullptr);
    EXPECT_EQ(base.mailbox_services(), nullptr);
    ASSERT_NE(base.calendar(), nullptr);
    EXPECT_EQ(static_cast<void*>(dynamic_cast<FakeProvider*>(base.calendar())), static_cast<void*>(&provider));
}

TEST(FakeProvider, RefusesReferencesOfAnotherAccountBeforeTouchingAnything) {
    FakeProvider provider;
    provider.add_folder("INBOX", "Inbox", FolderRole::Inbox);
    const auto own = provider.add_message("INBOX", "bytes");
    const RemoteRef foreign{LocalId(2), "INBOX", std::nullopt};
    const std::vector<RemoteRef> mixed{own, RemoteRef{LocalId(2), own.remote_id, std::nullopt}};
    const ProviderError denied = ProviderError::Auth{AuthReason::PermissionDenied};
    MailProvider& mail = *provider.mail();
    EXPECT_EQ(mail.sync_folder(foreign, std::nullopt, SyncWindowAll{}, kNoCancel), std::unexpected(denied));
    EXPECT_EQ(mail.delete_messages(mixed, true, kNoCancel), std::unexpected(denied));
    EXPECT_EQ(mail.move_messages({&own, 1}, foreign, kNoCancel), std::unexpected(denied));
    EXPECT_EQ(mail.fetch_raw_message(mixed[1], kNoCancel), std::unexpected(denied));
    EXPECT_EQ(provider.calendar()->write_event(foreign, "UID:x", std::nullopt, false, kNoCancel),
              std::unexpected(denied));
    EXPECT_EQ(provider.tasks()->sync_tasks(foreign, std::nullopt, kNoCancel), std::unexpected(denied));
    EXPECT_TRUE(provider.message(own.remote_id).has_value());
    EXPECT_EQ(provider.messages_in("INBOX").size(), 1u);
}

TEST(FakeProvider, SyncsAFolderThroughItsOwnCheckpoints) {
    FakeProvider provider;
    const auto inbox = provider.add_folder("INBOX", "Inbox", FolderRole::Inbox);
    provider.add_folder("Trash", "Trash", FolderRole::Trash);
    const auto first = provider.add_message("INBOX", "one", {}, DateTime::from_unix(1'767'139'200), "First");
    const auto second = provider.add_message("INBOX", "two", {}, DateTime::from_unix(1'767'139'300), "Second");
    MailProvider& mail = *provider.mail();

    const auto initial = mail.sync_folder(inbox, std::nullopt, SyncWindowAll{}, kNoCancel);
    ASSERT_TRUE(initial.has_value());
    ASSERT_EQ(initial->messages.size(), 2u);
    EXPECT_EQ(initial->messages[0].subject, "First");
    EXPECT_EQ(initial->messages[1].folder, inbox);
    EXPECT_TRUE(initial->changes.empty());

    FlagsPatch seen;
    seen.seen = true;
    ASSERT_TRUE(mail.set_flags({&first, 1}, seen, kNoCancel).has_value());
    ASSERT_TRUE(mail.delete_messages({&second, 1}, false, kNoCancel).has_value());
    const auto third = provider.add_message("INBOX", "three");

    const auto next = mail.sync_folder(inbox, initial->checkpoint, SyncWindowAll{}, kNoCancel);
    ASSERT_TRUE(next.has_value());
    ASSERT_EQ(next->messages.size(), 1u);
    EXPECT_EQ(next->messages[0].remote.remote_id, third.remote_id);
    ASSERT_EQ(next->changes.size(), 1u);
    EXPECT_TRUE(next->changes[0].flags.seen);
    EXPECT_NE(next->changes[0].remote.remote_rev, first.remote_rev);
    EXPECT_EQ(next->removed, std::vector<std::string>{second.remote_id});
    EXPECT_EQ(provider.message(second.remote_id)->folder_id, "Trash");

    const auto quiet = mail.sync_folder(inbox, next->checkpoint, SyncWindowAll{}, kNoCancel);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_TRUE(quiet->messages.empty() && quiet->changes.empty() && quiet->removed.empty());

    const auto foreign = mail.sync_folder(inbox, std::string("{\"other\":1}"), SyncWindowAll{}, kNoCancel);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().kind(), ProviderErrorKind::Protocol);
    const auto zero = mail.sync_folder(inbox, std::nullopt, SyncWindowDays{0}, kNoCancel);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error(), protocol_error(kMailPeriodMustBePositive));
}

TEST(FakeProvider, SyncWindowCoversTheCurrentUtcDayAndTheDaysBefore) {
    FakeProvider provider;  // now: 2026-01-01T00:00:00Z
    const auto inbox = provider.add_folder("INBOX", "Inbox", FolderRole::Inbox);
    provider.add_message("INBOX", "old", {}, *parse_rfc3339("2025-12-30T23:59:59Z"), "Old");
    provider.add_message("INBOX", "kept", {}, *parse_rfc3339("2025-12-31T00:00:00Z"), "Kept");
    const auto delta = provider.mail()->sync_folder(inbox, std::nullopt, SyncWindowDays{1}, kNoCancel);
    ASSERT_TRUE(delta.has_value());
    ASSERT_EQ(delta->messages.size(), 1u);
    EXPECT_EQ(delta->messages[0].subject, "Kept");
}

TEST(FakeProvider, ImportsOnlyBytesThatMatchTheirFingerprint) {
    FakeProvider provider;
    const auto archive = provider.add_folder("Archive", "Archive", FolderRole::Archive);
    MailProvider& mail = *provider.mail();
    const MessageBytes bytes(std::string("Subject: kept\r\n\r\nbody"));
    ImportRequest request{bytes, Fingerprint::of(bytes.view()), DateTime::from_unix(1'700'000'000), {}, {"$work"}};

    const auto stored = mail.import_message(archive, request, kNoCancel);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->stored());
    const auto again = mail.import_message(archive, request, kNoCancel);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(again->remote().remote_id, stored->remote().remote_id);

    request.fingerprint = Fingerprint::of(std::string_view("something else"));
    const auto refused = mail.import_message(archive, request, kNoCancel);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ProviderErrorKind::Protocol);
    EXPECT_EQ(provider.messages_in("Archive").size(), 1u);
}

TEST(FakeProvider, SavesADraftAndDropsTheOneItReplaces) {
    FakeProvider provider;
    const auto drafts = provider.add_folder("Drafts", "Drafts", FolderRole::Drafts);
    MailProvider& mail = *provider.mail();
    const auto first = mail.save_draft(drafts, MessageBytes(std::string("v1")), std::nullopt, kNoCancel);
    ASSERT_TRUE(first.has_value());
    const auto second = mail.save_draft(drafts, MessageBytes(std::string("v2")), *first, kNoCancel);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(provider.messages_in("Drafts"), std::vector<std::string>{second->remote_id});
    EXPECT_TRUE(provider.message(second->remote_id)->flags.draft);
}

TEST(FakeProvider, KeepsCalendarIdentityOnImportAndReportsChanges) {
    FakeProvider provider;
    const auto work = provider.add_collection(FakeProvider::CollectionKind::Calendar, "work", "Work");
    CalendarProvider& calendar = *provider.calendar();
    const std::string event =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:abc@example.com\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

    const auto mismatch = calendar.import_event(work, event, "other@example.com", kNoCancel);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error(), protocol_error(fakes::kFakeCalendarUidMismatch));

    const auto stored = calendar.import_event(work, event, "abc@example.com", kNoCancel);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->stored());
    const auto existing = calendar.import_event(work, event, "abc@example.com", kNoCancel);
    ASSERT_TRUE(existing.has_value());
    EXPECT_FALSE(existing->stored());

    const auto listing = calendar.sync_events(work, std::nullopt, DateRange{}, kNoCancel);
    ASSERT_TRUE(listing.has_value());
    ASSERT_EQ(listing->created.size(), 1u);
    EXPECT_EQ(listing->created[0].uid, "abc@example.com");

    EXPECT_EQ(calendar.write_event(work, event, stored->remote(), true, kNoCancel),
              std::unexpected(ProviderError(ProviderError::Unsupported{std::string(fakes::kFakeScheduling)})));
    ASSERT_TRUE(calendar.write_event(work, event, stored->remote(), false, kNoCancel).has_value());
    const auto changed = calendar.sync_events(work, listing->checkpoint, DateRange{}, kNoCancel);
    ASSERT_TRUE(changed.has_value());
    EXPECT_TRUE(changed->created.empty());
    EXPECT_EQ(changed->updated.size(), 1u);

    EXPECT_EQ(calendar.respond_to_invitation(stored->remote(), PartStat::NeedsAction, std::nullopt, kNoCancel),
              std::unexpected(protocol_error(fakes::kFakeChooseAnswer)));
}

TEST(FakeProvider, KnowsAContactWithoutUidByTheDigestOfItsText) {
    FakeProvider provider;
    const auto book = provider.add_collection(FakeProvider::CollectionKind::AddressBook, "personal", "Personal");
    const std::string card = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann\r\nEND:VCARD\r\n";
    ASSERT_TRUE(provider.contacts()->write_contact(book, card, std::nullopt, kNoCancel).has_value());
    const auto delta = provider.contacts()->sync_contacts(book, std::nullopt, kNoCancel);
    ASSERT_TRUE(delta.has_value());
    ASSERT_EQ(delta->created.size(), 1u);
    EXPECT_EQ(delta->created[0].uid, "urn:sha256:" + fingerprint_to_hex(Fingerprint::of(std::string_view(card))));
}

TEST(FakeProvider, HandsOutInjectedFailuresOnce) {
    FakeProvider provider;
    provider.fail_next("list_folders", ProviderError::Network{"down"});
    EXPECT_FALSE(provider.mail()->list_folders(kNoCancel).has_value());
    EXPECT_TRUE(provider.mail()->list_folders(kNoCancel).has_value());
    EXPECT_EQ(provider.calls(), (std::vector<std::string>{"list_folders", "list_folders"}));
}

}  // namespace
}  // namespace quillpost::contracts
