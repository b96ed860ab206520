// The Gmail provider's reads and label operations against the fake Google server: the Inbox preview, the
// account-wide reconciliation, Trash emptying round by round, refusals in Gmail's words of label changes and
// deletions for good, renaming a label, the source removal of a transfer, the push refusal, label changes in
// chunks, label names resolved to ids, and moves and copies inside the account.

#include <gtest/gtest.h>

#include <set>
#include <functional>

#include "deletion.hpp"
#include "fakes/fake_google_api.hpp"
#include "fakes/fake_google_state.hpp"
#include "labels.hpp"
#include "gmail_provider.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "support/test_tokens.hpp"
#include "transport.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;
using fakes::detail::FakeQuery;

const contracts::LocalId kOperationsAccount{5};

std::string operations_message(int n, std::string_view date = "Fri, 15 Jan 2027 08:00:00 +0000") {
    return "From: Grace <grace@example.com>\r\nTo: ada.lovelace@gmail.com\r\nSubject: Item " + std::to_string(n) +
           "\r\nDate: " + std::string(date) + "\r\nMessage-ID: <item-" + std::to_string(n) +
           "@example.com>\r\n\r\nBody\r\n";
}

// A message id of Gmail's form that the mailbox does not hold.
std::string operations_absent_id(int n) {
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", 0x1000000000000000ULL + static_cast<unsigned long long>(n));
    return id;
}

class GmailOperations : public ::testing::Test {
  protected:
    GmailOperations() {
        fake.set_clock(clock.manual);
        for (int i = 1; i <= 8; ++i) fake.accept_token("token-" + std::to_string(i));
        GoogleTransportOptions options;
        options.endpoints = {fake.origin(), fake.origin(), fake.origin(), fake.origin()};
        options.extra_ca_pem = fake.ca_pem();
        options.clock = &clock;
        options.wall_clock = &clock.manual;
        auto transport = GoogleTransport::create(tokens, options);
        provider = std::make_shared<GmailProvider>(kOperationsAccount, std::move(*transport), state, true);
    }

    contracts::RemoteRef ref(const std::string& id) const { return gmail_remote_ref(*provider, id); }
    // The query of every request of this method whose path ends with `path_end`, in order.
    std::vector<FakeQuery> queries(std::string_view method, std::string_view path_end) const {
        std::vector<FakeQuery> out;
        for (const auto& request : fake.requests()) {
            const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
            if (request.method == method && path.ends_with(path_end)) out.emplace_back(request.target);
        }
        return out;
    }

    test_support::InstantPacingClock clock;
    fakes::FakeGoogleApi fake;
    std::shared_ptr<test_support::TestTokenSource> tokens = std::make_shared<test_support::TestTokenSource>();
    std::shared_ptr<test_support::MemoryStateStore> state = std::make_shared<test_support::MemoryStateStore>();
    std::shared_ptr<GmailProvider> provider;
};

TEST_F(GmailOperations, ThePreviewAsksForOneToAHundredAndKeepsAtMostWhatWasAsked) {
    for (int n = 0; n < 120; ++n) fake.add_message({operations_message(n), {"INBOX"}});
    struct Case {
        std::uint32_t count;
        contracts::SyncWindow window;
        std::string asked;
        std::size_t answered;
        bool week;  // "q" bounds the listing to the last seven days
    };
    const Case cases[] = {
        {0, contracts::SyncWindowAll{}, "1", 0, false},
        {5, contracts::SyncWindowAll{}, "5", 5, false},
        {250, contracts::SyncWindowDays{7}, "100", 100, true},
    };
    for (const auto& c : cases) {
        fake.clear_requests();
        // The wall clock moves on with the pace of the requests before.
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.manual.now().time_since_epoch());
        const auto q = c.week ? std::optional("after:" + std::to_string(now.count() - 7 * 86400)) : std::nullopt;
        auto preview = provider->recent_inbox_preview(ref("INBOX"), c.count, c.window, {});
        ASSERT_TRUE(preview) << c.count << ": " << contracts::provider_error_message(preview.error());
        EXPECT_EQ(preview->size(), c.answered) << c.count;
        const auto listings = queries("GET", "/messages");
        ASSERT_EQ(listings.size(), 1U) << c.count;
        EXPECT_EQ(listings[0].first("maxResults"), c.asked) << c.count;
        EXPECT_EQ(listings[0].all("labelIds"), std::vector<std::string>{"INBOX"}) << c.count;
        EXPECT_EQ(listings[0].first("q"), q) << c.count;
    }
}

