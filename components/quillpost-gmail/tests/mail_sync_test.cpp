// The Gmail provider against the fake Google server: labels as folders, the first synchronisation and the history
// deltas after it, an expired history id, the quota pace, and the bounded mode's treatment of older known messages.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fakes/fake_google_api.hpp"
#include "mail_sync.hpp"
#include "gmail_provider.hpp"
#include "provider_state.hpp"
#include "support/test_tokens.hpp"

namespace quillpost::gmail {
namespace {

using contracts::ProviderError;
using fakes::FakeGmailMessage;
using namespace std::chrono_literals;

// The account every reference built by folder() belongs to. Tests that need a reference of another
// account use LocalId 8 to see it refused.
const contracts::LocalId kAccount{7};

// Builds a small RFC 5322 message in which the subject also decides the body and, through its
// hash, the Message-ID, so messages with different subjects stay distinct. The default date is
// Unix time 1,800,000,000, the moment from which the bounded test counts its cut-offs back.
std::string raw_message(const std::string& subject, const std::string& date = "Fri, 15 Jan 2027 08:00:00 +0000") {
    return "From: Grace <grace@example.com>\r\nTo: Ada <ada.lovelace@gmail.com>\r\nSubject: " + subject +
           "\r\nDate: " + date + "\r\nMessage-ID: <" + std::to_string(std::hash<std::string>{}(subject)) +
           "@example.com>\r\n\r\nBody of " + subject + "\r\n";
}

// The answers of a whole run of steps gathered together. Messages are kept as answered, duplicates
// included, so a test can compare their number with the number of distinct ids.
struct Synced {
    std::vector<contracts::MessageSummary> messages;
    std::vector<contracts::MessageChange> changes;
    std::vector<std::string> removed;
    std::string token;
    // Counts the successful calls of gmail_sync_mail, which for a listing equals the pages read.
    int steps = 0;
};

// Each test gets its own fake server, state store and provider, so labels, history and cached
// reads never carry over from one test to the next.
class GmailAgainstFake : public ::testing::Test {
  protected:
    GmailAgainstFake() {
        // The fake and the transport must run on the same manual clock: the pace test compares the
        // arrival times in the request log with the waits the provider makes, and demands exact
        // equality.
        fake.set_clock(clock.manual);
        fake.accept_token("token-1");
        GoogleTransportOptions options;
        // All four endpoints lead to the one fake, so its request log sees whatever the provider
        // sends and an empty log proves that nothing was sent.
        options.endpoints = {fake.origin(), fake.origin(), fake.origin(), fake.origin()};
        options.extra_ca_pem = fake.ca_pem();
        options.clock = &clock;
        options.wall_clock = &clock.manual;
        auto transport = GoogleTransport::create(tokens, options);
        provider = std::make_shared<GmailProvider>(kAccount, std::move(*transport), state, true);
    }

    // Wraps any remote id in a reference of this account. Despite the name, the tests use it for
    // message ids as well as for folders.
    contracts::RemoteRef folder(const std::string& id) const { return gmail_remote_ref(*provider, id); }

    // Steps until the folder is read through (a listing scan answers `more` until its last page).
    Synced sync(const std::string& id, std::optional<std::string> token, std::optional<std::uint16_t> window = {},
                std::optional<contracts::DateTime> cutoff = {}) {
        // Feeds each step's checkpoint into the next call with the same window and cut-off. No
        // token means a first synchronisation. A failed step is recorded with EXPECT, as ASSERT
        // cannot be used in a function that returns a value, and what was gathered so far comes
        // back with an empty token.
        Synced out;
        for (;;) {
            auto step = gmail_sync_mail(*provider, folder(id), token, window, cutoff, {});
            EXPECT_TRUE(step) << contracts::provider_error_message(step.error());
            if (!step) return out;
            ++out.steps;
            for (auto& m : step->messages) out.messages.push_back(std::move(m));
            for (auto& c : step->changes) out.changes.push_back(std::move(c));
            out.removed.insert(out.removed.end(), step->removed.begin(), step->removed.end());
            // Taken over before `more` is looked at, so the checkpoint of the last page is the one
            // handed back to the caller.
            token = step->checkpoint;
            if (!step->more) break;
        }
        out.token = *token;
        return out;
    }

