// Rounds on the test Dovecot while a second client (a session of its own) expunges and moves the same messages at
// the moment a round has listed them but not yet read them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "mail/checkpoint.hpp"
#include "mail/content.hpp"
#include "mail/flag_changes.hpp"
#include "mail/import.hpp"
#include "mail/mailbox.hpp"
#include "mail/sync_round.hpp"
#include "peer/dovecot_fixture.hpp"
#include "provider/account.hpp"

namespace quillpost::imap {
namespace dovecot_concurrent_test {

using testing::ImapDovecot;
using testing::kAccount;

class ImapDovecotConcurrent : public ImapDovecot {
  protected:
    // An account object signed in to the test Dovecot, as a provider holds one; each operation signs in anew.
    std::unique_ptr<ImapAccount> account(std::size_t new_messages_per_step = 2000) const {
        ImapProviderOptions options;
        options.extra_trust_anchors_pem.push_back(peer_->ca_pem);
        options.idle_sessions = 0;
        options.new_messages_per_step = new_messages_per_step;
        auto made = std::make_unique<ImapAccount>(kAccount, options);
        const MailEndpoint imaps{"localhost", peer_->imaps_port, MailSecurity::ImplicitTls};
        made->store_connection_record(ConnectionRecord{"alice@example.test", "secret", imaps, imaps});
        return made;
    }

