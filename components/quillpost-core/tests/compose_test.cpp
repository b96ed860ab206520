#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "compose/compose_steps.hpp"
#include "image_samples.hpp"
#include "mail_fixtures.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/compose_files.hpp"
#include "quillpost/core/compose_images.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/mime/message_html.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/mail/message_lookups.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/preferences.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace compose_test {

using contracts::Address;
using contracts::Draft;
using contracts::FolderRole;

// Builds the expected error with the message taken verbatim, so a comparison covers the exact text
// as well as the code.
CoreError protocol(std::string_view message) {
    return contracts::protocol_core_error(quillpost::contracts::UserText::verbatim(message));
}

// The error of a result expected to fail; a success fails the test.
template <class T>
CoreError error_of(const std::expected<T, CoreError>& result) {
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns an error.
    EXPECT_FALSE(result.has_value());
    // Calling error() on a result that holds a value is undefined, so a success yields a made-up
    // error, which then also fails the caller's comparison.
    return result ? CoreError{"(success)", "", false} : result.error();
}

// The error for a request that clashes with what is already recorded, such as an outdated revision
// or a second, different send. It is not retryable: repeating it unchanged would meet the same
// record.
CoreError conflict(std::string_view message) {
    return CoreError{"Conflict", contracts::UserText::verbatim(message), false};
}

// An IMAP account that keeps drafts on its server, with Inbox, Drafts and Sent, and the files the user chose.
class ComposeTest : public ::testing::Test {
  protected:
    // The chosen-file set and the translation hook are put into the fixture before started() is
    // called, since that call hands out the Core used by the tests. The account, its capabilities
    // and its folders follow, in that order, because each needs the account's id.
    void SetUp() override {
        chosen_ = std::make_shared<ChosenFileSet>();
        // Fixture and test share one set, so a file added by chosen_file after the Core has
        // started still counts as chosen.
        f_.chosen = chosen_;
        // The program's language tables, in small: the texts the quote header takes, in German and French.
        f_.extra = [language = language_](CoreServices& services) {
            // The lambda holds the shared pointer, not a copy of the language, so a test can
            // assign *language_ between two calls and the next quote header follows it.
            services.translate = [language](contracts::Text text) -> std::string {
                static const std::map<std::string, std::map<std::string_view, std::string>> kTables{
                    {"de", {{"From:", "Von:"}, {"Sent:", "Gesendet:"}, {"To:", "An:"}, {"Subject:", "Betreff:"}}},
                    {"fr", {{"From:", "De :"}, {"Sent:", "Envoyé :"}, {"To:", "À :"}, {"Subject:", "Objet :"}}},
                };
                const auto table = kTables.find(*language);
                // Both fallbacks return the text that came in: \"en\" has no table, and \"Cc:\"
                // has no entry in either table. A missing translation therefore shows English and
                // not an empty label.
                if (table == kTables.end()) return std::string(text);
                const auto found = table->second.find(text);
                return found == table->second.end() ? std::string(text) : found->second;
            };
        };
        core_ = &f_.started();
        account_ = add_account(store(), contracts::AccountKind::Imap, "bob@example.net");
        // No message size limit is set here; the attachment limit test records one of 100,000
        // bytes for itself.
        set_capabilities(account_, std::nullopt, {identity("Bob Example", "bob@example.net")});
        folders_ = apply_folders(
            store(), account_,
            {remote_folder(account_, "INBOX", FolderRole::Inbox), remote_folder(account_, "Drafts", FolderRole::Drafts),
             remote_folder(account_, "Sent", FolderRole::Sent)});
        inbox_ = folder_with_role(folders_, FolderRole::Inbox);
    }
    store::Store& store() { return f_.store(); }

    // The identity is marked as the default, so it is the one new drafts are expected to take as
    // sender.
    static contracts::Identity identity(std::string name, std::string email) {
        contracts::Identity out;
        out.name = std::move(name);
        out.email = std::move(email);
        out.is_default = true;
        return out;
    }
    // Records what the account's server can do. Calling it again for the same account changes what
    // later drafts see, which the signature and size limit tests use. Drafts and Sent are both
    // declared to be kept on the server; without drafts there, the account would not count as one
    // that can send.
    void set_capabilities(LocalId account, std::optional<std::uint64_t> max_size,
                          std::vector<contracts::Identity> identities) {
        contracts::CapabilitySet caps;
        caps.mail = true;
        caps.drafts_on_server = true;
        caps.sent_on_server = true;
        caps.max_message_size = max_size;
        // In a void helper ASSERT leaves only the helper, so the calling test goes on after a
        // failure here.
        ASSERT_TRUE(store::record_account_capabilities(store(), account, caps, identities));
    }

    // Returns an unsaved draft, without id or revision. On failure the test is marked failed and
    // continues with an empty Draft, so that later checks report their own mismatches instead of
    // reading a missing value.
    Draft new_draft() {
        auto draft = f_.await(create_draft(*core_, ComposeKind::New, std::nullopt, std::nullopt));
        EXPECT_TRUE(draft) << draft.error().message;
        return draft.value_or(Draft{});
    }
    // A filled-in draft that has not been saved. It has one recipient in each of To, Cc and Bcc,
    // and the recipient limit cases count on that: 999 in To make 1001. The Cc address has no
    // display name, which covers that form on the way through the store.
    Draft written() {
        Draft draft = new_draft();
        draft.to = {Address{"Carol", "carol@example.com"}};
        draft.cc = {Address{std::nullopt, "dan@example.org"}};
        draft.bcc = {Address{"Eve", "eve@example.org"}};
        draft.subject = "Quarterly numbers";
        draft.text = "Hello Carol,\n\nthe numbers are in.\n";
        draft.html = "<p>Hello Carol,</p><p>the numbers are <b>in</b>.</p>";
        return draft;
    }
    std::expected<Draft, CoreError> save(Draft draft) { return f_.await(save_draft(*core_, std::move(draft))); }
    // For saves that must succeed; tests that expect a refusal call save and inspect the error.
    Draft saved(Draft draft) {
        auto out = save(std::move(draft));
        EXPECT_TRUE(out) << out.error().message;
        return out.value_or(Draft{});
    }
    // Writes the file and then records its path as one the dialog returned. The name may contain a
    // folder, as in \"other/report.pdf\", but that folder has to exist already.
    std::filesystem::path chosen_file(std::string_view name, std::string_view bytes) {
        const auto path = files_.path() / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        chosen_->add(path);
        return path;
    }
    // Empty when the draft has no queued submission. A store failure also gives empty, but marks
    // the test failed, so the two can be told apart in the report.
    std::optional<store::QueuedSubmission> submission(LocalId draft) {
        auto queued = store::get_queued_submission(store(), draft);
        EXPECT_TRUE(queued);
        return queued.value_or(std::nullopt);
    }
    // The frozen bytes of the draft's queued submission, parsed.
    mime::ParsedMessage submitted(LocalId draft, std::string* raw_out = nullptr) {
        auto queued = submission(draft);
        EXPECT_TRUE(queued);
        if (!queued) return {};
        auto bytes = store::read_blob(store(), queued->blob_ref);
        EXPECT_TRUE(bytes);
        std::string raw(bytes->begin(), bytes->end());
        if (raw_out) *raw_out = raw;
        auto parsed = mime::parse_mime_message(mime::as_raw(raw), {}, {});
        EXPECT_TRUE(parsed);
        return parsed.value_or(mime::ParsedMessage{});
    }

    // Owns the store, the runtime and the Core. Being declared first it is destroyed last, after
    // the members that refer to its contents.
    CoreFixture f_;
    // The interface language the Core's translation follows; English when no table has it.
    std::shared_ptr<std::string> language_ = std::make_shared<std::string>("en");
    std::shared_ptr<ChosenFileSet> chosen_;
    TempDir files_;
    // Points into f_ and is set by SetUp; it owns nothing.
    Core* core_ = nullptr;
    LocalId account_;
    std::vector<contracts::Folder> folders_;
    contracts::Folder inbox_;
};