    // A set hides repeats, so a test that must rule out duplicates checks messages.size() as well.
    static std::set<std::string> ids_of(const Synced& synced) {
        std::set<std::string> ids;
        for (const auto& m : synced.messages) ids.insert(m.remote.remote_id);
        return ids;
    }

    // Declared first and therefore destroyed last: the transport inside the provider keeps
    // pointers to this clock, and the provider, declared last, goes before it.
    test_support::InstantPacingClock clock;
    fakes::FakeGoogleApi fake;
    std::shared_ptr<test_support::TestTokenSource> tokens = std::make_shared<test_support::TestTokenSource>();
    std::shared_ptr<test_support::MemoryStateStore> state = std::make_shared<test_support::MemoryStateStore>();
    std::shared_ptr<GmailProvider> provider;
};

TEST_F(GmailAgainstFake, LabelsBecomeFoldersWithRoles) {
    // A label name with a slash in it. It is expected as one folder with the whole name as its
    // path and no parent, not as a tree of two.
    const auto work = fake.add_label("Work/Projects");
    auto folders = provider->list_folders({});
    ASSERT_TRUE(folders) << contracts::provider_error_message(folders.error());
    std::map<std::string, contracts::RemoteFolder> by_id;
    for (const auto& f : *folders) by_id[f.remote.remote_id] = f;
    // Pairs each id with the name and role shown to the user. Gmail's SPAM appears as Junk, and a
    // user label has no role. The order of the rows means nothing, as the folders are looked up by
    // id.
    const std::vector<std::tuple<std::string, std::string, std::optional<contracts::FolderRole>>> expected = {
        {"INBOX", "Inbox", contracts::FolderRole::Inbox},
        {"SENT", "Sent", contracts::FolderRole::Sent},
        {"DRAFT", "Drafts", contracts::FolderRole::Drafts},
        {"TRASH", "Trash", contracts::FolderRole::Trash},
        {"SPAM", "Junk", contracts::FolderRole::Junk},
        {"STARRED", "Starred", contracts::FolderRole::Flagged},
        {work, "Work/Projects", std::nullopt},
        {"quillpost:all", "All Mail", contracts::FolderRole::All},
    };
    for (const auto& [id, name, role] : expected) {
        // Must stop the test here, because by_id[id] below would otherwise insert an empty folder
        // and report misleading differences.
        ASSERT_TRUE(by_id.contains(id)) << id;
        EXPECT_EQ(by_id[id].name, name);
        EXPECT_EQ(by_id[id].full_path, name);
        EXPECT_EQ(by_id[id].role, role) << id;
        EXPECT_FALSE(by_id[id].parent);
        EXPECT_EQ(by_id[id].remote.account_id, kAccount);
    }
    EXPECT_FALSE(by_id.contains("UNREAD"));
    EXPECT_FALSE(by_id.contains("CATEGORY_SOCIAL"));
    EXPECT_FALSE(by_id.contains("CHAT"));  // the chat history is no mail folder
    // All Mail has to close the list; this is the one place where the order of the folders is
    // checked.
    EXPECT_EQ(folders->back().remote.remote_id, "quillpost:all");

    // Folder changes: a child composes its name, the same name again is the same label, system labels refuse.
    auto child = provider->create_folder(folder(work), "Q1", {});
    ASSERT_TRUE(child) << contracts::provider_error_message(child.error());
    EXPECT_EQ(child->name, "Work/Projects/Q1");
    // Creating is repeatable: a second call with the same parent and name succeeds and answers the
    // reference of the existing label.
    auto again = provider->create_folder(folder(work), "Q1", {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->remote, child->remote);
    EXPECT_EQ(provider->create_folder(folder("INBOX"), "X", {}).error(),
              ProviderError(ProviderError::Unsupported{"Changing a Gmail system folder"}));
    // This id is the provider's own and not a Gmail label, so it has a refusal of its own, apart
    // from that for system labels.
    EXPECT_EQ(provider->delete_folder(folder("quillpost:all"), {}).error(),
              ProviderError(ProviderError::Unsupported{"Changing the All Mail folder"}));
    ASSERT_TRUE(provider->delete_folder(child->remote, {}));
    EXPECT_TRUE(provider->delete_folder(child->remote, {})) << "a label already gone is no failure";
}

// The address is compared without regard to case, and the identity keeps the spelling the user
// typed, not the one the server reports.
TEST_F(GmailAgainstFake, TheConnectionCheckMatchesTheProfileAddress) {
    contracts::AccountSettings settings;
    settings.email = "Ada.Lovelace@GMAIL.com";
    settings.display_name = "Ada";
    auto checked = provider->check_connection({}, settings, {});
    ASSERT_TRUE(checked) << contracts::provider_error_message(checked.error());
    ASSERT_EQ(checked->identities.size(), 1u);
    EXPECT_EQ(checked->identities[0].email, "Ada.Lovelace@GMAIL.com");
    EXPECT_EQ(checked->identities[0].name, "Ada");
    EXPECT_TRUE(checked->identities[0].is_default);
    EXPECT_TRUE(checked->capabilities.mail_import);
    // The first two differ from the accepted address by one character less and one more at the
    // end, so a comparison of prefixes would let them through. The third has another local part.
    for (const auto* other : {"ada.lovelace@gmail.co", "ada.lovelace@gmail.comm", "grace@gmail.com"}) {
        settings.email = other;
        EXPECT_EQ(provider->check_connection({}, settings, {}).error(),
                  ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}))
            << other;
    }
    EXPECT_GT(provider->received_bytes().value_or(0), 0u) << "the profile answers' bodies are counted";
}

// Follows one folder from its listing through an unchanged step to a delta. The token of the first
// run is used three times, so a step must not use it up.
TEST_F(GmailAgainstFake, FirstSyncThenHistoryDeltas) {
    std::vector<std::string> ids;
    for (int i = 0; i < 120; ++i) ids.push_back(fake.add_message({.raw = raw_message("m" + std::to_string(i))}));
    // This message lacks INBOX, so it must not raise the Inbox count above 120.
    fake.add_message({.raw = raw_message("archived"), .label_ids = {"UNREAD"}});
    const auto label = fake.add_label("Clients");

    const auto first = sync("INBOX", std::nullopt);
    // 120 messages make pages of 50, 50 and 20, hence three steps.
    EXPECT_EQ(first.steps, 3) << "50 ids a page";
    EXPECT_EQ(first.messages.size(), 120u) << "no message answered twice";
    EXPECT_EQ(ids_of(first), std::set<std::string>(ids.begin(), ids.end()));
    EXPECT_TRUE(first.removed.empty());
    EXPECT_FALSE(first.messages.front().flags.seen);

    // Nothing changed: one profile request, the same token, nothing written.
    fake.clear_requests();
    // Called directly and not through sync(), so that the answer of this single step can be
    // examined.
    auto unchanged = gmail_sync_mail(*provider, folder("INBOX"), first.token, std::nullopt, std::nullopt, {});
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->checkpoint, first.token);
    EXPECT_TRUE(unchanged->messages.empty());
    EXPECT_EQ(fake.requests().size(), 1u);

