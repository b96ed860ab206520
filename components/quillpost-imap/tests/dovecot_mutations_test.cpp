// Changes made through the provider on the test Dovecot, each read back from the server itself (doveadm) or
// through a fresh read of the provider.

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "mail/mailbox.hpp"
#include "peer/dovecot_fixture.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::RemoteRef;
using testing::ImapDovecot;
using testing::kAccount;

const ProviderError kPermissionDenied = ProviderError::Auth{contracts::AuthReason::PermissionDenied};
const ProviderError kConflict = ProviderError::Conflict{};

class ImapDovecotChanges : public ImapDovecot {
  protected:
    void SetUp() override {
        ImapDovecot::SetUp();
        provider_ = signed_in();
        mail_ = provider_->mail();
    }

    // A new folder of this test alone.
    std::string folder(std::string_view base) {
        const std::string name = unique(base);
        auto created = mail_->create_folder(std::nullopt, name, {});
        EXPECT_TRUE(created.has_value()) << contracts::provider_error_message(created.error());
        return name;
    }
    // The messages of a folder as a first round reports them, subject → reference.
    std::map<std::string, RemoteRef> messages(const std::string& name) {
        auto round = mail_->sync_folder(ref(name), std::nullopt, contracts::SyncWindowAll{}, {});
        EXPECT_TRUE(round.has_value()) << contracts::provider_error_message(round.error());
        std::map<std::string, RemoteRef> out;
        if (round) {
            for (const auto& message : round->messages) out.emplace(message.subject, message.remote);
        }
        return out;
    }
    static std::uint32_t uid_of(const RemoteRef& message) { return decode_imap_ref(message.remote_id)->uid; }

    static contracts::ImportRequest import_of(std::string bytes) {
        contracts::ImportRequest request;
        request.fingerprint = contracts::Fingerprint::of(bytes);
        request.mime = contracts::MessageBytes(std::move(bytes));
        request.received_at = contracts::DateTime::from_unix(1709647389, 750000000);  // 2024-03-05 14:03:09.75
        return request;
    }

    std::shared_ptr<contracts::AccountProvider> provider_;
    contracts::MailProvider* mail_ = nullptr;
};

TEST_F(ImapDovecotChanges, ImportAppendsOnceWithFlagsKeywordsAndDate) {
    const std::string name = folder("Import");
    auto request = import_of(testing::test_message(unique("imported")));
    request.flags.seen = true;
    request.flags.forwarded = true;
    request.flags.deleted = true;  // never sent
    request.keywords = {"Work", "$Label1"};

    auto first = mail_->import_message(ref(name), request, {});
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    EXPECT_TRUE(first->stored());
    auto again = mail_->import_message(ref(name), request, {});
    ASSERT_TRUE(again.has_value()) << contracts::provider_error_message(again.error());
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(again->remote(), first->remote());

    const auto uids = uids_on_server(name);
    ASSERT_EQ(uids.size(), 1U);
    EXPECT_EQ(uid_of(first->remote()), uids[0]);
    auto flags = flags_on_server(name, uids[0]);
    std::ranges::sort(flags);
    EXPECT_EQ(flags, (std::vector<std::string>{"$Forwarded", "$Label1", "Work", "\\Seen"}));

    auto state = mail_->fetch_message_states(first->remote(), {});
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->mime, request.mime);
    EXPECT_EQ(state->received_at, contracts::DateTime::from_unix(1709647389));
    EXPECT_TRUE(state->flags.seen);
    EXPECT_FALSE(state->flags.deleted);
}

TEST_F(ImapDovecotChanges, ImportRefusesBadRequestsBeforeAppending) {
    const std::string name = folder("ImportRefused");
    auto mismatch = import_of(testing::test_message("mismatch"));
    mismatch.fingerprint = contracts::Fingerprint::of("other bytes");
    EXPECT_EQ(mail_->import_message(ref(name), mismatch, {}).error(),
              contracts::protocol_error(texts::kImportFingerprintMismatch));
    for (const std::string& keyword : std::vector<std::string>{"", "a.b", "\\Seen", std::string(65, 'k'), "Grün"}) {
        auto request = import_of(testing::test_message("keyword"));
        request.keywords = {"fine", keyword};
        EXPECT_EQ(mail_->import_message(ref(name), request, {}).error(),
                  contracts::protocol_error(texts::kInvalidKeyword))
            << keyword;
    }
    EXPECT_TRUE(uids_on_server(name).empty());

    // The size limit is met before any server contact: the provider here never signed in.
    auto unsigned_provider = provider();
    auto huge = import_of(std::string(52428801, 'x'));
    EXPECT_EQ(unsigned_provider->mail()->import_message(ref(name), huge, {}).error(),
              ProviderError(ProviderError::TooLarge{52428800}));
}

