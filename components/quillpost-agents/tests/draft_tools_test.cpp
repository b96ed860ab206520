// The draft tools and the mail change tools through the dispatcher, against a real Core and store, on Local
// Folders (whose changes happen at once) and on an IMAP account (whose moves become transfer jobs).

#include <algorithm>

#include "mail_tools_fixture.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/jobs.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "tools/draft_tools.hpp"

namespace quillpost::agents::testing {
namespace draft_tools_test {

// Drives the draft and mail change tools by name with JSON text and compares each answer, or the
// text of its refusal, with what is expected. SetUp records what the IMAP account can do, finds
// the Local Folders targets by role and builds a grant for that account alone. A revision links
// the calls: an answer carries it, revision_of reads it out, and with puts it into the arguments
// of the next change. A test that needs another account, permission or folder limit passes its own
// grant to run.
class DraftToolsTest : public MailToolsTest {
  protected:
    void SetUp() override {
        MailToolsTest::SetUp();
        // The IMAP account as its sign-in records it: mail that moves within the account.
        contracts::CapabilitySet caps;
        caps.mail = true;
        caps.mail_import = true;
        caps.move_within_account = true;
        // The last argument lists the account's identities. It is empty here, while the Gmail test
        // below passes one default identity.
        ASSERT_TRUE(store::record_account_capabilities(store(), imap_, caps, {}));
        auto folders = f_.await(core::list_folders(*core_, local_));
        ASSERT_TRUE(folders);
        local_drafts_ = core::testing::folder_with_role(*folders, FolderRole::Drafts);
        local_archive_ = core::testing::folder_with_role(*folders, FolderRole::Archive);
        local_trash_ = core::testing::folder_with_role(*folders, FolderRole::Trash);
        // The IMAP account stays outside this grant, which the argument test relies on when it
        // expects a draft there to be forbidden. Sending is not turned on here either; the send
        // test does that on its own copy.
        grant_ = grant_for({local_});
        grant_.permissions.drafts = true;
        grant_.permissions.organize = true;
        grant_.permissions.attachments = true;
    }

    // Without a grant of its own a call runs under grant_. A refusal comes back as a value and
    // fails nothing by itself, so a test can expect it.
    std::expected<JsonValue, CoreError> run(std::string_view name, std::string_view arguments,
                                            std::optional<Grant> grant = std::nullopt) {
        return call(name, arguments, grant ? *grant : grant_);
    }
    // A draft of Local Folders created through the tool: its id and revision.
    std::pair<std::string, std::uint64_t> created(std::string_view extra = R"("subject":"Plans")") {
        // The extra text goes in after a comma, so it must hold at least one member. The default
        // gives {"account_id":"…","subject":"Plans"}.
        auto made = run("draft_create", R"({"account_id":")" + local_.to_string() + R"(",)" + std::string(extra) + "}");
        EXPECT_TRUE(made) << outcome(made);
        // A fatal assertion cannot be used in a function that returns a value, so a failed
        // creation is reported as an empty id with revision 0. Callers assert that the id is not
        // empty before they go on.
        if (!made) return {"", 0};
        return {*made->find("id")->if_string(), revision_of(*made)};
    }
    // The answer must have a "revision" member, since the result of find is used unchecked. A
    // member that is not a number gives 0, which the tools refuse as a draft revision, so it
    // cannot pass for a real one.
    static std::uint64_t revision_of(const JsonValue& draft) {
        const auto* number = draft.find("revision")->if_number();
        return number != nullptr ? std::get<std::uint64_t>(number->storage()) : 0;
    }
    // Builds the arguments of a change. With id 7, revision 3 and the extra text "text":"Hi" it
    // gives {"id":"7","revision":3,"text":"Hi"}. The comma is added here, so the extra text starts
    // without one, and nothing is escaped.
    static std::string with(std::string_view id, std::uint64_t revision, std::string_view extra = "") {
        std::string out = R"({"id":")" + std::string(id) + R"(","revision":)" + std::to_string(revision);
        if (!extra.empty()) out += "," + std::string(extra);
        return out + "}";
    }

