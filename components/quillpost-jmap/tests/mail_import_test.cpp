// Imports, drafts and sending against the fake server, for what a real Cyrus will not do: a server that rewrites
// imported bytes, "forbiddenToSend", a connection lost during the submission, delivery receipts and refused
// envelopes. The fake keeps its emails as RFC 8621 describes them (upload, Email/import, Email/query by size,
// Email/get, Email/set, EmailSubmission/set).

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_jmap_server.hpp"
#include "identifiers.hpp"
#include "mail_import.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "validation.hpp"

namespace quillpost::jmap {
namespace mail_import_test {

using contracts::JsonValue;
using contracts::LocalId;
using contracts::MessageBytes;
using contracts::ProviderError;
using contracts::ProviderErrorKind;
using contracts::RemoteRef;
using testing::FakeJmapServer;
using testing::TestReply;
using testing::TestRequest;

const std::stop_token kNoCancel;
constexpr LocalId kLocal{1};
constexpr std::string_view kOwn = "A13824";

JsonValue parse(std::string_view text) {
    return *contracts::json::parse_json_value(text);
}

struct StoredEmail {
    std::string blob;
    JsonValue mailbox_ids;
    JsonValue keywords;
};

class MailImportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.on_method("Mailbox/get", [](const JsonValue&) {
            return parse(R"({"state":"m1","notFound":[],"list":[
              {"id":"MBinbox","name":"Inbox","parentId":null,"role":"inbox","sortOrder":1,"totalEmails":0,
               "unreadEmails":0,"totalThreads":0,"unreadThreads":0,"isSubscribed":true,"myRights":{"mayReadItems":true,
               "mayAddItems":true,"mayRemoveItems":true,"maySetSeen":true,"maySetKeywords":true,"mayCreateChild":true,
               "mayRename":true,"mayDelete":false,"maySubmit":true}},
              {"id":"MBdrafts","name":"Drafts","parentId":null,"role":"drafts","sortOrder":2,"totalEmails":0,
               "unreadEmails":0,"totalThreads":0,"unreadThreads":0,"isSubscribed":true,"myRights":{"mayReadItems":true,
               "mayAddItems":true,"mayRemoveItems":true,"maySetSeen":true,"maySetKeywords":true,"mayCreateChild":true,
               "mayRename":true,"mayDelete":false,"maySubmit":true}},
              {"id":"MBsent","name":"Sent","parentId":null,"role":"sent","sortOrder":3,"totalEmails":0,
               "unreadEmails":0,"totalThreads":0,"unreadThreads":0,"isSubscribed":true,"myRights":{"mayReadItems":true,
               "mayAddItems":true,"mayRemoveItems":true,"maySetSeen":true,"maySetKeywords":true,"mayCreateChild":true,
               "mayRename":true,"mayDelete":false,"maySubmit":true}}]})");
        });
        server_.set_identities(parse(R"([{"id":"I1","name":"John","email":"John@Example.com"}])"));
        // Uploads and downloads of this store's blobs (the server's lock is held while a method runs, so the
        // methods keep their blobs here).
        server_.intercept([this](const TestRequest& request) -> std::optional<TestReply> {
            std::lock_guard lock(mutex_);
            if (cut_submission_ && request.body.find("EmailSubmission/set") != std::string::npos) {
                TestReply cut;  // the connection drops in the middle of the answer
                cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"methodRes";
                return cut;
            }
            if (request.path().starts_with("/download/A13824/")) {
                ++downloads_;
                const std::string rest = request.path().substr(std::string("/download/A13824/").size());
                auto blob = blobs_.find(rest.substr(0, rest.find('/')));
                if (blob == blobs_.end()) return std::nullopt;
                TestReply reply;
                reply.headers = {{"Content-Type", "message/rfc822"}};
                reply.body = blob->second;
                return reply;
            }
            if (!request.path().starts_with("/upload/")) return std::nullopt;
            const std::string blob = "B" + std::to_string(++next_blob_);
            blobs_[blob] = request.body;
            return testing::json_reply(201, R"({"accountId":"A13824","blobId":")" + blob +
                                                R"(","type":"message/rfc822","size":)" +
                                                std::to_string(request.body.size()) + "}");
        });
        server_.on_method("Email/import", [this](const JsonValue& a) {
            std::lock_guard lock(mutex_);
            JsonValue::Object created;
            for (const auto& [key, e] : *a.find("emails")->if_object()) {
                std::string bytes = blobs_.at(*e.find("blobId")->if_string());
                if (rewrite_ || bytes.find(rewrite_marker_) != std::string::npos) bytes = "X-Rewritten: yes\r\n" + bytes;
                const std::string id = "M" + std::to_string(++next_email_);
                const std::string blob = "S" + id;
                blobs_[blob] = bytes;
                emails_[id] = {blob + "|" + bytes, *e.find("mailboxIds"), *e.find("keywords")};
                // A hostile server names another email as the one it created.
                const std::string named = created_answer_.empty() ? id : created_answer_;
                created.emplace(key, parse(R"({"id":")" + named + R"(","blobId":")" + blob + R"(","size":)" +
                                           std::to_string(bytes.size()) + "}"));
            }
            ++state_;
            return JsonValue(JsonValue::Object{{"created", JsonValue(std::move(created))},
                                               {"newState", JsonValue("s" + std::to_string(state_))}});
        });
        server_.on_method("Email/query", [this](const JsonValue& a) {
            std::lock_guard lock(mutex_);
            ++queries_;
            // A condition of a mailbox and sizes, or conditions joined by AND or OR.
            const std::function<bool(const JsonValue&, const StoredEmail&)> holds = [&](const JsonValue& f, const StoredEmail& e) {
                if (const JsonValue* op = f.find("operator")) {
                    const bool all = *op->if_string() == "AND";
                    for (const auto& each : *f.find("conditions")->if_array())
                        if (holds(each, e) != all) return !all;
                    return all;
                }
                const std::uint64_t size = bytes_of(e).size();
                const auto number = [&](std::string_view name) {
                    return std::get<std::uint64_t>(f.find(name)->if_number()->storage());
                };
                if (const JsonValue* box = f.find("inMailbox"); box && e.mailbox_ids.find(*box->if_string()) == nullptr)
                    return false;
                if (f.find("minSize") && size < number("minSize")) return false;
                if (f.find("maxSize") && size >= number("maxSize")) return false;
                return true;
            };
            JsonValue::Array ids;
            for (const auto& [id, e] : emails_) {
                if (holds(*a.find("filter"), e)) ids.emplace_back(id);
            }
            const std::size_t total = ids.size();
            return JsonValue(JsonValue::Object{{"queryState", JsonValue("q" + std::to_string(state_))},
                                               {"ids", JsonValue(std::move(ids))},
                                               {"position", JsonValue(0)},
                                               {"total", JsonValue(total)}});
        });
        server_.on_method("Email/get", [this](const JsonValue& a) {
            std::lock_guard lock(mutex_);
            JsonValue::Array list;
            for (const auto& want : *a.find("ids")->if_array()) {
                auto e = emails_.find(*want.if_string());
                if (e == emails_.end()) continue;
                JsonValue::Object email{{"id", want},
                                        {"blobId", JsonValue(e->second.blob.substr(0, e->second.blob.find('|')))},
                                        {"threadId", JsonValue("T1")},
                                        {"mailboxIds", e->second.mailbox_ids},
                                        {"keywords", e->second.keywords},
                                        {"size", JsonValue(bytes_of(e->second).size())},
                                        {"receivedAt", JsonValue("2026-12-18T07:00:00Z")},
                                        {"hasAttachment", JsonValue(false)}};
                // The header's one id without its brackets, as the server parses it; null without one.
                const std::string bytes = bytes_of(e->second);
                const auto named = bytes.find("Message-ID: <");
                email.emplace("messageId",
                              named == std::string::npos
                                  ? JsonValue(nullptr)
                                  : JsonValue(JsonValue::Array{JsonValue(bytes.substr(
                                        named + 13, bytes.find('>', named) - named - 13))}));
                list.emplace_back(std::move(email));
            }
            return JsonValue(JsonValue::Object{{"state", JsonValue("s" + std::to_string(state_))},
                                               {"list", JsonValue(std::move(list))},
                                               {"notFound", JsonValue(JsonValue::Array{})}});
        });
        server_.on_method("Email/set", [this](const JsonValue& a) {
            std::lock_guard lock(mutex_);
            JsonValue::Array destroyed;
            if (const JsonValue* list = a.find("destroy")) {
                for (const auto& id : *list->if_array()) {
                    emails_.erase(*id.if_string());
                    destroyed.push_back(id);
                }
            }
            ++state_;
            return JsonValue(JsonValue::Object{{"destroyed", JsonValue(std::move(destroyed))}});
        });
        server_.on_method("EmailSubmission/set", [this](const JsonValue&) { return submission_answer_; });

        JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {server_.ca_pem()};
        provider_ = make_jmap_provider(kLocal, options);
        auto settings = jmap_account_settings("john@example.com", {{"jmap_session_url", server_.session_url()}});
        ASSERT_TRUE(
            provider_->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings, kNoCancel));
    }

    static std::string bytes_of(const StoredEmail& e) { return e.blob.substr(e.blob.find('|') + 1); }
    std::size_t email_count() {
        std::lock_guard lock(mutex_);
        return emails_.size();
    }
    static RemoteRef folder(std::string_view id) { return jmap_remote_ref(kLocal, kOwn, id); }
    static contracts::ImportRequest request(std::string text) {
        contracts::ImportRequest r;
        r.mime = MessageBytes(std::move(text));
        r.fingerprint = contracts::Fingerprint::of(r.mime.view());
        return r;
    }

    FakeJmapServer server_;
    std::shared_ptr<JmapProvider> provider_;
    std::mutex mutex_;
    std::map<std::string, StoredEmail> emails_;
    std::map<std::string, std::string> blobs_;
    int downloads_ = 0;
    int queries_ = 0;
    int next_blob_ = 0;
    int next_email_ = 0;
    int state_ = 0;
    bool rewrite_ = false;
    std::string rewrite_marker_ = "\x01no marker";  // the server rewrites an imported message holding this text
    std::string created_answer_;  // the email every import's answer names as created, when not empty
    bool cut_submission_ = false;
    JsonValue submission_answer_ = parse(R"({"created":{"qp":{"id":"S1"}}})");
};

