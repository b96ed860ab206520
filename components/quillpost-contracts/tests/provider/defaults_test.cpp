/*
 * Checks, through the fake provider, what callers get from operations that fall back on a default:
 * some refuse with Unsupported, some succeed with an empty or unchanged answer, and others pass
 * the work to a sibling operation. The fake's call log shows which operations were reached, and a
 * failure planted with fail_next under an operation's name must come back unchanged.
 * RecordingProvider keeps the arguments a default hands on, while LabelledProvider controls what
 * each folder lists, so the by-ref fetch can be checked on its own. Each test builds its own
 * provider, so call counts start at zero.
 */
#include "quillpost/contracts/provider/defaults.hpp"

#include <gtest/gtest.h>

#include "../fakes/fake_provider.hpp"

namespace quillpost::contracts {
namespace defaults_test {

using fakes::FakeProvider;
using fakes::FakeProviderOptions;

// A default-built token that nothing here cancels, shared by every call that must be given one.
const CancelToken kNoCancel;

// Keeps what delete_messages and move_messages were asked, to show what a delegating default passes on.
class RecordingProvider : public FakeProvider {
  public:
    using FakeProvider::FakeProvider;

    ProviderResult<void> delete_messages(std::span<const RemoteRef> messages, bool permanent,
                                         const CancelToken& cancel) override {
        // The span only views the caller's storage, so the refs are copied for a test to read
        // after the call. Assigning replaces what was there: only the latest call is kept.
        deleted.assign(messages.begin(), messages.end());
        permanent_flag = permanent;
        // Still forwards to the fake, so the call log and the stored messages change as they would
        // without the recording.
        return FakeProvider::delete_messages(messages, permanent, cancel);
    }
    ProviderResult<void> move_messages(std::span<const RemoteRef> messages, const RemoteRef& target,
                                       const CancelToken& cancel) override {
        moved.assign(messages.begin(), messages.end());
        move_target = target;
        return FakeProvider::move_messages(messages, target, cancel);
    }