TEST_F(ImapDovecotChanges, RefusedAppendIsRememberedUntilTheNextConnectionCheck) {
    // bob's INBOX is readable but not writable for alice: the server answers NO [NOPERM].
    const std::string shared = "Shared Folders/bob@example.test";
    const auto request = import_of(testing::test_message(unique("denied")));
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto refused = mail_->import_message(ref(shared), request, {});
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), kPermissionDenied);
    }
    auto folders = mail_->list_folders({});
    ASSERT_TRUE(folders.has_value());
    EXPECT_FALSE(testing::find(*folders, shared)->can_add_items);

    ASSERT_TRUE(provider_->check_connection(testing::alice(), testing::imap_account(imaps_url()), {}).has_value());
    folders = mail_->list_folders({});
    ASSERT_TRUE(folders.has_value());
    EXPECT_TRUE(testing::find(*folders, shared)->can_add_items);
}

TEST_F(ImapDovecotChanges, FlagAndKeywordChangesReachTheServer) {
    const std::string name = folder("Flags");
    deliver(name, "one");
    deliver(name, "two");
    auto found = messages(name);
    ASSERT_EQ(found.size(), 2U);
    const std::vector<RemoteRef> both{found.at("one"), found.at("two")};

    contracts::FlagsPatch patch;
    patch.seen = true;
    patch.flagged = true;
    patch.junk = true;
    patch.forwarded = true;
    ASSERT_TRUE(mail_->set_flags(both, patch, {}).has_value());
    for (const auto& message : both) {
        auto flags = flags_on_server(name, uid_of(message));
        std::ranges::sort(flags);
        EXPECT_EQ(flags, (std::vector<std::string>{"$Forwarded", "$Junk", "\\Flagged", "\\Seen"}));
    }
    contracts::FlagsPatch clear;
    clear.flagged = false;
    clear.junk = false;
    clear.draft = true;
    ASSERT_TRUE(mail_->set_flags(std::span(both).first(1), clear, {}).has_value());
    auto flags = flags_on_server(name, uid_of(both[0]));
    std::ranges::sort(flags);
    EXPECT_EQ(flags, (std::vector<std::string>{"$Forwarded", "\\Draft", "\\Seen"}));

    const std::vector<std::string> add{"a", "b"};
    const std::vector<std::string> remove{"b"};
    ASSERT_TRUE(mail_->set_keywords(both, add, remove, {}).has_value());
    flags = flags_on_server(name, uid_of(both[1]));
    EXPECT_NE(std::ranges::find(flags, "a"), flags.end());
    EXPECT_EQ(std::ranges::find(flags, "b"), flags.end());

    // A keyword that IMAP cannot carry is refused before anything is sent, even in the remove list.
    const std::vector<std::string> bad{"has space"};
    EXPECT_EQ(mail_->set_keywords(both, {}, bad, {}).error(), contracts::protocol_error(texts::kInvalidKeyword));

    // A reference of another UIDVALIDITY changes nothing.
    auto stale = decode_imap_ref(both[1].remote_id);
    const RemoteRef outdated{kAccount, encode_imap_ref(name, stale->validity + 1, stale->uid), std::nullopt};
    contracts::FlagsPatch unseen;
    unseen.seen = false;
    EXPECT_EQ(mail_->set_flags(std::vector{outdated}, unseen, {}).error(), kConflict);
    flags = flags_on_server(name, stale->uid);
    EXPECT_NE(std::ranges::find(flags, "\\Seen"), flags.end());
}

}  // namespace
}  // namespace quillpost::imap
