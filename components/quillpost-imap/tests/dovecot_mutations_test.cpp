// Changes made through the provider on the test Dovecot, each read back from the server itself (doveadm) or
// through a fresh read of the provider.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <regex>

#include "mail/mailbox.hpp"
#include "mail/server_placement.hpp"
#include "peer/dovecot_fixture.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/imap/imap_provider.hpp"
#include "texts.hpp"

namespace quillpost::imap {
namespace dovecot_mutations_test {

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

// Repeats of several imports (a run cut short before their receipts were written) are looked for together: each
// found earlier copy is taken once, by one request alone, and what is not there goes on as first imports. Two
// requests of the same bytes where one copy is there get that copy and a second one.
TEST_F(ImapDovecotChanges, RepeatedImportsFindTheirEarlierCopiesTogetherEachOnce) {
    const std::string name = folder("Repeats");
    const std::string x = testing::test_message(unique("x"));
    const std::string y = testing::test_message(unique("y"));
    for (const std::string& bytes : {x, y}) {
        auto stored = mail_->import_message(ref(name), import_of(bytes), {});
        ASSERT_TRUE(stored && stored->stored());
    }
    const auto before = uids_on_server(name);
    std::vector<contracts::ImportRequest> repeats{import_of(x), import_of(y), import_of(testing::test_message(unique("w"))),
                                                  import_of(x)};
    for (auto& request : repeats) request.may_exist = true;
    auto outcomes = mail_->import_messages(ref(name), repeats, {});
    ASSERT_TRUE(outcomes) << contracts::provider_error_message(outcomes.error());
    ASSERT_EQ(outcomes->size(), 4U);
    EXPECT_FALSE((*outcomes)[0].stored());
    EXPECT_FALSE((*outcomes)[1].stored());
    EXPECT_TRUE((*outcomes)[2].stored());
    EXPECT_TRUE((*outcomes)[3].stored());
    EXPECT_EQ(uid_of((*outcomes)[0].remote()), before[0]);
    EXPECT_EQ(uid_of((*outcomes)[1].remote()), before[1]);
    std::set<std::string> named;
    for (const auto& outcome : *outcomes) named.insert(outcome.remote().remote_id);
    EXPECT_EQ(named.size(), 4U) << "one copy taken for two messages";
    EXPECT_EQ(uids_on_server(name).size(), 4U);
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

TEST_F(ImapDovecotChanges, CopiesMovesAndDeletionsAreBuiltFromImports) {
    const std::string source = folder("Source");
    const std::string target = folder("Target");
    const std::string three_id = unique("three");
    deliver(source, "one");
    deliver(source, "two");
    deliver(source, three_id);
    auto found = messages(source);
    ASSERT_EQ(found.size(), 3U);
    contracts::FlagsPatch seen;
    seen.seen = true;
    ASSERT_TRUE(mail_->set_flags(std::vector{found.at("one")}, seen, {}).has_value());

    // A copy, then the same copy again: the second finds the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto copied = mail_->copy_messages(std::vector{found.at("one")}, ref(target), {});
        ASSERT_TRUE(copied.has_value()) << contracts::provider_error_message(copied.error());
    }
    auto in_target = uids_on_server(target);
    ASSERT_EQ(in_target.size(), 1U);
    EXPECT_EQ(flags_on_server(target, in_target[0]), std::vector<std::string>{"\\Seen"});
    EXPECT_EQ(uids_on_server(source).size(), 3U);

    // A move of one and two: one's copy is found again, two is copied, both leave the source.
    auto moved = mail_->move_messages(std::vector{found.at("one"), found.at("two")}, ref(target), {});
    ASSERT_TRUE(moved.has_value()) << contracts::provider_error_message(moved.error());
    EXPECT_EQ(uids_on_server(target).size(), 2U);
    EXPECT_EQ(uids_on_server(source), std::vector<std::uint32_t>{uid_of(found.at(three_id))});
    auto target_messages = messages(target);
    ASSERT_EQ(target_messages.size(), 2U);

    // Messages already in the target stay put; mixing them with others is refused before anything is sent.
    ASSERT_TRUE(mail_->move_messages(std::vector{target_messages.at("one")}, ref(target), {}).has_value());
    EXPECT_EQ(mail_->move_messages(std::vector{target_messages.at("one"), found.at(three_id)}, ref(target), {}).error(),
              contracts::protocol_error(texts::kMixedMoveSources));

    // To the Trash: the message leaves its folder and is found in the Trash.
    const RemoteRef three = found.at(three_id);
    ASSERT_TRUE(mail_->delete_messages(std::vector{three}, false, {}).has_value());
    EXPECT_TRUE(uids_on_server(source).empty());
    EXPECT_FALSE(peer_->doveadm_output("search -u alice@example.test mailbox Trash SUBJECT " + three_id).empty());

    // For good: UID EXPUNGE removes the message asked for, not one that another client marked deleted.
    ASSERT_TRUE(peer_->doveadm("flags add -u alice@example.test '\\Deleted' mailbox '" + target + "' uid " +
                               std::to_string(uid_of(target_messages.at("two")))));
    ASSERT_TRUE(mail_->delete_messages(std::vector{target_messages.at("one")}, true, {}).has_value());
    EXPECT_EQ(uids_on_server(target), std::vector<std::uint32_t>{uid_of(target_messages.at("two"))});
    // The reference of a message that is gone now names nothing to delete: its STORE finds no message.
    EXPECT_TRUE(mail_->delete_messages(std::vector{target_messages.at("one")}, true, {}).has_value());
}

// The server's own move and copy of UID sets: each message answered with its copy as the target lists it, and a
// repeat after lost answers (sources gone, or copies made) finding those copies instead of losing or doubling them.
TEST_F(ImapDovecotChanges, PlacementOnTheServerAnswersEveryCopyAndSurvivesARepeat) {
    const std::string source = folder("Placed");
    const std::string target = folder("PlacedTarget");
    constexpr int kMessages = 24;
    for (int i = 0; i < kMessages; ++i) deliver(source, unique("placed-" + std::to_string(i)), std::string(i * 7 + 1, 'x') + "\r\n");
    auto round = mail_->sync_folder(ref(source), std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(round.has_value()) << contracts::provider_error_message(round.error());
    ASSERT_EQ(round->messages.size(), static_cast<std::size_t>(kMessages));
    // A gap in the middle, so that the UIDs go out as more than one range.
    ASSERT_TRUE(peer_->doveadm("expunge -u alice@example.test mailbox '" + source + "' uid " +
                               std::to_string(uid_of(round->messages[10].remote))));
    std::vector<contracts::ServerPlacementRequest> requests;
    for (std::size_t i = 0; i < round->messages.size(); ++i) {
        if (i == 10) continue;
        const auto& summary = round->messages[i];
        requests.push_back({summary.remote, summary.size, summary.message_id.value_or(""), false});
    }
    const auto expect_placed = [&](const std::vector<contracts::ServerPlacement>& placements,
                                   const std::vector<contracts::ServerPlacement>* same_as) {
        ASSERT_EQ(placements.size(), requests.size());
        std::set<std::string> distinct;
        for (std::size_t i = 0; i < placements.size(); ++i) {
            ASSERT_TRUE(placements[i].placed) << i;
            EXPECT_EQ(decode_imap_ref(placements[i].placed->remote_id)->mailbox, target);
            EXPECT_EQ(placements[i].size, requests[i].size) << i;
            EXPECT_EQ(placements[i].message_id, requests[i].message_id) << i;
            distinct.insert(placements[i].placed->remote_id);
            if (same_as) {
                EXPECT_EQ(placements[i].placed, (*same_as)[i].placed) << i;
            }
        }
        EXPECT_EQ(distinct.size(), requests.size());
    };

    auto moved = mail_->place_on_server(requests, ref(target), true, {}, {});
    ASSERT_TRUE(moved.has_value()) << contracts::provider_error_message(moved.error());
    expect_placed(*moved, nullptr);
    EXPECT_TRUE(uids_on_server(source).empty());
    EXPECT_EQ(uids_on_server(target).size(), requests.size());

    // The same move again, its answers lost: the sources are gone, their copies are found by Message-ID and size,
    // with or without the hint; a copy another message claims stands for none of these.
    for (bool hint : {false, true}) {
        for (auto& request : requests) request.maybe_placed = hint;
        auto again = mail_->place_on_server(requests, ref(target), true, {}, {});
        ASSERT_TRUE(again.has_value()) << contracts::provider_error_message(again.error());
        expect_placed(*again, &*moved);
        EXPECT_EQ(uids_on_server(target).size(), requests.size());
    }
    std::vector<std::string> claimed;
    for (const auto& placement : *moved) claimed.push_back(placement.placed->remote_id);
    auto taken = mail_->place_on_server(requests, ref(target), true, claimed, {});
    ASSERT_TRUE(taken.has_value()) << contracts::provider_error_message(taken.error());
    EXPECT_TRUE(std::ranges::none_of(*taken, [](const auto& p) { return p.placed.has_value(); }));

    // A copy back of three, then the same copy with the hint of an earlier attempt: nothing is copied twice.
    std::vector<contracts::ServerPlacementRequest> back;
    for (std::size_t i = 0; i < 3; ++i)
        back.push_back({*(*moved)[i].placed, requests[i].size, requests[i].message_id, false});
    auto copied = mail_->place_on_server(back, ref(source), false, {}, {});
    ASSERT_TRUE(copied.has_value()) << contracts::provider_error_message(copied.error());
    for (auto& request : back) request.maybe_placed = true;
    auto copied_again = mail_->place_on_server(back, ref(source), false, {}, {});
    ASSERT_TRUE(copied_again.has_value()) << contracts::provider_error_message(copied_again.error());
    for (std::size_t i = 0; i < back.size(); ++i) {
        ASSERT_TRUE((*copied)[i].placed && (*copied_again)[i].placed) << i;
        EXPECT_EQ((*copied)[i].placed, (*copied_again)[i].placed) << i;
    }
    EXPECT_EQ(uids_on_server(source).size(), back.size());
    EXPECT_EQ(uids_on_server(target).size(), requests.size());

    // A reference under another UIDVALIDITY with nothing to find its message again by is refused alone, and that
    // message stays, whatever its UID names there now; the others move.
    auto stale = back;
    stale[0].message.remote_id = encode_imap_ref(target, decode_imap_ref(back[0].message.remote_id)->validity + 1,
                                                 decode_imap_ref(back[0].message.remote_id)->uid);
    stale[0].message_id.clear();
    auto refused = mail_->place_on_server(stale, ref(source), true, {}, {});
    ASSERT_TRUE(refused.has_value()) << contracts::provider_error_message(refused.error());
    EXPECT_FALSE((*refused)[0].placed);
    ASSERT_TRUE((*refused)[0].refused);
    EXPECT_EQ(*(*refused)[0].refused, kConflict);
    for (std::size_t i = 1; i < stale.size(); ++i) EXPECT_TRUE((*refused)[i].placed) << i;
    const auto left = uids_on_server(target);
    EXPECT_EQ(left.size(), requests.size() - (stale.size() - 1));
    EXPECT_TRUE(std::ranges::find(left, uid_of(back[0].message)) != left.end());
}

// A message already in the target, alike in Message-ID and size (the user copied it there earlier), is never taken
// for the copy of a repeated placement whose first attempt came after it: the mark taken before that attempt leaves
// it out, so a repeat whose first attempt never reached the server places anew, and one whose first attempt did
// finds that copy and places nothing twice; the earlier message stays as it was, for a copy and a move alike. A
// target given a new UIDVALIDITY after the mark (renumbered) makes the mark prove nothing: a repeat whose first
// attempt never reached the server places every message anew, and one whose move did takes none of the alike
// messages for its copies, removing nothing more.
TEST_F(ImapDovecotChanges, ARepeatedPlacementTakesNoMessageThatWasInTheTargetBefore) {
    struct Case {
        const char* name;
        bool move;
        bool first_reached_the_server;
        bool renumbered = false;  // the target's UIDVALIDITY changes after the first attempt
    };
    for (const Case& c : {Case{"copy-unsent", false, false}, Case{"copy-sent", false, true},
                          Case{"move-unsent", true, false}, Case{"move-sent", true, true},
                          Case{"copy-unsent-renumbered", false, false, true},
                          Case{"move-unsent-renumbered", true, false, true},
                          Case{"move-sent-renumbered", true, true, true}}) {
        SCOPED_TRACE(c.name);
        const std::string source = folder(std::string("MarkSource-") + c.name);
        const std::string target = folder(std::string("MarkTarget-") + c.name);
        constexpr int kMessages = 3;
        for (int i = 0; i < kMessages; ++i)
            deliver(source, unique(std::string("marked-") + c.name + std::to_string(i)), std::string(i * 5 + 1, 'm') + "\r\n");
        auto round = mail_->sync_folder(ref(source), std::nullopt, contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(round.has_value()) << contracts::provider_error_message(round.error());
        ASSERT_EQ(round->messages.size(), static_cast<std::size_t>(kMessages));
        std::vector<contracts::ServerPlacementRequest> requests;
        for (const auto& summary : round->messages)
            requests.push_back({summary.remote, summary.size, summary.message_id.value_or(""), false});
        // Earlier copies of the first two in the target, as a copy of the user's own made them.
        auto earlier = mail_->place_on_server(std::span(requests).first(2), ref(target), false, {}, {});
        ASSERT_TRUE(earlier.has_value()) << contracts::provider_error_message(earlier.error());
        const auto before = uids_on_server(target);
        ASSERT_EQ(before.size(), 2U);

        auto mark = mail_->placement_mark(ref(target), {});
        ASSERT_TRUE(mark.has_value()) << contracts::provider_error_message(mark.error());
        for (auto& request : requests) request.target_mark = *mark;
        std::optional<std::vector<contracts::ServerPlacement>> first;
        if (c.first_reached_the_server) {
            auto placed = mail_->place_on_server(requests, ref(target), c.move, {}, {});
            ASSERT_TRUE(placed.has_value()) << contracts::provider_error_message(placed.error());
            first = std::move(*placed);
        }
        if (c.renumbered) {
            const std::string fresh = std::to_string(std::stoul(mark->substr(0, mark->find(' '))) + 1000);
            ASSERT_TRUE(peer_->doveadm("mailbox update -u alice@example.test --uid-validity " + fresh + " '" +
                                       target + "'"));
        }
        // The repeat, its first attempt's answer lost (or never sent).
        for (auto& request : requests) request.maybe_placed = true;
        auto again = mail_->place_on_server(requests, ref(target), c.move, {}, {});
        ASSERT_TRUE(again.has_value()) << contracts::provider_error_message(again.error());
        ASSERT_EQ(again->size(), requests.size());
        const auto after = uids_on_server(target);
        EXPECT_EQ(after.size(), before.size() + requests.size());
        if (c.renumbered && c.first_reached_the_server) {
            // The copies are there, and no alike message was taken for one.
            for (const auto& placement : *again)
                if (placement.placed) EXPECT_TRUE(std::ranges::find(before, uid_of(*placement.placed)) == before.end());
            EXPECT_TRUE(uids_on_server(source).empty());
            continue;
        }
        for (std::uint32_t uid : before) EXPECT_TRUE(std::ranges::find(after, uid) != after.end()) << uid;
        for (std::size_t i = 0; i < again->size(); ++i) {
            const auto& placed = (*again)[i].placed;
            ASSERT_TRUE(placed) << i;
            EXPECT_TRUE(std::ranges::find(before, uid_of(*placed)) == before.end()) << i;
            EXPECT_EQ((*again)[i].message_id, requests[i].message_id) << i;
            EXPECT_EQ((*again)[i].size, requests[i].size) << i;
            if (first) {
                EXPECT_EQ(placed, (*first)[i].placed) << i;
            }
        }
        EXPECT_EQ(uids_on_server(source).size(), c.move ? 0U : requests.size());
    }
}

// The issue's own scale: a copy of 1,000 whose first attempt never reached the server, into a target that holds
// earlier copies of 600 of them (alike in Message-ID and size) and is then renumbered: the repeat makes all 1,000
// copies, taking none of the 600 for one, where it took them and left 600 copies unmade.
TEST_F(ImapDovecotChanges, ARepeatedCopyOfAThousandIntoARenumberedTargetMakesEveryCopy) {
    constexpr std::size_t kMessages = 1'000;
    constexpr std::size_t kEarlier = 600;
    const std::string source = folder("ThousandSource");
    const std::string target = folder("ThousandTarget");
    {
        testing::LmtpDelivery lmtp(peer_->lmtp_port);
        for (std::size_t i = 0; i < kMessages; ++i)
            lmtp.deliver("alice+" + source + "@example.test", testing::test_message(unique("thousand-" + std::to_string(i))));
    }
    auto round = mail_->sync_folder(ref(source), std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(round.has_value()) << contracts::provider_error_message(round.error());
    std::vector<contracts::ServerPlacementRequest> requests;
    while (round.has_value()) {
        for (const auto& summary : round->messages)
            requests.push_back({summary.remote, summary.size, summary.message_id.value_or(""), false});
        if (!round->more) break;
        round = mail_->sync_folder(ref(source), round->checkpoint, contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(round.has_value()) << contracts::provider_error_message(round.error());
    }
    ASSERT_EQ(requests.size(), kMessages);
    auto earlier = mail_->place_on_server(std::span(requests).first(kEarlier), ref(target), false, {}, {});
    ASSERT_TRUE(earlier.has_value()) << contracts::provider_error_message(earlier.error());
    const auto before = uids_on_server(target);
    ASSERT_EQ(before.size(), kEarlier);
    const auto mark = mail_->placement_mark(ref(target), {});
    ASSERT_TRUE(mark.has_value()) << contracts::provider_error_message(mark.error());
    const std::string fresh = std::to_string(std::stoul(mark->substr(0, mark->find(' '))) + 1000);
    ASSERT_TRUE(peer_->doveadm("mailbox update -u alice@example.test --uid-validity " + fresh + " '" + target + "'"));

    for (auto& request : requests) {
        request.target_mark = *mark;
        request.maybe_placed = true;  // the first attempt's answer never came: it never reached the server
    }
    auto again = mail_->place_on_server(requests, ref(target), false, {}, {});
    ASSERT_TRUE(again.has_value()) << contracts::provider_error_message(again.error());
    ASSERT_EQ(again->size(), kMessages);
    std::set<std::uint32_t> copies;
    for (std::size_t i = 0; i < kMessages; ++i) {
        ASSERT_TRUE((*again)[i].placed) << i;
        EXPECT_EQ((*again)[i].message_id, requests[i].message_id) << i;
        copies.insert(uid_of(*(*again)[i].placed));
    }
    EXPECT_EQ(copies.size(), kMessages);
    for (std::uint32_t uid : before) EXPECT_FALSE(copies.contains(uid)) << uid;
    EXPECT_EQ(uids_on_server(target).size(), kEarlier + kMessages);
    EXPECT_EQ(uids_on_server(source).size(), kMessages);
}

// A move or copy queued before the server renumbered its source (a new UIDVALIDITY there) finds each message again
// by its Message-ID and size, as a waiting flag change does, and places it; one that cannot be found again for
// certain (queued without a Message-ID, or alike another request in both) is refused as changed and stays where it
// is, whatever its old UID names now.
TEST_F(ImapDovecotChanges, APlacementQueuedBeforeItsSourceWasRenumberedFindsItsMessagesAgain) {
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "copy");
        const std::string source = folder(move ? "RenumberedSource-move" : "RenumberedSource-copy");
        const std::string target = folder(move ? "RenumberedTarget-move" : "RenumberedTarget-copy");
        constexpr std::size_t kMessages = 4;
        for (std::size_t i = 0; i < kMessages; ++i)
            deliver(source, unique("renumbered-" + std::to_string(i)), std::string(i * 7 + 1, 'r') + "\r\n");
        auto round = mail_->sync_folder(ref(source), std::nullopt, contracts::SyncWindowAll{}, {});
        ASSERT_TRUE(round.has_value()) << contracts::provider_error_message(round.error());
        ASSERT_EQ(round->messages.size(), kMessages);
        std::vector<contracts::ServerPlacementRequest> requests;
        for (const auto& summary : round->messages)
            requests.push_back({summary.remote, summary.size, summary.message_id.value_or(""), false});
        requests.back().message_id.clear();  // nothing to find it again by
        const auto kept = uid_of(requests.back().message);
        const auto mark = mail_->placement_mark(ref(target), {});
        ASSERT_TRUE(mark.has_value()) << contracts::provider_error_message(mark.error());
        for (auto& request : requests) request.target_mark = *mark;
        ASSERT_TRUE(peer_->doveadm("mailbox update -u alice@example.test --uid-validity 777777777 '" + source + "'"));

        auto placed = mail_->place_on_server(requests, ref(target), move, {}, {});
        ASSERT_TRUE(placed.has_value()) << contracts::provider_error_message(placed.error());
        ASSERT_EQ(placed->size(), kMessages);
        for (std::size_t i = 0; i + 1 < kMessages; ++i) {
            ASSERT_TRUE((*placed)[i].placed) << i;
            EXPECT_EQ((*placed)[i].message_id, requests[i].message_id) << i;
            EXPECT_EQ((*placed)[i].size, requests[i].size) << i;
        }
        EXPECT_FALSE(placed->back().placed);
        ASSERT_TRUE(placed->back().refused);
        EXPECT_EQ(placed->back().refused->kind(), contracts::ProviderErrorKind::Conflict);
        EXPECT_EQ(uids_on_server(target).size(), kMessages - 1);
        const std::vector<std::uint32_t> left = move ? std::vector<std::uint32_t>{kept} : std::vector<std::uint32_t>{1, 2, 3, 4};
        EXPECT_EQ(uids_on_server(source), left);
    }
}

TEST_F(ImapDovecotChanges, SavingADraftReplacesItsEarlierCopy) {
    const std::string drafts = folder("Drafts");
    const std::string first_bytes = testing::test_message(unique("draft"), "First version.\r\n");
    auto first = mail_->save_draft(ref(drafts), contracts::MessageBytes(first_bytes), std::nullopt, {});
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    // The same bytes again: the earlier copy is found, and it is the one replaced, so nothing is deleted.
    auto same = mail_->save_draft(ref(drafts), contracts::MessageBytes(first_bytes), *first, {});
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, *first);
    EXPECT_EQ(uids_on_server(drafts).size(), 1U);

    auto second = mail_->save_draft(ref(drafts), contracts::MessageBytes(first_bytes + "More.\r\n"), *first, {});
    ASSERT_TRUE(second.has_value()) << contracts::provider_error_message(second.error());
    EXPECT_NE(*second, *first);
    const auto uids = uids_on_server(drafts);
    ASSERT_EQ(uids, std::vector<std::uint32_t>{uid_of(*second)});
    EXPECT_EQ(flags_on_server(drafts, uids[0]), std::vector<std::string>{"\\Draft"});
}

TEST_F(ImapDovecotChanges, SearchPagesFolderByFolderLargestUidFirst) {
    const std::string a = folder("SearchA");
    const std::string b = folder("SearchB");
    for (int i = 0; i < 3; ++i) deliver(a, "a" + std::to_string(i), "the invoice is attached\r\n");
    deliver(a, "other", "nothing here\r\n");
    for (int i = 0; i < 2; ++i) deliver(b, "b" + std::to_string(i), "another invoice\r\n");
    save_on_server(b, "From: k@example.test\r\nSubject: Köln\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                      "Grüße aus Köln\r\n");
    const auto in_a = messages(a);
    const auto in_b = messages(b);

    contracts::SearchRequest request{"invoice", {a, b}, 1, 3};
    auto page = mail_->search_messages(request, {});
    ASSERT_TRUE(page.has_value()) << contracts::provider_error_message(page.error());
    EXPECT_EQ(*page, (std::vector<RemoteRef>{in_a.at("a1"), in_a.at("a0"), in_b.at("b1")}));

    // Text outside ASCII travels as a UTF-8 literal and matches the decoded body.
    auto umlaut = mail_->search_messages({"grüße aus", {a, b}, 0, 10}, {});
    ASSERT_TRUE(umlaut.has_value()) << contracts::provider_error_message(umlaut.error());
    EXPECT_EQ(*umlaut, std::vector<RemoteRef>{in_b.at("Köln")});

    auto none = mail_->search_messages({"\"no\\such\"\r\ntext", {a}, 0, 10}, {});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

// A message is found again by its Message-ID wherever the account holds it, and only by its own: the server's
// HEADER search matches substrings, so "<xname@…>" is no answer for "name@…".
TEST_F(ImapDovecotChanges, MessagesAreFoundAgainByTheirMessageIdAlone) {
    const std::string a = folder("FindA");
    const std::string b = folder("FindB");
    const std::string subject = unique("found");
    deliver(a, subject);
    deliver(b, "x" + subject);
    const std::string id = subject + "@example.test";
    const RemoteRef in_a = messages(a).at(subject);

    auto found = mail_->find_by_message_id(id, {});
    ASSERT_TRUE(found.has_value()) << contracts::provider_error_message(found.error());
    EXPECT_EQ(*found, std::vector<RemoteRef>{in_a});

    ASSERT_TRUE(mail_->move_messages(std::vector{in_a}, ref(b), {}).has_value());
    const RemoteRef in_b = messages(b).at(subject);
    found = mail_->find_by_message_id(id, {});
    ASSERT_TRUE(found.has_value()) << contracts::provider_error_message(found.error());
    EXPECT_EQ(*found, std::vector<RemoteRef>{in_b});

    for (std::string_view unsendable : {"", "a\"b@example.test", "a b@example.test", "grüße@example.test"}) {
        auto none = mail_->find_by_message_id(unsendable, {});
        ASSERT_TRUE(none.has_value()) << unsendable;
        EXPECT_TRUE(none->empty()) << unsendable;
    }
}

TEST_F(ImapDovecotChanges, InventoryPagesThroughAFolderWithACursor) {
    const std::string name = folder("Inventory");
    {
        testing::LmtpDelivery lmtp(peer_->lmtp_port);
        for (int i = 0; i < 201; ++i) lmtp.deliver("alice+" + name + "@example.test", testing::test_message("m" + std::to_string(i)));
    }
    const auto uids = uids_on_server(name);
    ASSERT_EQ(uids.size(), 201U);

    auto first = mail_->migration_inventory(ref(name), std::nullopt, {});
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    ASSERT_EQ(first->items.size(), 200U);
    EXPECT_EQ(uid_of(first->items.front()), uids.front());
    const auto validity = decode_imap_ref(first->items.front().remote_id)->validity;
    EXPECT_EQ(first->next, "[\"" + name + "\"," + std::to_string(validity) + "," + std::to_string(uids[199]) + "]");

    auto second = mail_->migration_inventory(ref(name), first->next, {});
    ASSERT_TRUE(second.has_value());
    ASSERT_EQ(second->items.size(), 1U);
    EXPECT_EQ(uid_of(second->items[0]), uids[200]);
    EXPECT_FALSE(second->next.has_value());

    const std::string elsewhere = folder("InventoryOther");
    for (const std::string& cursor : {*first->next, std::string("[\"x\",1]"), std::string("[\"x\",1,-2]"),
                                      std::string("[\"x\",1,4294967296]")}) {
        const RemoteRef other = ref(cursor == *first->next ? elsewhere : name);
        EXPECT_EQ(mail_->migration_inventory(other, cursor, {}).error(), kConflict) << cursor;
    }
}

}  // namespace dovecot_mutations_test
}  // namespace quillpost::imap