    contracts::Folder local_drafts_, local_archive_, local_trash_;
    Grant grant_;
};

TEST_F(DraftToolsTest, ADraftIsCreatedUpdatedAtItsRevisionAttachedAndDiscarded) {
    // The kind is a number here and the draft is still created, while the unknown string "Reply"
    // is refused in the argument test.
    auto [id, revision] = created(R"("kind":7,"to":[{"name":"Ann","email":"ann@example.org"}],"subject":"Plans")");
    ASSERT_FALSE(id.empty());
    auto got = run("draft_get", R"({"id":")" + id + R"("})");
    ASSERT_TRUE(got) << outcome(got);
    EXPECT_EQ(*got->find("subject")->if_string(), "Plans");
    // Reading a draft leaves its revision alone, so the one from the creation still serves for the
    // update.
    EXPECT_EQ(revision_of(*got), revision);

    auto updated = run("draft_update", with(id, revision, R"("subject":"New plans","text":"Hello Ann")"));
    ASSERT_TRUE(updated) << outcome(updated);
    const auto next = revision_of(*updated);
    // Only growth is checked, not a step of one. That is why later calls take the revision from
    // the last answer instead of counting it up.
    EXPECT_GT(next, revision);
    EXPECT_EQ(*updated->find("subject")->if_string(), "New plans");
    EXPECT_EQ(updated->find("to")->if_array()->size(), 1U);  // members not given stay

    // The revision the agent read before the update is stale now: refused, and the draft keeps the update.
    EXPECT_EQ(outcome(run("draft_update", with(id, revision, R"("subject":"Old")"))),
              "Conflict: Draft revision changed");
    // The file name and the data would pass, as the same data is one valid byte, so the old
    // revision alone causes this refusal.
    EXPECT_EQ(outcome(run("draft_attach", with(id, revision, R"("filename":"a.txt","data_base64":"YQ==")"))),
              "Conflict: Draft revision changed");
    EXPECT_EQ(*run("draft_get", R"({"id":")" + id + R"("})")->find("subject")->if_string(), "New plans");

    auto attached =
        run("draft_attach", with(id, next, R"("filename":"notes for Ann.txt","data_base64":"aGVsbG8gd29ybGQ=")"));
    ASSERT_TRUE(attached) << outcome(attached);
    const auto* attachments = attached->find("attachments")->if_array();
    ASSERT_EQ(attachments->size(), 1U);
    EXPECT_EQ(*attachments->front().find("filename")->if_string(), "notes for Ann.txt");
    // The 16 base64 characters with one pad stand for 16 / 4 * 3 - 1 = 11 bytes, so the size
    // counts decoded bytes. The expected value is built in the number's own storage type from an
    // unsigned 11, so the kind of number must match as well as its value.
    EXPECT_EQ(attachments->front().find("size")->if_number()->storage(),
              decltype(attachments->front().find("size")->if_number()->storage())(std::uint64_t{11}));

    // Local Folders holds its drafts alone: a discard removes the draft at once.
    const auto last = revision_of(*attached);
    EXPECT_TRUE(run("draft_discard", with(id, last)));
    EXPECT_FALSE(run("draft_get", R"({"id":")" + id + R"("})"));
}

TEST_F(DraftToolsTest, ADraftOfAServerAccountIsDiscardedAtItsRevision) {
    const LocalId gmail = core::testing::add_account(store(), contracts::AccountKind::Gmail, "bob@example.com");
    core::testing::apply_folders(store(), gmail,
                                 {core::testing::remote_folder(gmail, "INBOX", FolderRole::Inbox),
                                  core::testing::remote_folder(gmail, "Drafts", FolderRole::Drafts)});
    contracts::CapabilitySet caps;
    caps.mail = true;
    caps.drafts_on_server = true;
    contracts::Identity identity;
    identity.email = "bob@example.com";
    identity.is_default = true;
    // The capabilities say that this account keeps drafts on the server, unlike Local Folders. The
    // span is a view of the single identity above, which has to live until the call returns.
    ASSERT_TRUE(store::record_account_capabilities(store(), gmail, caps, std::span(&identity, 1)));
    Grant grant = grant_for({gmail});
    grant.permissions.drafts = true;
    auto made = run("draft_create", R"({"account_id":")" + gmail.to_string() + R"(","subject":"Gone soon"})", grant);
    ASSERT_TRUE(made) << outcome(made);
    const std::string id = *made->find("id")->if_string();
    const auto revision = revision_of(*made);
    // One above the current revision is refused just as an outdated one is: the revision must be
    // equal, not merely recent. The refusal leaves the draft in place, so the discard below can
    // still use the real revision.
    auto stale = run("draft_discard", with(id, revision + 1), grant);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "Conflict");
    auto discarded = run("draft_discard", with(id, revision), grant);
    ASSERT_TRUE(discarded) << outcome(discarded);
    // The whole object is compared, so a member added to this answer would fail the test too.
    EXPECT_EQ(*discarded, JsonValue(JsonValue::Object{{"id", JsonValue(id)}, {"status", JsonValue("discarded")}}));
    EXPECT_FALSE(run("draft_get", R"({"id":")" + id + R"("})", grant));
}

TEST_F(DraftToolsTest, ArgumentsOfTheDraftToolsAreCheckedInTheirOrder) {
    auto [id, revision] = created();
    ASSERT_FALSE(id.empty());
    // An open prefix that ends in a comma: each case adds its members and the closing brace.
    const std::string account = R"({"account_id":")" + local_.to_string() + R"(",)";
    // Serves two cases: as the source of a "new" draft, and as an id given to draft_get that names
    // a received message and no draft.
    const std::string inbox_message =
        core::testing::import_local(store(), local_inbox_, message_text("m1", "Hi", "Body")).to_string();
    std::string many = R"("to":[)";
    // Runs from 0 to 100 and so makes 101 recipients, one more than the limit. The comma goes
    // before each entry except the first.
    for (int i = 0; i < 101; ++i)
        many += std::string(i ? "," : "") + R"({"email":"p)" + std::to_string(i) + R"(@example.org"})";
    many += "]";
    // An empty expected text means that the call must fail but its message is left open. Each case
    // should break one rule and keep those checked before it, or another message would win. The
    // revision 4294967296 is 2^32, the first value that no longer fits in 32 unsigned bits.
    const struct {
        std::string_view tool;
        std::string arguments;
        std::string expected;
    } cases[] = {
        {"draft_create", account + R"("kind":"Reply"})", "Protocol: Unsupported compose kind"},
        {"draft_create", account + R"("kind":"new","source_id":")" + inbox_message + R"("})",
         "Protocol: Use draft_get to reopen a draft"},
        {"draft_create", account + R"("source_id":null})", "Protocol: Invalid tool arguments: source_id"},
        {"draft_create", account + R"("kind":"reply"})", "Protocol: Choose a message to reply to or forward"},
        {"draft_create", R"({"account_id":")" + imap_.to_string() + R"("})", kForbidden},
        {"draft_create", account + R"("to":"ann@example.org"})", "Protocol: Recipients must be an array"},
        {"draft_create", account + R"("to":["ann@example.org"]})", "Protocol: Tool arguments must be an object"},
        {"draft_create", account + R"("cc":[{"email":"ann@example.org","display":"Ann"}]})",
         "Protocol: Unknown tool argument"},
        {"draft_create", account + many + "}", "Protocol: to, cc and bcc together may hold at most 100 recipients"},
        {"draft_create", account + R"("subject":")" + std::string(4097, 's') + R"("})",
         "Protocol: subject: String field exceeds its limit"},
        {"draft_update", with(id, 0), "Protocol: Invalid draft revision"},
        {"draft_update", R"({"id":")" + id + R"(","revision":"1"})", "Protocol: Current draft revision is required"},
        {"draft_update", with(id, 4294967296), "Protocol: Invalid draft revision"},
        {"draft_discard", R"({"id":")" + id + R"("})", "Protocol: Current draft revision is required"},
        {"draft_attach", with(id, revision, R"("data_base64":"YQ==")"), "Protocol: filename: Required string field is missing"},
        {"draft_attach", with(id, revision, R"("filename":"..","data_base64":"YQ==")"),
         "Protocol: Attachment filename must be a plain filename"},
        {"draft_attach", with(id, revision, R"("filename":"a/b","data_base64":"YQ==")"),
         "Protocol: Attachment filename must be a plain filename"},
        {"draft_attach", with(id, revision, R"("filename":"c:b","data_base64":"YQ==")"),
         "Protocol: Attachment filename must be a plain filename"},
        {"draft_attach", with(id, revision, R"("filename":"a\tb","data_base64":"YQ==")"),
         "Protocol: Attachment filename must be a plain filename"},
        {"draft_attach", with(id, revision, R"("filename":")" + std::string(64, 'n') + R"(","data_base64":"YQ==")"),
         "Protocol: filename: String field exceeds its limit"},
        {"draft_attach", with(id, revision, R"("filename":"a.txt","data_base64":"")"),
         "Protocol: data_base64: String field must not be empty"},
        {"draft_attach", with(id, revision, R"("filename":"a.txt","data_base64":"YQ==\n")"),
         "Protocol: Invalid base64 attachment"},
        {"draft_attach", with(id, revision, R"("filename":"a.txt","data_base64":"YQ")"),
         "Protocol: Invalid base64 attachment"},
        {"draft_attach", with(id, revision, R"("filename":"a.txt","data_base64":"YR==")"),
         "Protocol: Invalid base64 attachment"},
        {"draft_get", R"({"id":")" + inbox_message + R"("})", ""},
    };
    for (const auto& c : cases) {
        auto answer = run(c.tool, c.arguments);
        if (c.expected.empty()) {
            EXPECT_FALSE(answer) << c.tool << " " << c.arguments.substr(0, 120);
            continue;
        }
        // Only the first 120 characters of the arguments are printed, because some cases carry
        // thousands.
        EXPECT_EQ(outcome(answer), c.expected) << c.tool << " " << c.arguments.substr(0, 120);
    }
    // None of the refusals touched the draft.
    EXPECT_EQ(revision_of(*run("draft_get", R"({"id":")" + id + R"("})")), revision);
}

TEST_F(DraftToolsTest, AnAttachmentHoldsOneByteToFourMebibytes) {
    auto [id, revision] = created();
    ASSERT_FALSE(id.empty());
    // With a limit of 4194304 bytes, this text and the one for exactly the limit both take 1398102
    // groups of four, 5592408 characters. The length of the base64 text cannot tell them apart;
    // only the decoded size, which the padding decides, can.
    const std::string over = contracts::text::encode_base64(std::string(kAttachDataLimit + 1, 'x'));
    EXPECT_EQ(outcome(run("draft_attach", with(id, revision, R"("filename":"big.bin","data_base64":")" + over + "\""))),
              "Protocol: Attachment must contain 1 byte to 4 MiB");
    const std::string whole = contracts::text::encode_base64(std::string(kAttachDataLimit, 'x'));
    // Uses the same revision as the refused call above, which therefore must not have changed the
    // draft.
    auto attached = run("draft_attach", with(id, revision, R"("filename":"big.bin","data_base64":")" + whole + "\""));
    ASSERT_TRUE(attached) << outcome(attached);
    EXPECT_EQ(attached->find("attachments")->if_array()->size(), 1U);
}