    std::vector<RemoteRef> deleted;
    // Empty until delete_messages runs, which tells "not called" from "called with false". The
    // deleted list cannot do that, as it is also empty after a call with no messages.
    std::optional<bool> permanent_flag;
    std::vector<RemoteRef> moved;
    std::optional<RemoteRef> move_target;
};

std::string message_of(const ProviderError& error) {
    return provider_error_message(error);
}

// Drops the value type, so that results of different operations fit in one table. A call that
// succeeded gives nullopt, which the loop over the table reports as a failure.
template <class T>
std::optional<ProviderError> error_of(const ProviderResult<T>& result) {
    if (result.has_value()) return std::nullopt;
    return result.error();
}

TEST(DefaultOperations, UnsupportedDefaultsNameTheirCapability) {
    FakeProvider provider;
    MailProvider& mail = *provider.mail();
    // Seeding the fake leaves no entry in its call log; otherwise the empty-log check at the end
    // could not hold.
    const auto folder = provider.add_folder("INBOX", "Inbox", FolderRole::Inbox);
    // The calls run while this table is built, so every operation has already answered when the
    // loop starts. Each row pairs an answer with the capability text it must carry.
    const std::vector<std::pair<std::optional<ProviderError>, std::string_view>> cases = {
        {error_of(mail.rename_folder_prepared(folder, "New", kNoCancel)), kPreparedFolderRename},
        {error_of(mail.delete_folder_permanently(folder, kNoCancel)), kPermanentFolderDeletion},
        {error_of(mail.empty_trash_recursive(folder, kNoCancel)), kRecursiveTrashEmptying},
        {error_of(mail.migration_inventory(folder, std::nullopt, kNoCancel)), kMailMigrationInventory},
        {error_of(mail.recent_inbox_preview(folder, 10, SyncWindowAll{}, kNoCancel)), kRecentInboxPreview},
        {error_of(mail.sync_folder_bounded(folder, std::nullopt, BoundedWindow{DateTime::from_unix(0), 30}, kNoCancel)),
         kBoundedMailSynchronization},
    };
    for (const auto& [error, capability] : cases) {
        ASSERT_TRUE(error.has_value()) << capability;
        // Compares the whole error, so both the Unsupported kind and its text must match the
        // constant; the message is then that same text behind a fixed prefix.
        EXPECT_EQ(*error, ProviderError(ProviderError::Unsupported{quillpost::contracts::UserText::verbatim(capability)}));
        EXPECT_EQ(message_of(*error), "Not supported: " + std::string(capability));
    }
    // Nothing reached the server for any of them.
    EXPECT_TRUE(provider.calls().empty());
}

TEST(DefaultOperations, NeutralDefaultsNeverFail) {
    FakeProvider provider;
    // This folder is never added to the fake: the defaults below answer without looking it up.
    const RemoteRef folder = provider.ref("Projects", "plan-text");
    EXPECT_EQ(provider.server_host(kNoCancel), std::nullopt);

    const auto identity = provider.mail()->source_identity(kNoCancel);
    ASSERT_TRUE(identity.has_value());
    // Two layers: the outer result says the call did not fail, the inner optional that there is no
    // identity to give. The relocation, batch and stored checks below read the same way.
    EXPECT_FALSE(identity->has_value());

    const auto prepared = provider.mail()->prepare_folder_rename(folder, kNoCancel);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(*prepared, folder);  // remote_rev included

    const std::vector<RemoteRef> held{provider.ref("m1")};
    const auto relocation = provider.mail()->resume_folder_rename(folder, held, held, kNoCancel);
    ASSERT_TRUE(relocation.has_value());
    EXPECT_FALSE(relocation->has_value());

    // The braces make a span of one element over the single ref, which must outlive the call.
    const auto batch = provider.mail()->reconcile_account({&folder, 1}, std::vector<std::string>{"m1"}, kNoCancel);
    ASSERT_TRUE(batch.has_value());
    EXPECT_FALSE(batch->has_value());

    const auto stored = provider.calendar()->store_calendar_object(folder, provider.ref("e1", "ical-v2:1"),
                                                                   "BEGIN:VCALENDAR", kNoCancel);
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->has_value());
    // Success from these defaults therefore does not mean that work was done: even the store and
    // the rename reached no logged operation.
    EXPECT_TRUE(provider.calls().empty());
}

TEST(DefaultOperations, VerifyAccountAnswersTheGivenSettingsOrTheCheckError) {
    FakeProvider provider;
    const AccountSettings settings{
        AccountKind::Local, "me@example.com",   "Me",
        "#336699",          SyncWindowDays{30}, {{"imap_host", "mail.example.com"}, {"smtp_host", "smtp.example.com"}}};
    const auto verified = provider.verify_account(CredentialsNone{}, settings, kNoCancel);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(*verified, settings);
    // The default does its checking through check_connection, once, and then hands back the
    // settings it was given.
    EXPECT_EQ(provider.call_count("check_connection"), 1u);

    const ProviderError offline = ProviderError::Network{"connection refused"};
    // Planted only after the successful run, so the same settings now fail for no other reason
    // than the connection check.
    provider.fail_next("check_connection", offline);
    const auto failed = provider.verify_account(CredentialsNone{}, settings, kNoCancel);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), offline);
}

