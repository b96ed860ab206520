// The provider's mail operations against the fake Exchange server: first sync and deltas with flags and moves,
// the cut-off, changes made here, drafts saved then sent, imports recognised again, search and automatic replies.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <pugixml.hpp>

#include "ews_provider.hpp"
#include "fakes/fake_ews_server.hpp"
#include "signed_in.hpp"
#include "texts.hpp"

namespace quillpost::ews {
namespace mail_operations_test {

using contracts::ProviderError;
using contracts::ProviderErrorKind;
using testing::FakeAuth;
using testing::FakeEwsServer;

// The references made by ref() belong to this account. Those built with LocalId 8 further down
// belong to another one, and the provider has to refuse them with Auth.
const contracts::LocalId kAccount{7};
constexpr std::string_view kMailbox = "alice@contoso.example";

// The arguments go in as they are, so the recipient may be a comma-separated list. The Date is
// fixed: equal arguments give equal bytes and therefore equal fingerprints, which the import retry
// depends on.
std::string message(std::string_view subject, std::string_view to = "bob@contoso.example",
                    std::string_view id = "<m1@contoso.example>") {
    return "From: Alice <alice@contoso.example>\r\nTo: " + std::string(to) + "\r\nSubject: " + std::string(subject) +
           "\r\nMessage-ID: " + std::string(id) + "\r\nDate: Fri, 01 Nov 2024 10:00:00 +0000\r\n\r\nHello\r\n";
}

// gtest builds a new fixture for each test, so the mailbox and the request counters start afresh.
// Where a test compares counters with an earlier value, it does so because its own steps have
// already sent requests.
class EwsMail : public ::testing::Test {
  protected:
    EwsMail() : server_(FakeAuth::Basic, "alice", "pw") {
        provider_ = testing::signed_in_provider(server_, kAccount);
        inbox_ = ref(server_.folder_id("inbox"));
        drafts_ = ref(server_.folder_id("drafts"));
    }
    // The revision stays empty, so whatever is called with such a reference has to manage without
    // a ChangeKey. Tests that need one build the reference themselves.
    static contracts::RemoteRef ref(const std::string& id) { return {kAccount, id, std::nullopt}; }