TEST_F(GmailOperations, ReconciliationAnswersEachIdsFoldersAndRefusesAMessageInNoneOfThem) {
    const auto work = fake.add_label("Work");
    const auto both = fake.add_message({operations_message(1), {"INBOX", work}});
    const auto inbox = fake.add_message({operations_message(2), {"INBOX"}});
    const auto elsewhere = fake.add_message({operations_message(3), {"SENT"}});
    const std::vector<contracts::RemoteRef> folders{ref("INBOX"), ref(work)};

    std::vector<std::string> ids{both, inbox};
    for (int n = 0; ids.size() < 200; ++n) ids.push_back(operations_absent_id(n));
    auto entries = provider->reconcile_account(folders, ids, {});
    ASSERT_TRUE(entries) << contracts::provider_error_message(entries.error());
    ASSERT_TRUE(*entries);
    ASSERT_EQ((*entries)->size(), 200U);
    EXPECT_EQ((**entries)[0].remote_id, both);
    ASSERT_EQ((**entries)[0].summaries.size(), 2U);
    EXPECT_EQ((**entries)[0].summaries[1].folder, ref(work));
    ASSERT_EQ((**entries)[1].summaries.size(), 1U);
    EXPECT_EQ((**entries)[1].summaries[0].folder, ref("INBOX"));
    for (std::size_t i = 2; i < 200; ++i) EXPECT_TRUE((**entries)[i].summaries.empty()) << "gone: no folder";

    fake.clear_requests();
    auto too_many = ids;
    too_many.push_back(operations_absent_id(999));
    std::vector<std::string> repeated{inbox, inbox};
    for (const auto* batch : {&too_many, &repeated}) {
        EXPECT_EQ(provider->reconcile_account(folders, *batch, {}).error(),
                  ProviderError(ProviderError::Protocol{"Invalid Gmail reconciliation batch"}));
    }
    EXPECT_TRUE(fake.requests().empty());
    const std::vector<std::string> stray{inbox, elsewhere};
    EXPECT_EQ(provider->reconcile_account(folders, stray, {}).error(), ProviderError(ProviderError::Conflict{}));
}

TEST_F(GmailOperations, TrashIsEmptiedRoundByRoundFromItsFirstPage) {
    std::set<std::string> trashed;
    for (int n = 0; n < 5; ++n) trashed.insert(fake.add_message({operations_message(n), {"TRASH"}}));
    const auto kept = fake.add_message({operations_message(9), {"INBOX"}});
    fake.set_page_cap(2);
    ASSERT_TRUE(provider->empty_trash_recursive(ref("TRASH"), {}));
    for (const auto& id : trashed) EXPECT_FALSE(fake.message(id)) << id;
    EXPECT_TRUE(fake.message(kept));
    // One batchDelete a round, each checked against the Trash's listing (500 a page), never one read a message.
    EXPECT_EQ(fake.count_requests("DELETE", "/messages/"), 0U);
    EXPECT_EQ(fake.count_requests("POST", "batchDelete"), 3U);
    EXPECT_EQ(fake.count_requests("GET", "/messages/"), 0U);
    std::vector<FakeQuery> rounds;
    for (auto& listing : queries("GET", "/messages"))
        if (listing.first("maxResults") == "100") rounds.push_back(std::move(listing));
    ASSERT_EQ(rounds.size(), 4U) << "three pages of at most two, then an empty Trash";
    for (const auto& listing : rounds) EXPECT_FALSE(listing.first("pageToken"));
}

TEST_F(GmailOperations, TrashEmptyingStopsOnAMessageStillListedAfterItsDeletion) {
    for (int n = 0; n < 3; ++n) fake.add_message({operations_message(n), {"TRASH"}});
    // The listing lags behind: the deleted messages are listed again on the next round.
    fake.freeze_listing();
    EXPECT_EQ(provider->empty_trash_recursive(ref("TRASH"), {}).error(), ProviderError(ProviderError::Conflict{}));
    EXPECT_EQ(fake.count_requests("POST", "batchDelete"), 1U);
    std::size_t rounds = 0;
    for (const auto& listing : queries("GET", "/messages")) rounds += listing.first("maxResults") == "100" ? 1 : 0;
    EXPECT_EQ(rounds, 2U);
}