const MessageBytes kMessage("From: john@example.com\r\nTo: ann@example.net\r\nSubject: Hi\r\n\r\nHello.\r\n");

// A copy whose bytes the server changed is destroyed before the import fails: it could never be found again by its
// fingerprint, so every retry would leave one more behind.
TEST_F(MailImportTest, AServerThatRewritesImportsKeepsNoCopyAndARetryAddsNone) {
    rewrite_ = true;
    const auto message = request(std::string(kMessage.view()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto imported = provider_->import_message(folder("MBinbox"), message, kNoCancel);
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error(),
                  contracts::protocol_error("Target changed the MIME bytes; do not remove the source message"));
        EXPECT_EQ(email_count(), 0u);
    }
    rewrite_ = false;
    auto imported = provider_->import_message(folder("MBinbox"), message, kNoCancel);
    ASSERT_TRUE(imported);
    auto again = provider_->import_message(folder("MBinbox"), message, kNoCancel);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->stored());
    EXPECT_EQ(again->remote(), imported->remote());
    EXPECT_EQ(email_count(), 1u);
    // The import carried the keywords of the flags and the server's guard.
    const auto imports = server_.calls_of("Email/import");
    ASSERT_FALSE(imports.empty());
    EXPECT_NE(imports.back().find("ifInState"), nullptr);
}