// Covers the defaults of a new message: sender and signature come from the account's identity, and
// nothing is stored yet, so id and revision are empty.
TEST_F(ComposeTest, NewMessageTakesTheAccountAndItsSignature) {
    Draft draft = new_draft();
    EXPECT_FALSE(draft.id);
    EXPECT_FALSE(draft.revision);
    EXPECT_EQ(draft.account_id, account_);
    EXPECT_EQ(draft.identity_email, "bob@example.net");
    EXPECT_EQ(draft.options, contracts::ComposeOptions{});
    // The display name serves as the plain signature.
    EXPECT_EQ(draft.text, "Bob Example");
    EXPECT_EQ(draft.html, "<p>Bob Example</p>");

    // A generic mailbox label is no signature.
    set_capabilities(account_, std::nullopt, {identity("Personal", "bob@example.net")});
    // With no signature the text is empty, while the HTML keeps one empty paragraph.
    draft = new_draft();
    EXPECT_EQ(draft.text, "");
    EXPECT_EQ(draft.html, "<p></p>");

    auto accounts = f_.await(sending_accounts(*core_));
    ASSERT_TRUE(accounts);
    ASSERT_EQ(accounts->size(), 1u);  // Local Folders keeps no drafts on a server
    EXPECT_EQ(accounts->front().id, account_);

    // A reply needs a message to answer; without a source id it is refused instead of opening an
    // empty draft.
    EXPECT_EQ(error_of(f_.await(create_draft(*core_, ComposeKind::Reply, std::nullopt, std::nullopt))),
              protocol(texts::kChooseMessageToAnswer));
    // An account that does not exist is refused, although another account could have been used.
    EXPECT_EQ(error_of(f_.await(create_draft(*core_, ComposeKind::New, std::nullopt, LocalId(9999)))),
              protocol(texts::kAddEmailAccountFirst));
}

// Follows one draft through two saves and a send, checking at each stage that its fields, its id
// and its Message-ID survive.
TEST_F(ComposeTest, SavedReopenedAndSentDraftKeepsItsFields) {
    const Draft first = saved(written());
    ASSERT_TRUE(first.id);
    EXPECT_EQ(first.revision, 1u);
    EXPECT_EQ(first.to, (std::vector<Address>{{"Carol", "carol@example.com"}}));
    EXPECT_EQ(first.cc, (std::vector<Address>{{std::nullopt, "dan@example.org"}}));
    EXPECT_EQ(first.bcc, (std::vector<Address>{{"Eve", "eve@example.org"}}));
    EXPECT_EQ(first.subject, "Quarterly numbers");
    EXPECT_EQ(first.text, "Hello Carol,\n\nthe numbers are in.\n");
    ASSERT_TRUE(first.html);
    EXPECT_NE(first.html->find("<b>in</b>"), std::string::npos);
    // The page may save what it got back: a second save is the next revision of the same message.
    auto reopened = f_.await(create_draft(*core_, ComposeKind::New, first.id, std::nullopt));
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ(*reopened, first);
    // The copy keeps revision 1. Saving it once makes revision 2; saving the same copy again still
    // claims revision 1 and is refused below.
    Draft edited = *reopened;
    edited.subject = "Quarterly numbers, final";
    const Draft second = saved(edited);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.revision, 2u);
    // An editor still holding revision 1 must reopen.
    EXPECT_EQ(error_of(save(edited)), conflict(texts::kDraftChangedReopen));
    // Two successful saves made two wake-ups, and the refused one made none. Reading the list also
    // empties it, which is why the check after sending sees a single entry.
    EXPECT_EQ(f_.sync->taken_wakes().size(), 2u);

    // Read before sending, so the Message-ID in the queued bytes can be compared with the one the
    // draft had in the store.
    auto stored = store::get_message_record(store(), *first.id);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->message_id);

    ASSERT_TRUE(f_.await(send_draft(*core_, *first.id, {}, std::nullopt)));
    EXPECT_EQ(f_.sync->taken_wakes(), (std::vector<RecordingSync::Wake>{{account_, false}}));
    std::string raw;
    const mime::ParsedMessage sent = submitted(*first.id, &raw);
    EXPECT_EQ(sent.summary.from, (std::vector<Address>{{"Bob Example", "bob@example.net"}}));
    EXPECT_EQ(sent.summary.to, second.to);
    EXPECT_EQ(sent.summary.cc, second.cc);
    // The Bcc recipient must not show in the message itself; Eve is still reached because her
    // address is in the envelope checked further down.
    EXPECT_TRUE(sent.summary.bcc.empty());
    EXPECT_EQ(raw.find("Bcc:"), std::string::npos);
    // Headers with the program's own prefix must not leave in the sent message.
    EXPECT_EQ(raw.find("X-Quillpost"), std::string::npos);
    EXPECT_EQ(sent.summary.subject, "Quarterly numbers, final");
    // The draft was written with bare line feeds; the mail format needs CRLF, and the parsed text
    // shows it.
    EXPECT_EQ(sent.text, "Hello Carol,\r\n\r\nthe numbers are in.\r\n");
    ASSERT_TRUE(sent.html);
    EXPECT_NE(sent.html->find("<b>in</b>"), std::string::npos);
    // Every revision and the sent message carry the draft's one Message-ID.
    EXPECT_EQ(sent.summary.message_id, stored->message_id);
    auto queued = submission(*first.id);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->revision, 2u);
    EXPECT_EQ(queued->envelope.from, "bob@example.net");
    // To, Cc and Bcc are joined in that order, as bare addresses without display names.
    EXPECT_EQ(queued->envelope.to,
              (std::vector<std::string>{"carol@example.com", "dan@example.org", "eve@example.org"}));

    // Sending again only wakes the synchronisation; the queued draft can no longer be edited.
    ASSERT_TRUE(f_.await(send_draft(*core_, *first.id, {}, std::nullopt)));
    // An unchanged operation id proves that the second request found the first one and did not
    // queue the message again.
    EXPECT_EQ(submission(*first.id)->operation_id, queued->operation_id);
    EXPECT_EQ(f_.sync->taken_wakes().size(), 1u);
    EXPECT_EQ(error_of(f_.await(create_draft(*core_, ComposeKind::New, first.id, std::nullopt))).code, "Conflict");
    EXPECT_EQ(error_of(save(second)).code, "Conflict");
}