TEST(DefaultOperations, DeletionDefaultsDelegatePermanently) {
    RecordingProvider provider;
    MailProvider& mail = *provider.mail();
    provider.add_folder("INBOX", "Inbox", FolderRole::Inbox);
    const auto draft = provider.add_message("INBOX", "draft");

    // An empty list is not short-cut: it still reaches delete_messages, which is why the flag is
    // set and one call is counted although nothing was deleted.
    ASSERT_TRUE(mail.delete_drafts({}, kNoCancel).has_value());
    EXPECT_TRUE(provider.deleted.empty());
    EXPECT_EQ(provider.permanent_flag, true);
    EXPECT_EQ(provider.call_count("delete_messages"), 1u);

    // Clears what the first call recorded, or the check below would pass on the old value even if
    // the second call recorded nothing.
    provider.permanent_flag.reset();
    ASSERT_TRUE(mail.delete_source_message(draft, kNoCancel).has_value());
    EXPECT_EQ(provider.deleted, std::vector<RemoteRef>{draft});
    EXPECT_EQ(provider.permanent_flag, true);
    // Shows the effect as well as the arguments: the forwarded delete removed the message from the
    // fake.
    EXPECT_FALSE(provider.message(draft.remote_id).has_value());
}

TEST(DefaultOperations, DelegatingDefaultsReturnTheSiblingsErrorUnchanged) {
    FakeProvider provider;
    // The message is never stored; the planted failure answers in place of the delete.
    const auto message = provider.ref("m1");
    const ProviderError cannot_delete = ProviderError::Unsupported{"Message deletion"};
    provider.fail_next("delete_messages", cannot_delete);
    EXPECT_EQ(provider.mail()->delete_source_message(message, kNoCancel), std::unexpected(cannot_delete));
    // A planted failure is used up by one call, so it is planted again for the second default.
    provider.fail_next("delete_messages", cannot_delete);
    EXPECT_EQ(provider.mail()->delete_drafts({&message, 1}, kNoCancel), std::unexpected(cannot_delete));
}

TEST(DefaultOperations, MoveFromIgnoresTheSource) {
    RecordingProvider provider;
    provider.add_folder("INBOX", "Inbox", FolderRole::Inbox);
    const auto archive = provider.add_folder("Archive", "Archive", FolderRole::Archive);
    const auto message = provider.add_message("INBOX", "body");
    // A folder the fake has never been given. A default that looked at the source would have to
    // fail or complain here, yet the move succeeds.
    const auto unrelated = provider.ref("Some/Other/Folder");
    ASSERT_TRUE(provider.mail()->move_messages_from({&message, 1}, unrelated, archive, kNoCancel).has_value());
    EXPECT_EQ(provider.moved, std::vector<RemoteRef>{message});
    EXPECT_EQ(provider.move_target, archive);
    // The message has really moved, so the target reached the fake and was not just recorded.
    EXPECT_EQ(provider.message(message.remote_id)->folder_id, "Archive");
}

// Three folders with one message, stored in "A" only, so "B" and "C" are folders that exist but do
// not list it.
class FetchSummariesByRef : public ::testing::Test {
  protected:
    FetchSummariesByRef() {
        provider.add_folder("A", "A");
        provider.add_folder("B", "B");
        provider.add_folder("C", "C");
        message = provider.add_message("A", "Subject: x\r\n\r\nbody");
    }

    FakeProvider provider;
    RemoteRef message;
};

// A service that files one message under several folders (labels): every folder but "B" lists the message, each
// summary carrying revisions of its own and appearing twice.
class LabelledProvider : public FakeProvider {
  public:
    using FakeProvider::FakeProvider;
    // Answers without forwarding to the fake, so a folder such as "C" in the test below can list
    // the message without having been added.
    ProviderResult<std::vector<MessageSummary>> fetch_summaries(const RemoteRef& folder,
                                                                std::span<const std::string> ids,
                                                                const CancelToken&) override {
        std::vector<MessageSummary> out;
        // An empty success, not an error: the folder was read and the message is not in it.
        if (folder.remote_id == "B") return out;
        for (const auto& id : ids) {
            MessageSummary s;
            s.remote = ref(id, "rev-of-message");
            // Differs from every revision the test passes in, so a result built from the summary's
            // folder instead of the caller's ref would not compare equal.
            s.folder = ref(folder.remote_id, "another-revision");
            out.push_back(s);
            // The repeat checks that two hits in one folder still give that folder once.
            out.push_back(s);
        }
        return out;
    }
};