// A transfer's batch: the uploads and the checks go several at a time and the imports in one Email/import, where
// each message took its own state read, upload, import, read and download; a copy the server rewrote ends the
// outcomes before it and is destroyed, the copies after it staying for a retry to find by their content.
TEST_F(MailImportTest, ABatchIsImportedInOneCallAndCheckedWhole) {
    std::vector<contracts::ImportRequest> batch;
    for (int i = 0; i < 40; ++i)
        batch.push_back(request("From: john@example.com\r\nSubject: Batch " + std::to_string(i) + "\r\n\r\nText.\r\n"));
    for (auto& each : batch) each.may_exist = false;  // first attempts, as a transfer's batch sends them
    const auto before = server_.request_count();
    auto imported = provider_->import_messages(folder("MBinbox"), batch, kNoCancel);
    ASSERT_TRUE(imported) << contracts::provider_error_message(imported.error());
    ASSERT_EQ(imported->size(), batch.size());
    EXPECT_EQ(server_.calls_of("Email/import").size(), 1u);
    // The state, 40 uploads, the import, the new emails read and their 40 downloads.
    EXPECT_LE(server_.request_count() - before, 84u);
    std::set<std::string> seen;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        ASSERT_TRUE((*imported)[i].stored());
        auto name = parse_jmap_remote_id((*imported)[i].remote().remote_id, kOwn);
        ASSERT_TRUE(name);
        std::lock_guard lock(mutex_);
        EXPECT_EQ(bytes_of(emails_.at(std::string(name->object_id))), batch[i].mime.view()) << i;
        seen.insert(std::string(name->object_id));
    }
    EXPECT_EQ(seen.size(), batch.size());

    {
        std::lock_guard lock(mutex_);
        emails_.clear();
        rewrite_marker_ = "Batch 2\r\n";
    }
    auto cut = provider_->import_messages(folder("MBinbox"), batch, kNoCancel);
    ASSERT_TRUE(cut) << contracts::provider_error_message(cut.error());
    EXPECT_EQ(cut->size(), 2u);
    EXPECT_EQ(email_count(), batch.size() - 1);  // every copy but the rewritten one
    const std::vector<contracts::ImportRequest> rewritten_first(batch.begin() + 2, batch.end());
    auto refused = provider_->import_messages(folder("MBinbox"), rewritten_first, kNoCancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), contracts::protocol_error("Target changed the MIME bytes; do not remove the source message"));
}