TEST_F(GmailOperations, ATrashPageOverAHundredIsRefusedBeforeAnyDeletion) {
    for (int n = 0; n < 101; ++n) fake.add_message({operations_message(n), {"TRASH"}});
    fake.overrun_pages(101);
    EXPECT_EQ(provider->empty_trash_recursive(ref("TRASH"), {}).error(),
              ProviderError(ProviderError::Protocol{"Oversized Google Trash page"}));
    EXPECT_EQ(fake.count_requests("POST", "batchDelete"), 0U);
    fake.overrun_pages(0);
    ASSERT_TRUE(provider->empty_trash_recursive(ref("TRASH"), {}));
    EXPECT_EQ(fake.count_requests("POST", "batchDelete"), 2U);
    EXPECT_TRUE(fake.message_ids().empty());
}

TEST_F(GmailOperations, RenamingALabelReplacesItsWholeNameAndRefusesOthers) {
    const auto work = fake.add_label("Work");
    const auto child = fake.add_label("Work/Q1");
    ASSERT_TRUE(provider->rename_folder(ref(work), "Archive/2024", {}));
    std::map<std::string, std::string> names;
    for (const auto& label : fake.labels()) names[label.id] = label.name;
    EXPECT_EQ(names[work], "Archive/2024");
    EXPECT_EQ(names[child], "Work/Q1") << "a child keeps its name";
    EXPECT_EQ(fake.count_requests("PATCH", "/labels/" + work), 1U);

    fake.clear_requests();
    EXPECT_EQ(provider->rename_folder(ref(work), " \t ", {}).error(),
              ProviderError(ProviderError::Protocol{"Enter a Gmail label name of 1 to 225 bytes"}));
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(provider->rename_folder(ref("INBOX"), "Mine", {}).error(),
              ProviderError(ProviderError::Unsupported{"Changing a Gmail system folder"}));
    EXPECT_EQ(provider->rename_folder(ref("quillpost:all"), "Mine", {}).error(),
              ProviderError(ProviderError::Unsupported{"Changing the All Mail folder"}));
    EXPECT_EQ(provider->rename_folder(ref("Label_99"), "Mine", {}).error(), ProviderError(ProviderError::NotFound{}));
    EXPECT_EQ(fake.count_requests("PATCH"), 0U);
}

// A label change Gmail refuses is refused in its own words (the error's message), for every change of a label: a
// name another label holds (409, as Gmail answers it), and a creation, a rename or a deletion it will not make (400);
// a refusal without words keeps the general sentence, and nothing else of the mailbox changes.
TEST_F(GmailOperations, ALabelChangeGmailRefusesIsRefusedInItsWords) {
    const auto work = fake.add_label("Work");
    fake.add_label("Home");
    const auto words = [](const std::string& said) {
        return ProviderError(ProviderError::Protocol{contracts::UserText::verbatim(said)});
    };
    EXPECT_EQ(provider->rename_folder(ref(work), "Home", {}).error(), words("Label name exists or conflicts"));
    struct Case {
        const char* action;
        const char* method;
        std::string message;
        ProviderError error;
    };
    const std::vector<Case> cases{
        {"create", "POST", "Invalid label name", words("Invalid label name")},
        {"rename", "PATCH", "Invalid update request", words("Invalid update request")},
        {"delete", "DELETE", "Invalid delete request", words("Invalid delete request")},
        {"delete", "DELETE", " ", ProviderError(ProviderError::Protocol{"Google rejected this operation"})},
    };
    for (const Case& c : cases) {
        fake.refuse_next(c.method, "/labels", {400, "INVALID_ARGUMENT", "invalidArgument", c.message});
        const std::string action = c.action;
        ProviderError error = ProviderError(ProviderError::NotFound{});
        if (action == "create") error = provider->create_folder(std::nullopt, "Plans", {}).error();
        if (action == "rename") error = provider->rename_folder(ref(work), "Plans", {}).error();
        if (action == "delete") error = provider->delete_folder(ref(work), {}).error();
        EXPECT_EQ(error, c.error) << c.action << " " << c.message;
    }
    std::set<std::string> names;
    for (const auto& label : fake.labels()) {
        if (label.type == "user") names.insert(label.name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"Home", "Work"}));
}