    // The server is declared first because the provider is signed in against it. Members are
    // destroyed in reverse order, so the provider goes while the server still stands.
    FakeEwsServer server_;
    std::shared_ptr<EwsProvider> provider_;
    contracts::RemoteRef inbox_, drafts_;
};

// Three rounds of sync, each going on from the checkpoint of the one before: the full listing, the
// changes made since, and finally nothing.
TEST_F(EwsMail, FirstSyncThenDeltaWithFlagsMovesAndDeletions) {
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) ids.push_back(server_.add_item(inbox_.remote_id, "m" + std::to_string(i)));
    auto first = provider_->sync_folder(inbox_, std::nullopt, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    EXPECT_EQ(first->messages.size(), 40u);
    EXPECT_TRUE(first->removed.empty());

    // Four messages change in four ways: one is read, one flagged, one deleted and one moved away.
    // The other 36 must not come back in the delta.
    server_.mark_read(ids[0]);
    server_.set_flagged(ids[1], true);
    server_.delete_item(ids[2]);
    const auto archive = server_.add_folder(server_.folder_id("msgfolderroot"), "Archive");
    auto moved = provider_->move_messages(std::vector{ref(ids[3])}, ref(archive), {});
    ASSERT_TRUE(moved.has_value());
    auto delta = provider_->sync_folder(inbox_, first->checkpoint, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(delta.has_value()) << contracts::provider_error_message(delta.error());
    ASSERT_EQ(delta->messages.size(), 2u);  // the read one through GetItem, the flagged one from the answer
    for (const auto& summary : delta->messages) {
        if (summary.remote.remote_id == ids[0])
            EXPECT_TRUE(summary.flags.seen);
        else {
            EXPECT_EQ(summary.remote.remote_id, ids[1]);
            EXPECT_TRUE(summary.flags.flagged);
        }
    }
    // Seen from the Inbox, a message moved to another folder has gone just like a deleted one, so
    // ids[2] and ids[3] are both reported as removed. Both lists are sorted because the order is
    // not what is being tested.
    std::vector<std::string> removed = delta->removed;
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected{ids[2], ids[3]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    // Going on from the newest checkpoint has to bring nothing. If the delta had returned the old
    // checkpoint, the same changes would arrive again.
    auto again = provider_->sync_folder(inbox_, delta->checkpoint, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->messages.empty() && again->removed.empty());
}

// A message outside the window is kept out of the new mail, but a change to it is still reported,
// because the caller may hold a copy from an earlier time.
TEST_F(EwsMail, OldMessagesAreNotNewButTheirChangesStillArrive) {
    const auto id = server_.add_item(inbox_.remote_id, "old");  // received 2024-05-01
    // The window is counted from this clock, so the outcome does not depend on the day the test
    // runs. From 1 June 2024, seven days put the cut-off at 25 May, and the message of 1 May lies
    // 24 days before it.
    contracts::ManualClock clock{std::chrono::sys_days{std::chrono::year{2024} / 6 / 1}};
    EwsProviderOptions options;
    options.extra_ca_pem = server_.ca_pem();
    // The options take the address of the clock, so the clock has to outlive the provider. It is
    // declared before the provider and is therefore destroyed after it.
    options.clock = &clock;
    auto windowed = std::make_shared<EwsProvider>(kAccount, std::move(options));
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::ExchangeEws;
    settings.email = std::string(kMailbox);
    settings.endpoints["ews_url"] = server_.url();
    ASSERT_TRUE(windowed->check_connection(contracts::CredentialsPassword{"alice", "pw"}, settings, {}).has_value());
    auto first = windowed->sync_folder(inbox_, std::nullopt, contracts::SyncWindowDays{7}, {});
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->messages.empty());
    server_.mark_read(id);
    auto delta = windowed->sync_folder(inbox_, first->checkpoint, contracts::SyncWindowDays{7}, {});
    ASSERT_TRUE(delta.has_value());
    // The read mark does not turn the old message into a new one: it arrives in changes and not in
    // messages. If it were dropped altogether, a copy held locally would stay unread.
    EXPECT_TRUE(delta->messages.empty());
    ASSERT_EQ(delta->changes.size(), 1u);
    EXPECT_EQ(delta->changes[0].remote.remote_id, id);
    EXPECT_TRUE(delta->changes[0].flags.seen);
}

// Flags and keywords are written by separate calls and read back together with the bytes in one
// state, which shows that the second call does not undo the first.
TEST_F(EwsMail, FlagsKeywordsAndDeletionAreWrittenOnce) {
    const auto id = server_.add_item(inbox_.remote_id, "x");
    const auto gone = server_.add_item(inbox_.remote_id, "y");
    // The patch names three flags and leaves answered unset. The state read back below has the
    // three and still reports the message as not answered.
    contracts::FlagsPatch patch;
    patch.seen = true;
    patch.flagged = true;
    patch.forwarded = true;
    ASSERT_TRUE(provider_->set_flags(std::vector{ref(id)}, patch, {}).has_value());
    const std::vector<std::string> add{"b", "a"}, none;
    ASSERT_TRUE(provider_->set_keywords(std::vector{ref(id)}, add, none, {}).has_value());
    auto state = provider_->fetch_message_states(ref(id), {});
    ASSERT_TRUE(state.has_value()) << contracts::provider_error_message(state.error());
    EXPECT_TRUE(state->flags.seen && state->flags.flagged && state->flags.forwarded && !state->flags.answered);
    // The keywords were given as b and a and are read back as a and b, so the comparison depends
    // on that order.
    EXPECT_EQ(state->keywords, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(state->mime.view(), server_.item(id)->mime);

    // The junk flag is refused as Unsupported instead of being passed over, so a caller cannot
    // take it for written.
    contracts::FlagsPatch junk;
    junk.junk = true;
    EXPECT_EQ(provider_->set_flags(std::vector{ref(id)}, junk, {}).error().kind(), ProviderErrorKind::Unsupported);
    // One of the two messages is deleted on the server beforehand. The batch has to succeed all
    // the same, as the wanted result is already there for it, and still delete the other.
    server_.delete_item(gone);
    ASSERT_TRUE(provider_->delete_messages(std::vector{ref(gone), ref(id)}, true, {}).has_value());
    EXPECT_FALSE(server_.item(id).has_value());
    // The id in this reference has just been deleted, and a deletion of a message already gone
    // succeeds, as shown above. The answer is Auth nevertheless, so the account is what decides.
    const contracts::RemoteRef foreign{contracts::LocalId{8}, id, std::nullopt};
    EXPECT_EQ(provider_->delete_messages(std::vector{foreign}, true, {}).error().kind(), ProviderErrorKind::Auth);
}

// The stored draft is the link between saving and sending: the same bytes lead back to it, and
// sending uses it up instead of adding a second copy.
TEST_F(EwsMail, ADraftSavedThenSentLeavesOneSentCopy) {
    const contracts::MessageBytes draft(message("Plan"));
    auto saved = provider_->save_draft(drafts_, draft, std::nullopt, {});
    ASSERT_TRUE(saved.has_value()) << contracts::provider_error_message(saved.error());
    // Saving the same bytes again returns the id of the first draft and leaves one item in the
    // folder. A caller that lost the first answer can therefore repeat the call without making a
    // second draft.
    auto again = provider_->save_draft(drafts_, draft, std::nullopt, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->remote_id, saved->remote_id);
    EXPECT_EQ(server_.item_ids(drafts_.remote_id).size(), 1u);

    // The sender is written in other letter case than in the message, and that is accepted. Carol
    // stands in the envelope but in no header, which makes her a blind recipient.
    contracts::SmtpEnvelope envelope{false, "Alice@Contoso.example", {"bob@contoso.example", "carol@contoso.example"}};
    // A send with a foreign sender is refused before the draft is touched: the proper send that
    // follows still finds it.
    auto wrong_sender =
        provider_->send_message(draft, {false, "mallory@contoso.example", {"bob@contoso.example"}}, true, {});
    ASSERT_FALSE(wrong_sender.has_value());
    EXPECT_EQ(
        contracts::provider_error_message(wrong_sender.error()).find(texts::kSendNeedsSender) != std::string::npos,
        true);
    auto sent = provider_->send_message(draft, envelope, true, {});
    ASSERT_TRUE(sent.has_value()) << contracts::provider_error_message(sent.error());
    // The message id is returned without the angle brackets it has in the header.
    EXPECT_EQ(sent->message_id, "m1@contoso.example");
    // Drafts is empty afterwards and Sent Items holds one message. A send that created an item of
    // its own and left the draft would show one in each folder.
    EXPECT_TRUE(server_.item_ids(drafts_.remote_id).empty());
    EXPECT_EQ(server_.item_ids(server_.folder_id("sentitems")).size(), 1u);
    ASSERT_EQ(server_.sent().size(), 1u);

    // Without a draft: one CreateItem that sends and keeps the Sent copy; the blind copy travels as a property.
    auto direct = provider_->send_message(contracts::MessageBytes(message("Direct", "bob@contoso.example", "<m2@x>")),
                                          envelope, true, {});
    ASSERT_TRUE(direct.has_value()) << contracts::provider_error_message(direct.error());
    // The count is now two: the copy from the draft and the one from this direct send.
    EXPECT_EQ(server_.item_ids(server_.folder_id("sentitems")).size(), 2u);
    ASSERT_EQ(server_.sent().size(), 2u);
    EXPECT_EQ(server_.sent()[1].bcc, (std::vector<std::string>{"carol@contoso.example"}));
    EXPECT_TRUE(server_.violations().empty());
}

// What the headers name and what the envelope carries must agree before anything reaches Exchange: a message with
// a Bcc header is refused even when every address is in the envelope (the server would deliver that header to every
// recipient), as is one whose header names a recipient the envelope lacks. A send that keeps no Sent copy is one
// CreateItem that only sends.
TEST_F(EwsMail, TheHeadersMustMatchTheEnvelopeAndASendWithoutACopyOnlySends) {
    // Recording is switched on before the first call, because the bodies of the requests are
    // looked at near the end.
    server_.record_requests(true);
    const contracts::SmtpEnvelope envelope{false, std::string(kMailbox), {"bob@contoso.example", "carol@contoso.example"}};
    const std::string with_bcc = "From: Alice <alice@contoso.example>\r\nTo: bob@contoso.example\r\n"
                                 "Bcc: carol@contoso.example\r\nSubject: Hidden\r\nMessage-ID: <b1@contoso.example>\r\n"
                                 "Date: Fri, 01 Nov 2024 10:00:00 +0000\r\n\r\nHello\r\n";
    // In the third row the header address is the beginning of the envelope address, so a
    // comparison by prefix would wrongly take the two for the same recipient.
    const struct {
        const char* what;
        std::string bytes;
        contracts::SmtpEnvelope envelope;
    } refused[] = {
        {"a Bcc header, its address in the envelope", with_bcc, envelope},
        {"a header recipient the envelope lacks", message("Missing", "bob@contoso.example, dan@contoso.example", "<b2@x>"),
         envelope},
        {"a header recipient differing from the envelope's beyond case",
         message("Other", "bob@contoso.example", "<b3@x>"), {false, std::string(kMailbox), {"bob@contoso.example.org"}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        auto sent = provider_->send_message(contracts::MessageBytes(c.bytes), c.envelope, true, {});
        ASSERT_FALSE(sent.has_value());
        EXPECT_EQ(sent.error().kind(), ProviderErrorKind::Protocol);
        EXPECT_NE(contracts::provider_error_message(sent.error()).find(texts::kRecipientsDiffer), std::string::npos)
            << contracts::provider_error_message(sent.error());
    }
    // Counting the requests shows that the refusals were decided before anything was created or
    // sent, and not after the server had already taken the message.
    EXPECT_TRUE(server_.sent().empty());
    EXPECT_EQ(server_.requests("CreateItem"), 0u);
    EXPECT_EQ(server_.requests("SendItem"), 0u);

    // Header recipients in another letter case are the envelope's; without a Sent copy the CreateItem only sends.
    auto only = provider_->send_message(contracts::MessageBytes(message("Once", "Bob@Contoso.example", "<b4@x>")),
                                        envelope, false, {});
    ASSERT_TRUE(only.has_value()) << contracts::provider_error_message(only.error());
    ASSERT_EQ(server_.sent().size(), 1u);
    EXPECT_EQ(server_.sent()[0].bcc, (std::vector<std::string>{"carol@contoso.example"}));
    EXPECT_TRUE(server_.item_ids(server_.folder_id("sentitems")).empty());
    // The request is found by its operation name and not by its position, since other requests may
    // have been recorded around it.
    const auto received = server_.received();
    const auto create = std::find_if(received.begin(), received.end(),
                                     [](const auto& request) { return request.operation == "CreateItem"; });
    ASSERT_NE(create, received.end());
    // SendOnly tells Exchange to keep no copy. A SavedItemFolderId would name a place for one, so
    // the element must not be there at all.
    EXPECT_NE(create->body.find("MessageDisposition=\"SendOnly\""), std::string::npos);
    EXPECT_EQ(create->body.find("SavedItemFolderId"), std::string::npos);
    EXPECT_TRUE(server_.violations().empty());
}

// Every message has its own subject and Message-ID, so the fingerprints differ and none of the
// hundred may be mistaken for another.
TEST_F(EwsMail, ImportOfAHundredIsRecognisedOnRetry) {
    std::vector<contracts::RemoteRef> stored;
    for (int i = 0; i < 100; ++i) {
        contracts::ImportRequest request;
        request.mime = contracts::MessageBytes(
            message("imp " + std::to_string(i), "bob@contoso.example", "<i" + std::to_string(i) + "@x>"));
        request.fingerprint = contracts::Fingerprint::of(request.mime.view());
        request.received_at = contracts::DateTime::from_unix(1'700'000'000 + i);
        request.flags.seen = i % 2 == 0;
        // The first fifty are declared as certainly new, while the other fifty have to be looked
        // for first. Nothing is found for them either, so both ways end with a stored message.
        request.may_exist = i >= 50;
        auto outcome = provider_->import_message(inbox_, request, {});
        ASSERT_TRUE(outcome.has_value()) << contracts::provider_error_message(outcome.error());
        EXPECT_TRUE(outcome->stored());
        stored.push_back(outcome->remote());
    }
    EXPECT_EQ(server_.item_ids(inbox_.remote_id).size(), 100u);
    // The transfer verifies by receipt: each copy reads back byte for byte, with its flags.
    for (int i : {0, 1, 99}) {
        auto state = provider_->fetch_message_states(stored[i], {});
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->flags.seen, i % 2 == 0);
        EXPECT_EQ(contracts::Fingerprint::of(state->mime.view()),
                  contracts::Fingerprint::of(
                      message("imp " + std::to_string(i), "bob@contoso.example", "<i" + std::to_string(i) + "@x>")));
    }
    // The bytes are those of number 7, so the fingerprint is the same as well. The import answers
    // with the reference stored before, reports nothing new stored, and the folder still holds 100
    // items.
    contracts::ImportRequest retry;
    retry.mime = contracts::MessageBytes(message("imp 7", "bob@contoso.example", "<i7@x>"));
    retry.fingerprint = contracts::Fingerprint::of(retry.mime.view());
    auto existing = provider_->import_message(inbox_, retry, {});
    ASSERT_TRUE(existing.has_value());
    EXPECT_FALSE(existing->stored());
    EXPECT_EQ(existing->remote().remote_id, stored[7].remote_id);
    EXPECT_EQ(server_.item_ids(inbox_.remote_id).size(), 100u);
    // A fingerprint that does not belong to the bytes is refused with Protocol. Were it stored, a
    // later look-up would find this message for content it does not have.
    retry.fingerprint = contracts::Fingerprint::of("other");
    EXPECT_EQ(provider_->import_message(inbox_, retry, {}).error().kind(), ProviderErrorKind::Protocol);
}

// The look-up by fingerprint comes before the message is read: bytes that are no message, which the server
// already holds, are found there; new ones are refused as no message, and nothing is created.
TEST_F(EwsMail, ImportFindsBytesThatDoNotParseByFingerprint) {
    const std::string junk = "hello world";
    // The third argument gives the item its raw content, so the server holds exactly the bytes
    // that are imported below.
    const auto held = server_.add_item(inbox_.remote_id, "held", junk);
    contracts::ImportRequest request;
    request.mime = contracts::MessageBytes(junk);
    request.fingerprint = contracts::Fingerprint::of(request.mime.view());
    request.may_exist = true;
    // An item added straight to the server was not written by an import, so the test attaches the
    // fingerprint property itself, in hexadecimal form.
    server_.set_property(held, "Fingerprint", contracts::fingerprint_to_hex(request.fingerprint));
    auto outcome = provider_->import_message(inbox_, request, {});
    ASSERT_TRUE(outcome.has_value()) << contracts::provider_error_message(outcome.error());
    EXPECT_FALSE(outcome->stored());
    EXPECT_EQ(outcome->remote().remote_id, held);

    // The length is given because the content begins with a zero byte; without it the string would
    // end before that byte and be empty.
    request.mime = contracts::MessageBytes(std::string("\0\1\2", 3));
    request.fingerprint = contracts::Fingerprint::of(request.mime.view());
    // The request still says that the message may exist, so the look-up runs here too and finds
    // nothing. After that the bytes are read as a message and refused, and the folder keeps its
    // one item.
    auto refused = provider_->import_message(inbox_, request, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(contracts::provider_error_message(refused.error()),
              "Invalid data or provider response: Not a valid MIME message");
    EXPECT_EQ(server_.item_ids(inbox_.remote_id).size(), 1u);
    EXPECT_TRUE(server_.violations().empty());
}

// What an import writes on the new item, as the CreateItem request carried it: the message flags and last verb as
// their MAPI properties, the keywords as categories in their order (an empty element without any), and the
// follow-up flag.
TEST_F(EwsMail, AnImportWritesItsStateAsTheItemsPropertiesCategoriesAndFlag) {
    struct Case {
        const char* name;
        contracts::Flags flags;
        std::vector<std::string> keywords;
        std::string message_flags;  // 0x0E07
        std::string last_verb;      // 0x1081
        std::vector<std::string> categories;
        std::string flag_status;
    };
    // The message flags are a bit mask in which 1 means read and 8 means unsent, so seen and draft
    // together give 9. The last verb holds a single value: 102 for a reply and 104 for a forward.
    // In the second row both were done, and the forward is the one written.
    const Case cases[] = {
        {"unseen, no keywords", {}, {}, "0", "0", {}, "NotFlagged"},
        {"seen answered forwarded draft",
         {.seen = true, .answered = true, .forwarded = true, .draft = true},
         {"Work", "Blue & Green"},
         "9",
         "104",
         {"Work", "Blue & Green"},
         "NotFlagged"},
        {"answered, flagged", {.flagged = true, .answered = true}, {"b", "a"}, "0", "102", {"b", "a"}, "Flagged"},
    };
    server_.record_requests(true);
    int n = 0;
    for (const auto& c : cases) {
        contracts::ImportRequest request;
        // The counter gives every case its own Message-ID.
        request.mime =
            contracts::MessageBytes(message(c.name, "bob@contoso.example", "<state" + std::to_string(++n) + "@x>"));
        request.fingerprint = contracts::Fingerprint::of(request.mime.view());
        request.received_at = contracts::DateTime::from_unix(1'700'000'000);
        request.flags = c.flags;
        request.keywords = c.keywords;
        auto outcome = provider_->import_message(inbox_, request, {});
        ASSERT_TRUE(outcome.has_value()) << c.name << ": " << contracts::provider_error_message(outcome.error());

        // The record still holds the CreateItem requests of the earlier cases, so the search runs
        // from the end to reach the one just sent.
        const auto received = server_.received();
        const auto create =
            std::find_if(received.rbegin(), received.rend(), [](const auto& r) { return r.operation == "CreateItem"; });
        ASSERT_NE(create, received.rend()) << c.name;
        pugi::xml_document document;
        ASSERT_TRUE(document.load_buffer(create->body.data(), create->body.size())) << c.name;
        // pugixml does not resolve namespaces, so the paths compare local names. They keep working
        // whatever prefixes the request uses.
        const auto item = document
                              .select_node(
                                  "//*[local-name()='CreateItem']/*[local-name()='Items']"
                                  "/*[local-name()='Message']")
                              .node();
        ASSERT_TRUE(item) << c.name;
        // Properties are gathered by their tag. One that is identified in another way has no
        // PropertyTag attribute and is passed over.
        std::map<std::string, std::string> tagged;
        for (const auto& property : item.select_nodes("*[local-name()='ExtendedProperty']")) {
            const auto uri = property.node().select_node("*[local-name()='ExtendedFieldURI']").node();
            if (auto tag = uri.attribute("PropertyTag"))
                tagged[tag.value()] = property.node().select_node("*[local-name()='Value']").node().text().get();
        }
        // Looking up a tag that was not written gives an empty string, so a property left out
        // shows as a failed comparison with its expected value.
        EXPECT_EQ(tagged["0x0E07"], c.message_flags) << c.name;
        EXPECT_EQ(tagged["0x1081"], c.last_verb) << c.name;
        // The received time travels as a property too, written in UTC: 1'700'000'000 seconds after
        // the epoch is 22:13:20 on 14 November 2023.
        EXPECT_EQ(tagged["0x0E06"], "2023-11-14T22:13:20Z") << c.name;
        const auto categories = item.select_nodes("*[local-name()='Categories']");
        ASSERT_EQ(categories.size(), 1u) << c.name << ": the categories element is written even when empty";
        std::vector<std::string> names;
        for (const auto& name : categories.first().node().children()) names.emplace_back(name.text().get());
        EXPECT_EQ(names, c.categories) << c.name;
        EXPECT_EQ(
            std::string(item.select_node("*[local-name()='Flag']/*[local-name()='FlagStatus']").node().text().get()),
            c.flag_status)
            << c.name;
        // The checks above look at the request; this one looks at the item the server made of it,
        // where b still comes before a.
        EXPECT_EQ(server_.item(outcome->remote().remote_id)->categories, c.categories) << c.name;
    }
    EXPECT_TRUE(server_.violations().empty());
}

// A search with text sends it as the query string; a blank one sends none (the server refuses an empty one) and
// lists every item.
TEST_F(EwsMail, SearchFindsBySubjectAndABlankSearchListsEveryItem) {
    const auto hit = server_.add_item(inbox_.remote_id, "quarterly report");
    const auto other = server_.add_item(inbox_.remote_id, "lunch");
    // The wording of the search request is checked as well as its results, so recording starts
    // before the first search.
    server_.record_requests(true);
    contracts::SearchRequest request{"quarterly", {inbox_.remote_id}, 0, 10};
    auto found = provider_->search_messages(request, {});
    ASSERT_TRUE(found.has_value()) << contracts::provider_error_message(found.error());
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().remote_id, hit);
    ASSERT_FALSE(server_.received().empty());
    EXPECT_NE(server_.received().back().body.find("<m:QueryString>quarterly</m:QueryString>"), std::string::npos);
    // The last text ends in an ideographic space, U+3000. Trimming ASCII white space alone would
    // leave it over and send it as a query.
    for (const std::string blank : {"", " ", " \t\u3000"}) {
        request.query = blank;
        found = provider_->search_messages(request, {});
        ASSERT_TRUE(found.has_value()) << "[" << blank << "] " << contracts::provider_error_message(found.error());
        // A set is compared because a blank search promises which items come, not in which order.
        std::set<std::string> ids;
        for (const auto& ref : *found) ids.insert(ref.remote_id);
        EXPECT_EQ(ids, (std::set<std::string>{hit, other})) << "[" << blank << "]";
        // The element has to be absent, not merely empty. The last recorded request is the search
        // that has just run.
        EXPECT_EQ(server_.received().back().body.find("QueryString"), std::string::npos) << "[" << blank << "]";
    }
    EXPECT_TRUE(server_.violations().empty());
}

// A folder whose pages never end is given up after 1,024 pages with an error, never cut off as if complete; one
// that ends on its 1,024th page is read to the end.
TEST_F(EwsMail, SearchStopsAfter1024PagesWithAnError) {
    // Builds one page of a FindItem answer: next is the offset at which the following page begins,
    // and last says whether the folder ends here.
    const auto page = [](std::uint32_t next, bool last, std::string_view items) {
        return quillpost::testing::TestReply{
            200,
            {{"Content-Type", "text/xml; charset=utf-8"}},
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
            "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><m:FindItemResponse "
            "xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
            "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
            "<m:FindItemResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
            "<m:RootFolder IndexedPagingOffset=\"" +
                std::to_string(next) + "\" IncludesLastItemInRange=\"" + (last ? "true" : "false") + "\"><t:Items>" +
                std::string(items) +
                "</t:Items></m:RootFolder></m:FindItemResponseMessage></m:ResponseMessages></m:FindItemResponse>"
                "</s:Body></s:Envelope>",
            {},
            false,
            {},
            0};
    };
    const std::string item = "<t:Message><t:ItemId Id=\"AAMk-last\" ChangeKey=\"CQAA\"/></t:Message>";
    contracts::SearchRequest request{"report", {inbox_.remote_id}, 0, 10};
    // With 1,024 pages the final one is marked as last and holds the item. With 1,025 none of the
    // first 1,024 is marked as last, so the limit is reached before the end.
    for (const std::uint32_t pages : {1024u, 1025u}) {
        std::vector<quillpost::testing::TestReply> replies;
        // The offsets grow by 256 from page to page, so the listing always appears to move on. The
        // pages before the final one are empty, and an empty page must not be taken for the end of
        // the folder.
        for (std::uint32_t i = 1; i < pages; ++i) replies.push_back(page(i * 256, false, ""));
        replies.push_back(page(pages * 256, pages == 1024, item));
        server_.queue_replies(std::move(replies));
        const std::size_t before = server_.total_requests();
        auto found = provider_->search_messages(request, {});
        if (pages == 1024) {
            ASSERT_TRUE(found.has_value()) << contracts::provider_error_message(found.error());
            ASSERT_EQ(found->size(), 1u);
            EXPECT_EQ(found->front().remote_id, "AAMk-last");
        } else {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(contracts::provider_error_message(found.error()),
                      "Invalid data or provider response: Exchange search stopped before the end of a folder");
        }
        // Both rounds send the same number of requests. In the second one the page with the item
        // is never asked for, and the answer is an error rather than an empty list.
        EXPECT_EQ(server_.total_requests() - before, 1024u) << pages;
    }
}

// The settings are written, looked at on the server, and read back through the provider. The text
// contains angle brackets and an ampersand, so the final comparison also shows that it is escaped
// and unescaped exactly once.
TEST_F(EwsMail, AutomaticRepliesOnAndOff) {
    contracts::OofSettings on;
    on.enabled = true;
    on.text = "Away <until> Monday & back";
    // The two times are 86'400 seconds apart, which is one day. With both of them given, the state
    // on the server is Scheduled, and the start is written with an explicit UTC offset.
    on.from = contracts::DateTime::from_unix(1'800'000'000);
    on.to = contracts::DateTime::from_unix(1'800'086'400);
    ASSERT_TRUE(provider_->set_out_of_office(on, {}).has_value());
    EXPECT_EQ(server_.oof().at("OofState"), "Scheduled");
    EXPECT_EQ(server_.oof().at("StartTime"), "2027-01-15T08:00:00+00:00");
    auto read = provider_->get_out_of_office({});
    ASSERT_TRUE(read.has_value()) << contracts::provider_error_message(read.error());
    EXPECT_EQ(*read, on);

    contracts::OofSettings off;
    ASSERT_TRUE(provider_->set_out_of_office(off, {}).has_value());
    read = provider_->get_out_of_office({});
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->enabled);

    // A start without an end is refused with Protocol and is not read as a reply without limit.
    contracts::OofSettings half;
    half.enabled = true;
    half.from = on.from;
    EXPECT_EQ(provider_->set_out_of_office(half, {}).error().kind(), ProviderErrorKind::Protocol);
    // A meeting link cannot be created by this provider. The error is compared as a whole, so its
    // text is fixed together with its kind.
    EXPECT_EQ(provider_->create_meet_link("x", {}, {}).error(),
              contracts::unsupported("Vazedaz Azuz is provided by Zevizer Arizaviri"));
}

}  // namespace mail_operations_test
}  // namespace quillpost::ews

namespace quillpost::ews {
namespace mail_operations_test {

// The cut-off of a day window is 00:00 UTC of its first day, not now minus n days: a message received just after
// that midnight is new mail, and with the window's time of day it would be missed.
TEST_F(EwsMail, TheDayWindowStartsAtMidnightUtc) {
    contracts::ImportRequest request;
    request.mime = contracts::MessageBytes(message("just in"));
    request.fingerprint = contracts::Fingerprint::of(request.mime.view());
    // One second after midnight on the first day of the window is just inside it.
    request.received_at = *contracts::parse_rfc3339("2024-05-25T00:00:01Z");
    request.may_exist = false;
    ASSERT_TRUE(provider_->import_message(inbox_, request, {}).has_value());
    // It is noon on 1 June. Seven times 24 hours back would be noon on 25 May, almost twelve hours
    // after the message arrived; counted from midnight of that day, the message lies one second
    // inside.
    contracts::ManualClock clock{std::chrono::sys_days{std::chrono::year{2024} / 6 / 1} + std::chrono::hours(12)};
    EwsProviderOptions options;
    options.extra_ca_pem = server_.ca_pem();
    options.clock = &clock;
    EwsProvider windowed(kAccount, std::move(options));
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::ExchangeEws;
    settings.email = std::string(kMailbox);
    settings.endpoints["ews_url"] = server_.url();
    ASSERT_TRUE(windowed.check_connection(contracts::CredentialsPassword{"alice", "pw"}, settings, {}).has_value());
    auto delta = windowed.sync_folder(inbox_, std::nullopt, contracts::SyncWindowDays{7}, {});
    ASSERT_TRUE(delta.has_value());
    ASSERT_EQ(delta->messages.size(), 1u);
    EXPECT_EQ(delta->messages[0].subject, "just in");
}

// A bounded checkpoint remembers the window it was made for. The next call has to fit it, because
// messages left out under the old window would not be reported afterwards.
TEST_F(EwsMail, BoundedCheckpointsHoldTheirWindow) {
    server_.add_item(inbox_.remote_id, "a");
    const contracts::BoundedWindow window{*contracts::parse_rfc3339("2024-04-01T00:00:00Z"), 30};
    auto first = provider_->sync_folder_bounded(inbox_, std::nullopt, window, {});
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    EXPECT_EQ(first->messages.size(), 1u);
    // Folder, days and cut-off stand in front of an inner token that is itself an encoded object.
    // The window can therefore be compared before anything is asked of the server.
    EXPECT_TRUE(first->checkpoint.starts_with("{\"folder\":\"" + inbox_.remote_id +
                                              "\",\"days\":30,\"cutoff\":\"2024-04-01T00:00:00Z\",\"token\":\"{"))
        << first->checkpoint;
    server_.add_item(inbox_.remote_id, "b");
    const auto before = server_.requests("SyncFolderItems");
    // Moving the cut-off forward by a day is allowed: nothing that was left out before comes into
    // a window that has become smaller at its old end.
    auto later = window;
    later.cutoff = *contracts::parse_rfc3339("2024-04-02T00:00:00Z");
    auto next = provider_->sync_folder_bounded(inbox_, first->checkpoint, later, {});
    ASSERT_TRUE(next.has_value());
    ASSERT_EQ(next->messages.size(), 1u);
    EXPECT_EQ(next->messages[0].subject, "b");

    // Another number of days does not match the checkpoint. A cut-off one day earlier, 31 March
    // instead of 1 April, would let in messages that the first round did not deliver as new. Both
    // are a Conflict, which tells the caller that this checkpoint cannot be continued.
    auto other_days = window;
    other_days.days = 31;
    auto earlier = window;
    earlier.cutoff = *contracts::parse_rfc3339("2024-03-31T00:00:00Z");
    for (const auto& refused : {other_days, earlier})
        EXPECT_EQ(provider_->sync_folder_bounded(inbox_, first->checkpoint, refused, {}).error().kind(),
                  ProviderErrorKind::Conflict);
    // A checkpoint that cannot be read, here with a number for the folder, has the same kind as
    // one that does not fit.
    EXPECT_EQ(provider_->sync_folder_bounded(inbox_, std::string("{\"folder\":1}"), window, {}).error().kind(),
              ProviderErrorKind::Conflict);
    // The one request since the count was taken belongs to the accepted round. All three refusals
    // were decided without a SyncFolderItems request.
    EXPECT_EQ(server_.requests("SyncFolderItems"), before + 1);
}

// Of the 71 ids, one is now a calendar item and one does not exist. Both are left out of the
// answer without failing the call, which leaves 69 summaries.
TEST_F(EwsMail, SummariesComeInChunksOf32AndPartsAreCutLocally) {
    std::vector<std::string> ids;
    for (int i = 0; i < 70; ++i) ids.push_back(server_.add_item(inbox_.remote_id, "s" + std::to_string(i)));
    server_.make_calendar_item(ids[5]);
    ids.push_back("gone-id");
    const auto before = server_.requests("GetItem");
    auto summaries = provider_->fetch_summaries(inbox_, ids, {});
    ASSERT_TRUE(summaries.has_value()) << contracts::provider_error_message(summaries.error());
    EXPECT_EQ(summaries->size(), 69u);
    // With at most 32 ids to a request, 71 ids make three requests, of 32, 32 and 7.
    EXPECT_EQ(server_.requests("GetItem") - before, 3u);
    EXPECT_TRUE(provider_->fetch_summaries(inbox_, {}, {})->empty());

    const auto mixed = server_.add_item(
        inbox_.remote_id, "parts",
        "Subject: parts\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\n\r\nbody\r\n--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=a.bin\r\n\r\nPAYLOAD\r\n--b--\r\n");
    auto raw = provider_->fetch_raw_message(ref(mixed), {});
    ASSERT_TRUE(raw.has_value());
    // The raw message has to equal the stored bytes, including the boundaries and header lines
    // that parsing and writing it anew might change.
    EXPECT_EQ(raw->view(), server_.item(mixed)->mime);
    // A sign alone, a negative number and a number beyond the existing parts all count as a part
    // that is not there, so the kind is NotFound and not a complaint about the form.
    for (std::string_view bad : {"+", "-1", "99"})
        EXPECT_EQ(provider_->fetch_partial_message(ref(mixed), bad, {}).error().kind(), ProviderErrorKind::NotFound)
            << bad;
}

}  // namespace mail_operations_test
}  // namespace quillpost::ews

namespace quillpost::ews {
namespace mail_operations_test {

// A transfer's batch: the bodies come 32 to a GetItem, their check before removal 256 to a GetItem of ids alone, and
// the sources go 256 to a DeleteItem, each message answered at its own position (one gone since reads as not
// found), and a busy server fails the whole call.
TEST_F(EwsMail, ABatchIsReadAndDeletedManyToARequest) {
    // Every message has its own body, so a body delivered at the wrong position shows up in the
    // comparison.
    std::vector<contracts::RemoteRef> refs;
    for (int i = 0; i < 300; ++i)
        refs.push_back(ref(server_.add_item(inbox_.remote_id, "b" + std::to_string(i),
                                            message("b" + std::to_string(i), "bob@contoso.example",
                                                    "<b" + std::to_string(i) + "@contoso.example>"))));
    std::vector<contracts::RemoteRef> read(refs.begin(), refs.begin() + 70);
    // Position 40 is deleted after the references were collected, as happens when another client
    // is at work in the same mailbox.
    server_.delete_item(read[40].remote_id);
    // Counts the answers for each position. The comparison with ones below fails if a position is
    // left out or answered twice, and at() throws for a position outside the batch.
    std::vector<int> delivered(read.size());
    std::vector<std::string> bytes(read.size());
    // It starts with a kind other than the expected one, so NotFound can come from the callback
    // alone.
    ProviderErrorKind gone = ProviderErrorKind::Protocol;
    const auto reads = server_.requests("GetItem");
    auto fetched = provider_->fetch_raw_messages(
        read,
        [&](std::size_t at, contracts::ProviderResult<contracts::MessageBytes> answer) {
            ++delivered.at(at);
            if (answer) bytes[at] = std::string(answer->view());
            else gone = answer.error().kind();
        },
        {});
    ASSERT_TRUE(fetched.has_value()) << contracts::provider_error_message(fetched.error());
    // The 70 bodies are read as 32, 32 and 6, hence three requests.
    EXPECT_EQ(server_.requests("GetItem") - reads, 3u);
    EXPECT_EQ(delivered, std::vector<int>(read.size(), 1));
    EXPECT_EQ(gone, ProviderErrorKind::NotFound);
    for (std::size_t i = 0; i < read.size(); ++i)
        if (i != 40) EXPECT_EQ(bytes[i], server_.item(read[i].remote_id)->mime) << i;

    // Their check as a move's sources asks for the ids alone, 256 to a GetItem: each whose ChangeKey is still the
    // one its reference holds is Unchanged, one another client flagged since is Unknown (read again to tell), one
    // deleted is Gone, and one whose reference holds no key is Unknown without a question.
    std::vector<contracts::RemoteRef> keyed;
    // Position 40 is no longer on the server, so it gets a made-up key. Without any key it would
    // count as Unknown and not be asked about, and the Gone expected for it could not come out.
    for (const auto& each : refs) {
        const auto item = server_.item(each.remote_id);
        keyed.push_back({kAccount, each.remote_id, item ? item->change_key : std::string("CQAAABYAAAC1")});
    }
    // Position 41 loses its key. Position 42 is flagged after its key was taken, so the server's
    // key has moved on from the one in the reference.
    keyed[41].remote_rev.reset();
    server_.set_flagged(keyed[42].remote_id, true);
    const auto checks = server_.requests("GetItem");
    auto standing = provider_->check_sources_unchanged(keyed, {});
    ASSERT_TRUE(standing.has_value()) << contracts::provider_error_message(standing.error());
    // Position 41 is not asked about, which leaves 299 ids: one request with 256 and one with 43.
    EXPECT_EQ(server_.requests("GetItem") - checks, 2u);
    ASSERT_EQ(standing->size(), keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        const auto expected = i == 40   ? contracts::SourceStanding::Gone
                              : i == 41 || i == 42 ? contracts::SourceStanding::Unknown
                                                   : contracts::SourceStanding::Unchanged;
        EXPECT_EQ((*standing)[i], expected) << i;
    }

    // The 300 references go out as 256 and 44. Position 40 has long been gone, and the call still
    // has to succeed.
    const auto deletions = server_.requests("DeleteItem");
    ASSERT_TRUE(provider_->delete_messages(refs, true, {}).has_value());
    EXPECT_EQ(server_.requests("DeleteItem") - deletions, 2u);
    for (const auto& each : refs) EXPECT_FALSE(server_.item(each.remote_id).has_value());

    // When the server is busy, no message has an answer of its own, so the callback must not run
    // at all. The caller gets Throttled for the call and can repeat the batch.
    const auto busy = ref(server_.add_item(inbox_.remote_id, "busy"));
    server_.busy(1, 100);
    auto refused = provider_->fetch_raw_messages(
        std::vector{busy}, [&](std::size_t, contracts::ProviderResult<contracts::MessageBytes>) { FAIL(); }, {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ProviderErrorKind::Throttled);
}

// The messages are imported from the oldest to the newest, one day apart, so a listing in order of
// arrival would come out the wrong way round.
TEST_F(EwsMail, InboxPreviewIsNewestFirstWithinItsLimit) {
    for (int day = 1; day <= 5; ++day) {
        contracts::ImportRequest request;
        request.mime = contracts::MessageBytes(
            message("day " + std::to_string(day), "bob@contoso.example", "<d" + std::to_string(day) + "@x>"));
        request.fingerprint = contracts::Fingerprint::of(request.mime.view());
        request.received_at = contracts::DateTime::from_unix(1'700'000'000 + day * 86'400);
        request.may_exist = false;
        ASSERT_TRUE(provider_->import_message(inbox_, request, {}).has_value());
    }
    // Three of the five are wanted, and they have to be the newest three: ordering comes before
    // cutting.
    auto preview = provider_->recent_inbox_preview(inbox_, 3, contracts::SyncWindowAll{}, {});
    ASSERT_TRUE(preview.has_value()) << contracts::provider_error_message(preview.error());
    std::vector<std::string> subjects;
    for (const auto& summary : *preview) subjects.push_back(summary.subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"day 5", "day 4", "day 3"}));
    // The limits 0 and 101 are refused with Protocol; they are not quietly changed to something
    // acceptable.
    for (std::uint32_t limit : {0u, 101u})
        EXPECT_EQ(provider_->recent_inbox_preview(inbox_, limit, contracts::SyncWindowAll{}, {}).error().kind(),
                  ProviderErrorKind::Protocol);
}

// With at most 200 items to a page, the 450 items come as 200, 200 and 50, so the third page is
// the one without a further cursor.
TEST_F(EwsMail, MigrationInventoryPagesByCursor) {
    std::set<std::string> all;
    for (int i = 0; i < 450; ++i) all.insert(server_.add_item(inbox_.remote_id, "inv"));
    std::set<std::string> listed;
    std::optional<std::string> cursor;
    int pages = 0;
    do {
        auto page = provider_->migration_inventory(inbox_, cursor, {});
        ASSERT_TRUE(page.has_value()) << contracts::provider_error_message(page.error());
        EXPECT_LE(page->items.size(), 200u);
        // The insertion reports whether the id was new, so an item listed on two pages fails here.
        // The comparison after the loop shows that none was left out.
        for (const auto& item : page->items) EXPECT_TRUE(listed.insert(item.remote_id).second);
        cursor = page->next;
        ++pages;
    } while (cursor && pages < 10);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(listed, all);
    // A cursor names its folder beside its offset. One made for Drafts is refused for the Inbox,
    // because its offset would silently skip messages there. A negative offset and a text of
    // another shape are a Conflict as well.
    const std::string elsewhere = "[\"" + drafts_.remote_id + "\",200]";
    for (const std::string& bad : {elsewhere, std::string("[\"x\",-1]"), std::string("{}")})
        EXPECT_EQ(provider_->migration_inventory(inbox_, bad, {}).error().kind(), ProviderErrorKind::Conflict) << bad;
}

}  // namespace mail_operations_test
}  // namespace quillpost::ews

namespace quillpost::ews {
namespace mail_operations_test {

// Creates a folder at the top and one below it, renames the lower one, and then finds it in the
// listing under its new path.
TEST_F(EwsMail, FoldersAreCreatedAndRenamed) {
    // The account's mailbox may be reached as another user's delegate: a folder without a parent goes below the
    // root of the account's mailbox, never of the signed-in user's own.
    server_.serve_as_delegate();
    auto top = provider_->create_folder(std::nullopt, "Projects", {});
    ASSERT_TRUE(top.has_value()) << contracts::provider_error_message(top.error());
    EXPECT_EQ(top->name, "Projects");
    // The reference returned for the first folder serves as the parent here, and the full path
    // joins both names with a slash.
    auto below = provider_->create_folder(top->remote, "Q1", {});
    ASSERT_TRUE(below.has_value()) << contracts::provider_error_message(below.error());
    EXPECT_EQ(below->full_path, "Projects/Q1");
    // A name made of blanks is refused with Protocol.
    EXPECT_EQ(provider_->create_folder(std::nullopt, "  ", {}).error().kind(), ProviderErrorKind::Protocol);
    // Without its revision the reference no longer carries a ChangeKey, and the rename has to
    // succeed all the same.
    auto unrevised = below->remote;
    unrevised.remote_rev.reset();
    ASSERT_TRUE(provider_->rename_folder(unrevised, "Q2", {}).has_value());
    auto listed = provider_->list_folders({});
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(
        std::any_of(listed->begin(), listed->end(), [](const auto& f) { return f.full_path == "Projects/Q2"; }));
    // The folder id exists in this mailbox, but the reference names another account, and that
    // alone makes it Auth.
    const contracts::RemoteRef foreign{contracts::LocalId{8}, top->remote.remote_id, std::nullopt};
    EXPECT_EQ(provider_->rename_folder(foreign, "x", {}).error().kind(), ProviderErrorKind::Auth);
}

}  // namespace mail_operations_test
}  // namespace quillpost::ews

namespace quillpost::ews {
namespace mail_operations_test {

// A bounded window of days over several rounds: each round goes on from the last checkpoint, mail inside the
// window arrives once as new, and a change to an older message already held still arrives as a change.
TEST_F(EwsMail, ADayWindowGoesOnFromItsCheckpointRoundAfterRound) {
    const auto old_id = server_.add_item(inbox_.remote_id, "old");  // received 2024-05-01
    // Stores a message with a chosen time of receipt. A failed ASSERT in here leaves the lambda
    // and not the test, so the test would go on and fail at its later checks.
    auto import = [&](std::string_view subject, std::string_view received, std::string_view message_id) {
        contracts::ImportRequest request;
        request.mime = contracts::MessageBytes(message(subject, "bob@contoso.example", message_id));
        request.fingerprint = contracts::Fingerprint::of(request.mime.view());
        request.received_at = *contracts::parse_rfc3339(received);
        request.may_exist = false;
        ASSERT_TRUE(provider_->import_message(inbox_, request, {}).has_value());
    };
    import("recent", "2024-05-26T09:00:00Z", "<r1@contoso.example>");
    // The window begins on 25 May: the message of 26 May lies inside it and the one of 1 May
    // outside.
    contracts::BoundedWindow window{*contracts::parse_rfc3339("2024-05-25T00:00:00Z"), 7};

    auto first = provider_->sync_folder_bounded(inbox_, std::nullopt, window, {});
    ASSERT_TRUE(first.has_value()) << contracts::provider_error_message(first.error());
    ASSERT_EQ(first->messages.size(), 1u);
    EXPECT_EQ(first->messages[0].subject, "recent");
    // In the first round the older message is already reported, but as a change and not as new
    // mail.
    ASSERT_EQ(first->changes.size(), 1u);
    EXPECT_EQ(first->changes[0].remote.remote_id, old_id);

    // Between the rounds one old message changes and one new message arrives, so the next round
    // has to fill both lists, with one entry each.
    server_.mark_read(old_id);
    import("newer", "2024-05-31T18:00:00Z", "<r2@contoso.example>");
    // The message of 26 May at 09:00 is still inside the moved window. It is not reported again,
    // because it has not changed since the last checkpoint.
    window.cutoff = *contracts::parse_rfc3339("2024-05-26T00:00:00Z");  // a day later
    const auto requests = server_.requests("SyncFolderItems");
    auto second = provider_->sync_folder_bounded(inbox_, first->checkpoint, window, {});
    ASSERT_TRUE(second.has_value()) << contracts::provider_error_message(second.error());
    // One request is enough when the round goes on from the checkpoint.
    EXPECT_EQ(server_.requests("SyncFolderItems"), requests + 1);
    ASSERT_EQ(second->messages.size(), 1u);
    EXPECT_EQ(second->messages[0].subject, "newer");
    ASSERT_EQ(second->changes.size(), 1u);
    EXPECT_EQ(second->changes[0].remote.remote_id, old_id);
    EXPECT_TRUE(second->changes[0].flags.seen);
    // The new checkpoint has to hold the moved cut-off, as the next round is compared with it.
    EXPECT_TRUE(second->checkpoint.find("\"cutoff\":\"2024-05-26T00:00:00Z\"") != std::string::npos);

    // Nothing has happened since, so all three lists are empty. The change to the old message in
    // particular must not be repeated.
    auto third = provider_->sync_folder_bounded(inbox_, second->checkpoint, window, {});
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->messages.empty());
    EXPECT_TRUE(third->changes.empty());
    EXPECT_TRUE(third->removed.empty());
}

// Adds the two places that decide whether a folder may be deleted: the root of the mail tree and
// Deleted Items.
class EwsFolderDeletion : public EwsMail {
  protected:
    std::string root() const { return server_.folder_id("msgfolderroot"); }
    std::string trash() const { return server_.folder_id("deleteditems"); }
};

// A folder of the mail tree goes into Deleted Items; only from there can it be deleted for good.
TEST_F(EwsFolderDeletion, MovesIntoDeletedItemsThenDeletesForGoodFromThere) {
    // The folder has a subfolder with a message in it, which shows whether the content travels
    // along or is lost on the first deletion.
    const auto old = server_.add_folder(root(), "Old");
    const auto below = server_.add_folder(old, "Below");
    server_.add_item(below, "kept until the end");

    // Outside Deleted Items, deleting for good is refused with Auth before any DeleteFolder is
    // sent.
    EXPECT_EQ(provider_->delete_folder_permanently(ref(old), {}).error().kind(), ProviderErrorKind::Auth);
    EXPECT_EQ(server_.requests("DeleteFolder"), 0u);

    ASSERT_TRUE(provider_->delete_folder(ref(old), {}).has_value());
    ASSERT_EQ(server_.requests("DeleteFolder"), 1u);
    ASSERT_TRUE(server_.folder(old).has_value());
    // The folder keeps its id and has a new parent. Its subfolder is still there and needed no
    // request of its own.
    EXPECT_EQ(server_.folder(old)->parent_id, trash());
    EXPECT_TRUE(server_.folder(below).has_value());

    // Already in the trash: nothing more to send.
    ASSERT_TRUE(provider_->delete_folder(ref(old), {}).has_value());
    EXPECT_EQ(server_.requests("DeleteFolder"), 1u);

    // The subfolder is not directly in Deleted Items but below a folder that is. Lying anywhere
    // below is enough, so it can be deleted for good on its own.
    ASSERT_TRUE(provider_->delete_folder_permanently(ref(below), {}).has_value());
    EXPECT_EQ(server_.requests("DeleteFolder"), 2u);
    EXPECT_FALSE(server_.folder(below).has_value());
    ASSERT_TRUE(provider_->delete_folder_permanently(ref(old), {}).has_value());
    EXPECT_FALSE(server_.folder(old).has_value());
    // Gone already: success without a request.
    ASSERT_TRUE(provider_->delete_folder_permanently(ref(old), {}).has_value());
    EXPECT_EQ(server_.requests("DeleteFolder"), 3u);
}

// Deletion requires proof that the folder and all that lies below it are ordinary mail. Where the
// proof fails, or cannot be completed, the answer is Auth and nothing is sent.
TEST_F(EwsFolderDeletion, RefusesWhatMustStayOrCannotBeProved) {
    // Well-known folders are refused before any listing.
    for (const auto* name : {"inbox", "drafts", "deleteditems", "msgfolderroot", "calendar"}) {
        EXPECT_EQ(provider_->delete_folder(ref(server_.folder_id(name)), {}).error().kind(), ProviderErrorKind::Auth)
            << name;
        EXPECT_EQ(provider_->delete_folder_permanently(ref(server_.folder_id(name)), {}).error().kind(),
                  ProviderErrorKind::Auth)
            << name;
    }
    // The well-known folders were refused without a FindFolder request, so this count has to be
    // checked before the cases below cause listings.
    EXPECT_EQ(server_.requests("FindFolder"), 0u);

    struct Case {
        std::string what;
        std::string folder;
    };
    std::vector<Case> cases;
    const auto with_calendar = server_.add_folder(root(), "Holds a calendar");
    server_.add_folder(with_calendar, "Team", "IPF.Appointment", "CalendarFolder");
    cases.push_back({"a calendar folder below", with_calendar});
    // The search folder lies below an ordinary one, so looking at direct children alone would miss
    // it.
    const auto with_search = server_.add_folder(root(), "Holds a search folder");
    server_.add_folder(server_.add_folder(with_search, "Mid"), "Unread", "", "SearchFolder");
    cases.push_back({"a search folder two levels below", with_search});
    const auto with_notes = server_.add_folder(root(), "Holds sticky notes");
    server_.add_folder(with_notes, "Notes", "IPF.StickyNote");
    cases.push_back({"a folder of another class below", with_notes});
    const auto locked = server_.add_folder(root(), "Locked");
    server_.deny_delete(locked);
    cases.push_back({"no right to delete", locked});
    cases.push_back({"a non-mail folder itself", server_.add_folder(root(), "Contacts 2", "IPF.Contact",
                                                                    "ContactsFolder")});
    // The chain is 300 folders deep. From its lowest folder the way up to the root exceeds the
    // limit of 256 ancestors, so its place in the mail tree cannot be shown, and it is refused
    // although it is an ordinary folder.
    std::string deep = root();
    for (int i = 0; i < 300; ++i) deep = server_.add_folder(deep, "level " + std::to_string(i));
    cases.push_back({"more than 256 ancestors", deep});

    for (const auto& c : cases) {
        auto refused = provider_->delete_folder(ref(c.folder), {});
        ASSERT_FALSE(refused.has_value()) << c.what;
        EXPECT_EQ(refused.error().kind(), ProviderErrorKind::Auth) << c.what;
        EXPECT_TRUE(server_.folder(c.folder).has_value()) << c.what;
    }
    // After six refused folders the counter still stands at zero, so the refusals came from the
    // provider and not from an answer to a deletion.
    EXPECT_EQ(server_.requests("DeleteFolder"), 0u);
    // A reference to another account and one with an empty id are refused in the same way.
    const contracts::RemoteRef foreign{contracts::LocalId{8}, with_calendar, std::nullopt};
    EXPECT_EQ(provider_->delete_folder(foreign, {}).error().kind(), ProviderErrorKind::Auth);
    EXPECT_EQ(provider_->delete_folder(ref(""), {}).error().kind(), ProviderErrorKind::Auth);
}

// A folder change Exchange refuses is refused in its own words (the answer's MessageText), for every change of a
// folder: creating, renaming, moving into Deleted Items, deleting for good and emptying; the codes the engine acts
// on by their kind keep it, and the mailbox keeps every folder as it was.
TEST_F(EwsFolderDeletion, AFolderChangeExchangeRefusesIsRefusedInItsWords) {
    // One folder stands in the mail tree and one in Deleted Items, because deleting for good is
    // allowed from there alone. The checks at the end compare both with this starting point.
    const auto plans = server_.add_folder(root(), "Plans");
    const auto binned = server_.add_folder(trash(), "Binned");
    server_.add_item(trash(), "kept in the trash");
    // Builds the error expected when the server's own text is passed on: a Protocol error that
    // holds the text verbatim.
    const auto words = [](const std::string& said) {
        return ProviderError(ProviderError::Protocol{contracts::UserText::verbatim(said)});
    };
    EXPECT_EQ(provider_->create_folder(std::nullopt, "Plans", {}).error(),
              words("A folder with the specified name already exists."));
    struct Case {
        const char* action;
        const char* operation;
        const char* code;
        const char* said;
        std::optional<ProviderErrorKind> kind;  // none: refused in the words said
    };
    // A blank text from the server is no use to a reader, so that row expects a Protocol error
    // with other words. Denied access and a busy server keep the kinds Auth and Throttled, on
    // which callers act.
    const std::vector<Case> cases{
        {"create", "CreateFolder", "ErrorFolderSaveFailed", "The folder save operation failed.", std::nullopt},
        {"rename", "UpdateFolder", "ErrorFolderSaveFailed", "The folder save operation failed.", std::nullopt},
        {"delete", "DeleteFolder", "ErrorCannotDeleteObject", "The object cannot be deleted.", std::nullopt},
        {"delete for good", "DeleteFolder", "ErrorCannotDeleteObject", "The object cannot be deleted.", std::nullopt},
        {"empty", "EmptyFolder", "ErrorCannotEmptyFolder", "The folder cannot be emptied.", std::nullopt},
        {"delete", "DeleteFolder", "ErrorCannotDeleteObject", " ", ProviderErrorKind::Protocol},
        {"rename", "UpdateFolder", "ErrorAccessDenied", "Access is denied.", ProviderErrorKind::Auth},
        {"empty", "EmptyFolder", "ErrorServerBusy", "The server cannot service this request right now.",
         ProviderErrorKind::Throttled},
    };
    for (const Case& c : cases) {
        // The refusal is armed before the action and meets the next request of that operation, so
        // whatever the provider asks with other operations beforehand is still answered normally.
        server_.refuse_next(c.operation, c.code, c.said);
        const std::string action = c.action;
        // A new result counts as success. A row whose action matched none of the branches below
        // would therefore fail at the assertion instead of passing unnoticed.
        contracts::ProviderResult<void> done;
        if (action == "create") {
            // Creating returns a folder where the other actions return nothing, so its error is
            // carried over into the common result.
            auto created = provider_->create_folder(std::nullopt, "Later", {});
            if (!created) done = std::unexpected(created.error());
        }
        if (action == "rename") done = provider_->rename_folder(ref(plans), "Renamed", {});
        if (action == "delete") done = provider_->delete_folder(ref(plans), {});
        if (action == "delete for good") done = provider_->delete_folder_permanently(ref(binned), {});
        if (action == "empty") done = provider_->empty_trash_recursive(ref(trash()), {});
        ASSERT_FALSE(done) << c.action << " " << c.code;
        if (c.kind) {
            EXPECT_EQ(done.error().kind(), *c.kind) << c.action << " " << c.code;
            // The kind alone would not settle the row with the blank text, since words() is a
            // Protocol error too. The error must also differ from one that passes on the server's
            // text.
            EXPECT_NE(done.error(), words(c.said)) << c.action << " " << c.code;
        } else {
            EXPECT_EQ(done.error(), words(c.said)) << c.action << " " << c.code;
        }
    }
    // None of the refused changes may have left a trace: the folder has its old name and parent,
    // the one in the trash is still there, and so is the message.
    ASSERT_TRUE(server_.folder(plans));
    EXPECT_EQ(server_.folder(plans)->name, "Plans");
    EXPECT_EQ(server_.folder(plans)->parent_id, root());
    EXPECT_TRUE(server_.folder(binned));
    EXPECT_EQ(server_.item_ids(trash()).size(), 1u);
}

// Emptying cannot be undone, so it is tied to Deleted Items; Junk and the Inbox are refused with
// Auth before any EmptyFolder goes out.
TEST_F(EwsFolderDeletion, EmptiesOnlyDeletedItemsWithItsSubfolders) {
    const auto junk = server_.folder_id("junkemail");
    server_.add_item(junk, "spam");
    EXPECT_EQ(provider_->empty_trash_recursive(ref(junk), {}).error().kind(), ProviderErrorKind::Auth);
    EXPECT_EQ(provider_->empty_trash_recursive(inbox_, {}).error().kind(), ProviderErrorKind::Auth);
    EXPECT_EQ(server_.requests("EmptyFolder"), 0u);

    // The trash holds a message, a folder, and a further folder inside it with a message of its
    // own, so the deletion has to reach more than one level.
    server_.add_item(trash(), "binned");
    const auto binned_folder = server_.add_folder(trash(), "Old project");
    server_.add_item(server_.add_folder(binned_folder, "Inner"), "deep");
    ASSERT_TRUE(provider_->empty_trash_recursive(ref(trash()), {}).has_value());
    // A single EmptyFolder removes messages and subfolders together. Deleted Items itself has to
    // remain, and so does the message in Junk.
    EXPECT_EQ(server_.requests("EmptyFolder"), 1u);
    EXPECT_TRUE(server_.item_ids(trash()).empty());
    EXPECT_FALSE(server_.folder(binned_folder).has_value());
    EXPECT_TRUE(server_.folder(trash()).has_value());
    EXPECT_EQ(server_.item_ids(junk).size(), 1u);
}

}  // namespace mail_operations_test
}  // namespace quillpost::ews