// A batch cut short and sent again (every message may have been stored already) looks for its earlier copies
// together: one query over their sizes, one read of the candidates and one download of each that fits, not two
// searches for every message. What was stored is taken as it stands, what was not is imported beside it in one call,
// and no copy is taken for two messages.
TEST_F(MailImportTest, ARepeatedBatchLooksForItsCopiesTogether) {
    std::vector<contracts::ImportRequest> batch;
    for (int i = 0; i < 60; ++i) {
        batch.push_back(request("From: john@example.com\r\nMessage-ID: <cut-" + std::to_string(i) +
                                "@example.com>\r\nSubject: Cut " + std::to_string(i % 7) + "\r\n\r\nText.\r\n"));
        batch.back().may_exist = false;
    }
    // Two of the same bytes, of which the server holds one copy: the first repeat takes it, the second stores one.
    batch.push_back(batch[3]);
    const std::vector<contracts::ImportRequest> stored_part(batch.begin(), batch.begin() + 40);
    auto first = provider_->import_messages(folder("MBinbox"), stored_part, kNoCancel);
    ASSERT_TRUE(first && first->size() == 40u);
    for (auto& each : batch) each.may_exist = true;
    const auto before = server_.request_count();
    const auto imports = server_.calls_of("Email/import").size();
    const int queries = [&] {
        std::lock_guard lock(mutex_);
        return queries_;
    }();
    auto again = provider_->import_messages(folder("MBinbox"), batch, kNoCancel);
    ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
    ASSERT_EQ(again->size(), batch.size());
    std::set<std::string> copies;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*again)[i].stored(), i >= 40);
        if (i < 40) {
            EXPECT_EQ((*again)[i].remote(), (*first)[i].remote());
        }
        copies.insert((*again)[i].remote().remote_id);
    }
    EXPECT_EQ(copies.size(), batch.size());
    EXPECT_EQ(email_count(), batch.size());
    EXPECT_EQ(server_.calls_of("Email/import").size() - imports, 1u);
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(queries_ - queries, 1);
    }
    // The state, 61 uploads, the query, the candidates read, their 40 downloads (the copy of the same bytes once),
    // the import, the new emails read and their 21 downloads.
    EXPECT_LE(server_.request_count() - before, 130u);
}