    const auto added = fake.add_message({.raw = raw_message("new one")});
    // Stays in the Inbox with other labels, so it must come back as a change and not as a message.
    fake.modify_message(ids[3], {"STARRED", label}, {"UNREAD"});
    // TRASH is added without taking INBOX away, and the message must still leave the Inbox: the
    // folder leaves out trashed mail whatever other labels it has.
    fake.modify_message(ids[4], {"TRASH"}, {});
    fake.modify_message(ids[5], {}, {"INBOX"});
    fake.delete_message(ids[6]);
    ASSERT_TRUE(provider->list_folders({}));  // the label-name cache learns "Clients"
    fake.clear_requests();
    const auto delta = sync("INBOX", first.token);
    EXPECT_EQ(delta.steps, 1);
    ASSERT_EQ(delta.messages.size(), 1u);
    EXPECT_EQ(delta.messages[0].remote.remote_id, added);
    EXPECT_EQ(delta.messages[0].subject, "new one");
    // A known message whose labels alone changed is brought up to date from the history, never read: the new
    // message is the one read (and the two whose labels took them out of the Inbox are not read either).
    ASSERT_EQ(delta.changes.size(), 1u);
    EXPECT_EQ(delta.changes[0].remote.remote_id, ids[3]);
    EXPECT_TRUE(delta.changes[0].flags.flagged);
    EXPECT_TRUE(delta.changes[0].flags.seen);
    // User labels come out as keywords by name, not by label id, while STARRED and UNREAD become
    // flags and do not appear here.
    EXPECT_EQ(delta.changes[0].keywords, std::vector<std::string>{"Clients"});
    // The slash at the end limits the count to reads of single messages; listing requests have no
    // id after "messages".
    EXPECT_EQ(fake.count_requests("GET", "/messages/"), 1u) << "the new message; the deleted one is gone by the history";
    std::vector<std::string> gone{ids[4], ids[5], ids[6]};
    // The removed ids are answered in sorted order, which need not be the order in which the fake
    // handed them out.
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(delta.removed, gone);

