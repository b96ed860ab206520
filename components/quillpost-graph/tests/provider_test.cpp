/*
 * Runs a provider against a fake Graph server and checks both what it returns and which requests
 * it sent to get there. A fixture test fills the mailbox through fake_, takes a provider in full
 * or read-only mode, makes its calls, then compares the results with the fake's messages, its
 * request counts and the tokens recorded as rejected. The order within a test matters: page caps,
 * expired tokens and throttling are set before the call they are to affect, and the log is cleared
 * after the setup where exact batch counts are checked. The tests of batched contents collect them
 * through a sink, which is handed one position at a time. One test of the batch answer's text
 * needs no server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "batch.hpp"
#include "cursors.hpp"
#include "fakes/fake_graph.hpp"
#include "fakes/fake_tokens.hpp"
#include "graph_provider.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/credentials.hpp"

namespace quillpost::graph {
namespace provider_test {

using contracts::ProviderError;
using contracts::RemoteRef;
using fakes::FakeGraph;
using fakes::FakeMessage;

// Goes into both the sign-in and the references ref() builds. The two must agree: a reference
// carrying account 12 is refused with kInvalid.
const contracts::LocalId kAccount{11};
// One error covers several refusals here: a continuation link to another origin, a reference of
// another account, too long a list of ids and an id given twice.
const ProviderError kInvalid = contracts::protocol_error("Invalid Microsoft Graph response or continuation");
// Expected from a read-only provider for syncing, summaries and changes, but also from
// create_folder with full access.
const ProviderError kReadOnly = contracts::unsupported("Read-only Microsoft migration source");

// GoogleTest builds a new fixture for each test, so folders, accepted tokens and request counts
// never carry over from one test to the next.
class GraphProviderTest : public ::testing::Test {
  protected:
    // The user id is the same as the default of provider(), so a plain provider(true) is signed in
    // as the mailbox's owner. Two tokens are accepted, which leaves a working replacement once the
    // first expires. Projects, Q1 and Notes are nested three deep to give the folder listing
    // levels to walk.
    GraphProviderTest() : fake_("87d349ed-44d7-43e1-9a83-5f2406dee5bd", "AdeleV@contoso.onmicrosoft.com") {
        fake_.accept_token("token-1");
        fake_.accept_token("token-2");
        inbox_ = fake_.add_folder("Inbox", std::nullopt, "inbox");
        sent_ = fake_.add_folder("Sent Items", std::nullopt, "sentitems");
        fake_.add_folder("Drafts", std::nullopt, "drafts");
        trash_ = fake_.add_folder("Deleted Items", std::nullopt, "deleteditems");
        fake_.add_folder("Junk Email", std::nullopt, "junkemail");
        projects_ = fake_.add_folder("Projects");
        q1_ = fake_.add_folder("Q1", projects_);
        notes_ = fake_.add_folder("Notes", q1_);
    }

    // Each call makes a new provider, but they share the fake server and the token source, so one
    // test can compare both modes on the same mailbox. Passing another user id gives a sign-in
    // that doesn't match the mailbox.
    std::shared_ptr<GraphProvider> provider(bool full_access,
                                            std::string user = "87d349ed-44d7-43e1-9a83-5f2406dee5bd") {
        GraphProviderOptions options;
        options.base_url = fake_.base_url();
        // The fake presents a certificate of its own CA, which the provider's TLS check accepts
        // only with this extra anchor.
        options.extra_trust_anchors_pem = {fake_.ca_pem()};
        auto made = GraphProvider::make(GraphSignIn{kAccount, std::move(user), tokens_, full_access}, options);
        EXPECT_TRUE(made);
        return *made;
    }
    RemoteRef ref(const std::string& id) const { return RemoteRef{kAccount, id, std::nullopt}; }
    // Keeps the provider's order on purpose: comparing the result with a sorted list also checks
    // that summaries arrive ordered by remote id.
    static std::vector<std::string> ids(const std::vector<contracts::MessageSummary>& summaries) {
        std::vector<std::string> out;
        for (const auto& s : summaries) out.push_back(s.remote.remote_id);
        return out;
    }

    FakeGraph fake_;
    std::shared_ptr<fakes::FakeTokenSource> tokens_ = std::make_shared<fakes::FakeTokenSource>();
    std::string inbox_, sent_, trash_, projects_, q1_, notes_;
    std::stop_source stop_;
    // Must stay declared after stop_, because members are initialized in declaration order and the
    // token is taken from that source. No test requests a stop.
    std::stop_token cancel_ = stop_.get_token();
};

TEST_F(GraphProviderTest, ConnectionCheckAndCapabilitiesFollowTheMode) {
    contracts::AccountSettings settings;
    // Differs from the mailbox's address in letter case alone. The check has to accept it, and the
    // identity it returns carries the mailbox's spelling rather than this one.
    settings.email = "adelev@CONTOSO.onmicrosoft.com";
    settings.display_name = "Adele Vance";
    auto full = provider(true);
    auto checked = full->check_connection(contracts::Credentials{}, settings, cancel_);
    ASSERT_TRUE(checked) << contracts::provider_error_message(checked.error());
    // The limit depends on the mode: 3,000,000 bytes with full access, against 104,857,600 (100 ×
    // 1024 × 1024) for the read-only source below.
    EXPECT_EQ(checked->capabilities.max_message_size, 3000000U);
    EXPECT_TRUE(checked->capabilities.calendar && checked->capabilities.scheduling);
    EXPECT_FALSE(checked->capabilities.freebusy);
    ASSERT_EQ(checked->identities.size(), 1U);
    EXPECT_EQ(checked->identities[0].email, "AdeleV@contoso.onmicrosoft.com");
    EXPECT_EQ(checked->identities[0].name, "Adele Vance");

    auto read_only = provider(false);
    auto caps = *read_only->capabilities(cancel_);
    EXPECT_EQ(caps.max_message_size, 104857600U);
    EXPECT_FALSE(caps.calendar || caps.drafts_on_server || caps.move_within_account);
    EXPECT_EQ(read_only->calendar(), nullptr);
    EXPECT_EQ(*read_only->source_identity(cancel_), "graph:87d349ed-44d7-43e1-9a83-5f2406dee5bd");

    // The address in the settings still matches here, so it is the signed-in user id alone that
    // causes the refusal.
    EXPECT_EQ(provider(true, "someone-else")->check_connection({}, settings, cancel_).error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
    // One letter short at the end: the whole address has to match, not just its beginning.
    settings.email = "adelev@contoso.onmicrosoft.co";
    EXPECT_EQ(full->check_connection({}, settings, cancel_).error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
}

TEST_F(GraphProviderTest, FoldersAreListedBreadthFirstWithRolesInBothModes) {
    // Six folders lie at the top level, so at three a page the listing has to follow a
    // continuation to find them all.
    fake_.set_page_cap(3);
    for (const bool full : {true, false}) {
        auto folders = provider(full)->list_folders(cancel_);
        ASSERT_TRUE(folders) << contracts::provider_error_message(folders.error());
        ASSERT_EQ(folders->size(), 8U);
        std::vector<std::string> paths;
        for (const auto& f : *folders) paths.push_back(f.full_path);
        // The six top-level folders come first, then Q1, then Notes below it. A parent therefore
        // precedes its children, and a reader can resolve each parent while going through the list
        // once.
        EXPECT_EQ(paths, (std::vector<std::string>{"Inbox", "Sent Items", "Drafts", "Deleted Items", "Junk Email",
                                                   "Projects", "Projects/Q1", "Projects/Q1/Notes"}));
        EXPECT_EQ((*folders)[0].role, contracts::FolderRole::Inbox);
        EXPECT_EQ((*folders)[3].role, contracts::FolderRole::Trash);
        EXPECT_EQ((*folders)[4].role, contracts::FolderRole::Junk);
        // A folder without a well-known name gets no role, rather than one guessed from its
        // display name.
        EXPECT_EQ((*folders)[5].role, std::nullopt);
        EXPECT_EQ((*folders)[7].parent, ref(q1_));
        EXPECT_TRUE((*folders)[7].is_subscribed && (*folders)[7].can_delete && !(*folders)[7].is_virtual);
    }
    // The mailbox has no archive folder: its lookup answered 404 and was skipped.
    EXPECT_GE(fake_.requests_with_path_prefix("/me/mailFolders/archive"), 1U);
    // Creating folders is refused even with full access, with the same error the read-only mode
    // gives.
    EXPECT_EQ(provider(true)->create_folder(std::nullopt, "x", cancel_).error(), kReadOnly);
}

TEST_F(GraphProviderTest, FirstSyncThenDeltaWithChangesAndRemovals) {
    // Five messages at two a page make pages of 2, 2 and 1, so the first sync has to join several
    // pages into one result.
    fake_.set_page_cap(2);
    std::vector<std::string> added;
    for (int i = 0; i < 5; ++i) {
        added.push_back(fake_.add_message(inbox_, FakeMessage{.subject = "Message " + std::to_string(i)}));
    }
    auto graph = provider(true);
    // No checkpoint means a full read. Each later sync passes the checkpoint of the one before it,
    // which is how the second call below sees only what changed in between.
    auto first =
        graph->sync_folder(ref(inbox_), std::nullopt, contracts::SyncWindow(contracts::SyncWindowAll{}), cancel_);
    ASSERT_TRUE(first) << contracts::provider_error_message(first.error());
    auto sorted = added;
    std::ranges::sort(sorted);
    EXPECT_EQ(ids(first->messages), sorted);
    EXPECT_TRUE(first->removed.empty());
    EXPECT_EQ(first->messages[0].folder, ref(inbox_));
    // The checkpoint is a serialized cursor holding the folder and the URL to continue from. A
    // delta token in that URL shows that the sync ran to its last page: a cursor that stopped at a
    // next link would resume in the middle of the first read.
    auto cursor = read_mail_cursor(first->checkpoint);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->folder, inbox_);
    EXPECT_NE(cursor->url.find("deltatoken"), std::string::npos);
    // Three pages: two next links, then the delta link.
    EXPECT_EQ(fake_.requests_with_path_prefix("/me/mailFolders/" + inbox_ + "/messages/delta"), 1U);

    fake_.update_message(added[0], true, true);
    // For the Inbox a message moved elsewhere is as gone as a deleted one: both ids come back in
    // removed, with nothing to tell them apart.
    fake_.move_message(added[1], trash_);
    fake_.delete_message(added[2]);
    const auto fresh = fake_.add_message(inbox_, FakeMessage{.subject = "New"});
    // Added and deleted between two syncs, so no sync ever lists it, yet its id is still reported
    // as removed. Whoever applies a delta must accept removals of ids it has never seen.
    const auto brief = fake_.add_message(inbox_, FakeMessage{.subject = "Soon gone"});
    fake_.delete_message(brief);
    auto second = graph->sync_folder(ref(inbox_), first->checkpoint, {}, cancel_);
    ASSERT_TRUE(second) << contracts::provider_error_message(second.error());
    std::vector<std::string> changed{added[0], fresh};
    std::ranges::sort(changed);
    // Exactly the flagged message and the new one: added[3] and added[4] were not touched and must
    // not be reported again.
    EXPECT_EQ(ids(second->messages), changed);
    const auto& updated =
        *std::ranges::find_if(second->messages, [&](const auto& m) { return m.remote.remote_id == added[0]; });
    EXPECT_TRUE(updated.flags.seen && updated.flags.flagged);
    std::vector<std::string> removed{added[1], added[2], brief};
    std::ranges::sort(removed);
    EXPECT_EQ(second->removed, removed);

    // Nothing new: an empty delta and a new checkpoint.
    auto third = graph->sync_folder(ref(inbox_), second->checkpoint, {}, cancel_);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->messages.empty() && third->removed.empty());

    // Contents are fetched by id alone, independent of any sync. An id that has been deleted
    // answers NotFound.
    auto raw = graph->fetch_raw_message(ref(added[0]), cancel_);
    ASSERT_TRUE(raw);
    EXPECT_NE(raw->view().find("Subject: Message 0"), std::string_view::npos);
    EXPECT_EQ(graph->fetch_raw_message(ref(added[2]), cancel_).error(), ProviderError(ProviderError::NotFound{}));
}

// Conflict tells the caller to drop its checkpoint and start over with none, as the last call here
// does. A forgotten token is found out only by asking the server, while a cursor that doesn't fit
// is recognized locally.
TEST_F(GraphProviderTest, StaleOrForeignCursorsAnswerConflictSoTheFolderRestarts) {
    fake_.add_message(inbox_, FakeMessage{.subject = "One"});
    auto graph = provider(true);
    auto first = graph->sync_folder(ref(inbox_), std::nullopt, {}, cancel_);
    ASSERT_TRUE(first);
    const ProviderError conflict = ProviderError::Conflict{};

    fake_.forget_delta_tokens();
    EXPECT_EQ(graph->sync_folder(ref(inbox_), first->checkpoint, {}, cancel_).error(), conflict);
    // A cursor of another signed-in user, of another folder, or one that no longer reads: restart, no request.
    const auto before = fake_.server().total_requests();
    auto cursor = *read_mail_cursor(first->checkpoint);
    auto foreign = cursor;
    // Only the user is changed, so the folder and URL still fit and nothing but the comparison of
    // users can refuse this cursor.
    foreign.user = "another-user";
    EXPECT_EQ(graph->sync_folder(ref(inbox_), write_mail_cursor(foreign), {}, cancel_).error(), conflict);
    EXPECT_EQ(graph->sync_folder(ref(sent_), first->checkpoint, {}, cancel_).error(), conflict);
    EXPECT_EQ(graph->sync_folder(ref(inbox_), std::string("{\"v\":1}"), {}, cancel_).error(), conflict);
    // The same total as before shows that all three cursors were refused before anything was sent.
    EXPECT_EQ(fake_.server().total_requests(), before);
    // Without a checkpoint the folder is read again in full.
    auto again = graph->sync_folder(ref(inbox_), std::nullopt, {}, cancel_);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->messages.size(), 1U);
}

TEST_F(GraphProviderTest, ContinuationLinksToAnotherOriginAreRefused) {
    // One message a page forces a continuation link for the second message, and that link is what
    // the next setting points at another host.
    fake_.set_page_cap(1);
    fake_.add_message(inbox_, FakeMessage{.subject = "One"});
    fake_.add_message(inbox_, FakeMessage{.subject = "Two"});
    fake_.set_link_origin("https://attacker.example");
    auto graph = provider(true);
    EXPECT_EQ(graph->sync_folder(ref(inbox_), std::nullopt, {}, cancel_).error(), kInvalid);
    EXPECT_EQ(graph->migration_inventory(ref(inbox_), std::nullopt, cancel_).error(), kInvalid);
    // One first page for the sync and one for the inventory. Both calls fail as a whole at the
    // foreign link instead of returning the page they had already read.
    EXPECT_EQ(fake_.requests_with_path_prefix("/me/mailFolders/" + inbox_ + "/messages"), 2U);
}

TEST_F(GraphProviderTest, ThrottlingCarriesGraphsRetryAfter) {
    auto graph = provider(true);
    struct Case {
        std::optional<std::string> header;
        std::chrono::seconds expected;
    };
    // Whole seconds are taken as given, with or without a plus sign, but zero is raised to 1 so
    // that a caller never retries at once. What can't be used falls back to 60: a date, a missing
    // header, a negative number, and 25 digits, which overflow a 64-bit integer.
    for (const auto& c :
         {Case{"120", std::chrono::seconds(120)}, Case{"0", std::chrono::seconds(1)},
          Case{"+7", std::chrono::seconds(7)}, Case{"Fri, 01 Mar 2024 10:15:00 GMT", std::chrono::seconds(60)},
          Case{std::nullopt, std::chrono::seconds(60)}, Case{"-7", std::chrono::seconds(60)},
          Case{"1234567890123456789012345", std::chrono::seconds(60)}}) {
        // Throttles just the next request, so each case starts clean.
        fake_.throttle_next(1, c.header);
        auto refused = graph->list_folders(cancel_);
        ASSERT_FALSE(refused);
        const auto* throttled = refused.error().get_if<ProviderError::Throttled>();
        ASSERT_NE(throttled, nullptr) << c.header.value_or("(none)");
        EXPECT_EQ(throttled->retry_after, c.expected) << c.header.value_or("(none)");
        EXPECT_EQ(throttled->status, 429);
    }
    // The provider keeps no waiting time of its own: once the server stops refusing, the next call
    // goes straight through. Waiting is left to the caller.
    EXPECT_TRUE(graph->list_folders(cancel_));
}

TEST_F(GraphProviderTest, AnExpiredTokenIsRejectedOnceAndReplaced) {
    auto graph = provider(true);
    ASSERT_TRUE(graph->list_folders(cancel_));
    fake_.expire_token("token-1");
    // The caller notices nothing: the refused token is reported to the token source, a new one is
    // fetched and the request is sent again within the same call.
    ASSERT_TRUE(graph->list_folders(cancel_));
    EXPECT_EQ(tokens_->rejected(), std::vector<std::string>{"token-1"});
    // Two refusals in a row: sign in again.
    fake_.expire_token("token-2");
    // The replacement is made unusable too, so the one retry a call allows is refused as well.
    fake_.expire_token("token-3");
    EXPECT_EQ(graph->list_folders(cancel_).error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::SignInRequired}));
    // The list ends at token-3: after the second refusal the call gives up instead of asking for
    // yet another token.
    EXPECT_EQ(tokens_->rejected(), (std::vector<std::string>{"token-1", "token-2", "token-3"}));
    // A token source's own failure is handed on.
    tokens_->fail_with(ProviderError::Auth{contracts::AuthReason::TokenExpired});
    // TokenExpired has to come through unchanged, not turned into the SignInRequired that two
    // refusals by the server give.
    EXPECT_EQ(graph->list_folders(cancel_).error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::TokenExpired}));
}

TEST_F(GraphProviderTest, ServerErrorsMapToProviderErrors) {
    auto graph = provider(true);
    // An error status from the server and a request that gets no answer are both Network errors,
    // but with different texts, which the two halves of this test tell apart.
    fake_.fail_path("/me/mailFolders");
    EXPECT_EQ(graph->list_folders(cancel_).error(),
              ProviderError(ProviderError::Network{"Microsoft is temporarily unavailable"}));
    fake_.fail_path("");
    GraphProviderOptions options;
    options.base_url = fake_.base_url();
    options.extra_trust_anchors_pem = {fake_.ca_pem()};
    // Nothing listens there: the request never got a status.
    options.base_url = "https://127.0.0.1:1/v1.0/";
    auto unreachable = GraphProvider::make(GraphSignIn{kAccount, "u", tokens_, true}, options);
    // Making a provider contacts no server, so it succeeds even for an address where nothing
    // listens. The failure appears with the first call.
    ASSERT_TRUE(unreachable);
    EXPECT_EQ((*unreachable)->list_folders(cancel_).error(),
              ProviderError(ProviderError::Network{"Microsoft request failed"}));
}

TEST_F(GraphProviderTest, ReadOnlySourceIsEnumeratedByTheInventory) {
    fake_.set_page_cap(2);
    std::vector<std::string> added;
    for (int i = 0; i < 5; ++i)
        added.push_back(fake_.add_message(projects_, FakeMessage{.subject = std::to_string(i)}));
    auto graph = provider(false);
    EXPECT_EQ(graph->sync_folder(ref(projects_), std::nullopt, {}, cancel_).error(), kReadOnly);
    EXPECT_EQ(graph->fetch_summaries(ref(projects_), std::vector<std::string>{added[0]}, cancel_).error(), kReadOnly);
    // Success with an empty optional means that this source can't say where messages are. That
    // differs from an error and also from a list saying a message is in none of the folders, which
    // a caller could take for a deletion.
    auto nothing = graph->reconcile_account(std::vector{ref(projects_)}, std::vector<std::string>{added[0]}, cancel_);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->has_value());
    std::vector<std::string> listed;
    std::optional<std::string> token;
    int pages = 0;
    // Follows the continuation tokens until a page comes without one. The bound of 10 ends the
    // test if the tokens never run out.
    do {
        auto page = graph->migration_inventory(ref(projects_), token, cancel_);
        ASSERT_TRUE(page) << contracts::provider_error_message(page.error());
        for (const auto& item : page->items) listed.push_back(item.remote_id);
        token = page->next;
        ++pages;
    } while (token && pages < 10);
    EXPECT_EQ(pages, 3);
    std::ranges::sort(added);
    // listed is compared unsorted, so the inventory has to keep the order of ids across its three
    // pages, without gaps or repeats.
    EXPECT_EQ(listed, added);
    // Reading whole messages is allowed in read-only mode, unlike the flag change, copy and
    // partial read below.
    EXPECT_TRUE(graph->fetch_raw_message(ref(added[0]), cancel_));
    for (const auto& refusal : {graph->set_flags(std::vector{ref(added[0])}, {}, cancel_).error(),
                                graph->copy_messages(std::vector{ref(added[0])}, ref(inbox_), cancel_).error(),
                                graph->fetch_partial_message(ref(added[0]), "1", cancel_).error()}) {
        EXPECT_EQ(refusal, kReadOnly);
    }
    // A reference of another account never reaches the server.
    EXPECT_EQ(graph->fetch_raw_message(RemoteRef{contracts::LocalId(12), added[0], std::nullopt}, cancel_).error(),
              kInvalid);
}

TEST_F(GraphProviderTest, SummariesAndReconciliationFindWhereMessagesAre) {
    const auto stays = fake_.add_message(inbox_, FakeMessage{.subject = "Stays"});
    const auto moves = fake_.add_message(inbox_, FakeMessage{.subject = "Moves"});
    const auto goes = fake_.add_message(inbox_, FakeMessage{.subject = "Goes"});
    fake_.move_message(moves, projects_);
    fake_.delete_message(goes);
    auto graph = provider(true);
    auto summaries = graph->fetch_summaries(ref(inbox_), std::vector<std::string>{goes, moves, stays}, cancel_);
    ASSERT_TRUE(summaries);
    // Ids that were deleted or now lie in another folder are left out without an error, so a
    // caller must match summaries by id and not by position.
    EXPECT_EQ(ids(*summaries), std::vector<std::string>{stays});
    // A list of 201 ids is refused whole rather than cut to a length that would do.
    EXPECT_EQ(graph->fetch_summaries(ref(inbox_), std::vector<std::string>(201, stays), cancel_).error(), kInvalid);

    auto placed = graph->reconcile_account(std::vector{ref(inbox_), ref(projects_)},
                                           std::vector<std::string>{moves, goes}, cancel_);
    ASSERT_TRUE(placed && *placed);
    ASSERT_EQ((*placed)->size(), 2U);
    // Here the answers do follow the order of the ids asked for: the moved message is at 0 with
    // its new folder, the deleted one at 1 with no summaries.
    EXPECT_EQ((**placed)[0].summaries.at(0).folder, ref(projects_));
    EXPECT_TRUE((**placed)[1].summaries.empty());
    // The message exists, but in Projects, which isn't among the folders passed. Conflict keeps it
    // from being mistaken for a deleted message.
    EXPECT_EQ(graph->reconcile_account(std::vector{ref(inbox_)}, std::vector<std::string>{moves}, cancel_).error(),
              ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(
        graph->reconcile_account(std::vector{ref(inbox_)}, std::vector<std::string>{stays, stays}, cancel_).error(),
        kInvalid);
}

// The contents of a batch of references, each at its position as the provider delivers it.
struct Delivered {
    // Keyed by position, so contents may arrive in any order and a position never delivered shows
    // as a gap.
    std::map<std::size_t, contracts::ProviderResult<contracts::MessageBytes>> at;
    int repeats = 0;
    // The returned function holds a pointer to this object, which must therefore stay alive and in
    // place until the fetch is over.
    contracts::RawMessageSink sink() {
        return [this](std::size_t index, contracts::ProviderResult<contracts::MessageBytes> content) {
            // emplace doesn't overwrite, so a second delivery for the same position is counted in
            // repeats instead of hiding the first.
            if (!at.emplace(index, std::move(content)).second) ++repeats;
        };
    }
};

TEST_F(GraphProviderTest, ContentsAreRead20ToABatchEachAtItsPlaceByteForByte) {
    std::vector<std::string> added;
    for (int i = 0; i < 45; ++i) added.push_back(fake_.add_message(inbox_, FakeMessage{.subject = std::to_string(i)}));
    // Eight-bit and binary bytes come through the batch's base64 unchanged.
    std::string binary =
        "From: a@example.org\r\nSubject: Caf\xC3\xA9\r\nContent-Type: application/octet-stream\r\n\r\n";
    // Appends each of the 256 byte values, zero and lone line breaks included, which any handling
    // as text would alter.
    for (int c = 0; c < 256; ++c) binary += static_cast<char>(c);
    added[7] = fake_.add_message(inbox_, FakeMessage{.subject = "binary", .mime = binary});
    // Deleted but still asked for. Position 30 falls in the second batch (20 to 39), where the
    // messages around it must still arrive.
    fake_.delete_message(added[30]);
    std::vector<RemoteRef> refs;
    for (const auto& id : added) refs.push_back(ref(id));
    auto graph = provider(false);
    // The batch's token has expired: it is sent once more with a new one.
    fake_.expire_token("token-1");
    fake_.clear_request_log();
    Delivered delivered;
    ASSERT_TRUE(graph->fetch_raw_messages(refs, delivered.sink(), cancel_));
    EXPECT_EQ(delivered.repeats, 0);
    ASSERT_EQ(delivered.at.size(), refs.size());
    for (std::size_t i = 0; i < refs.size(); ++i) {
        const auto& content = delivered.at.at(i);
        if (i == 30) {
            // A missing message is an error at its own position, while the call as a whole
            // succeeds.
            EXPECT_EQ(content.error(), ProviderError(ProviderError::NotFound{}));
            continue;
        }
        ASSERT_TRUE(content) << i;
        EXPECT_EQ(content->view(), fake_.message(added[i])->mime) << i;
    }
    EXPECT_EQ(delivered.at.at(7)->view(), binary);
    EXPECT_EQ(tokens_->rejected(), std::vector<std::string>{"token-1"});
    // Three batches (the first sent twice for its token), each message asked for once in them.
    EXPECT_EQ(fake_.requests("POST", "/$batch"), 4U);
    // The batch refused for its token never ran its steps. Had they counted, its 20 reads would
    // make this 65.
    EXPECT_EQ(fake_.requests("GET", "/$value"), 45U);
}

TEST_F(GraphProviderTest, AThrottledStepEndsTheReadsAfterItsBatchWithGraphsRetryAfter) {
    std::vector<RemoteRef> refs;
    for (int i = 0; i < 25; ++i)
        refs.push_back(ref(fake_.add_message(inbox_, FakeMessage{.subject = std::to_string(i)})));
    auto graph = provider(true);
    // The next read to be served is the batch's first step, not the batch request itself, so
    // position 0 is the one refused.
    fake_.throttle_next(1, "7");
    fake_.clear_request_log();
    Delivered delivered;
    auto throttled = graph->fetch_raw_messages(refs, delivered.sink(), cancel_);
    // The call fails although 19 contents have reached the sink by then. A caller may keep those
    // and ask again for the rest after the wait.
    ASSERT_FALSE(throttled);
    const auto* wait = throttled.error().get_if<ProviderError::Throttled>();
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->retry_after, std::chrono::seconds(7));
    // The rest of the throttled batch is delivered; the next batch is never sent.
    std::vector<std::size_t> read;
    for (const auto& [index, content] : delivered.at) {
        EXPECT_TRUE(content) << index;
        read.push_back(index);
    }
    std::vector<std::size_t> rest_of_batch;
    for (std::size_t i = 1; i < 20; ++i) rest_of_batch.push_back(i);
    EXPECT_EQ(read, rest_of_batch);
    // The 25 references need two batches, so a single request shows that the reads stopped after
    // the first.
    EXPECT_EQ(fake_.requests("POST", "/$batch"), 1U);

    Delivered again;
    ASSERT_TRUE(graph->fetch_raw_messages(refs, again.sink(), cancel_));
    EXPECT_EQ(again.at.size(), refs.size());
}

// The next batch is on its way while the answer before it is read: the reader of the first batch's contents finds
// the second batch sent, and the mailbox still has one batch at a time.
TEST_F(GraphProviderTest, TheNextBatchIsSentWhileTheAnswerBeforeItIsRead) {
    std::vector<RemoteRef> refs;
    for (int i = 0; i < 45; ++i)
        refs.push_back(ref(fake_.add_message(inbox_, FakeMessage{.subject = std::to_string(i)})));
    auto graph = provider(true);
    fake_.clear_request_log();
    bool second_on_its_way = false;
    std::size_t delivered = 0;
    ASSERT_TRUE(graph->fetch_raw_messages(
        refs,
        [&](std::size_t index, contracts::ProviderResult<contracts::MessageBytes> content) {
            EXPECT_TRUE(content) << index;
            ++delivered;
            // Only the first content waits. It holds up the sink until the second batch shows in
            // the request log. Were that batch sent only after the sink returned, the five seconds
            // would run out and the test would fail instead of hanging.
            if (index != 0) return;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!second_on_its_way && std::chrono::steady_clock::now() < until) {
                second_on_its_way = fake_.requests("POST", "/$batch") >= 2;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        cancel_));
    EXPECT_TRUE(second_on_its_way);
    EXPECT_EQ(delivered, refs.size());
    EXPECT_EQ(fake_.requests("POST", "/$batch"), 3U);
    // The overlap is between sending one batch and reading the answer before it, never between two
    // batches on the server.
    EXPECT_EQ(fake_.most_batches_at_once(), 1U);
}

// Whether a batch's answer names a step that asks the mailbox to be left alone for now, as the answer's text stands.
TEST(GraphBatchAnswerTest, AStepThatAsksToWaitIsToldFromTheAnswersText) {
    struct Case {
        const char* text;
        bool waits;
    };
    // 429, 503 and 401 count, with or without spaces around the colon, while 404 and 201 concern
    // one message alone. The number must be compared whole: 4290 begins with 429 but is no match.
    for (const auto& c : {Case{R"({"responses":[{"id":"1","status":200},{"id":"2","status":429}]})", true},
                          Case{R"({"responses":[{"id":"1", "status" : 503}]})", true},
                          Case{R"({"responses":[{"id":"1","status":401}]})", true},
                          Case{R"({"responses":[{"id":"1","status":404},{"id":"2","status":201}]})", false},
                          // A message's own text that reads like a step, inside a string, is no step.
                          Case{R"({"responses":[{"id":"1","status":201,"body":{"subject":"\"status\": 429"}}]})", false},
                          Case{R"({"responses":[{"id":"1","status":4290}]})", false}}) {
        EXPECT_EQ(names_passing_failure(c.text), c.waits) << c.text;
    }
}

TEST_F(GraphProviderTest, ContentsABatchCannotCarryAreReadOneByOne) {
    struct Case {
        const char* what;
        std::size_t messages;
        std::size_t body_bytes;
        bool text_bodies;
    };
    // In the first case 20 bodies of 1,400,000 bytes make 28,000,000, which is still below 32 MiB
    // (33,554,432). Base64 adds a third, about 37,300,000 in all, and that takes the answer past
    // it.
    for (const auto& c :
         {Case{"a batch answer past 32 MiB", 20, 1400000, false}, Case{"bodies that are not base64", 5, 200, true}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> added;
        std::vector<RemoteRef> refs;
        for (std::size_t i = 0; i < c.messages; ++i) {
            std::string mime = "From: a@example.org\r\nSubject: " + std::to_string(i) + "\r\n\r\n";
            // Each message has a letter of its own as its body, so contents delivered at the wrong
            // position would not compare equal.
            mime += std::string(c.body_bytes, static_cast<char>('a' + i % 26));
            added.push_back(fake_.add_message(projects_, FakeMessage{.subject = std::to_string(i), .mime = mime}));
            refs.push_back(ref(added.back()));
        }
        // Set in both cases, since the fake is shared between them and would otherwise keep the
        // setting of the case before.
        fake_.answer_batch_bodies_as_text(c.text_bodies);
        fake_.clear_request_log();
        auto graph = provider(true);
        Delivered delivered;
        ASSERT_TRUE(graph->fetch_raw_messages(refs, delivered.sink(), cancel_));
        ASSERT_EQ(delivered.at.size(), refs.size());
        for (std::size_t i = 0; i < refs.size(); ++i) {
            ASSERT_TRUE(delivered.at.at(i)) << i;
            EXPECT_EQ(delivered.at.at(i)->view(), fake_.message(added[i])->mime) << i;
        }
        EXPECT_EQ(fake_.requests("POST", "/$batch"), 1U);
        // Each message is read twice, once as a step of the batch whose answer can't be used and
        // once on its own: 40 reads in the first case, 10 in the second. The batch itself is not
        // tried again.
        EXPECT_EQ(fake_.requests("GET", "/$value"), 2 * c.messages);
        for (const auto& id : added) fake_.delete_message(id);
    }
}

}  // namespace provider_test
}  // namespace quillpost::graph