// An import whose answer names as created an email that is not its copy (one of another mailbox with the same bytes,
// one another message of the transfer already stands for) takes nothing and destroys nothing on that word: the
// import fails, the named email stays, and a retry finds the copy the server made by its content.
TEST_F(MailImportTest, AnAnswerNamingAnotherEmailAsCreatedTakesAndDestroysNothing) {
    struct Case {
        std::string name;
        std::string mailbox;
        bool claimed;
    };
    for (const Case& c : {Case{"an email of another mailbox", "MBsent", false},
                          Case{"an email already claimed", "MBinbox", true}}) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex_);
            emails_.clear();
        }
        auto earlier = request(std::string(kMessage.view()));
        auto placed = provider_->import_message(folder(c.mailbox), earlier, kNoCancel);
        ASSERT_TRUE(placed && placed->stored());
        auto message = request(std::string(kMessage.view()));
        message.may_exist = false;
        if (c.claimed) message.claimed = {placed->remote().remote_id};
        {
            std::lock_guard lock(mutex_);
            auto name = parse_jmap_remote_id(placed->remote().remote_id, kOwn);
            ASSERT_TRUE(name);
            created_answer_ = std::string(name->object_id);
        }
        auto imported = provider_->import_message(folder("MBinbox"), message, kNoCancel);
        {
            std::lock_guard lock(mutex_);
            created_answer_.clear();
        }
        ASSERT_FALSE(imported);
        EXPECT_EQ(email_count(), 2u);  // the named email and the copy the server made, neither destroyed
        message.may_exist = true;
        auto again = provider_->import_message(folder("MBinbox"), message, kNoCancel);
        ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
        EXPECT_NE(again->remote(), placed->remote());
        EXPECT_EQ(email_count(), 2u);
    }
}

// A repeat finds its own earlier copy, but never one that already stands for another message of the same transfer:
// two identical source messages become two copies.
TEST_F(MailImportTest, ACopyClaimedByAnotherMessageIsNotTakenForThisOne) {
    auto message = request(std::string(kMessage.view()));
    auto first = provider_->import_message(folder("MBinbox"), message, kNoCancel);
    ASSERT_TRUE(first && first->stored());
    message.claimed = {first->remote().remote_id};
    auto second = provider_->import_message(folder("MBinbox"), message, kNoCancel);
    ASSERT_TRUE(second) << contracts::provider_error_message(second.error());
    EXPECT_TRUE(second->stored());
    EXPECT_NE(second->remote(), first->remote());
    EXPECT_EQ(email_count(), 2u);
}