// A deletion for good that Gmail refuses (400, 409, 412) is refused in its words, whether the Trash is emptied or
// chosen messages are deleted, and nothing is deleted; a refusal without words keeps the general sentence, and the
// refusals the engine acts on by their kind keep it: a message already gone is deleted, a sign-in without the
// permission is a permission refusal, and a refusal for the rate is a wait.
TEST_F(GmailOperations, ADeletionGmailRefusesIsRefusedInItsWords) {
    // Every deletion for good starts on a fresh token.
    for (int i = 9; i <= 30; ++i) fake.accept_token("token-" + std::to_string(i));
    const auto words = [](const std::string& said) {
        return ProviderError(ProviderError::Protocol{contracts::UserText::verbatim(said)});
    };
    struct Case {
        bool emptying;
        fakes::FakeGoogleRefusal refusal;
        std::optional<ProviderError> error;  // none: the deletion succeeds
    };
    const std::vector<Case> cases{
        {true, {400, "INVALID_ARGUMENT", "invalidArgument", "Invalid id value"}, words("Invalid id value")},
        {false, {400, "FAILED_PRECONDITION", "failedPrecondition", "Precondition check failed."},
         words("Precondition check failed.")},
        {true, {409, "ABORTED", "conflict", "Message is being modified"}, words("Message is being modified")},
        {false, {412, "FAILED_PRECONDITION", "conditionNotMet", "Precondition Failed"}, words("Precondition Failed")},
        {true, {400, "INVALID_ARGUMENT", "invalidArgument", " "},
         ProviderError(ProviderError::Protocol{"Google rejected this operation"})},
        {false,
         {403, "PERMISSION_DENIED", "insufficientPermissions", "Request had insufficient authentication scopes."},
         ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied})},
        {false, {404, "NOT_FOUND", "notFound", "Requested entity was not found."}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.refusal.code) + " " + c.refusal.message);
        const auto id = fake.add_message({operations_message(c.refusal.code), {"TRASH"}});
        fake.refuse_next("POST", "batchDelete", c.refusal);
        const contracts::RemoteRef chosen[] = {ref(id)};
        const auto deleted = c.emptying ? provider->empty_trash_recursive(ref("TRASH"), {})
                                        : provider->delete_messages(chosen, true, {});
        if (!c.error) {
            EXPECT_TRUE(deleted);
            // Gmail said the message was gone while the fake still holds it: it goes before the next case.
            fake.delete_message(id);
            continue;
        }
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), *c.error);
        ASSERT_TRUE(fake.message(id)) << "Gmail deleted a message it refused to delete";
        fake.delete_message(id);
    }
    fake.refuse_next("POST", "batchDelete", {429, "RESOURCE_EXHAUSTED", "rateLimitExceeded", "Too many requests"});
    const auto id = fake.add_message({operations_message(1), {"TRASH"}});
    const contracts::RemoteRef chosen[] = {ref(id)};
    const auto waited = provider->delete_messages(chosen, true, {});
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().kind(), contracts::ProviderErrorKind::Throttled);
}

// A relabelling Gmail refuses (a move out of Spam, a flag change, a placement: each is one batchModify) carries
// Google's words where it refused with a 400, whose kind is Protocol either way; the kinds the callers decide by
// stay: a 409 or 412 is a Conflict (the flag replay reads it as a changed reference), a missing permission a
// permission refusal. Nothing is relabelled.
TEST_F(GmailOperations, ARelabellingGmailRefusesKeepsItsKindInGooglesWords) {
    const auto words = [](const std::string& said) {
        return ProviderError(ProviderError::Protocol{contracts::UserText::verbatim(said)});
    };
    struct Case {
        fakes::FakeGoogleRefusal refusal;
        ProviderError error;
    };
    const std::vector<Case> cases{
        {{400, "FAILED_PRECONDITION", "failedPrecondition", "Precondition check failed."},
         words("Precondition check failed.")},
        {{400, "INVALID_ARGUMENT", "invalidArgument", "Invalid label: TRASH"}, words("Invalid label: TRASH")},
        {{400, "INVALID_ARGUMENT", "invalidArgument", ""},
         ProviderError(ProviderError::Protocol{"Google rejected this operation"})},
        {{409, "ABORTED", "conflict", "Message is being modified"}, ProviderError(ProviderError::Conflict{})},
        {{412, "FAILED_PRECONDITION", "conditionNotMet", "Precondition Failed"},
         ProviderError(ProviderError::Conflict{})},
        {{403, "PERMISSION_DENIED", "forbidden", "Delegation denied"},
         ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied})},
    };
    const auto id = fake.add_message({operations_message(1), {"SPAM"}});
    const contracts::RemoteRef chosen[] = {ref(id)};
    contracts::FlagsPatch seen;
    seen.seen = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.refusal.code) + " " + c.refusal.message);
        fake.refuse_next("POST", "/messages/batchModify", c.refusal);
        const auto moved = provider->move_messages_from(chosen, ref("SPAM"), ref("TRASH"), {});
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), c.error);
        fake.refuse_next("POST", "/messages/batchModify", c.refusal);
        const auto flagged = provider->set_flags(chosen, seen, {});
        ASSERT_FALSE(flagged);
        EXPECT_EQ(flagged.error(), c.error);
        EXPECT_EQ(fake.message(id)->label_ids, std::vector<std::string>{"SPAM"});
    }
}