TEST(StrictBase64Test, OnlyTheCanonicalPaddedSpellingDecodes) {
    // RFC 4648 section 10, then the forms a lenient decoder would pass.
    EXPECT_EQ(decode_strict_base64("Zm9vYmFy"), "foobar");
    EXPECT_EQ(decode_strict_base64("Zm9vYg=="), "foob");
    EXPECT_EQ(decode_strict_base64("Zm9vYmE="), "fooba");
    // Three entries have the wrong padding, and others hold a line break, a space or the URL
    // alphabet's "-". "Zm9vYh==" and "Zm9vYmF=" look well formed but leave unused bits set: before
    // "==" the last character gives two bits of data and its other four must be zero. That holds
    // for g (100000) but not for h (100001).
    for (const auto* bad : {"Zm9vYg", "Zm9vYg=", "Zm9vYg===", "Zm9v\r\nYmFy", "Zm9vYh==", "Zm9vYmF=", " Zm9v", "Zm-v"})
        EXPECT_FALSE(decode_strict_base64(bad)) << bad;
}

TEST_F(DraftToolsTest, APartOfAReadableMessageIsAttachedOnlyWithTheAttachmentsPermission) {
    const LocalId source = core::testing::import_local(store(), local_inbox_, message_with_attachment("s1", 500));
    const std::string forward =
        R"({"account_id":")" + local_.to_string() + R"(","kind":"forward","source_id":")" + source.to_string() + "\"}";
    Grant without = grant_;
    without.permissions.attachments = false;
    // Forwarding copies the message's attachment into the draft, so it needs the attachments
    // permission even though the arguments name no attachment.
    EXPECT_EQ(outcome(run("draft_create", forward, without)), kForbidden);
    auto forwarded = run("draft_create", forward);
    ASSERT_TRUE(forwarded) << outcome(forwarded);
    JsonValue part = forwarded->find("attachments")->if_array()->front();
    EXPECT_EQ(*part.find("filename")->if_string(), "data.bin");
    // The saved forward holds the part itself; the agent names the received message instead, by the content it read.
    auto read = run("mail_read", id_arg(source));
    // The part copied from the forward is turned into a reference to the received message. The
    // source, the part id and the fingerprint must all come from that message, since the ids in
    // the saved forward belong to the draft. The other members, such as the filename, stay.
    ASSERT_TRUE(read) << outcome(read);
    (*part.if_object())["source_id"] = JsonValue(source.to_string());
    (*part.if_object())["part_id"] = *read->find("attachments")->if_array()->front().find("part_id");
    (*part.if_object())["fingerprint"] = *read->find("headers")->find("blob_ref");

    // The part carried over into a draft of the agent's own, by reference to the message that holds it.
    auto [id, revision] = created();
    ASSERT_FALSE(id.empty());
    const JsonValue arguments(JsonValue::Object{
        {"id", JsonValue(id)}, {"revision", JsonValue(revision)}, {"attachments", JsonValue(JsonValue::Array{part})}});
    // The arguments hold a whole part object, so they are passed as a value instead of text. The
    // two refused calls and the accepted one share one revision, which works only because a
    // refusal changes nothing.
    EXPECT_EQ(outcome(call_value("draft_update", arguments, without)), kForbidden);
    // A grant limited to the Drafts folder cannot reach the source message.
    Grant drafts_only = grant_;
    // This copy keeps the attachments permission, so the refusal comes from the folder limit: the
    // source lies in the Inbox.
    drafts_only.folder_ids = {local_drafts_.id};
    EXPECT_EQ(outcome(call_value("draft_update", arguments, drafts_only)), kForbidden);
    auto updated = call_value("draft_update", arguments, grant_);
    ASSERT_TRUE(updated) << outcome(updated);
    const auto* attachments = updated->find("attachments")->if_array();
    ASSERT_EQ(attachments->size(), 1U);
    EXPECT_EQ(*attachments->front().find("filename")->if_string(), "data.bin");
    // Saved, the draft holds the part's bytes itself.
    EXPECT_EQ(*attachments->front().find("source_id")->if_string(), id);
}