// Each case breaks one rule of an otherwise valid draft and names the exact error expected. The
// row count afterwards shows that none of the refused saves left a message behind.
TEST_F(ComposeTest, SaveGuardsRefuseBeforeWriting) {
    const Draft base = written();
    // One refused save: change damages a fresh copy of the valid draft, and name is printed when
    // the comparison fails.
    struct Case {
        std::string name;
        std::function<void(Draft&)> change;
        CoreError error;
    };
    const std::vector<Case> cases{
        {"1001 recipients",
         [](Draft& d) {
             // 999 in To plus the one Cc and one Bcc from written() make 1001, one above the
             // limit.
             d.to.assign(999, Address{std::nullopt, "x@example.com"});
         },
         protocol(texts::kTooManyDraftItems)},
        {"1001 references", [](Draft& d) { d.references.assign(1001, "<r@x>"); }, protocol(texts::kTooManyDraftItems)},
        {"editor content above 16 MiB",
         [](Draft& d) {
             // The HTML is removed so that the text alone goes over the limit, by a single byte.
             d.html.reset();
             d.text.assign(kMaxEditorContentBytes + 1, 'a');
         },
         protocol(texts::kEditorContentTooLarge)},
        {"id without revision", [](Draft& d) { d.id = LocalId(5); }, protocol(texts::kDraftIdAndRevisionTogether)},
        {"unknown account", [](Draft& d) { d.account_id = LocalId(9999); },
         CoreError{"NotFound", "Item not found", false}},
        {"Local Folders with an address it does not have", [&](Draft& d) { d.account_id = core_->local_account_id(); },
         protocol(texts::kChooseAccountIdentity)},
        {"Local Folders delegating",
         [&](Draft& d) {
             d.account_id = core_->local_account_id();
             // Local Folders has no sender address, so the identity must be empty here; otherwise
             // the case before this one, the wrong identity, would answer first and delegation
             // would not be reached.
             d.identity_email.clear();
             d.options.sender_mode = contracts::SenderMode::SendAs;
             d.options.delegated_owner = "boss@example.net";
         },
         protocol(texts::kDelegationUnavailable)},
        {"foreign identity", [](Draft& d) { d.identity_email = "mallory@example.com"; },
         protocol(texts::kChooseAccountIdentity)},
        {"own mode with a delegate", [](Draft& d) { d.options.delegated_identity = "bob@example.net"; },
         protocol(texts::kClearDelegatedSender)},
        {"delegated without owner", [](Draft& d) { d.options.sender_mode = contracts::SenderMode::SendAs; },
         protocol(texts::kChooseDelegatedMailbox)},
        {"delegated without the right",
         [](Draft& d) {
             // All three delegation fields are filled in correctly, so what remains to refuse is
             // the missing right: no shared folder of this owner allows submission. The delegation
             // test further down adds such a folder and the same options are accepted.
             d.options.sender_mode = contracts::SenderMode::OnBehalf;
             d.options.delegated_owner = "boss@example.net";
             d.options.delegated_identity = "bob@example.net";
         },
         protocol(texts::kDelegationUnavailable)},
    };
    for (const Case& c : cases) {
        // Every case starts from its own copy, so one change cannot hide or cause the error of the
        // next.
        Draft draft = base;
        c.change(draft);
        EXPECT_EQ(error_of(save(draft)), c.error) << c.name;
    }
    // 1000 recipients in all are allowed; the limit counts to, cc and bcc together.
    Draft many = base;
    // 998 + 1 Cc + 1 Bcc = 1000, which is still allowed.
    many.to.assign(998, Address{std::nullopt, "x@example.com"});
    EXPECT_TRUE(save(many)) << "1000 recipients";
    // The one row is the save just above; the refused cases wrote nothing.
    EXPECT_EQ(read_number(store(), "SELECT count(*) FROM messages WHERE draft=1"), 1);

    // Without a Drafts folder nothing can be saved.
    const LocalId bare = add_account(store(), contracts::AccountKind::Imap, "bob@example.org");
    set_capabilities(bare, std::nullopt, {identity("Bob", "bob@example.org")});
    apply_folders(store(), bare, {remote_folder(bare, "INBOX", FolderRole::Inbox)});
    Draft elsewhere = base;
    elsewhere.account_id = bare;
    elsewhere.identity_email = "bob@example.org";
    EXPECT_EQ(error_of(save(elsewhere)), protocol(contracts::kSynchronizeDraftsFolderFirst));
}

// Sets or unsets environment variables for its lifetime, restoring what they were.
class ScopedEnvironment {
  public:
    // Remembers the present value of each variable before changing it; no value means the variable
    // is to be unset. Name a variable once per scope: restoring runs in list order, so the last
    // remembered value for a name would win.
    explicit ScopedEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
        for (auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            // The text is copied because the pointer from getenv may no longer be valid after the
            // setenv call below.
            saved_.emplace_back(name, before == nullptr ? std::nullopt : std::optional<std::string>(before));
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    // Puts back each value, or removes a variable that did not exist before. Nested scopes undo
    // themselves in reverse order of construction, so an inner scope returns to what the outer one
    // had set.
    ~ScopedEnvironment() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    // A copy would restore the same variables a second time, at some later moment, and undo
    // whatever was set in between.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ComposeTest, ReplyAndForwardKeepThreadQuoteAndInlineImages) {
    // The last argument makes the body available locally. Quoting needs the body; the preview test
    // passes false to get the refusal.
    const LocalId source = deliver(store(), f_.clock, inbox_, "uid-1", kInlineImageMessage, true);
    auto reply = f_.await(create_draft(*core_, ComposeKind::Reply, source, std::nullopt));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->subject, "Re: Photo and invoice");
    EXPECT_EQ(reply->to, (std::vector<Address>{{"Carol", "carol@example.com"}}));  // never the user
    EXPECT_TRUE(reply->cc.empty());
    // Message ids are kept without their angle brackets in drafts.
    EXPECT_EQ(reply->in_reply_to, "photo-5@example.com");
    EXPECT_EQ(reply->references, (std::vector<std::string>{"photo-5@example.com"}));
    // Only the picture the quoted HTML shows comes along.
    ASSERT_EQ(reply->attachments.size(), 1u);
    EXPECT_EQ(reply->attachments[0].content_id, "dot@example.com");
    ASSERT_TRUE(reply->html);
    EXPECT_NE(reply->html->find("data-quillpost-quoted"), std::string::npos);
    EXPECT_NE(reply->html->find("cid:dot@example.com"), std::string::npos);
    EXPECT_NE(reply->html->find("<strong>Subject:</strong> Photo and invoice"), std::string::npos);
    EXPECT_NE(reply->text.find("From: Carol <carol@example.com>\nSent: 2026-03-05 23:30 UTC\nTo: bob@example.net\n"
                               "Subject: Photo and invoice\n\n"),
              std::string::npos)
        << reply->text;

    // In a regional session the sent time is the region's date and time in the local zone.
    {
        // LC_ALL is removed because it would override LC_TIME. LC_TIME in turn outranks LANG, so
        // the German date form is expected although LANG is British. Amsterdam is one hour ahead
        // of UTC in early March: 23:30 on the 5th becomes 00:30 on the 6th.
        const ScopedEnvironment region({{"LC_ALL", std::nullopt},
                                        {"LC_TIME", "de_DE.UTF-8"},
                                        {"LANG", "en_GB.UTF-8"},
                                        {"TZ", "Europe/Amsterdam"}});
        auto regional = f_.await(create_draft(*core_, ComposeKind::Reply, source, std::nullopt));
        ASSERT_TRUE(regional);
        EXPECT_NE(regional->text.find("\nSent: 06.03.2026, 00:30\n"), std::string::npos) << regional->text;
        ASSERT_TRUE(regional->html);
        EXPECT_NE(regional->html->find("<strong>Sent:</strong> 06.03.2026, 00:30<br>"), std::string::npos);
        // With LC_TIME gone, LANG decides, and the same moment is written the British way. The
        // zone stays Amsterdam, since TZ is untouched.
        const ScopedEnvironment british({{"LC_TIME", std::nullopt}});
        auto other = f_.await(create_draft(*core_, ComposeKind::Reply, source, std::nullopt));
        ASSERT_TRUE(other);
        EXPECT_NE(other->text.find("\nSent: 6 Mar 2026, 00:30\n"), std::string::npos) << other->text;

        // A chosen interface language writes the date as that language does, whatever the region says, as the
        // window's own dates are; "system" goes back to the region's.
        const ScopedEnvironment german({{"LC_TIME", std::optional<std::string>("de_DE.UTF-8")}});
        const std::vector<std::pair<std::string, std::string>> languages{
            {"fr", "\nSent: 6 mars 2026, 00:30\n"},
            {"en", "\nSent: 6 Mar 2026, 00:30\n"},
            {"system", "\nSent: 06.03.2026, 00:30\n"},
        };
        for (const auto& [language, sent] : languages) {
            // The pieces join to a one-key object such as {\"appearance.language\":\"fr\"}. This
            // setting changes the date alone; the label stays \"Sent:\" because the fixture's
            // translation follows language_, which is still \"en\".
            auto patch = contracts::json::parse_json_value(R"({"appearance.language":")" + language + R"("})");
            ASSERT_TRUE(patch);
            ASSERT_TRUE(store::save_setting(store(), *patch));
            auto chosen = f_.await(create_draft(*core_, ComposeKind::Reply, source, std::nullopt));
            ASSERT_TRUE(chosen);
            EXPECT_NE(chosen->text.find(sent), std::string::npos) << language << ": " << chosen->text;
        }
    }