TEST_F(GmailOperations, TheSourcesOfATransferGoToTrashAndPushIsRefused) {
    const auto id = fake.add_message({operations_message(1), {"INBOX"}});
    ASSERT_TRUE(provider->delete_source_message(ref(id), {}));
    const auto moved = fake.message(id);
    ASSERT_TRUE(moved) << "the source copy is kept in Trash";
    EXPECT_NE(std::ranges::find(moved->label_ids, "TRASH"), moved->label_ids.end());
    EXPECT_EQ(fake.count_requests("DELETE"), 0U);

    // A batch's sources: their check asks Google nothing (a message's content never changes under its id), and their
    // removal in one batchModify passes over one that another client deleted since the check.
    const auto kept = fake.add_message({operations_message(2), {"INBOX"}});
    const auto gone = fake.add_message({operations_message(3), {"INBOX"}});
    const contracts::RemoteRef batch[] = {ref(kept), ref(gone)};
    fake.clear_requests();
    const auto standing = provider->check_sources_unchanged(batch, {});
    ASSERT_TRUE(standing);
    EXPECT_EQ(*standing, std::vector<contracts::SourceStanding>(2, contracts::SourceStanding::Unchanged));
    EXPECT_TRUE(fake.requests().empty());
    fake.delete_message(gone);
    ASSERT_TRUE(provider->delete_source_messages(batch, {}));
    const auto trashed = fake.message(kept);
    ASSERT_TRUE(trashed);
    EXPECT_NE(std::ranges::find(trashed->label_ids, "TRASH"), trashed->label_ids.end());
    EXPECT_FALSE(fake.message(gone));

    fake.clear_requests();
    const contracts::RemoteRef folders[] = {ref("INBOX")};
    EXPECT_EQ(provider->open_push(folders, {}).error(),
              ProviderError(ProviderError::Unsupported{"Gmail push requires a server subscription"}));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(GmailOperations, LabelChangesGoOutInChunksOfAThousand) {
    std::vector<contracts::RemoteRef> messages;
    for (int n = 0; n < 2500; ++n) messages.push_back(ref(operations_absent_id(n)));
    const std::string add[] = {"STARRED"};
    ASSERT_TRUE(gmail_batch_modify(*provider, messages, add, {}, {}));
    std::vector<std::size_t> sizes;
    std::vector<std::string> sent;
    for (const auto& request : fake.requests()) {
        auto body = contracts::json::parse_json_value(request.body);
        ASSERT_TRUE(body);
        const auto* ids = body->find("ids")->if_array();
        sizes.push_back(ids->size());
        for (const auto& id : *ids) sent.push_back(*id.if_string());
        EXPECT_EQ(*body->find("removeLabelIds"), JsonValue(JsonValue::Array{}));
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
    ASSERT_EQ(sent.size(), 2500U);
    for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(sent[i], messages[i].remote_id);
}

TEST_F(GmailOperations, LabelNamesResolveToUserLabelsByNameOrId) {
    const auto work = fake.add_label("Work");
    struct Case {
        std::vector<std::string> texts;
        bool create;
        std::vector<std::string> ids;  // "new" stands for the label this call creates
        std::size_t created;
    };
    const Case cases[] = {
        {{work}, true, {work}, 0},  // a label id used as a name
        {{"Work", "Nowhere", work}, false, {work, work}, 0},
        {{"INBOX"}, false, {}, 0},  // system labels never match
        {{"Fresh", "Fresh"}, true, {"new", "new"}, 1},
    };
    for (const auto& c : cases) {
        const auto before = fake.count_requests("POST", "/labels");
        auto ids = gmail_label_ids_for_names(*provider, c.texts, c.create, {});
        ASSERT_TRUE(ids) << c.texts.front() << ": " << contracts::provider_error_message(ids.error());
        EXPECT_EQ(fake.count_requests("POST", "/labels") - before, c.created) << c.texts.front();
        auto expected = c.ids;
        for (auto& id : expected) {
            if (id != "new") continue;
            for (const auto& label : fake.labels()) {
                if (label.name == c.texts.front()) id = label.id;
            }
        }
        EXPECT_EQ(*ids, expected) << c.texts.front();
    }

    // A system label's name is not taken for it: with creation, it is sent to Gmail as a new label's name.
    fake.clear_requests();
    const std::vector<std::string> system{"INBOX"};
    EXPECT_FALSE(gmail_label_ids_for_names(*provider, system, true, {}));
    ASSERT_EQ(fake.count_requests("POST", "/labels"), 1U);
    const auto body = contracts::json::parse_json_value(fake.requests().back().body);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body->find("name"), JsonValue("INBOX"));
    EXPECT_EQ(*body->find("labelListVisibility"), JsonValue("labelShow"));

    fake.clear_requests();
    const std::vector<std::string> hundred(100, "Nowhere"), too_many(101, "Nowhere");
    EXPECT_TRUE(gmail_label_ids_for_names(*provider, hundred, false, {}));
    EXPECT_EQ(gmail_label_ids_for_names(*provider, too_many, false, {}).error(),
              ProviderError(ProviderError::Protocol{"Too many Gmail labels"}));
    EXPECT_EQ(fake.requests().size(), 1U) << "only the hundred were resolved";
}

// The requests of messages `ids` of `folder` for a move or copy, with the size and Message-ID the sync stores.
std::vector<contracts::ServerPlacementRequest> placement_requests(GmailProvider& provider,
                                                                  const std::vector<std::string>& ids,
                                                                  const contracts::RemoteRef& folder) {
    std::vector<contracts::ServerPlacementRequest> requests;
    auto summaries = provider.fetch_summaries(folder, ids, {});
    EXPECT_TRUE(summaries);
    for (const auto& summary : summaries.value_or(std::vector<contracts::MessageSummary>{}))
        requests.push_back({summary.remote, summary.size, summary.message_id.value_or(""), false, folder});
    EXPECT_EQ(requests.size(), ids.size());
    return requests;
}

bool labelled(const fakes::FakeGoogleApi& fake, const std::string& id, const std::string& label) {
    const auto stored = fake.message(id);
    return stored && std::ranges::find(stored->label_ids, label) != stored->label_ids.end();
}

// Gmail reading back a relabelled message as another one (a message of another label, never asked for): the
// answer places nothing, the request comes back unverified and the other message is left as it was. The message
// goes into a label of 1,600, whose listing would cost more than its read.
TEST_F(GmailOperations, AReadBackNamingAnotherMessagePlacesNothing) {
    const auto filed = fake.add_label("Filed");
    std::vector<std::string> ids{fake.add_message({operations_message(0), {"INBOX"}})};
    const std::string other = fake.add_message({operations_message(9), {filed}});
    for (int n = 10; n < 1609; ++n) fake.add_message({operations_message(n), {filed}});
    const auto requests = placement_requests(*provider, ids, ref("INBOX"));
    ASSERT_EQ(requests.size(), 1U);
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move ? "move" : "copy");
        fake.answer_reads_with(other);
        auto placed = provider->place_on_server(requests, ref(filed), move, {}, {});
        fake.answer_reads_with("");
        ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
        ASSERT_EQ(placed->size(), 1U);
        EXPECT_FALSE(placed->front().placed);
        EXPECT_TRUE(placed->front().unverified);
        EXPECT_TRUE(labelled(fake, other, filed));
        EXPECT_FALSE(labelled(fake, other, "INBOX"));
    }
}