TEST_F(DraftToolsTest, FlagsAndMovesOnLocalFoldersHappenAtOnce) {
    const LocalId message = core::testing::import_local(store(), local_inbox_, message_text("f1", "Flags", "Body"));
    const std::string id = message.to_string();
    EXPECT_EQ(outcome(run("mail_set_flags", R"({"id":")" + id + R"(","seen":"yes"})")),
              "Protocol: Invalid agent request fields");
    // A null flag counts as not given: the call is accepted, flagged becomes 1 and seen keeps its
    // 0, as the two reads of the store below show.
    auto set = run("mail_set_flags", R"({"id":")" + id + R"(","seen":null,"flagged":true})");
    ASSERT_TRUE(set) << outcome(set);
    EXPECT_EQ(*set, JsonValue(JsonValue::Object{{"id", JsonValue(id)}, {"status", JsonValue("saved")}}));
    EXPECT_EQ(core::testing::read_number(store(), "SELECT flagged FROM messages WHERE id=?1", {message}), 1);
    EXPECT_EQ(core::testing::read_number(store(), "SELECT seen FROM messages WHERE id=?1", {message}), 0);

    Grant no_trash = grant_;
    // The message's own folder is within the grant and only the Trash is missing, so a move needs
    // the grant to cover its target as well.
    no_trash.folder_ids = {local_inbox_.id, local_archive_.id};
    EXPECT_EQ(outcome(run("mail_trash", id_arg(message), no_trash)), kForbidden);

    // The order matters, as each move starts where the last one ended: Inbox to Archive, back to
    // the Inbox, then to the Trash. Moving to the Inbox first would be refused, because the
    // message is already there. The extra text brings its own comma here, unlike in with.
    const struct {
        std::string_view tool;
        std::string extra;
        const contracts::Folder* target;
    } moves[] = {{"mail_archive", "", &local_archive_},
                 {"mail_move", R"(,"folder_id":")" + local_inbox_.id.to_string() + "\"", &local_inbox_},
                 {"mail_trash", "", &local_trash_}};
    for (const auto& move : moves) {
        auto moved = run(move.tool, R"({"id":")" + id + "\"" + move.extra + "}");
        ASSERT_TRUE(moved) << move.tool << " " << outcome(moved);
        // The status reads "queued" even though the move is already done. The null job_id is what
        // tells the agent that there is no job to follow.
        EXPECT_EQ(*moved, JsonValue(JsonValue::Object{
                              {"id", JsonValue(id)}, {"status", JsonValue("queued")}, {"job_id", JsonValue(nullptr)}}));
        EXPECT_EQ(core::testing::read_number(store(), "SELECT folder_id FROM messages WHERE id=?1", {message}),
                  move.target->id.value())
            << move.tool;
    }
}