    // The environment is back to what it was. A forward starts a new conversation: it has no
    // recipients and no In-Reply-To, and it takes along both attachments where the reply took just
    // the picture shown.
    auto forward = f_.await(create_draft(*core_, ComposeKind::Forward, source, std::nullopt));
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->subject, "Fwd: Photo and invoice");
    EXPECT_TRUE(forward->to.empty());
    EXPECT_FALSE(forward->in_reply_to);
    ASSERT_EQ(forward->attachments.size(), 2u);
    EXPECT_EQ(forward->attachments[1].filename, "invoice.pdf");

    // Saved and sent, the reply still threads, quotes and shows the picture.
    const Draft stored = saved(*reply);
    ASSERT_EQ(stored.attachments.size(), 1u);
    EXPECT_EQ(stored.attachments[0].content_id, "dot@example.com");
    EXPECT_EQ(stored.attachments[0].source_id, *stored.id);  // now a part of the draft itself
    EXPECT_NE(stored.html->find("cid:dot@example.com"), std::string::npos);
    EXPECT_NE(stored.html->find("data-quillpost-quoted"), std::string::npos);
    const Draft forwarded = saved(*forward);
    EXPECT_EQ(forwarded.attachments.size(), 2u);

    // Passing the stored revision is the approval for exactly this state of the draft; the send
    // checks below cover a mismatch.
    ASSERT_TRUE(f_.await(send_draft(*core_, *stored.id, {}, stored.revision)));
    // The queued bytes are parsed again, so the thread headers and the picture are checked as a
    // recipient would get them.
    const mime::ParsedMessage sent = submitted(*stored.id);
    EXPECT_EQ(sent.in_reply_to, "photo-5@example.com");
    EXPECT_EQ(sent.references, (std::vector<std::string>{"photo-5@example.com"}));
    ASSERT_EQ(sent.summary.attachments.size(), 1u);
    EXPECT_EQ(sent.summary.attachments[0].content_id, "dot@example.com");
    ASSERT_TRUE(sent.html);
    EXPECT_NE(sent.html->find("cid:dot@example.com"), std::string::npos);
}

// The quote header's labels are the interface language's, in the text and in the HTML of replies and forwards alike;
// a label its table lacks ("Cc:" here) stays English, and the values are never translated.
TEST_F(ComposeTest, TheQuoteHeaderIsLabelledInTheInterfaceLanguage) {
    const LocalId source = deliver(store(), f_.clock, inbox_, "uid-1", kInlineImageMessage, true);
    // With the three locale variables unset the date takes its neutral form with \"UTC\", so the
    // expected strings do not depend on the machine running the test.
    const ScopedEnvironment utc({{"LC_ALL", std::nullopt}, {"LC_TIME", std::nullopt}, {"LANG", std::nullopt}});
    // text holds the whole plain quote header, html a fragment of the HTML one. The HTML fragments
    // show the angle brackets of an address escaped, as &lt; and &gt;.
    struct Case {
        std::string language;
        std::string text;
        std::string html;
    };
    // The rows differ in their labels while names, addresses, subject and date stay identical.
    // French puts a space before the colon, so the colon has to be part of the translated text and
    // cannot be added afterwards.
    const std::vector<Case> cases{
        {"de", "Von: Carol <carol@example.com>\nGesendet: 2026-03-05 23:30 UTC\nAn: bob@example.net\n"
               "Betreff: Photo and invoice\n\n",
         "<strong>Von:</strong> Carol &lt;carol@example.com&gt;<br><strong>Gesendet:</strong>"},
        {"fr", "De : Carol <carol@example.com>\nEnvoyé : 2026-03-05 23:30 UTC\nÀ : bob@example.net\n"
               "Objet : Photo and invoice\n\n",
         "<strong>À :</strong> bob@example.net<br><strong>Objet :</strong> Photo and invoice<br>"},
        {"en", "From: Carol <carol@example.com>\nSent: 2026-03-05 23:30 UTC\nTo: bob@example.net\n"
               "Subject: Photo and invoice\n\n",
         "<strong>From:</strong> Carol &lt;carol@example.com&gt;<br>"},
    };
    // The Core is not restarted between languages: changing *language_ is enough, because the
    // translation reads it on each call.
    for (const auto& c : cases) {
        *language_ = c.language;
        // Reply and forward must give the same header, so both are held against the same expected
        // strings.
        for (const auto kind : {ComposeKind::Reply, ComposeKind::Forward}) {
            auto draft = f_.await(create_draft(*core_, kind, source, std::nullopt));
            ASSERT_TRUE(draft) << draft.error().message;
            EXPECT_NE(draft->text.find(c.text), std::string::npos) << c.language << ": " << draft->text;
            ASSERT_TRUE(draft->html);
            EXPECT_NE(draft->html->find(c.html), std::string::npos) << c.language << ": " << *draft->html;
        }
    }

    // With a copied recipient, the label the table lacks keeps its English.
    const LocalId copied = deliver(store(), f_.clock, inbox_, "uid-2",
                                   "From: Carol <carol@example.com>\r\nTo: bob@example.net\r\n"
                                   "Cc: dan@example.org\r\nSubject: Copied\r\nDate: Thu, 05 Mar 2026 23:30:00 +0000\r\n"
                                   "Message-ID: <copied-1@example.com>\r\n\r\nHello\r\n",
                                   true);
    *language_ = "de";
    auto reply = f_.await(create_draft(*core_, ComposeKind::Reply, copied, std::nullopt));
    ASSERT_TRUE(reply) << reply.error().message;
    // The match runs from To through Cc to Subject, so it also fixes the order of the lines, with
    // the English label between two German ones.
    EXPECT_NE(reply->text.find("\nAn: bob@example.net\nCc: dan@example.org\nBetreff: Copied\n"), std::string::npos)
        << reply->text;
}

// Covers who is addressed and how the thread continues, once for a message the user wrote and once
// for one they received.
TEST_F(ComposeTest, ReplyAddressingRules) {
    // The user's own address stands in From and, in other letter case, in Cc; Dan is in both To
    // and Cc. The reply must drop the user despite the case difference and place Dan once.
    const std::string mine =
        "From: Bob Example <bob@example.net>\r\nTo: Carol <carol@example.com>, Dan <dan@example.org>\r\n"
        "Cc: dan@example.org, Erin <erin@example.org>, bob@EXAMPLE.net\r\nSubject: RE: plans\r\n"
        "Message-ID: <mine@example.net>\r\nReferences: <a@x> <b@x>\r\nDate: Mon, 2 Mar 2026 09:00:00 +0000\r\n"
        "\r\nline one\r\nline two\r\n";
    const LocalId source = deliver(store(), f_.clock, inbox_, "uid-2", mine, true);
    auto reply = f_.await(create_draft(*core_, ComposeKind::Reply, source, std::nullopt));
    ASSERT_TRUE(reply);
    // The user wrote the source: the reply goes to its To recipients, and the subject keeps its prefix.
    EXPECT_EQ(reply->subject, "RE: plans");
    EXPECT_EQ(reply->to, (std::vector<Address>{{"Carol", "carol@example.com"}, {"Dan", "dan@example.org"}}));
    // Erin remains although this is a plain reply: answering one's own message continues to the
    // same people, Cc included.
    EXPECT_EQ(reply->cc, (std::vector<Address>{{"Erin", "erin@example.org"}}));
    // The source's own References come first and its Message-ID last, so the chain keeps its
    // order.
    EXPECT_EQ(reply->references, (std::vector<std::string>{"a@x", "b@x", "mine@example.net"}));
    // Each quoted line gets its own \"> \" mark, and the CRLF of the source becomes a single line
    // feed.
    EXPECT_NE(reply->text.find("> line one\n> line two\n"), std::string::npos) << reply->text;

    // Here Reply-To differs from From, the user is among the To recipients, the subject is empty,
    // and there is an In-Reply-To but no References.
    const std::string theirs =
        "From: Carol <carol@example.com>\r\nReply-To: list@example.com\r\nTo: bob@example.net, dan@example.org\r\n"
        "Cc: dan@example.org\r\nSubject: \r\nMessage-ID: <c1@example.com>\r\nIn-Reply-To: <c0@example.com>\r\n"
        "Date: Mon, 2 Mar 2026 09:00:00 +0000\r\n\r\nhi\r\n";
    const LocalId other = deliver(store(), f_.clock, inbox_, "uid-3", theirs, true);
    auto all = f_.await(create_draft(*core_, ComposeKind::ReplyAll, other, std::nullopt));
    ASSERT_TRUE(all);
    // The prefix is added even to an empty subject.
    EXPECT_EQ(all->subject, "Re: ");
    // An address in both To and Cc is placed once, in To.
    EXPECT_EQ(all->to, (std::vector<Address>{{std::nullopt, "list@example.com"}, {std::nullopt, "dan@example.org"}}));
    EXPECT_TRUE(all->cc.empty());
    // Without References, the source's In-Reply-To starts the chain and its Message-ID follows.
    EXPECT_EQ(all->references, (std::vector<std::string>{"c0@example.com", "c1@example.com"}));
    EXPECT_NE(all->text.find("Subject: \n"), std::string::npos);
}

