// The fake provider is shared by the tests of later components, so its contract behaviour is pinned here.
#include "../fakes/fake_provider.hpp"
#include "contract_behaviours.hpp"

#include <gtest/gtest.h>

namespace quillpost::contracts {
namespace fake_provider_test {

using fakes::FakeProvider;
using fakes::FakeProviderOptions;
using testing::ProviderContract;

// Never cancelled here, so no result below can come from a cancellation.
const CancelToken kNoCancel;

TEST(FakeProvider, OffersTheFacetsItWasBuiltWith) {
    // Mail, contacts and tasks are switched off one by one; the calendar is left at its default,
    // which offers it.
    FakeProviderOptions caldav;
    caldav.kind = AccountKind::CalDav;
    caldav.mail = false;
    caldav.contacts = false;
    caldav.tasks = false;
    FakeProvider provider(caldav);
    // Asked through the base class, as callers that know only the interface would ask.
    AccountProvider& base = provider;
    EXPECT_EQ(base.account_kind(), AccountKind::CalDav);
    EXPECT_EQ(base.mail(), nullptr);
    EXPECT_EQ(base.contacts(), nullptr);
    EXPECT_EQ(base.tasks(), nullptr);
    EXPECT_EQ(base.mailbox_services(), nullptr);
    ASSERT_NE(base.calendar(), nullptr);
    // The calendar facet is the fake itself and not a separate object: cast back down, it must
    // give the same address.
    EXPECT_EQ(static_cast<void*>(dynamic_cast<FakeProvider*>(base.calendar())), static_cast<void*>(&provider));
}

// The fake seeded as the shared behaviour table expects.
class FakeSubject : public testing::ContractSubject {
  public:
    FakeSubject() {
        provider_.add_folder("INBOX", "Inbox", FolderRole::Inbox);
        provider_.add_folder("Drafts", "Drafts", FolderRole::Drafts);
        provider_.add_folder("Trash", "Trash", FolderRole::Trash);
        provider_.add_folder("Archive", "Archive", FolderRole::Archive);
        provider_.add_collection(FakeProvider::CollectionKind::Calendar, "work", "Work");
        provider_.add_collection(FakeProvider::CollectionKind::AddressBook, "personal", "Personal");
    }
    AccountProvider& provider() override { return provider_; }
    // Must be the account the fake puts into its own refs, since refs of another account are
    // refused.
    LocalId account() const override { return LocalId(1); }
    // Looks the folder up with a real list_folders call, so each use adds to the fake's call log
    // and would use up a failure planted for that name.
    RemoteRef folder(FolderRole role) override {
        const auto folders = provider_.list_folders(kNoCancel);
        // A failed listing becomes an empty list and so ends in the failure below. The ref is
        // returned as a copy, before the temporary list goes.
        for (const auto& f : folders.value_or(std::vector<RemoteFolder>{}))
            if (f.role == role) return f.remote;
        // Records the failure without stopping, because the fatal assertions cannot be used in a
        // function that returns a value; the caller gets an empty ref.
        ADD_FAILURE() << "no folder of that role";
        return {};
    }
    RemoteRef add_message(const RemoteRef& folder, std::string mime, DateTime received_at) override {
        // The text is not moved in, because subject_of reads it within the same call and the order
        // in which arguments are evaluated is not fixed.
        return provider_.add_message(folder.remote_id, mime, {}, received_at, subject_of(mime));
    }
    std::vector<std::string> messages_in(const RemoteRef& folder) override {
        return provider_.messages_in(folder.remote_id);
    }
    RemoteRef calendar() override { return provider_.ref("work"); }
    RemoteRef address_book() override { return provider_.ref("personal"); }

  private:
    // The fake does not parse what it stores: the seeded summary takes the Subject line.
    static std::string subject_of(std::string_view mime) {
        // The leading line break keeps a longer header name that ends in "Subject" from matching.
        // It also means that a Subject on the very first line is not found and gives an empty
        // subject.
        const auto start = mime.find("\r\nSubject: ");
        if (start == std::string_view::npos) return {};
        // 11 is the length of the searched text, line break included. In "From: a\r\nSubject:
        // Hi\r\n" the match is at 7, so the text starts at 18 and is cut at the next line break,
        // giving "Hi".
        const auto text = mime.substr(start + 11);
        return std::string(text.substr(0, text.find("\r\n")));
    }