// Two and a half thousand messages: a copy of half of them into a label and a move of all from the Inbox into
// another cost one batchModify per thousand, checked by the listing of the label (500 ids a page) and of what still
// carries the label left, never by a read of each message; each is answered in order under its own id with the size
// and Message-ID the sync stored; the copies keep their label through the move, and the Inbox is left. The move
// again after an answer lost on the way finds every message placed once. A message into a large label is read back
// alone, which costs less there.
TEST_F(GmailOperations, MovesAndCopiesRelabelAThousandARequestAndARepeatDoublesNothing) {
    constexpr int kCount = 2500;
    const auto kept = fake.add_label("Kept");
    const auto filed = fake.add_label("Filed");
    std::vector<std::string> ids;
    for (int n = 0; n < kCount; ++n) ids.push_back(fake.add_message({operations_message(n), {"INBOX"}}));
    auto requests = placement_requests(*provider, ids, ref("INBOX"));
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(kCount));
    const auto expect_placed = [](const std::vector<contracts::ServerPlacementRequest>& asked,
                                  const std::vector<contracts::ServerPlacement>& answered) {
        ASSERT_EQ(answered.size(), asked.size());
        for (std::size_t i = 0; i < asked.size(); ++i) {
            ASSERT_TRUE(answered[i].placed) << i;
            EXPECT_EQ(answered[i].placed->remote_id, asked[i].message.remote_id) << i;
            EXPECT_EQ(answered[i].size, asked[i].size) << i;
            EXPECT_EQ(answered[i].message_id, asked[i].message_id) << i;
        }
    };

    const std::vector<contracts::ServerPlacementRequest> half(requests.begin(), requests.begin() + kCount / 2);
    fake.clear_requests();
    auto copies = provider->place_on_server(half, ref(kept), false, {}, {});
    ASSERT_TRUE(copies) << contracts::provider_error_message(copies.error());
    expect_placed(half, *copies);
    EXPECT_EQ(fake.count_requests("POST", "batchModify"), 2U);
    EXPECT_EQ(fake.count_requests("GET", "/messages/"), 0U);
    // The 1,250 now under "Kept": three pages of 500.
    EXPECT_EQ(queries("GET", "/messages").size(), 3U);
    EXPECT_TRUE(labelled(fake, ids.front(), kept) && labelled(fake, ids.front(), "INBOX"));

    fake.clear_requests();
    auto moves = provider->place_on_server(requests, ref(filed), true, {}, {});
    ASSERT_TRUE(moves) << contracts::provider_error_message(moves.error());
    expect_placed(requests, *moves);
    EXPECT_EQ(fake.count_requests("POST", "batchModify"), 3U);
    EXPECT_EQ(fake.count_requests("GET", "/messages/"), 0U);
    // Five pages of "Filed", and one of what still carries "Filed" and the Inbox (none).
    const auto listings = queries("GET", "/messages");
    EXPECT_EQ(listings.size(), 6U);
    for (const auto& listing : listings) EXPECT_EQ(listing.first("includeSpamTrash"), "true");
    for (int n : {0, kCount / 2 - 1, kCount / 2, kCount - 1}) {
        const auto& id = ids[static_cast<std::size_t>(n)];
        EXPECT_TRUE(labelled(fake, id, filed)) << n;
        EXPECT_FALSE(labelled(fake, id, "INBOX")) << n;
        EXPECT_EQ(labelled(fake, id, kept), n < kCount / 2) << n;
    }

    // On to Trash: Gmail carries out the first thousand and the answer is lost.
    for (auto& request : requests) request.folder = ref(filed);
    fake.fail_after_write("POST", "batchModify", fakes::FakeGoogleAfterWrite::DroppedConnection);
    EXPECT_FALSE(provider->place_on_server(requests, ref("TRASH"), true, {}, {}));
    for (auto& request : requests) request.maybe_placed = true;
    auto again = provider->place_on_server(requests, ref("TRASH"), true, {}, {});
    ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
    expect_placed(requests, *again);
    EXPECT_EQ(fake.message_ids().size(), static_cast<std::size_t>(kCount));
    EXPECT_TRUE(labelled(fake, ids.front(), "TRASH"));

    // One message out of Trash back into "Filed", which lists thousands: its read costs less than their pages.
    std::vector<contracts::ServerPlacementRequest> out_of_trash(requests.begin(), requests.begin() + 1);
    for (auto& request : out_of_trash) {
        request.folder = ref("TRASH");
        request.maybe_placed = false;
    }
    fake.clear_requests();
    auto back = provider->place_on_server(out_of_trash, ref(filed), true, {}, {});
    ASSERT_TRUE(back) << contracts::provider_error_message(back.error());
    expect_placed(out_of_trash, *back);
    EXPECT_EQ(fake.count_requests("GET", "/messages/"), 1U);
    EXPECT_TRUE(queries("GET", "/messages").empty());
}