TEST_F(ComposeTest, AttachingChosenFiles) {
    const Draft draft = saved(written());
    // Discards the wake-up of the save, so that the count further down covers attaching alone.
    f_.sync->taken_wakes();
    const auto report = chosen_file("report.pdf", "%PDF-1.4 report");
    const auto unchosen = files_.path() / "secret.txt";
    // Written to disk but deliberately not added to the set: the file exists and is readable, and
    // must be refused all the same.
    std::ofstream(unchosen) << "not for the server";

    // Only files the dialog returned are read; the page cannot name another.
    EXPECT_EQ(error_of(f_.await(attach_files(*core_, *draft.id, {unchosen.string()}))),
              protocol(texts::kFileNotChosen));
    EXPECT_EQ(error_of(f_.await(attach_files(*core_, *draft.id, {}))), protocol(texts::kSelectFilesCount));
    // The count is taken from the list as given: 257 mentions of one file are refused, although
    // duplicates are merged when the list is short enough. An empty list gets the same error.
    EXPECT_EQ(error_of(f_.await(attach_files(*core_, *draft.id, std::vector<std::string>(257, report.string())))),
              protocol(texts::kSelectFilesCount));

    // One path named twice becomes one attachment and one new revision.
    auto attached = f_.await(attach_files(*core_, *draft.id, {report.string(), report.string()}));
    ASSERT_TRUE(attached) << attached.error().message;
    EXPECT_EQ(attached->revision, 2u);
    ASSERT_EQ(attached->attachments.size(), 1u);
    EXPECT_EQ(attached->attachments[0].filename, "report.pdf");
    // The type is not derived from the .pdf ending; attached files get the general one.
    EXPECT_EQ(attached->attachments[0].mime_type, "application/octet-stream");
    // \"%PDF-1.4 report\" is 8 + 1 + 6 = 15 bytes, the raw size and not the longer encoded one.
    EXPECT_EQ(attached->attachments[0].size, 15u);

    // The same file again changes nothing and writes nothing, but still wakes the synchronisation.
    auto again = f_.await(attach_files(*core_, *draft.id, {report.string()}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->revision, 2u);
    // One wake-up for the files attached and one for the repeat; the three refused calls before
    // them woke nothing.
    EXPECT_EQ(f_.sync->taken_wakes().size(), 2u);
    // Same name, other bytes: a second attachment.
    std::filesystem::create_directory(files_.path() / "other");
    // The folder differs but the attachment name is the same, so the bytes decide that this is
    // another file. A duplicate needs both name and content to match.
    const auto twin = chosen_file("other/report.pdf", "%PDF-1.4 another");
    auto twins = f_.await(attach_files(*core_, *draft.id, {twin.string()}));
    ASSERT_TRUE(twins);
    EXPECT_EQ(twins->attachments.size(), 2u);

    // A tab is a valid character in a file name on disk but not in an attachment name. The file is
    // chosen, so the refusal is about the name.
    const auto tabbed = chosen_file("tab\there.txt", "x");
    EXPECT_EQ(error_of(f_.await(attach_files(*core_, *draft.id, {tabbed.string()}))),
              protocol(texts::kAttachmentNameInvalid));
    // The escapes are the UTF-8 bytes of an accented name; it must come back byte for byte.
    const auto accented = chosen_file("r\xc3\xa9sum\xc3\xa9.txt", "cv");
    auto named = f_.await(attach_files(*core_, *draft.id, {accented.string()}));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->attachments.back().filename, "r\xc3\xa9sum\xc3\xa9.txt");

    // The sent message carries the files' bytes.
    ASSERT_TRUE(f_.await(send_draft(*core_, *draft.id, {}, std::nullopt)));
    std::string raw;
    const auto sent = submitted(*draft.id, &raw);
    // The report, its twin and the accented file; the refused ones left no trace.
    ASSERT_EQ(sent.summary.attachments.size(), 3u);
    // Reads the part by its id from the raw message and decodes it, so the comparison is with the
    // original bytes and not with their transfer encoding.
    auto part = mime::read_mime_part(mime::as_raw(raw), sent.summary.attachments[0].part_id);
    ASSERT_TRUE(part);
    EXPECT_EQ(*part, "%PDF-1.4 report");
    // Queued for sending, the draft takes no more files.
    EXPECT_EQ(error_of(f_.await(attach_files(*core_, *draft.id, {report.string()}))).code, "Conflict");
}