    // The token the delta started from stays usable: the same step again answers the same changes.
    const auto repeated = sync("INBOX", first.token);
    EXPECT_EQ(repeated.removed, gone);
    EXPECT_EQ(repeated.token, delta.token);
}

// A message listed by several folders is read once while the mailbox stays as it was; once anything changed, what
// was read before is read again, so a folder never takes a message as it stood before the change.
TEST_F(GmailAgainstFake, AMessageOfSeveralFoldersIsReadOnceUntilTheMailboxChanges) {
    // Only the first 10 of the 60 messages carry the label, so the three folders list 60, 60 and
    // 10 entries, 130 in all, for 60 distinct messages.
    const auto label = fake.add_label("Clients");
    std::vector<std::string> ids;
    for (int i = 0; i < 60; ++i) {
        ids.push_back(fake.add_message({.raw = raw_message("m" + std::to_string(i)),
                                        .label_ids = i < 10 ? std::vector<std::string>{"INBOX", label}
                                                            : std::vector<std::string>{"INBOX"}}));
    }
    ASSERT_TRUE(provider->list_folders({}));
    fake.clear_requests();
    const auto inbox = sync("INBOX", std::nullopt);
    const auto all = sync(std::string(kGmailAllMail), std::nullopt);
    const auto clients = sync(label, std::nullopt);
    EXPECT_EQ(ids_of(inbox), std::set<std::string>(ids.begin(), ids.end()));
    EXPECT_EQ(ids_of(all), ids_of(inbox));
    EXPECT_EQ(ids_of(clients), std::set<std::string>(ids.begin(), ids.begin() + 10));
    EXPECT_EQ(all.messages.front().subject, inbox.messages.front().subject);
    // A summary reused from an earlier read must still name the folder being synchronised, not the
    // one for which it was first read.
    EXPECT_EQ(all.messages.front().folder.remote_id, kGmailAllMail);
    EXPECT_EQ(fake.count_requests("GET", "/messages/"), 60u) << "each message read once";

    fake.modify_message(ids[0], {"STARRED"}, {"UNREAD"});
    fake.clear_requests();
    // Starts without a token, so the folder is listed anew and history cannot supply the change.
    // One modified message is enough to have all 60 read again.
    const auto again = sync(std::string(kGmailAllMail), std::nullopt);
    EXPECT_EQ(fake.count_requests("GET", "/messages/"), 60u) << "read again after the change";
    const auto changed = std::find_if(again.messages.begin(), again.messages.end(),
                                      [&](const auto& m) { return m.remote.remote_id == ids[0]; });
    // Guards the iterator, which the next lines dereference.
    ASSERT_NE(changed, again.messages.end());
    EXPECT_TRUE(changed->flags.flagged);
    EXPECT_TRUE(changed->flags.seen);
}