// The quota units the requests since the last clear_requests cost, as the pacing charges them.
std::uint64_t quota_units(const fakes::FakeGoogleApi& fake) {
    std::uint64_t units = 0;
    for (const auto& request : fake.requests()) {
        std::string_view target = std::string_view(request.target).substr(0, request.target.find('?'));
        const auto user = target.find("/users/me/");
        if (user == std::string_view::npos) continue;
        target.remove_prefix(user + 10);
        GooglePath path;
        for (std::size_t at = 0; at <= target.size();) {
            const auto end = std::min(target.find('/', at), target.size());
            path.emplace_back(target.substr(at, end - at));
            at = end + 1;
        }
        units += google_request_cost(request.method, path);
    }
    return units;
}

// Each bulk action of a thousand messages costs the fewest quota units Gmail's API allows, and the pacing holds it
// for no longer than those units at 25 ms each: the change in one batchModify (or batchDelete) a thousand, its check
// by listings of 500 ids a page; never a request a message.
TEST_F(GmailOperations, EachBulkActionOfAThousandCostsItsFewestQuotaUnits) {
    constexpr int kCount = 1000;
    const auto filed = fake.add_label("Filed");
    std::vector<std::string> ids;
    for (int n = 0; n < kCount; ++n) ids.push_back(fake.add_message({operations_message(n), {"INBOX", "UNREAD"}}));
    std::vector<contracts::RemoteRef> refs;
    for (const auto& id : ids) refs.push_back(ref(id));
    auto requests = placement_requests(*provider, ids, ref("INBOX"));
    struct Case {
        std::string name;
        std::function<bool()> act;
        std::uint64_t units;
    };
    contracts::FlagsPatch read, flagged;
    read.seen = true;
    flagged.flagged = true;
    const std::vector<Case> cases{
        {"mark read", [&] { return provider->set_stored_flags(refs, read, {}).has_value(); }, 50},
        {"flag", [&] { return provider->set_stored_flags(refs, flagged, {}).has_value(); }, 50},
        // The change, the label's size, two pages of "Filed" and one of what still carries the Inbox.
        {"move", [&] { return provider->place_on_server(requests, ref(filed), true, {}, {}).has_value(); }, 66},
        {"to Trash",
         [&] {
             for (auto& request : requests) request.folder = ref(filed);
             return provider->place_on_server(requests, ref("TRASH"), true, {}, {}).has_value();
         },
         66},
        // Four calls of at most 256, each the Trash's size, its listing (two pages, then one) and one batchDelete.
        {"delete for good",
         [&] {
             for (std::size_t at = 0; at < refs.size(); at += kGmailMaxPermanentDeletion) {
                 const auto size = std::min(kGmailMaxPermanentDeletion, refs.size() - at);
                 if (!provider->delete_messages(std::span(refs).subspan(at, size), true, {})) return false;
             }
             return true;
         },
         234},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear_requests();
        clock.advance(std::chrono::seconds(5));  // past what the action before reserved
        const auto from = clock.manual.steady_now();
        ASSERT_TRUE(c.act());
        EXPECT_EQ(quota_units(fake), c.units);
        EXPECT_LE(clock.manual.steady_now() - from, c.units * kGooglePacePerUnit);
    }
    for (const auto& id : ids) EXPECT_FALSE(fake.message(id)) << id;
}