TEST_F(ComposeTest, AttachmentsWithinTheAccountLimit) {
    // Replaces the unlimited capabilities from SetUp with a limit of 100,000 bytes, which all the
    // sums in this test refer to.
    set_capabilities(account_, 100'000, {identity("Bob Example", "bob@example.net")});
    const Draft draft = saved(written());
    const auto sixty = chosen_file("sixty.bin", std::string(60'000, 'a'));
    // What is left for the next file is counted in raw bytes: 100,000 - 60,000 = 40,000.
    ASSERT_TRUE(f_.await(attach_files(*core_, *draft.id, {sixty.string()})));
    // 40,000 bytes are left for attachments: 40,001 are refused naming what was left.
    const auto big = chosen_file("big.bin", std::string(40'001, 'b'));
    EXPECT_EQ(error_of(f_.await(attach_files(*core_, *draft.id, {big.string()}))),
              (CoreError{"TooLarge", "Message exceeds the limit of 40000 bytes", false}));
    // A file named like an attached one is read in full and refused naming the whole limit.
    std::filesystem::create_directory(files_.path() / "d");
    // One byte more than what is left, yet the error names 100,000. The file might be the one
    // already attached, which would add nothing, and that can be told only after reading it.
    const auto same_name = chosen_file("d/sixty.bin", std::string(40'001, 'c'));
    EXPECT_EQ(error_of(f_.await(attach_files(*core_, *draft.id, {same_name.string()}))).message,
              "Message exceeds the limit of 100000 bytes");
    // The built message, its encoding included, must fit the limit as well.
    const auto fits = chosen_file("fits.bin", std::string(10'000, 'd'));
    EXPECT_TRUE(f_.await(attach_files(*core_, *draft.id, {fits.string()})));
    // By raw size this would fit: 60,000 + 10,000 + 20,000 = 90,000. In base64 that is 120,000
    // characters, so the refusal comes from measuring the built message.
    const auto encoded = chosen_file("encoded.bin", std::string(20'000, 'e'));
    EXPECT_EQ(error_of(f_.await(attach_files(*core_, *draft.id, {encoded.string()}))).code, "TooLarge");
}

// A picture goes through the same choice of files as an attachment, but its type is read from its
// bytes and it gets a content id the HTML can refer to.
TEST_F(ComposeTest, InlinePictures) {
    const Draft draft = saved(written());
    const std::string png = make_png(8, 8);
    const auto picture = chosen_file("chart.png", png);
    auto added = f_.await(attach_inline_image(*core_, *draft.id, picture.string()));
    ASSERT_TRUE(added) << added.error().message;
    ASSERT_EQ(added->attachments.size(), 1u);
    // The id is computed here from the same bytes, so the test can write the cid: reference
    // without asking the draft for it.
    const std::string cid = inline_image_content_id(png);
    EXPECT_EQ(added->attachments[0].content_id, cid);
    EXPECT_EQ(added->attachments[0].mime_type, "image/png");

    // The editor shows it, and the HTML may now refer to it.
    auto previews = f_.await(compose_image_previews(*core_, *draft.id));
    ASSERT_TRUE(previews);
    ASSERT_EQ(previews->size(), 1u);
    EXPECT_EQ((*previews)[0].content_id, cid);
    // \"iVBOR\" is how the fixed PNG signature begins in base64, so this also shows that the data
    // is the picture itself.
    EXPECT_TRUE((*previews)[0].data_url.starts_with("data:image/png;base64,iVBOR"));
    Draft with_picture = *added;
    // One reference matches an attached picture and the other matches nothing. Saving keeps the
    // first and drops the second, so a stored draft does not point to a picture it lacks.
    with_picture.html = "<p>See:</p><img src=\"cid:" + cid + "\"><img src=\"cid:unknown@x\">";
    const Draft shown = saved(with_picture);
    EXPECT_NE(shown.html->find("cid:" + cid), std::string::npos);
    EXPECT_EQ(shown.html->find("cid:unknown@x"), std::string::npos);

    // A file attached after it, then the same picture under another name: it moves last, no copy is added.
    const auto doc = chosen_file("notes.txt", "notes");
    ASSERT_TRUE(f_.await(attach_files(*core_, *draft.id, {doc.string()})));
    // Different file name, identical bytes: the content id is the same, so the draft sees the
    // picture it already has.
    const auto renamed = chosen_file("same.png", png);
    auto moved = f_.await(attach_inline_image(*core_, *draft.id, renamed.string()));
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->attachments.size(), 2u);
    EXPECT_EQ(moved->attachments[1].content_id, cid);
    EXPECT_EQ(moved->attachments[0].filename, "notes.txt");

    // The .png ending does not help; the content decides.
    const auto text = chosen_file("fake.png", "not a picture");
    EXPECT_EQ(error_of(f_.await(attach_inline_image(*core_, *draft.id, text.string()))),
              protocol(texts::kChooseSupportedImage));
    const auto wide = chosen_file("wide.png", make_png(2049, 1));
    EXPECT_EQ(error_of(f_.await(attach_inline_image(*core_, *draft.id, wide.string()))),
              protocol(texts::kChooseSupportedImage));
    // These bytes are no picture either, yet the error is TooLarge, so the size is checked before
    // the format. The limit in the message is 2 x 1024 x 1024 = 2,097,152.
    const auto huge = chosen_file("huge.png", std::string(kMaxInlineImageBytes + 1, 'x'));
    EXPECT_EQ(error_of(f_.await(attach_inline_image(*core_, *draft.id, huge.string()))),
              (CoreError{"TooLarge", "Message exceeds the limit of 2097152 bytes", false}));
    const auto unchosen = files_.path() / "elsewhere.png";
    std::ofstream(unchosen, std::ios::binary) << png;
    EXPECT_EQ(error_of(f_.await(attach_inline_image(*core_, *draft.id, unchosen.string()))),
              protocol(texts::kFileNotChosen));
}

// Calls the attachment step directly on a list in memory. That reaches the limits without saving a
// new revision for every picture.
TEST_F(ComposeTest, InlinePictureLimits) {
    compose::ComposeContext context{f_.clock, f_.random, *chosen_};
    (void)context;
    std::vector<compose::ResolvedAttachment> list;
    for (int i = 0; i < 31; ++i) {
        // The loop number goes into the picture as well as the file name. Equal pictures would
        // share a content id and be moved instead of added, and the list would not grow.
        const auto path =
            chosen_file("p" + std::to_string(i) + ".png", make_png(2, 2, false, static_cast<std::uint8_t>(i)));
        ASSERT_TRUE(compose::add_inline_image(*chosen_, list, path.string(), kMaxComposeMessageBytes));
    }
    // Number 32 is still accepted; the next one is refused.
    const auto last = chosen_file("p31.png", make_png(2, 2, false, 31));
    ASSERT_TRUE(compose::add_inline_image(*chosen_, list, last.string(), kMaxComposeMessageBytes));
    const auto extra = chosen_file("p32.png", make_png(2, 2, false, 32));
    EXPECT_EQ(error_of(compose::add_inline_image(*chosen_, list, extra.string(), kMaxComposeMessageBytes)),
              protocol(texts::kTooManyInlineImages));

    // 256 ordinary files and no picture: the limit on pictures is far away, so the refusal comes
    // from the limit on attachments as a whole, which has its own text.
    std::vector<compose::ResolvedAttachment> files(256, {"f.bin", "application/octet-stream", "x", std::nullopt});
    EXPECT_EQ(error_of(compose::add_inline_image(*chosen_, files, extra.string(), kMaxComposeMessageBytes)),
              protocol(contracts::kTooManyAttachments));
}

// Covers what makes two send requests the same: a repeat with the same time is accepted without
// queueing again, and a different time or revision is a conflict.
TEST_F(ComposeTest, SendChecksAndRepeatedRequests) {
    const Draft draft = saved(written());
    // An approval given for another revision is refused.
    EXPECT_EQ(error_of(f_.await(send_draft(*core_, *draft.id, {}, 4u))), conflict(texts::kApprovedRevisionChanged));

    // Half a second past a full second. The queue stores whole seconds and rounds up,
    // 1,800,000,000.5 to 1,800,000,001, so the message cannot leave earlier than asked.
    const auto half = contracts::DateTime::from_unix(1'800'000'000, 500'000'000);
    ASSERT_TRUE(f_.await(send_draft(*core_, *draft.id, SendOptions{half}, std::nullopt)));
    EXPECT_EQ(submission(*draft.id)->not_before, 1'800'000'001);
    // The same time rounded up is the same request; no time is another one.
    EXPECT_TRUE(f_.await(
        send_draft(*core_, *draft.id, SendOptions{contracts::DateTime::from_unix(1'800'000'001)}, std::nullopt)));
    EXPECT_EQ(error_of(f_.await(send_draft(*core_, *draft.id, {}, std::nullopt))),
              conflict(texts::kDifferentSendRecorded));
    // The time matches the recorded request but the revision does not, so the approval is checked
    // for repeats too.
    EXPECT_EQ(error_of(f_.await(send_draft(*core_, *draft.id, SendOptions{half}, 7u))),
              conflict(texts::kApprovedRevisionChanged));
    // The kind is stored as JSON text, so its quotation marks are part of the value compared. One
    // row is left after all the requests above.
    EXPECT_EQ(read_number(store(), "SELECT count(*) FROM local_ops WHERE kind='\"Send\"'"), 1);

    // A failed send is not retried from the composer.
    execute(store(), "UPDATE local_ops SET state='failed' WHERE kind='\"Send\"'");
    EXPECT_EQ(error_of(f_.await(send_draft(*core_, *draft.id, SendOptions{half}, std::nullopt))),
              conflict(texts::kSendFailedReview));
}

TEST_F(ComposeTest, SendRefusals) {
    // Without a Sent folder nothing is queued.
    const LocalId unsent = add_account(store(), contracts::AccountKind::Imap, "bob@example.org");
    set_capabilities(unsent, std::nullopt, {identity("Bob", "bob@example.org")});
    apply_folders(
        store(), unsent,
        {remote_folder(unsent, "INBOX", FolderRole::Inbox), remote_folder(unsent, "Drafts", FolderRole::Drafts)});
    Draft no_sent = written();
    no_sent.account_id = unsent;
    no_sent.identity_email = "bob@example.org";
    const Draft draft = saved(no_sent);
    EXPECT_EQ(error_of(f_.await(send_draft(*core_, *draft.id, {}, std::nullopt))),
              protocol(texts::kSynchronizeSentFirst));

    // A Gmail account cannot ask for delivery receipts; the same draft on IMAP is queued.
    const LocalId gmail = add_account(store(), contracts::AccountKind::Gmail, "bob@gmail.com");
    set_capabilities(gmail, std::nullopt, {identity("Bob", "bob@gmail.com")});
    apply_folders(store(), gmail,
                  {remote_folder(gmail, "INBOX", FolderRole::Inbox), remote_folder(gmail, "Drafts", FolderRole::Drafts),
                   remote_folder(gmail, "Sent", FolderRole::Sent)});
    Draft receipt = written();
    receipt.account_id = gmail;
    receipt.identity_email = "bob@gmail.com";
    receipt.options.request_delivery_receipt = true;
    // Saving accepts the option. The refusal comes at sending and queues nothing, so the draft
    // stays as it was.
    const Draft stored = saved(receipt);
    EXPECT_EQ(error_of(f_.await(send_draft(*core_, *stored.id, {}, std::nullopt))),
              (CoreError{"Unsupported", contracts::UserText("Not supported: " + std::string(texts::kGmailNoDeliveryReceipts)), false}));
    EXPECT_FALSE(submission(*stored.id));
}

TEST_F(ComposeTest, FailedWakeUpLeavesTheSaveAndShowsWhy) {
    // Makes the recording synchronisation refuse wake-ups for this account with the given error.
    f_.sync->refuse.emplace(account_, protocol("Sync scheduler unavailable"));
    // The draft is already stored when the wake-up fails, so the save reports success; an error
    // would suggest that the text was lost.
    auto kept = save(written());
    ASSERT_TRUE(kept) << kept.error().message;
    auto accounts = store::list_account_records(store());
    ASSERT_TRUE(accounts);
    for (const auto& account : *accounts) {
        if (account.id != account_) continue;
        // The failure is shown on the account instead, with a text that says the draft was saved.
        EXPECT_EQ(account.status,
                  contracts::AccountStatus(contracts::AccountError{std::string(texts::kDraftSavedSyncNotStarted)}));
    }
}

// Before any email account exists, Local Folders keeps the drafts: written without a sender, stored in its own
// Drafts folder with nothing queued for a server, and refused for sending.
TEST(LocalDraftsTest, LocalFoldersAloneKeepDraftsWithoutASender) {
    // ComposeTest adds an IMAP account in SetUp, so this test builds a bare fixture where Local
    // Folders is the only account.
    CoreFixture f;
    Core& core = f.started();
    const LocalId local = core.local_account_id();
    auto folders = f.await(list_folders(core, local));
    ASSERT_TRUE(folders);
    const LocalId drafts = folder_with_role(*folders, FolderRole::Drafts).id;

    auto started = f.await(create_draft(core, ComposeKind::New, std::nullopt, std::nullopt));
    ASSERT_TRUE(started) << started.error().message;
    // With no account named and no email account present, the draft falls to Local Folders, with
    // an empty sender and therefore no signature.
    EXPECT_EQ(started->account_id, local);
    EXPECT_EQ(started->identity_email, "");
    EXPECT_EQ(started->text, "");
    EXPECT_EQ(started->html, "<p></p>");
    auto accounts = f.await(sending_accounts(core));
    ASSERT_TRUE(accounts);
    EXPECT_TRUE(accounts->empty());  // nothing to send from

    Draft draft = *started;
    draft.to = {Address{"Carol", "carol@example.com"}};
    draft.subject = "Plans for spring";
    draft.text = "Dear Carol,\nsee you soon.";
    draft.html = "<p>Dear Carol,</p><p>see you <i>soon</i>.</p>";
    auto first = f.await(save_draft(core, draft));
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(first->id);
    EXPECT_EQ(first->revision, 1u);
    EXPECT_EQ(first->account_id, local);
    EXPECT_EQ(first->identity_email, "");
    EXPECT_EQ(first->to, draft.to);
    EXPECT_EQ(first->subject, "Plans for spring");
    auto record = store::get_message_record(f.store(), *first->id);
    ASSERT_TRUE(record);
    // The draft lies in the local Drafts folder and carries the draft flag, like any other message
    // there.
    EXPECT_EQ(record->folder_id, drafts);
    EXPECT_TRUE(record->flags.draft);
    auto raw = store::read_blob(f.store(), record->blob_ref);
    ASSERT_TRUE(raw);
    const std::string bytes(raw->begin(), raw->end());
    // There is no sender address, so the stored message has no From header at all, and not an
    // empty one.
    EXPECT_EQ(bytes.find("From:"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("To: Carol <carol@example.com>"), std::string::npos) << bytes;
    // No operation is waiting for a server and no synchronisation was woken, because this account
    // has nothing to synchronise with.
    EXPECT_EQ(read_number(f.store(), "SELECT count(*) FROM local_ops"), 0);
    EXPECT_TRUE(f.sync->taken_wakes().empty());

    // Reopened and saved again it stays one draft; sending needs an account that can send.
    auto reopened = f.await(create_draft(core, ComposeKind::New, first->id, std::nullopt));
    ASSERT_TRUE(reopened) << reopened.error().message;
    EXPECT_EQ(*reopened, *first);
    // The reopened draft carries its id and revision 1, which is why the save below updates the
    // one row and does not add a second.
    reopened->subject = "Plans for spring, again";
    auto second = f.await(save_draft(core, *reopened));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->revision, 2u);
    EXPECT_EQ(read_number(f.store(), "SELECT count(*) FROM messages WHERE draft=1"), 1);
    // Refused because the account keeps no drafts on a server, whatever the draft contains.
    EXPECT_EQ(error_of(f.await(send_draft(core, *second->id, {}, std::nullopt))),
              (CoreError{"Unsupported", contracts::UserText("Not supported: " + std::string(texts::kSendingNeedsServerDrafts)), false}));

    // An imported message is answered from Local Folders too, quoting it.
    const LocalId source = import_local(f.store(), folder_with_role(*folders, FolderRole::Inbox), kPlainMessage);
    auto reply = f.await(create_draft(core, ComposeKind::Reply, source, std::nullopt));
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->account_id, local);
    EXPECT_EQ(reply->to, (std::vector<Address>{{"Ann Example", "ann@example.org"}}));
    EXPECT_EQ(reply->subject, "Re: Lunch on Friday");
    EXPECT_EQ(reply->in_reply_to, "lunch-1@example.org");
    EXPECT_NE(reply->text.find("> Shall we meet"), std::string::npos);
    auto stored_reply = f.await(save_draft(core, *reply));
    ASSERT_TRUE(stored_reply) << stored_reply.error().message;
    EXPECT_EQ(store::get_message_record(f.store(), *stored_reply->id)->folder_id, drafts);

    // Another account asked for by name is not replaced by Local Folders.
    EXPECT_EQ(error_of(f.await(create_draft(core, ComposeKind::New, std::nullopt, LocalId(9999)))),
              protocol(texts::kAddEmailAccountFirst));
}

// Fixes the JSON the page exchanges with the Core: which members may be missing, which names are
// accepted and how empty values are written.
TEST(ComposeRecordsTest, ReadAndWriteTheirJsonForms) {
    using contracts::json::read_json_text;
    using contracts::json::write_json;
    // A draft never saved carries null for both its id and revision; options left out read as the defaults.
    auto draft = read_json_text<Draft>(
        R"({"account_id":"3","identity_email":"bob@example.net","to":[],"cc":[],"bcc":[],"subject":"",)"
        R"("text":"","html":null,"in_reply_to":null,"references":[],"attachments":[],"id":null,"revision":null})");
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->options, contracts::ComposeOptions{});
    // Both are written out as null and not left out, so the form of an unsaved draft can be read
    // back as it was.
    EXPECT_NE(write_json(*draft).find(R"("id":null,"revision":null)"), std::string::npos);
    EXPECT_FALSE(read_json_text<Draft>(R"({"account_id":"3","identity_email":"","to":[],"cc":[],"bcc":[],)"
                                       R"("subject":"","text":"","references":[],"attachments":[],"extra":1})"));
    // An attachment reference names its part.
    EXPECT_FALSE(read_json_text<contracts::DraftAttachment>(
        R"({"source_id":"1","fingerprint":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],)"
        R"("filename":null,"mime_type":"text/plain","size":1,"content_id":null})"));

    // The names of the kinds must match exactly; other letter case or a space is refused, and so
    // is a word that names no kind.
    EXPECT_EQ(read_json_text<ComposeKind>(R"("ReplyAll")"), ComposeKind::ReplyAll);
    for (std::string_view refused : {R"("replyall")", R"("Reply All")", R"("REPLY")", R"("Draft")"})
        EXPECT_FALSE(read_json_text<ComposeKind>(refused)) << refused;

    auto later = read_json_text<SendOptions>(R"({"send_at":"2027-01-02T12:00:00.5Z"})");
    ASSERT_TRUE(later);
    // The fraction is kept as nanoseconds: .5 s is 500,000,000. Rounding to whole seconds happens
    // later, when the message is queued.
    EXPECT_EQ(later->send_at, contracts::DateTime::from_unix(1'798'891'200, 500'000'000));
    auto now = read_json_text<SendOptions>("{}");
    ASSERT_TRUE(now);
    EXPECT_FALSE(now->send_at);
    // An empty object is valid, so it is the unknown member that is refused. A misspelt send_at
    // must not pass silently, or the message would go out at once.
    EXPECT_FALSE(read_json_text<SendOptions>(R"({"sendAt":null})"));
    EXPECT_EQ(write_json(ComposeImagePreview{"a@b", "data:image/png;base64,AA=="}),
              R"({"content_id":"a@b","data_url":"data:image/png;base64,AA=="})");
}

// The counterpart to the delegation refusals above: the same options are accepted once a shared
// folder grants the right.
TEST_F(ComposeTest, DelegatedDraftGoesOutFromTheOwnerWithTheUserAsSender) {
    // Three marks matter here: the folder is shared, it belongs to the delegated owner, and it
    // allows submission. The last one is taken away again at the end of the test.
    auto shared = remote_folder(account_, "Shared/boss/INBOX", std::nullopt);
    shared.is_shared = true;
    shared.shared_role = FolderRole::Inbox;
    shared.owner = "boss@example.net";
    shared.can_submit = true;
    // The whole folder list is applied again with the shared one added, and the fixture's copy is
    // replaced by the result.
    folders_ = apply_folders(
        store(), account_,
        {remote_folder(account_, "INBOX", FolderRole::Inbox), remote_folder(account_, "Drafts", FolderRole::Drafts),
         remote_folder(account_, "Sent", FolderRole::Sent), shared});
    Draft draft = written();
    draft.options.sender_mode = contracts::SenderMode::OnBehalf;
    draft.options.delegated_owner = "boss@example.net";
    draft.options.delegated_identity = "bob@example.net";
    const Draft stored = saved(draft);
    EXPECT_EQ(stored.options, draft.options);
    EXPECT_EQ(stored.identity_email, "bob@example.net");

    ASSERT_TRUE(f_.await(send_draft(*core_, *stored.id, {}, std::nullopt)));
    std::string raw;
    const auto sent = submitted(*stored.id, &raw);
    EXPECT_EQ(sent.summary.from, (std::vector<Address>{{"boss", "boss@example.net"}}));
    // Acting on behalf of someone shows both people: the owner in From and the user in Sender. The
    // envelope below also names the user.
    EXPECT_NE(raw.find("Sender: Bob Example <bob@example.net>"), std::string::npos) << raw.substr(0, 600);
    EXPECT_EQ(submission(*stored.id)->envelope.from, "bob@example.net");

    // Once the shared mailbox no longer grants submission, a delegated draft cannot be saved.
    execute(store(), "UPDATE folders SET can_submit=0 WHERE is_shared=1");
    // This draft has no id, so it is a new save and cannot fail for an outdated revision; the
    // withdrawn right is what refuses it.
    EXPECT_EQ(error_of(save(draft)), protocol(texts::kDelegationUnavailable));
}

// One message holds three parts: an oversized picture, a PDF and a small picture. Only the last is
// a usable preview, and the others are skipped without failing the request.
TEST_F(ComposeTest, PreviewsListOnlyUsablePicturesWithinTheirBounds) {
    const std::string small = make_png(3, 3);
    // 3 MiB, above the 2 MiB an inline picture may have.
    const std::string big(3 * 1024 * 1024, 'x');
    auto part = [](std::string_view type, std::string_view cid, std::string_view body) {
        std::string out = "--b\r\nContent-Type: ";
        out += type;
        out += "\r\nContent-ID: <";
        out += cid;
        out += ">\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        // Borrows the data URL helper as a base64 encoder: with the type \"x\" its result starts
        // with \"data:x;base64,\", and cutting off that many characters leaves the encoded body.
        out += mime::image_data_url("x", body).substr(std::string_view("data:x;base64,").size());
        out += "\r\n";
        return out;
    };
    const std::string message =
        "From: Carol <carol@example.com>\r\nTo: bob@example.net\r\nSubject: pictures\r\n"
        "Message-ID: <pics@example.com>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n" +
        part("image/png", "big@x", big) + part("application/pdf", "pdf@x", "%PDF-1.4") +
        part("image/png", "small@x", small) + "--b--\r\n";
    const LocalId id = deliver(store(), f_.clock, inbox_, "uid-9", message, true);
    auto previews = f_.await(compose_image_previews(*core_, id));
    ASSERT_TRUE(previews) << previews.error().message;
    ASSERT_EQ(previews->size(), 1u);
    EXPECT_EQ((*previews)[0].content_id, "small@x");
    EXPECT_EQ((*previews)[0].data_url, mime::image_data_url("image/png", small));

    // The same message delivered without its body. There is nothing to look for pictures in, which
    // is reported as an error and not as an empty list.
    const LocalId waiting = deliver(store(), f_.clock, inbox_, "uid-10", message, false);
    EXPECT_EQ(error_of(f_.await(compose_image_previews(*core_, waiting))).code, texts::kBodyNotCachedCode);
}

// Both requests run on the same runtime and overlap, so neither can rely on having seen the
// other's result beforehand. Both must succeed, and one operation must be the outcome.
TEST_F(ComposeTest, TwoSendsAtOnceQueueOnce) {
    const Draft draft = saved(written());
    // The outer optional tells a request that has not finished from one that finished with an
    // error.
    std::optional<std::expected<void, CoreError>> first;
    std::optional<std::expected<void, CoreError>> second;
    auto one = send_draft(*core_, *draft.id, {}, std::nullopt);
    auto two = send_draft(*core_, *draft.id, {}, std::nullopt);
    // The request is moved into the lambda because awaiting consumes it; first is captured by
    // reference and so has to outlive the task.
    f_.runtime.spawn(
        [&, a = std::move(one)]() mutable -> rt::Awaitable<void> { first.emplace(co_await std::move(a)); });
    f_.runtime.spawn(
        [&, b = std::move(two)]() mutable -> rt::Awaitable<void> { second.emplace(co_await std::move(b)); });
    // Runs until both results are there. If one request blocked the other, this would fail here
    // and the results below would not be read.
    ASSERT_TRUE(f_.runtime.run_until([&] { return first && second; }));
    EXPECT_TRUE(*first) << first->error().message;
    EXPECT_TRUE(*second) << second->error().message;
    EXPECT_EQ(read_number(store(), "SELECT count(*) FROM local_ops WHERE kind='\"Send\"'"), 1);
}

}  // namespace compose_test
}  // namespace quillpost::core::testing