TEST_F(DraftToolsTest, MovesOfAServerAccountAreTransferJobsWithinTheAccount) {
    // The grant covers both accounts, so the first refusal below comes from the rule against moves
    // between accounts and not from a missing right.
    Grant both = grant_for({local_, imap_});
    both.permissions.organize = true;
    const LocalId message = deliver_to(inbox_, "r1", message_text("r1", "Server", "Body"));
    const std::string id = message.to_string();
    EXPECT_EQ(outcome(run("mail_move",
                          R"({"id":")" + id + R"(","folder_id":")" + local_archive_.id.to_string() + R"("})", both)),
              "Protocol: " + std::string(texts::kMoveWithinAccount));
    EXPECT_EQ(
        outcome(run("mail_move", R"({"id":")" + id + R"(","folder_id":")" + inbox_.id.to_string() + R"("})", both)),
        "Protocol: Message is already in the destination folder");

    auto moved = run("mail_archive", id_arg(message), both);
    ASSERT_TRUE(moved) << outcome(moved);
    // The job id is given as a string. For a move done at once it is null and if_string would
    // return no pointer, so this is checked before the id is parsed.
    const auto* job = moved->find("job_id")->if_string();
    ASSERT_NE(job, nullptr);
    auto detail = f_.await(core::load_job_detail(*core_, LocalId(std::stoll(*job))));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->job.kind, contracts::JobKind::MoveMessages);
    // Nothing moved yet: the job copies, verifies and only then removes.
    EXPECT_EQ(core::testing::read_number(store(), "SELECT folder_id FROM messages WHERE id=?1", {message}),
              inbox_.id.value());

    // An account whose Archive is not known here yet.
    core::testing::execute(store(), "UPDATE folders SET role=NULL WHERE id=?1", {archive_.id});
    // Without its role the Archive folder still exists but can no longer be found as the target.
    // The tool refuses instead of guessing a folder.
    EXPECT_EQ(outcome(run("mail_archive", id_arg(message), both)), "Protocol: Synchronize the target folder first");
}