// A change of labels alone on many messages (the flag key, a move, Delete) is brought to every folder from the
// history without a read: a folder the labels leave a message out of does not read it, and one it comes into takes
// the message read before with the labels the history gives.
TEST_F(GmailAgainstFake, ALabelChangeOfManyReachesEveryFolderWithoutAReadOfEach) {
    const auto label = fake.add_label("Clients");
    std::vector<std::string> ids;
    for (int i = 0; i < 30; ++i) ids.push_back(fake.add_message({.raw = raw_message("m" + std::to_string(i))}));
    ASSERT_TRUE(provider->list_folders({}));
    // Covers each outcome of the change below: the Inbox loses the messages, All Mail keeps them
    // with new labels, STARRED and the label gain them, and DRAFT and TRASH are not touched.
    const std::vector<std::string> folders{"INBOX", std::string(kGmailAllMail), "STARRED", label, "DRAFT", "TRASH"};
    std::map<std::string, std::string> tokens;
    // The tokens must be taken before the change, so that every folder finds it in its own delta.
    // These runs also read the messages that the later steps reuse.
    for (const auto& id : folders) tokens[id] = sync(id, std::nullopt).token;

    for (const auto& id : ids) fake.modify_message(id, {"STARRED", label}, {"UNREAD", "INBOX"});
    fake.clear_requests();
    std::map<std::string, Synced> after;
    for (const auto& id : folders) after[id] = sync(id, tokens[id]);
    EXPECT_EQ(fake.count_requests("GET", "/messages/"), 0u) << "no message read";

    const std::set<std::string> all(ids.begin(), ids.end());
    // Going through a set yields sorted ids, which matches the order of the removed list.
    EXPECT_EQ(after["INBOX"].removed, std::vector<std::string>(all.begin(), all.end()));
    EXPECT_EQ(after[std::string(kGmailAllMail)].changes.size(), 30u);
    for (const auto& id : {std::string("STARRED"), label}) {
        // For these folders the messages are new, so they arrive as full summaries and not as
        // changes, though no request reads them.
        EXPECT_EQ(ids_of(after[id]), all) << id;
        for (const auto& m : after[id].messages) {
            EXPECT_EQ(m.folder.remote_id, id);
            EXPECT_TRUE(m.flags.flagged && m.flags.seen) << id;
            EXPECT_EQ(m.keywords, std::vector<std::string>{"Clients"}) << id;
            // Tests that the subject starts with "m". History carries ids and labels but no
            // subject, so this shows that the content comes from the earlier read.
            EXPECT_EQ(m.subject.rfind("m", 0), 0u) << id;
        }
    }
    EXPECT_TRUE(after["DRAFT"].messages.empty());
    EXPECT_TRUE(after["TRASH"].messages.empty());
}