    FakeProvider provider_;
};

// Builds a new subject on each call, so whatever one contract test changes stays out of the next.
std::unique_ptr<testing::ContractSubject> make_fake_subject() {
    return std::make_unique<FakeSubject>();
}

INSTANTIATE_TEST_SUITE_P(Fake, ProviderContract,
                         ::testing::Values(testing::SubjectFactory{"FakeProvider", make_fake_subject}),
                         testing::subject_name);

TEST(FakeProvider, RefusesForeignTaskLists) {
    FakeProvider provider;
    // Another account than the fake's own. The expected error is a denied permission, not a
    // missing list, so the account is what decides.
    const RemoteRef foreign{LocalId(2), "tasks", std::nullopt};
    EXPECT_EQ(provider.tasks()->sync_tasks(foreign, std::nullopt, kNoCancel),
              std::unexpected(ProviderError(ProviderError::Auth{AuthReason::PermissionDenied})));
}

TEST(FakeProvider, ListsInStoredOrderAndRevisesAChangedMessage) {
    FakeProvider provider;
    const auto inbox = provider.add_folder("INBOX", "Inbox", FolderRole::Inbox);
    const auto first = provider.add_message("INBOX", "one", {}, DateTime::from_unix(1'767'139'200), "First");
    // Received 100 seconds after the first, yet expected after it: the listing keeps stored order
    // and does not put the newest first.
    provider.add_message("INBOX", "two", {}, DateTime::from_unix(1'767'139'300), "Second");
    MailProvider& mail = *provider.mail();
    const auto initial = mail.sync_folder(inbox, std::nullopt, SyncWindowAll{}, kNoCancel);
    ASSERT_TRUE(initial.has_value());
    ASSERT_EQ(initial->messages.size(), 2u);
    EXPECT_EQ(initial->messages[0].subject, "First");
    FlagsPatch seen;
    seen.seen = true;
    ASSERT_TRUE(mail.set_flags({&first, 1}, seen, kNoCancel).has_value());
    // Continuing from the checkpoint reports only the message whose flags changed, not both.
    const auto next = mail.sync_folder(inbox, initial->checkpoint, SyncWindowAll{}, kNoCancel);
    ASSERT_TRUE(next.has_value());
    ASSERT_EQ(next->changes.size(), 1u);
    // The ref held in first is a copy from before the change, so it still carries the old revision
    // to compare with.
    EXPECT_NE(next->changes[0].remote.remote_rev, first.remote_rev);
    // Well-formed JSON that the fake did not write: it is refused with an error rather than taken
    // as a fresh start.
    const auto foreign = mail.sync_folder(inbox, std::string("{\"other\":1}"), SyncWindowAll{}, kNoCancel);
    EXPECT_EQ(foreign, std::unexpected(protocol_error(fakes::kFakeUnreadableCheckpoint)));
}

TEST(FakeProvider, NamesItsOwnRefusals) {
    FakeProvider provider;
    const auto work = provider.add_collection(FakeProvider::CollectionKind::Calendar, "work", "Work");
    CalendarProvider& calendar = *provider.calendar();
    const std::string event =
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:abc@example.com\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // The UID in the event text and the one passed beside it must agree; the same event is
    // accepted below once they do.
    EXPECT_EQ(calendar.import_event(work, event, "other@example.com", kNoCancel),
              std::unexpected(protocol_error(fakes::kFakeCalendarUidMismatch)));
    const auto stored = calendar.import_event(work, event, "abc@example.com", kNoCancel);
    ASSERT_TRUE(stored.has_value());
    // The event is stored by now, so this refusal and the next concern what is asked for, not a
    // missing event.
    EXPECT_EQ(calendar.write_event(work, event, stored->remote(), true, kNoCancel),
              std::unexpected(ProviderError(ProviderError::Unsupported{fakes::kFakeScheduling})));
    EXPECT_EQ(calendar.respond_to_invitation(stored->remote(), PartStat::NeedsAction, std::nullopt, kNoCancel),
              std::unexpected(protocol_error(fakes::kFakeChooseAnswer)));
}

TEST(FakeProvider, HandsOutInjectedFailuresOnce) {
    FakeProvider provider;
    provider.fail_next("list_folders", ProviderError::Network{"down"});
    EXPECT_FALSE(provider.mail()->list_folders(kNoCancel).has_value());
    EXPECT_TRUE(provider.mail()->list_folders(kNoCancel).has_value());
    // The failed call is logged as well, so call counts include calls that ended in a planted
    // failure.
    EXPECT_EQ(provider.calls(), (std::vector<std::string>{"list_folders", "list_folders"}));
}

}  // namespace fake_provider_test
}  // namespace quillpost::contracts