TEST_F(DraftToolsTest, SendsFollowTheGrantsPolicyAndStatusAnswersForTheDraft) {
    auto opened = open_agent_journal(f_.dir.path() / "agent-access");
    ASSERT_TRUE(opened);
    auto journal = AgentJournal::create(std::move(*opened));
    // Only this copy may send; grant_ keeps its permissions for the other calls.
    Grant sender = grant_;
    sender.permissions.send = true;
    auto [id, revision] = created(R"("to":[{"email":"ann@example.org"}],"subject":"Plans")");
    ASSERT_FALSE(id.empty());
    // Calls the dispatcher directly, because a send also needs the journal's connection and a
    // request id, which travel beside the arguments and not in them. Waiting for the answer here
    // keeps the parsed arguments alive for the whole call.
    const auto send = [&](std::string arguments, std::optional<std::string_view> request) {
        auto parsed = contracts::json::parse_json_value(arguments);
        return f_.await(
            tools_->dispatch_agent_tool(ToolDispatch{*parsed, sender, "mail_send", journal->connection(), request}));
    };
    EXPECT_EQ(outcome(send(R"({"id":")" + id + R"(","revision":1,"send_at":"tomorrow"})", "request-1")),
              "Protocol: Invalid agent request fields");
    EXPECT_EQ(outcome(send(R"({"id":")" + id + R"("})", "request-1")), "Protocol: Current draft revision is required");
    // The arguments are complete this time, so the missing request id is the only reason left to
    // refuse.
    EXPECT_EQ(outcome(send(with(id, revision), std::nullopt)), "Protocol: Missing request ID");
    // Takes the grant as a parameter so that the same question can be asked under one that does
    // not cover the draft. Asking for the status needs no request id.
    const auto status_of = [&](const Grant& grant) {
        auto parsed = contracts::json::parse_json_value(R"({"id":")" + id + R"("})");
        return f_.await(tools_->dispatch_agent_tool(
            ToolDispatch{*parsed, grant, "mail_send_status", journal->connection(), std::nullopt}));
    };
    auto status = status_of(sender);
    ASSERT_TRUE(status) << outcome(status);
    EXPECT_EQ(*status->find("status")->if_string(), "not_queued");
    // The draft a grant cannot see answers nothing about it.
    EXPECT_EQ(outcome(status_of(grant_for({imap_}))), kForbidden);

    // Under the approval policy the send waits for the owner; the same request again finds it waiting.
    auto pending = send(with(id, revision), "request-2");
    ASSERT_TRUE(pending) << outcome(pending);
    EXPECT_EQ(*pending->find("status")->if_string(), "pending_approval");
    EXPECT_EQ(*pending->find("draft_id")->if_string(), id);
    // A send that waits for approval has not entered the queue, so the draft's status is the same
    // as before the request.
    EXPECT_EQ(*status_of(sender)->find("status")->if_string(), "not_queued");
    // The new request id makes this a request of its own, so the refusal comes from the revision,
    // which must match before a send is even put up for approval.
    auto stale = send(with(id, revision + 1), "request-3");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "Conflict");
}

}  // namespace draft_tools_test
}  // namespace quillpost::agents::testing