// Messages deleted for good ("Empty Trash") leave every folder from the history alone: no folder reads them (each
// read would answer 404 at 20 quota units, for every folder in turn), and mail that came meanwhile is listed by the
// same step.
TEST_F(GmailAgainstFake, MessagesDeletedForGoodLeaveEveryFolderUnreadAndNewMailFollows) {
    const auto label = fake.add_label("Clients");
    std::vector<std::string> ids;
    for (int i = 0; i < 30; ++i) {
        ids.push_back(fake.add_message({.raw = raw_message("m" + std::to_string(i)), .label_ids = {"INBOX", label}}));
    }
    ASSERT_TRUE(provider->list_folders({}));
    const std::vector<std::string> folders{"INBOX", std::string(kGmailAllMail), label, "STARRED", "TRASH"};
    std::map<std::string, std::string> tokens;
    for (const auto& id : folders) tokens[id] = sync(id, std::nullopt).token;
    // Delete to the Trash, synchronised, then the Trash emptied and new mail arriving.
    for (const auto& id : ids) fake.modify_message(id, {"TRASH"}, {"INBOX"});
    // Brings every folder past the move to the Trash. Without this round the next delta would mix
    // the move with the purge, and the Inbox would report removals.
    for (const auto& id : folders) tokens[id] = sync(id, tokens[id]).token;
    for (const auto& id : ids) fake.delete_message(id);
    const auto added = fake.add_message({.raw = raw_message("after the purge")});

    fake.clear_requests();
    std::map<std::string, Synced> after;
    for (const auto& id : folders) after[id] = sync(id, tokens[id]);
    // Both the Inbox and All Mail receive the new message, so a count of one shows that the second
    // folder reuses the first one's read.
    EXPECT_EQ(fake.count_requests("GET", "/messages/"), 1u) << "only the new message read, once for every folder";
    const std::set<std::string> all(ids.begin(), ids.end());
    EXPECT_EQ(after["TRASH"].removed, std::vector<std::string>(all.begin(), all.end()));
    EXPECT_TRUE(after["TRASH"].messages.empty());
    for (const auto& id : {std::string("INBOX"), std::string(kGmailAllMail)}) {
        EXPECT_EQ(after[id].steps, 1) << id;
        EXPECT_EQ(ids_of(after[id]), std::set<std::string>{added}) << id;
        EXPECT_TRUE(after[id].removed.empty()) << id << ": the trashed ones left it before";
    }
    // The label was never taken off the messages; being in the Trash is what keeps them out of
    // this folder.
    EXPECT_TRUE(after[label].messages.empty());
    EXPECT_TRUE(after[label].removed.empty()) << "a trashed message leaves its labels' folders when trashed";

    // The next step of the Inbox is the unchanged answer: the purge is not met again.
    fake.clear_requests();
    const auto steady = sync("INBOX", after["INBOX"].token);
    EXPECT_EQ(steady.token, after["INBOX"].token);
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(GmailAgainstFake, AnExpiredHistoryIdRereadsTheFolderWithoutDuplicates) {
    std::vector<std::string> ids;
    for (int i = 0; i < 70; ++i) ids.push_back(fake.add_message({.raw = raw_message("m" + std::to_string(i))}));
    const auto first = sync("INBOX", std::nullopt);
    ASSERT_EQ(first.messages.size(), 70u);

    fake.delete_message(ids[0]);
    // As with TRASH, INBOX stays on the message, and SPAM alone must take it out of the folder.
    fake.modify_message(ids[1], {"SPAM"}, {});
    const auto late = fake.add_message({.raw = raw_message("late")});
    // Comes after the three changes, so none of them can be learned from history. The departures
    // must show by their absence from the new listing.
    fake.expire_history();
    const auto again = sync("INBOX", first.token);
    // 70 messages less the deleted one and the spam one, plus the late one, make 69: a page of 50
    // and one of 19.
    EXPECT_EQ(again.steps, 2);
    EXPECT_EQ(again.messages.size(), 69u) << "each message once";
    auto expected = std::set<std::string>(ids.begin() + 2, ids.end());
    expected.insert(late);
    EXPECT_EQ(ids_of(again), expected);
    std::vector<std::string> gone{ids[0], ids[1]};
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(again.removed, gone);

    // The token from the reread must work as an ordinary one, with the removals and the late
    // message already accounted for.
    const auto after = sync("INBOX", again.token);
    EXPECT_TRUE(after.messages.empty());
    EXPECT_TRUE(after.removed.empty());
}

TEST_F(GmailAgainstFake, GmailRequestsNeverOutpaceTheQuota) {
    for (int i = 0; i < 60; ++i) fake.add_message({.raw = raw_message("m" + std::to_string(i))});
    fake.clear_requests();
    sync("INBOX", std::nullopt);
    const auto log = fake.requests();
    // 60 reads and at least one listing request are needed before the gaps below mean anything.
    ASSERT_GT(log.size(), 60u);
    constexpr std::string_view kBase = "/gmail/v1/users/me/";
    // Sums the cost of every request but the last. The gaps between neighbours add up to the time
    // from first to last request, so the total can be compared with that span exactly.
    std::uint64_t units = 0;
    // The cost of a request sets the wait after it, so each gap is measured against the earlier
    // request of the pair.
    for (std::size_t i = 1; i < log.size(); ++i) {
        std::string path = log[i - 1].target.substr(kBase.size());
        path = path.substr(0, path.find('?'));
        GooglePath segments;
        // Splits the path at its slashes. For "messages/abc" the first round takes "messages" and
        // moves to 9, the second finds no slash, takes "abc" and moves to 13, past the length of
        // 12, which ends the loop.
        for (std::size_t at = 0; at <= path.size();) {
            const auto slash = std::min(path.find('/', at), path.size());
            segments.push_back(path.substr(at, slash - at));
            at = slash + 1;
        }
        const auto cost = google_request_cost(log[i - 1].method, segments);
        EXPECT_GE(log[i].at - log[i - 1].at, cost * kGooglePacePerUnit) << log[i - 1].target;
        units += cost;
    }
    // Nothing waits longer than the pace asks either: 60 metadata fetches at 20 units are most of it.
    EXPECT_EQ(log.back().at - log.front().at, units * kGooglePacePerUnit);
    // 59 and not 60 reads, because the last request in the log has no successor and its cost is
    // not in the sum.
    EXPECT_GE(units, 59u * 20u);
}

// A message stored before the cut-off stays known: a bounded step still answers its changes.
TEST_F(GmailAgainstFake, BoundedStepsKeepChangesOfOlderKnownMessages) {
    const auto old = fake.add_message({.raw = raw_message("ten days old", "Tue, 05 Jan 2027 08:00:00 +0000")});
    const auto recent = fake.add_message({.raw = raw_message("recent", "Thu, 14 Jan 2027 08:00:00 +0000")});
    // Thirty days before 15 January 2027 is 16 December 2026, so both messages lie inside the
    // first window.
    const auto cutoff = contracts::DateTime::from_unix(1'800'000'000 - 30 * 86400);
    const auto first = sync("INBOX", std::nullopt, 30, cutoff);
    EXPECT_EQ(ids_of(first), (std::set<std::string>{old, recent}));

    // The window moves on past the old message; then it is starred.
    const auto later = contracts::DateTime::from_unix(1'800'000'000 - 5 * 86400);
    // The cut-off is now 10 January, which leaves the message of 5 January outside and the one of
    // 14 January inside.
    fake.modify_message(old, {"STARRED"}, {"UNREAD"});
    const auto delta = sync("INBOX", first.token, 30, later);
    // The old message must be neither listed as new nor removed for its age; its change of flags
    // is all that is answered.
    EXPECT_TRUE(delta.messages.empty());
    ASSERT_EQ(delta.changes.size(), 1u);
    EXPECT_EQ(delta.changes[0].remote.remote_id, old);
    EXPECT_TRUE(delta.changes[0].flags.flagged);
    EXPECT_TRUE(delta.removed.empty());

    // A cut-off earlier than the checkpoint's, and the tokens of the other mode, are refused.
    EXPECT_EQ(gmail_sync_mail(*provider, folder("INBOX"), delta.token, 30, cutoff, {}).error().kind(),
              contracts::ProviderErrorKind::Conflict);
    // The window is still given here; leaving out the cut-off alone makes the step one of the
    // other mode, which does not accept a bounded token.
    EXPECT_EQ(gmail_sync_mail(*provider, folder("INBOX"), delta.token, 30, std::nullopt, {}).error(),
              ProviderError(ProviderError::Protocol{"Google checkpoint is missing; resynchronize this account"}));
}

TEST_F(GmailAgainstFake, KeywordsAreUserLabelsAndCopiesAddOne) {
    const auto a = fake.add_message({.raw = raw_message("a")});
    const auto b = fake.add_message({.raw = raw_message("b")});
    const std::vector<contracts::RemoteRef> both{folder(a), folder(b)};
    // The same name twice, for a label that does not exist yet: it must be created once and put on
    // both messages.
    const std::vector<std::string> add{"Project", "Project"};
    const std::vector<std::string> remove{"Nowhere"};
    ASSERT_TRUE(provider->set_keywords(both, add, remove, {}));
    std::vector<std::string> project_ids;
    for (const auto& label : fake.labels()) {
        if (label.name == "Project") project_ids.push_back(label.id);
        EXPECT_NE(label.name, "Nowhere") << "a keyword to remove never creates a label";
    }
    ASSERT_EQ(project_ids.size(), 1u) << "one label for the same name twice";
    for (const auto& id : {a, b}) {
        const auto labels = fake.message(id)->label_ids;
        EXPECT_NE(std::find(labels.begin(), labels.end(), project_ids[0]), labels.end());
    }

    // Every call from here to the check for an empty log must be refused on its arguments alone,
    // before anything is sent.
    fake.clear_requests();
    // 101 copies of one name are still too many, so the limit applies to the names as given and
    // not to the distinct ones.
    const std::vector<std::string> too_many(101, "k");
    EXPECT_EQ(provider->set_keywords(both, too_many, {}, {}).error(),
              ProviderError(ProviderError::Protocol{"Too many Gmail labels"}));
    EXPECT_EQ(provider->copy_messages(both, folder("quillpost:all"), {}).error(),
              ProviderError(ProviderError::Unsupported{"Copying to All Mail"}));
    // Refused even with no messages to move, so the missing source folder is noticed before the
    // empty list could count as success.
    EXPECT_EQ(provider->move_messages({}, folder("INBOX"), {}).error(),
              ProviderError(ProviderError::Unsupported{"Gmail moves require an explicit source folder"}));
    EXPECT_EQ(
        provider->copy_messages(both, contracts::RemoteRef{contracts::LocalId(8), "INBOX", std::nullopt}, {}).error(),
        ProviderError(ProviderError::Protocol{"Invalid Google resource reference"}));
    EXPECT_TRUE(fake.requests().empty());

    ASSERT_TRUE(provider->copy_messages(both, folder("STARRED"), {}));
    // Asks for the second message, to show that the copy reached more than the first of the batch.
    auto starred = provider->fetch_message_states(folder(b), {});
    ASSERT_TRUE(starred);
    EXPECT_TRUE(starred->flags.flagged);
    // Two messages go in one batch request. The log was cleared after set_keywords, so only the
    // copy is counted.
    EXPECT_EQ(fake.count_requests("POST", "batchModify"), 1u);
}

TEST_F(GmailAgainstFake, TrashEmptyingChecksItsFolderAndStopsOnAnEmptyTrash) {
    // Label ids are matched exactly, so the lower-case spelling is not the Trash and is refused,
    // which keeps the call from emptying some other folder.
    EXPECT_EQ(provider->empty_trash_recursive(folder("trash"), {}).error(),
              ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
    ASSERT_TRUE(provider->empty_trash_recursive(folder("TRASH"), {}));
    // The log was not cleared between the two calls: the refused one listed nothing, and the other
    // stopped after a single empty listing.
    EXPECT_EQ(fake.count_requests("GET", "/messages"), 1u);
}

TEST_F(GmailAgainstFake, ReadingMessagesRawPartsAndStates) {
    // A message of two parts, text first and a binary attachment second, so that part numbers and
    // transfer decoding can both be checked.
    const std::string raw =
        "From: a@example.com\r\nSubject: parts\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
        "boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=a.bin\r\nContent-Transfer-Encoding: "
        "base64\r\n\r\nAAEC/w==\r\n--b--\r\n";
    const auto id = fake.add_message({.raw = raw, .label_ids = {"INBOX", "STARRED"}});
    auto bytes = provider->fetch_raw_message(folder(id), {});
    ASSERT_TRUE(bytes) << contracts::provider_error_message(bytes.error());
    EXPECT_EQ(bytes->view(), raw);
    auto part = provider->fetch_partial_message(folder(id), "2", {});
    ASSERT_TRUE(part) << contracts::provider_error_message(part.error());
    // The part comes back decoded, four bytes for the base64 text. The length is given explicitly
    // because the first byte is zero and would end a plain C string.
    EXPECT_EQ(part->view(), std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(provider->fetch_partial_message(folder(id), "9", {}).error(), ProviderError(ProviderError::NotFound{}));
    auto message_state = provider->fetch_message_states(folder(id), {});
    ASSERT_TRUE(message_state);
    EXPECT_TRUE(message_state->flags.flagged);
    EXPECT_EQ(message_state->mime.view(), raw);
    // A well-formed id that no message has is answered as not found, whereas a reference of
    // another account, below, is a protocol error.
    EXPECT_EQ(provider->fetch_raw_message(folder("18c0ffee00000000"), {}).error(),
              ProviderError(ProviderError::NotFound{}));
    EXPECT_EQ(provider->fetch_raw_message(contracts::RemoteRef{contracts::LocalId(8), id, std::nullopt}, {}).error(),
              ProviderError(ProviderError::Protocol{"Invalid Google resource reference"}));

    // The unknown id stands first on purpose: it is left out of the answer and must not stop the
    // one after it from being read.
    auto summaries = provider->fetch_summaries(folder("INBOX"), std::vector<std::string>{"18c0ffee00000000", id}, {});
    ASSERT_TRUE(summaries);
    ASSERT_EQ(summaries->size(), 1u);
    EXPECT_EQ((*summaries)[0].subject, "parts");
    auto found = provider->search_messages({.query = "parts", .folders = {}, .offset = 0, .limit = 10}, {});
    ASSERT_TRUE(found) << contracts::provider_error_message(found.error());
    // Search answers references and not summaries, equal to those that folder() builds for the
    // same message id.
    EXPECT_EQ(*found, std::vector<contracts::RemoteRef>{folder(id)});
}

}  // namespace
}  // namespace quillpost::gmail