// A repeat looks for its earlier copy among the emails of its size, downloading only those the server lists under
// the message's own Message-ID (a folder of many messages of one size downloaded each); a message without one, or
// with one that does not read as a single id, is still looked for among them all.
TEST_F(MailImportTest, ARepeatDownloadsOnlyTheCopiesOfItsMessageId) {
    const auto numbered = [](int i, std::string_view id) {
        return "From: john@example.com\r\nTo: ann@example.net\r\n" + std::string(id) + "Subject: Notice " +
               std::to_string(10 + i) + "\r\n\r\nThe same words.\r\n";
    };
    const struct {
        const char* name;
        std::string (*id)(int);
        bool by_id;
    } cases[] = {
        {"one id each", [](int i) { return "Message-ID: <notice-" + std::to_string(10 + i) + "@example.com>\r\n"; }, true},
        {"no id", [](int) { return std::string(); }, false},
        {"two ids", [](int i) { return "Message-ID: <a-" + std::to_string(10 + i) + "@x> <b@x>\r\n"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RemoteRef> stored;
        for (int i = 0; i < 20; ++i) {
            auto first = provider_->import_message(folder("MBinbox"), request(numbered(i, c.id(i))), kNoCancel);
            ASSERT_TRUE(first && first->stored());
            stored.push_back(first->remote());
        }
        // The last one stored, whose answer was lost: found again, with no second copy.
        auto repeat = request(numbered(19, c.id(19)));
        repeat.may_exist = true;
        const int before = [&] {
            std::lock_guard lock(mutex_);
            return downloads_;
        }();
        const std::size_t emails = email_count();
        auto again = provider_->import_message(folder("MBinbox"), repeat, kNoCancel);
        ASSERT_TRUE(again) << contracts::provider_error_message(again.error());
        EXPECT_FALSE(again->stored());
        EXPECT_EQ(again->remote(), stored.back());
        EXPECT_EQ(email_count(), emails);
        std::lock_guard lock(mutex_);
        if (c.by_id) {
            EXPECT_EQ(downloads_ - before, 1);
        } else {
            EXPECT_GT(downloads_ - before, 1);
        }
        emails_.clear();
    }
}

// Repeats in one batch never take one copy for two messages: of two requests of the same bytes with one copy there,
// the first takes it and the second stores one more.
TEST_F(MailImportTest, RepeatsOfOneBatchTakeEachCopyOnce) {
    auto message = request(std::string(kMessage.view()));
    auto first = provider_->import_message(folder("MBinbox"), message, kNoCancel);
    ASSERT_TRUE(first && first->stored());
    message.may_exist = true;
    const std::vector<contracts::ImportRequest> repeats{message, message};
    auto outcomes = provider_->import_messages(folder("MBinbox"), repeats, kNoCancel);
    ASSERT_TRUE(outcomes) << contracts::provider_error_message(outcomes.error());
    ASSERT_EQ(outcomes->size(), 2u);
    EXPECT_EQ((*outcomes)[0].remote(), first->remote());
    EXPECT_TRUE((*outcomes)[1].stored());
    EXPECT_NE((*outcomes)[1].remote(), first->remote());
    EXPECT_EQ(email_count(), 2u);
}

TEST_F(MailImportTest, SendingFilesTheSubmittedCopyInSentWithOrWithoutDeliveryStatus) {
    contracts::SmtpEnvelope envelope{false, "john@example.com", {"ann@example.net", "ann@example.net"}};
    auto sent = provider_->send_message(kMessage, envelope, true, kNoCancel);
    ASSERT_TRUE(sent) << contracts::provider_error_message(sent.error());
    auto calls = server_.calls_of("EmailSubmission/set");
    ASSERT_EQ(calls.size(), 1u);
    const std::string email_id(parse_jmap_remote_id(sent->remote.remote_id, kOwn)->object_id);
    EXPECT_EQ(calls[0], parse(R"({"accountId":"A13824","create":{"qp":{"emailId":")" + email_id +
                                 R"(","envelope":{"mailFrom":{"email":"john@example.com"},"rcptTo":[
                                 {"email":"ann@example.net"},{"email":"ann@example.net"}]},"identityId":"I1"}},
                                 "onSuccessUpdateEmail":{"#qp":{"keywords/$draft":null,"mailboxIds":{"MBsent":true}}}})"));

    // A send the sync engine prepared in Drafts submits that very copy: no second one is stored.
    auto again = provider_->send_message(kMessage, envelope, false, kNoCancel);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->remote, sent->remote);
    EXPECT_EQ(email_count(), 1u);
    calls = server_.calls_of("EmailSubmission/set");
    EXPECT_EQ(*calls.back().find("onSuccessDestroyEmail"), parse(R"(["#qp"])"));

    envelope.request_delivery_receipt = true;
    auto refused = provider_->send_message(kMessage, envelope, true, kNoCancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ProviderError(ProviderError::Unsupported{
                                   "This JMAP server does not advertise delivery receipts (DSN)"}));
}

TEST_F(MailImportTest, DeliveryReceiptsAskForStatusOnEveryRecipient) {
    server_.edit_session([](JsonValue& session) {
        auto& account = *(*session.if_object())["accounts"].if_object()->at("A13824").if_object();
        (*account["accountCapabilities"].if_object())["urn:ietf:params:jmap:submission"] =
            parse(R"({"maxDelayedSend":0,"submissionExtensions":{"DSN":[]}})");
    });
    JmapProviderOptions options;
    options.http.extra_trust_anchors_pem = {server_.ca_pem()};
    provider_ = make_jmap_provider(kLocal, options);
    auto settings = jmap_account_settings("john@example.com", {{"jmap_session_url", server_.session_url()}});
    ASSERT_TRUE(provider_->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings, kNoCancel));
    const contracts::SmtpEnvelope envelope{true, "john@example.com", {"ann@example.net", "bo@example.org"}};
    ASSERT_TRUE(provider_->send_message(kMessage, envelope, true, kNoCancel));
    const auto call = server_.calls_of("EmailSubmission/set").at(0);
    EXPECT_EQ(*call.find("create")->find("qp")->find("envelope"),
              parse(R"({"mailFrom":{"email":"john@example.com","parameters":{"RET":"HDRS"}},"rcptTo":[
                {"email":"ann@example.net","parameters":{"NOTIFY":"SUCCESS,FAILURE,DELAY"}},
                {"email":"bo@example.org","parameters":{"NOTIFY":"SUCCESS,FAILURE,DELAY"}}]})"));
}