    // The second client: one command on its own session with the mailbox selected.
    void other_client(const std::string& mailbox, const std::string& command) const {
        auto other = account();
        auto selected = open_selected_folder(*other, mailbox, {});
        ASSERT_TRUE(selected.has_value()) << contracts::provider_error_message(selected.error());
        auto done = selected->session.client().run(command);
        ASSERT_TRUE(done.has_value()) << done.error().text;
    }
    void expunge(const std::string& mailbox, std::uint32_t uid) const {
        other_client(mailbox, "UID STORE " + std::to_string(uid) + " +FLAGS.SILENT (\\Deleted)");
        other_client(mailbox, "UID EXPUNGE " + std::to_string(uid));
    }
    // The second client stores a message of its own, as another mail program would.
    void append(const std::string& mailbox, std::string_view message) const {
        auto other = account();
        auto session = other->open_imap_session({});
        ASSERT_TRUE(session.has_value());
        auto done = session->client().run_with_literal("APPEND \"" + mailbox + "\" ()", message);
        ASSERT_TRUE(done.has_value()) << done.error().text;
    }
    static contracts::ImportRequest import_of(const std::string& bytes, bool may_exist) {
        contracts::ImportRequest request;
        request.fingerprint = contracts::Fingerprint::of(bytes);
        request.mime = contracts::MessageBytes(bytes);
        request.received_at = contracts::DateTime::from_unix(1709647389);
        request.may_exist = may_exist;
        return request;
    }
    std::uint32_t validity_of(const std::string& mailbox) const {
        auto selected = open_selected_folder(*account(), mailbox, {});
        return selected ? selected->validity : 0;
    }
    void create(const std::string& mailbox) const {
        ASSERT_TRUE(peer_->doveadm("mailbox create -u alice@example.test '" + mailbox + "'"));
    }
};

TEST_F(ImapDovecotConcurrent, MessagesExpungedOrMovedDuringARoundAreLeftOut) {
    const std::string name = unique("Racing");
    const std::string elsewhere = unique("Elsewhere");
    create(name);
    create(elsewhere);
    for (const auto* subject : {"stays", "expunged", "moved", "known"}) deliver(name, subject);
    auto imap = account();

    // New messages: one expunged and one moved away after the inventory listed them.
    auto first = imap_sync_folder_round(*imap, ref(name), std::nullopt, std::nullopt, {}, [&] {
        expunge(name, 2);
        other_client(name, "UID MOVE 3 \"" + elsewhere + "\"");
    });
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    ASSERT_EQ(first->messages.size(), 2U);
    EXPECT_EQ(first->messages[0].subject, "stays");
    EXPECT_EQ(first->messages[1].subject, "known");
    EXPECT_TRUE(first->removed.empty());
    auto listed = read_checkpoint(first->checkpoint);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(listed->uids, (std::vector<std::uint32_t>{1, 4}));

    // A known message expunged during a later round is reported gone; nothing else changes.
    deliver(name, "later");
    auto second = imap_sync_folder_round(*imap, ref(name), first->checkpoint, std::nullopt, {}, [&] {
        expunge(name, 4);
        expunge(name, 5);
    });
    ASSERT_TRUE(second.has_value()) << contracts::provider_error_message(second.error());
    EXPECT_TRUE(second->messages.empty());
    EXPECT_EQ(second->removed, std::vector<std::string>{encode_imap_ref(name, listed->validity, 4)});
    EXPECT_TRUE(second->changes.empty());
    EXPECT_EQ(second->unchanged, std::vector<std::string>{encode_imap_ref(name, listed->validity, 1)});

    // The next round has nothing left to settle.
    auto third = imap_sync_folder_round(*imap, ref(name), second->checkpoint, std::nullopt, {});
    ASSERT_TRUE(third.has_value()) << contracts::provider_error_message(third.error());
    EXPECT_TRUE(third->messages.empty());
    EXPECT_TRUE(third->removed.empty());
    EXPECT_EQ(read_checkpoint(third->checkpoint)->uids, std::vector<std::uint32_t>{1});
    EXPECT_EQ(uids_on_server(elsewhere).size(), 1U);
}

// A byte-identical message at the destination is this import's own copy only on a retry, never when it is marked
// deleted, and never when it already stands for another message.
TEST_F(ImapDovecotConcurrent, AnImportTakesOnlyItsOwnLiveEarlierCopy) {
    const std::string name = unique("Imports");
    create(name);
    const std::string bytes = testing::test_message(unique("same"));
    auto imap = account();

    // Another client's identical message, which it then marks deleted: even a retry stores anew.
    append(name, bytes);
    other_client(name, "UID STORE 1 +FLAGS.SILENT (\\Deleted)");
    auto retried = imap_import_message(*imap, ref(name), import_of(bytes, true), {});
    ASSERT_TRUE(retried.has_value()) << contracts::provider_error_message(retried.error());
    EXPECT_TRUE(retried->stored());
    auto uids = uids_on_server(name);
    ASSERT_EQ(uids.size(), 2U);
    EXPECT_EQ(retried->remote().remote_id, encode_imap_ref(name, validity_of(name), uids[1]));

    // A first attempt stores even beside a live identical copy.
    auto first = imap_import_message(*imap, ref(name), import_of(bytes, false), {});
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    EXPECT_TRUE(first->stored());
    EXPECT_NE(first->remote(), retried->remote());
    EXPECT_EQ(uids_on_server(name).size(), 3U);

    // A retry takes a live copy, but not one that stands for another message.
    auto again = import_of(bytes, true);
    again.claimed = {retried->remote().remote_id};
    auto found = imap_import_message(*imap, ref(name), again, {});
    ASSERT_TRUE(found.has_value()) << contracts::provider_error_message(found.error());
    EXPECT_FALSE(found->stored());
    EXPECT_EQ(found->remote(), first->remote());
    EXPECT_EQ(uids_on_server(name).size(), 3U);
}

// Moving two identical messages delivers two.
TEST_F(ImapDovecotConcurrent, TwoIdenticalMessagesMoveAsTwo) {
    const std::string source = unique("Twins");
    const std::string target = unique("TwinsMoved");
    create(source);
    create(target);
    const std::string bytes = testing::test_message(unique("twin"));
    append(source, bytes);
    append(source, bytes);
    auto provider = signed_in();
    auto listed = provider->mail()->sync_folder(ref(source), std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->messages.size(), 2U);
    const std::vector<contracts::RemoteRef> both{listed->messages[0].remote, listed->messages[1].remote};
    auto moved = provider->mail()->move_messages(both, ref(target), {});
    ASSERT_TRUE(moved.has_value()) << contracts::provider_error_message(moved.error());
    EXPECT_EQ(uids_on_server(target).size(), 2U);
    EXPECT_TRUE(uids_on_server(source).empty());
}

// A flag change for a message that another client moved away reaches the messages still there and then fails, so
// that it is reported rather than counted as made: whether it is looked for before the store, or after a conditional
// store (a change the store holds) that did not name it. A message that already had the change is no such failure.
TEST_F(ImapDovecotConcurrent, AFlagChangeForAMovedMessageIsNotFound) {
    for (const bool as_stored : {false, true}) {
        SCOPED_TRACE(as_stored ? "held by the store" : "not held");
        const std::string name = unique("Flagging");
        const std::string elsewhere = unique("FlaggedAway");
        create(name);
        create(elsewhere);
        deliver(name, "moves");
        deliver(name, "stays");
        deliver(name, "flagged");
        auto imap = account();
        auto listed = imap_sync_folder_round(*imap, ref(name), std::nullopt, std::nullopt, {});
        ASSERT_TRUE(listed.has_value());
        ASSERT_EQ(listed->messages.size(), 3U);
        other_client(name, "UID MOVE 1 \"" + elsewhere + "\"");
        other_client(name, "UID STORE 3 +FLAGS.SILENT (\\Flagged)");

        contracts::FlagsPatch flagged;
        flagged.flagged = true;
        const std::vector<contracts::RemoteRef> all{listed->messages[0].remote, listed->messages[1].remote,
                                                    listed->messages[2].remote};
        auto changed = imap_set_flags(*imap, all, flagged, as_stored, {});
        ASSERT_FALSE(changed.has_value());
        EXPECT_EQ(changed.error(), contracts::ProviderError(contracts::ProviderError::NotFound{}));
        EXPECT_EQ(flags_on_server(name, 2), std::vector<std::string>{"\\Flagged"});
        EXPECT_TRUE(flags_on_server(elsewhere, 1).empty());

        const std::vector<contracts::RemoteRef> present{listed->messages[1].remote, listed->messages[2].remote};
        auto again = imap_set_flags(*imap, present, flagged, as_stored, {});
        EXPECT_TRUE(again.has_value()) << contracts::provider_error_message(again.error());
    }
}

// A flag change the store already holds (a queued one sent on) is not read back by the folder's next round, which
// starts past the mod-sequences it took; a change of another client's is read wherever it came: after ours (alone),
// on one of our messages, before ours or between two of ours (the round then reads from its checkpoint, ours with
// it). A change sent as not held is read back.
TEST_F(ImapDovecotConcurrent, OwnFlagChangesHeldByTheStoreAreNotReadBackAndAnotherClientsAre) {
    using Refs = std::vector<contracts::RemoteRef>;
    contracts::FlagsPatch seen;
    seen.seen = true;
    contracts::FlagsPatch flagged;
    flagged.flagged = true;
    const auto stored = [](const ImapAccount& imap, const Refs& refs, const contracts::FlagsPatch& patch) {
        auto changed = imap_set_flags(imap, refs, patch, true, {});
        ASSERT_TRUE(changed.has_value()) << contracts::provider_error_message(changed.error());
    };
    struct Case {
        const char* name;
        // Our changes and the other client's, on messages 1 to 4 of `mailbox` (`refs`: 1, 2 and 3).
        std::function<void(const ImapAccount&, const std::string& mailbox, const Refs& refs)> changes;
        std::vector<std::uint32_t> read;  // the UIDs whose flags the next round reads
    };
    const std::vector<Case> cases{
        {"ours alone", [&](const ImapAccount& imap, const std::string&, const Refs& refs) { stored(imap, refs, seen); }, {}},
        {"two of ours",
         [&](const ImapAccount& imap, const std::string&, const Refs& refs) {
             stored(imap, {refs[0], refs[1]}, seen);
             stored(imap, refs, flagged);
         },
         {}},
        {"another's after ours",
         [&](const ImapAccount& imap, const std::string& mailbox, const Refs& refs) {
             stored(imap, refs, seen);
             other_client(mailbox, "UID STORE 4 +FLAGS.SILENT (\\Flagged)");
         },
         {4}},
        {"another's on one of ours after it",
         [&](const ImapAccount& imap, const std::string& mailbox, const Refs& refs) {
             stored(imap, refs, seen);
             other_client(mailbox, "UID STORE 2 +FLAGS.SILENT (\\Flagged)");
         },
         {2}},
        {"another's before ours",
         [&](const ImapAccount& imap, const std::string& mailbox, const Refs& refs) {
             other_client(mailbox, "UID STORE 4 +FLAGS.SILENT (\\Flagged)");
             stored(imap, refs, seen);
         },
         {1, 2, 3, 4}},
        {"another's between two of ours",
         [&](const ImapAccount& imap, const std::string& mailbox, const Refs& refs) {
             stored(imap, {refs[0]}, seen);
             other_client(mailbox, "UID STORE 4 +FLAGS.SILENT (\\Flagged)");
             stored(imap, {refs[1], refs[2]}, seen);
         },
         {1, 2, 3, 4}},
        {"ours, not held by the store",
         [&](const ImapAccount& imap, const std::string&, const Refs& refs) {
             auto changed = imap_set_flags(imap, refs, seen, false, {});
             ASSERT_TRUE(changed.has_value());
         },
         {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = unique("Own");
        create(name);
        for (const auto* subject : {"one", "two", "three", "four"}) deliver(name, subject);
        auto imap = account();
        auto first = imap_sync_folder_round(*imap, ref(name), std::nullopt, std::nullopt, {});
        ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
        ASSERT_EQ(first->messages.size(), 4U);
        const Refs refs{first->messages[0].remote, first->messages[1].remote, first->messages[2].remote};
        c.changes(*imap, name, refs);

        auto next = imap_sync_folder_round(*imap, ref(name), first->checkpoint, std::nullopt, {});
        ASSERT_TRUE(next.has_value()) << contracts::provider_error_message(next.error());
        std::vector<std::uint32_t> read;
        for (const auto& change : next->changes) {
            auto uid = decode_imap_ref(change.remote.remote_id);
            ASSERT_TRUE(uid.has_value());
            read.push_back(uid->uid);
            // What is read is the server's flags as they are now.
            const auto on_server = flags_on_server(name, uid->uid);
            EXPECT_EQ(change.flags.flagged, std::ranges::count(on_server, "\\Flagged") == 1) << uid->uid;
            EXPECT_EQ(change.flags.seen, std::ranges::count(on_server, "\\Seen") == 1) << uid->uid;
        }
        std::ranges::sort(read);
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(next->changes.size() + next->unchanged.size(), 4U);
        EXPECT_TRUE(next->removed.empty());
        // The round after it reads nothing again.
        auto quiet = imap_sync_folder_round(*imap, ref(name), next->checkpoint, std::nullopt, {});
        ASSERT_TRUE(quiet.has_value());
        EXPECT_TRUE(quiet->changes.empty());
    }
}

// Many new messages come in steps, the newest first, each with a checkpoint that the next call (a restart
// included) goes on from; a message expunged after its step is reported gone by a later one, and only the last
// step reads the flags of the messages reported before.
TEST_F(ImapDovecotConcurrent, ManyNewMessagesComeInStepsThatGoOnFromTheirCheckpoint) {
    const std::string name = unique("Steps");
    create(name);
    for (int i = 1; i <= 8; ++i) deliver(name, "s" + std::to_string(i));
    auto imap = account(3);
    const auto subjects = [](const contracts::MailDelta& delta) {
        std::vector<std::string> out;
        for (const auto& m : delta.messages) out.push_back(m.subject);
        std::ranges::sort(out);
        return out;
    };

    auto first = imap_sync_folder_round(*imap, ref(name), std::nullopt, std::nullopt, {});
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    EXPECT_TRUE(first->more);
    EXPECT_EQ(subjects(*first), (std::vector<std::string>{"s6", "s7", "s8"}));
    auto second = imap_sync_folder_round(*imap, ref(name), first->checkpoint, std::nullopt, {});
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->more);
    EXPECT_EQ(subjects(*second), (std::vector<std::string>{"s3", "s4", "s5"}));
    EXPECT_TRUE(second->changes.empty());
    auto again = imap_sync_folder_round(*imap, ref(name), first->checkpoint, std::nullopt, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(subjects(*again), subjects(*second));

    const std::uint32_t validity = validity_of(name);
    expunge(name, 7);
    other_client(name, "UID STORE 4 +FLAGS.SILENT (\\Flagged)");
    auto last = imap_sync_folder_round(*imap, ref(name), second->checkpoint, std::nullopt, {});
    ASSERT_TRUE(last.has_value());
    EXPECT_FALSE(last->more);
    EXPECT_EQ(subjects(*last), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(last->removed, std::vector<std::string>{encode_imap_ref(name, validity, 7)});
    // Only the flag changed since the first step is read; the other known messages are named unchanged.
    ASSERT_EQ(last->changes.size(), 1U);
    EXPECT_EQ(last->changes[0].remote.remote_id, encode_imap_ref(name, validity, 4));
    EXPECT_TRUE(last->changes[0].flags.flagged);
    EXPECT_EQ(last->unchanged.size(), 4U);
    auto quiet = imap_sync_folder_round(*imap, ref(name), last->checkpoint, std::nullopt, {});
    ASSERT_TRUE(quiet.has_value());
    EXPECT_FALSE(quiet->more);
    EXPECT_TRUE(quiet->messages.empty());
    EXPECT_EQ(quiet->checkpoint, last->checkpoint);
}

// A first read of a large folder comes in a number of steps that does not grow with the folder (each step lists
// the whole mailbox again): a folder of 64 and one of 160, read in steps of at least 2, both take at most
// kReadSteps steps, where steps of 2 took 32 and 80, and every message comes once.
TEST_F(ImapDovecotConcurrent, AFirstReadComesInStepsWhoseNumberDoesNotGrowWithTheFolder) {
    for (const int held : {64, 160}) {
        SCOPED_TRACE(held);
        const std::string name = unique("Grown");
        create(name);
        {
            testing::LmtpDelivery lmtp(peer_->lmtp_port);
            for (int i = 1; i <= held; ++i) {
                lmtp.deliver("alice+" + name + "@example.test", testing::test_message("g" + std::to_string(i)));
            }
        }
        auto imap = account(2);
        std::optional<std::string> checkpoint;
        std::vector<std::string> subjects;
        std::size_t steps = 0;
        for (bool more = true; more && steps <= static_cast<std::size_t>(held);) {
            auto step = imap_sync_folder_round(*imap, ref(name), checkpoint, std::nullopt, {});
            ASSERT_TRUE(step.has_value()) << contracts::provider_error_message(step.error());
            ++steps;
            for (const auto& m : step->messages) subjects.push_back(m.subject);
            more = step->more;
            checkpoint = step->checkpoint;
        }
        EXPECT_LE(steps, kReadSteps);
        EXPECT_GT(steps, 1U);
        ASSERT_EQ(subjects.size(), static_cast<std::size_t>(held));
        std::ranges::sort(subjects);
        EXPECT_EQ(std::ranges::adjacent_find(subjects), subjects.end());
    }
}

// A batch of bodies is read mailbox by mailbox, each under the UIDVALIDITY of its own SELECT: a message another
// client expunged is NotFound, and so is a reference to a mailbox that was deleted and made anew, even though a
// message of the new mailbox now carries its UID. The check of a move's sources answers alike without reading a
// body: Unchanged for each one read, Gone for each other one and for a message of a mailbox deleted since.
TEST_F(ImapDovecotConcurrent, ABatchOfBodiesTrustsOnlyItsOwnSelection) {
    const std::string first = unique("BatchA");
    const std::string second = unique("BatchB");
    const std::string recreated = unique("BatchC");
    create(first);
    create(second);
    create(recreated);
    for (const auto* subject : {"a-one", "a-two", "a-three"}) deliver(first, subject);
    deliver(second, "b-one");
    deliver(recreated, "c-old");
    const std::uint32_t old_validity = validity_of(recreated);
    ASSERT_TRUE(peer_->doveadm("mailbox delete -u alice@example.test '" + recreated + "'"));
    create(recreated);
    deliver(recreated, "c-new");
    ASSERT_NE(validity_of(recreated), old_validity);
    expunge(first, 2);

    const std::uint32_t a = validity_of(first);
    const std::uint32_t b = validity_of(second);
    const std::vector<contracts::RemoteRef> batch{
        ref(encode_imap_ref(first, a, 3)), ref(encode_imap_ref(second, b, 1)),
        ref(encode_imap_ref(first, a, 2)), ref(encode_imap_ref(recreated, old_validity, 1)),
        ref(encode_imap_ref(first, a, 1)), ref(encode_imap_ref(first, a, 3)),
    };
    auto imap = account();
    std::map<std::size_t, std::vector<contracts::ProviderResult<contracts::MessageBytes>>> delivered;
    auto read = imap_fetch_raw_messages(*imap, batch,
                                        [&](std::size_t index, contracts::ProviderResult<contracts::MessageBytes> raw) {
                                            delivered[index].push_back(std::move(raw));
                                        },
                                        {});
    ASSERT_TRUE(read.has_value()) << contracts::provider_error_message(read.error());

    ASSERT_EQ(delivered.size(), batch.size());
    const std::map<std::size_t, std::string> subjects{{0, "a-three"}, {1, "b-one"}, {4, "a-one"}, {5, "a-three"}};
    for (const auto& [index, answers] : delivered) {
        ASSERT_EQ(answers.size(), 1U) << "message " << index;
        const auto& answer = answers.front();
        if (auto subject = subjects.find(index); subject != subjects.end()) {
            ASSERT_TRUE(answer.has_value()) << index << ": " << contracts::provider_error_message(answer.error());
            const std::string bytes(answer->view());
            EXPECT_NE(bytes.find("Subject: " + subject->second + "\r\n"), std::string::npos) << index;
            // The same bytes as the one-message read gives.
            auto alone = imap_fetch_raw_message(*imap, batch[index], {});
            ASSERT_TRUE(alone.has_value());
            EXPECT_EQ(bytes, alone->view());
        } else {
            ASSERT_FALSE(answer.has_value()) << "message " << index << " was read";
            EXPECT_EQ(answer.error(), contracts::ProviderError(contracts::ProviderError::NotFound{})) << index;
        }
    }

    const std::string deleted = unique("BatchD");
    create(deleted);
    deliver(deleted, "d-one");
    std::vector<contracts::RemoteRef> checked = batch;
    checked.push_back(ref(encode_imap_ref(deleted, validity_of(deleted), 1)));
    ASSERT_TRUE(peer_->doveadm("mailbox delete -u alice@example.test '" + deleted + "'"));
    auto standing = imap_check_sources_unchanged(*imap, checked, {});
    ASSERT_TRUE(standing.has_value()) << contracts::provider_error_message(standing.error());
    ASSERT_EQ(standing->size(), checked.size());
    for (std::size_t i = 0; i < checked.size(); ++i)
        EXPECT_EQ((*standing)[i], subjects.contains(i) ? contracts::SourceStanding::Unchanged
                                                      : contracts::SourceStanding::Gone)
            << "message " << i;
}

}  // namespace dovecot_concurrent_test
}  // namespace quillpost::imap