TEST(FetchSummariesByRefDefault, KeepsTheListingFoldersInOrderWithTheirRevisions) {
    LabelledProvider provider;
    provider.add_folder("A", "A");
    const auto message = provider.add_message("A", "bytes");
    const std::vector<RemoteRef> folders{provider.ref("A", "tag1"), provider.ref("B", "tag2"),
                                         provider.ref("C", "tag3")};
    const auto placement = provider.fetch_summaries_by_ref(message, folders, kNoCancel);
    ASSERT_TRUE(placement.has_value());
    // Three folders are asked for: "A" and "C" give two summaries each and "B" none, leaving
    // folders[0] with "tag1" and folders[2] with "tag3", in the order asked.
    EXPECT_EQ(placement->folders, (std::vector<RemoteRef>{folders[0], folders[2]}));
    EXPECT_EQ(placement->state.mime.view(), "bytes");
}

TEST_F(FetchSummariesByRef, AnswersTheStateAloneForNoFolders) {
    const auto placement = provider.fetch_summaries_by_ref(message, {}, kNoCancel);
    ASSERT_TRUE(placement.has_value());
    EXPECT_TRUE(placement->folders.empty());
    EXPECT_EQ(placement->state.mime.view(), "Subject: x\r\n\r\nbody");
    EXPECT_EQ(provider.call_count("fetch_message_states"), 1u);
    // With no folders there is nothing to look up, but the state is still fetched, once.
    EXPECT_EQ(provider.call_count("fetch_summaries"), 0u);
}

TEST_F(FetchSummariesByRef, LeavesOutFoldersThatDoNotListTheMessage) {
    // "A" is asked for twice under different revisions; the first ref, "x", is the one kept.
    const std::vector<RemoteRef> folders{provider.ref("B"), provider.ref("A", "x"), provider.ref("A", "y")};
    const auto placement = provider.fetch_summaries_by_ref(message, folders, kNoCancel);
    ASSERT_TRUE(placement.has_value());
    EXPECT_EQ(placement->folders, std::vector<RemoteRef>{provider.ref("A", "x")});  // a folder at most once
}

TEST_F(FetchSummariesByRef, RefusesAFolderOfAnotherAccountBeforeFetchingAnything) {
    // The foreign folder stands second on purpose: the zero counts below then show that all
    // folders are checked before the first fetch, not each one just before its own.
    const std::vector<RemoteRef> folders{provider.ref("A"), RemoteRef{LocalId(99), "A", std::nullopt}};
    const auto placement = provider.fetch_summaries_by_ref(message, folders, kNoCancel);
    ASSERT_FALSE(placement.has_value());
    EXPECT_EQ(placement.error().code_name(), "Auth");
    // The code name covers every Auth error; the message narrows it to the denied permission.
    EXPECT_EQ(message_of(placement.error()), "Permission denied");
    EXPECT_EQ(provider.call_count("fetch_message_states"), 0u);
    EXPECT_EQ(provider.call_count("fetch_summaries"), 0u);
}

TEST_F(FetchSummariesByRef, ReturnsSiblingFailuresUnchanged) {
    const ProviderError gone = ProviderError::NotFound{};
    provider.fail_next("fetch_message_states", gone);
    EXPECT_EQ(provider.fetch_summaries_by_ref(message, {}, kNoCancel), std::unexpected(gone));

    const ProviderError offline = ProviderError::Network{"reset"};
    provider.fail_next("fetch_summaries", offline);
    // Only one fetch_summaries call is set to fail, yet the whole answer is the error: the default
    // returns no partial list of folders.
    const std::vector<RemoteRef> folders{provider.ref("A"), provider.ref("C")};
    EXPECT_EQ(provider.fetch_summaries_by_ref(message, folders, kNoCancel), std::unexpected(offline));
}

}  // namespace defaults_test
}  // namespace quillpost::contracts