TEST_F(MailImportTest, ARefusedSenderLeavesNoDraftAndALostSubmissionIsNeverRetried) {
    submission_answer_ = parse(R"({"notCreated":{"qp":{"type":"forbiddenToSend"}}})");
    const contracts::SmtpEnvelope envelope{false, "john@example.com", {"ann@example.net"}};
    auto forbidden = provider_->send_message(kMessage, envelope, true, kNoCancel);
    ASSERT_FALSE(forbidden);
    EXPECT_EQ(forbidden.error().kind(), ProviderErrorKind::SenderForbidden);
    EXPECT_EQ(email_count(), 0u);

    {
        std::lock_guard lock(mutex_);
        cut_submission_ = true;
    }
    auto lost = provider_->send_message(kMessage, envelope, true, kNoCancel);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), contracts::protocol_error(
                                "Submission status is unknown; check Sent before retrying to avoid duplicate delivery"));
    EXPECT_EQ(lost.error().kind(), ProviderErrorKind::Protocol);  // not a Network failure to be retried
}

TEST_F(MailImportTest, EnvelopesAndSendersRefusedBeforeAnythingIsStored) {
    const std::vector<std::string> thousand(1000, "a@example.net");
    std::vector<std::string> too_many = thousand;
    too_many.emplace_back("b@example.net");
    const std::vector<contracts::SmtpEnvelope> invalid{
        {false, " john@example.com", {"a@example.net"}},
        {false, "john@example.com", {}},
        {false, "john@example.com", too_many},
        {false, "john@example.com", {"a@example.net\xC2\xA0"}},
        {false, "john@example.com", {"no-at-sign"}},
        {false, "john@example.com", {"a\x01@example.net"}},
    };
    for (const auto& envelope : invalid) {
        auto sent = provider_->send_message(kMessage, envelope, true, kNoCancel);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), contracts::protocol_error("Invalid send envelope"));
    }
    EXPECT_TRUE(valid_send_envelope({false, "JOHN@example.com", thousand}));
    auto stranger = provider_->send_message(kMessage, {false, "eve@example.com", {"a@example.net"}}, true, kNoCancel);
    ASSERT_FALSE(stranger);
    EXPECT_EQ(stranger.error(), ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}));
    EXPECT_EQ(email_count(), 0u);
    EXPECT_TRUE(server_.calls_of("Email/import").empty());
}

}  // namespace mail_import_test
}  // namespace quillpost::jmap