// A message gone from the mailbox is answered not placed, and so is one another item of the job claimed; the rest
// are placed all the same, also where Gmail refuses the whole batch for the gone one. A move that names no folder to leave, or a copy into All Mail, is left to the
// message-by-message transfer before anything is sent.
TEST_F(GmailOperations, AGoneOrClaimedMessageIsThatItemsFailureAlone) {
    const auto target = fake.add_label("Target");
    std::vector<std::string> ids;
    for (int n = 0; n < 3; ++n) ids.push_back(fake.add_message({operations_message(n), {"INBOX"}}));
    auto requests = placement_requests(*provider, ids, ref("INBOX"));
    ASSERT_EQ(requests.size(), 3U);
    auto gone = requests[0];
    gone.message = ref(operations_absent_id(1));
    requests.insert(requests.begin() + 1, gone);
    const std::vector<std::string> claimed{ids[2]};
    auto placed = provider->place_on_server(requests, ref(target), true, claimed, {});
    ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
    ASSERT_EQ(placed->size(), 4U);
    EXPECT_TRUE((*placed)[0].placed);
    EXPECT_FALSE((*placed)[1].placed);
    EXPECT_TRUE((*placed)[2].placed);
    EXPECT_FALSE((*placed)[3].placed);

    // Where Gmail refuses the whole change for a message it no longer has, those still there are changed without it.
    const auto other = fake.add_label("Other");
    fake.refuse_next("POST", "batchModify", {404, "NOT_FOUND", "notFound", "Requested entity was not found."});
    fake.clear_requests();
    for (auto& request : requests) request.folder = ref(target);
    placed = provider->place_on_server(requests, ref(other), true, {}, {});
    ASSERT_TRUE(placed) << contracts::provider_error_message(placed.error());
    EXPECT_TRUE((*placed)[0].placed);
    EXPECT_FALSE((*placed)[1].placed);
    EXPECT_TRUE((*placed)[2].placed);
    EXPECT_EQ(fake.count_requests("POST", "batchModify"), 2U);
    EXPECT_TRUE(labelled(fake, ids[0], other) && !labelled(fake, ids[0], target));

    fake.clear_requests();
    auto nameless = requests;
    nameless[0].folder = {};
    EXPECT_EQ(provider->place_on_server(nameless, ref(target), true, {}, {}).error().kind(),
              contracts::ProviderErrorKind::Unsupported);
    EXPECT_EQ(provider->place_on_server(requests, ref("quillpost:all"), false, {}, {}).error().kind(),
              contracts::ProviderErrorKind::Unsupported);
    EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace quillpost::gmail
