// The payload records of queued local operations: their stored texts, their older versions, and the rules by
// which a claim accepts them for replay.

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "records/draft_payloads.hpp"
#include "records/send_payload.hpp"
#include "records/trash_collaboration.hpp"
#include "records_support.hpp"

namespace quillpost::store::records {
namespace payloads_test {

using contracts::Flags;
using contracts::FlagsPatch;
using testing::digest;
using testing::digest_json;
using testing::remote;

// Base submission for the tests below, which change copies of it. Its progress is left at the
// default, which the first stored text shows to be preparing. The start time of -5 keeps a
// negative value in the written form.
SendPayload sample_send() {
    return SendPayload{2,  LocalId(7), 3, digest(1), SmtpEnvelope{false, "me@example.com", {"a@x.org", "b@x.org"}},
                       -5, true,       {}};
}

// Stored text up to the progress key, without the closing brace, so a test appends one progress
// object and the brace. The draft id is quoted, while revision and not_before are bare numbers.
// The concatenation fixes the key order as well as the values.
const std::string send_head = R"({"version":2,"draft_id":"7","revision":3,"blob_ref":)" + digest_json(1) +
                              R"(,"envelope":{"request_delivery_receipt":false,"from":"me@example.com",)"
                              R"("to":["a@x.org","b@x.org"]},"not_before":-5,"save_to_sent":true)";

// Takes one payload through preparing, submitting and confirmed, comparing the complete text after
// each step. The head must stay the same throughout, so a transition may touch nothing but the
// progress.
TEST(SendPayloadRecord, WrittenWholeWithItsProgress) {
    SendPayload payload = sample_send();
    EXPECT_EQ(serialize_send_payload(payload), send_head + R"(,"progress":{"state":"preparing"}})");
    ASSERT_TRUE(mark_submission_started(payload));
    EXPECT_EQ(serialize_send_payload(payload), send_head + R"(,"progress":{"state":"submitting"}})");
    ASSERT_TRUE(confirm_submission(payload, SendReceipt{"<id@x>", std::nullopt}));
    const std::string confirmed = serialize_send_payload(payload);
    // The receipt key appears only in this state, and its absent remote is written as null instead
    // of being left out.
    EXPECT_EQ(confirmed,
              send_head + R"(,"progress":{"state":"confirmed","receipt":{"message_id":"<id@x>","remote":null}}})");
    EXPECT_EQ(deserialize_send_payload(confirmed).value(), payload);
}

// Covers what the reader tolerates and what it refuses. A readable record is not yet one that may
// be replayed; ReplayValidity tests that separately.
TEST(SendPayloadRecord, ReadingRules) {
    // Leaves out request_delivery_receipt, so every text built on it also relies on that field
    // being optional.
    const std::string envelope = R"({"from":"f","to":["t"]})";
    // Puts `extra` just before the closing brace, so it must start with its own comma or be empty.
    // An empty one gives a version 1 record with no progress at all.
    auto payload_with = [&](std::string_view env, std::string_view extra) {
        return R"({"version":1,"draft_id":"7","revision":1,"blob_ref":)" + digest_json(1) + R"(,"envelope":)" +
               std::string(env) + R"(,"not_before":0,"save_to_sent":false)" + std::string(extra) + "}";
    };
    // Absent progress reads as preparing and an absent receipt request reads as false. Writing the
    // record again then spells the progress out, so an older text changes its form when it is
    // saved.
    auto old = deserialize_send_payload(payload_with(envelope, ""));
    ASSERT_TRUE(old) << testing::error_text(old.error());
    EXPECT_EQ(old->progress.state, SendProgressState::Preparing);
    EXPECT_FALSE(old->envelope.request_delivery_receipt);
    EXPECT_NE(serialize_send_payload(*old).find(R"("progress":{"state":"preparing"})"), std::string::npos);

    struct Case {
        std::string text;
        bool reads;
    };
    // An unknown key is refused at the top level but ignored inside the envelope. Confirmed needs
    // a receipt object, so a missing or null one fails, while preparing accepts null and
    // submitting refuses an object. State names are case-sensitive and a repeated key is an error.
    // The array forms go by position: seven values read with the progress left off, but six fail
    // because save_to_sent is missing.
    const Case cases[] = {
        {payload_with(envelope, R"(,"extra":1)"), false},
        {payload_with(R"({"from":"f","to":["t"],"x":[1]})", ""), true},
        {payload_with(R"({"from":"f"})", ""), false},
        {payload_with(envelope, R"(,"progress":{"receipt":{"message_id":"m"},"state":"confirmed"})"), true},
        {payload_with(envelope, R"(,"progress":{"state":"confirmed"})"), false},
        {payload_with(envelope, R"(,"progress":{"state":"confirmed","receipt":null})"), false},
        {payload_with(envelope, R"(,"progress":{"state":"preparing","receipt":null})"), true},
        {payload_with(envelope, R"(,"progress":{"state":"submitting","receipt":{}})"), false},
        {payload_with(envelope, R"(,"progress":{"state":"Preparing"})"), false},
        {payload_with(envelope, R"(,"progress":{"state":"preparing","state":"preparing"})"), false},
        {payload_with(envelope, R"(,"progress":["confirmed",{}])"), true},
        {payload_with(envelope, R"(,"progress":["preparing"])"), false},
        {payload_with(envelope, "") + "\n", true},
        {payload_with(envelope, "") + " x", false},
        {R"([2,"7",1,)" + digest_json(1) + R"(,{"from":"f","to":[]},0,false])", true},
        {R"([2,"7",1,)" + digest_json(1) + R"(,{"from":"f","to":[]},0])", false},
    };
    for (const Case& c : cases) {
        auto read = deserialize_send_payload(c.text);
        EXPECT_EQ(read.has_value(), c.reads) << c.text;
        if (!read) {
            // Each refusal in the table must be reported as a JSON error, whatever rule caused it,
            // so callers see one kind for unreadable text.
            EXPECT_EQ(read.error().kind(), StoreErrorKind::Json) << c.text;
        }
    }
    // The same text is among the refused rows above; here the message must also name the missing
    // field in backticks.
    auto missing_to = deserialize_send_payload(payload_with(R"({"from":"f"})", ""));
    EXPECT_NE(testing::error_text(missing_to.error()).find("`to`"), std::string::npos);
    // The receipt stands before the state, so the reader cannot depend on having seen the state
    // first. An empty receipt object is enough and gives the default receipt.
    auto receipt_first =
        deserialize_send_payload(payload_with(envelope, R"(,"progress":{"receipt":{},"state":"confirmed"})"));
    ASSERT_TRUE(receipt_first);
    EXPECT_EQ(receipt_first->progress.receipt, SendReceipt{});
}

TEST(SendPayloadRecord, RevisionRange) {
    // 4294967296 is one more than an unsigned 32-bit number can hold, and -1 is below its range.
    // Both must fail to read; wrapping would turn them into 0 and 4294967295, and the second would
    // pass for a real revision.
    for (std::string_view revision : {"4294967296", "-1"}) {
        const std::string text = R"({"version":2,"draft_id":"7","revision":)" + std::string(revision) +
                                 R"(,"blob_ref":)" + digest_json(1) +
                                 R"(,"envelope":{"from":"f","to":[]},"not_before":0,"save_to_sent":false})";
        EXPECT_FALSE(deserialize_send_payload(text)) << revision;
    }
}

// Version, revision and state are judged together: a submission that has already begun is accepted
// in version 2 but not in version 1.
TEST(SendPayloadRecord, ReplayValidity) {
    struct Case {
        std::uint8_t version;
        std::uint32_t revision;
        SendProgressState state;
        bool accepted;
    };
    // Revision 0 is refused although revisions 1 and 4 pass, and versions 0 and 3 lie just outside
    // the accepted pair 1 and 2.
    const Case cases[] = {
        {2, 1, SendProgressState::Preparing, true},  {2, 4, SendProgressState::Submitting, true},
        {1, 1, SendProgressState::Preparing, true},  {1, 1, SendProgressState::Submitting, false},
        {2, 0, SendProgressState::Preparing, false}, {3, 1, SendProgressState::Preparing, false},
        {0, 1, SendProgressState::Preparing, false},
    };
    for (const Case& c : cases) {
        // A new copy for each row, so that only the three fields set below differ from an
        // otherwise acceptable payload.
        SendPayload payload = sample_send();
        payload.version = c.version;
        payload.revision = c.revision;
        payload.progress.state = c.state;
        auto checked = check_send_payload_replayable(payload);
        // The version is converted to int because a stream prints an 8-bit number as a character.
        EXPECT_EQ(checked.has_value(), c.accepted) << int(c.version) << " " << c.revision;
        if (!checked) {
            // One text serves every refusal, including a bad revision, so the message alone does
            // not say which rule failed.
            EXPECT_EQ(checked.error().text(), "Invalid queued submission version");
        }
    }
}

// The two transitions must run in order, preparing to submitting to confirmed, and neither can be
// repeated or skipped.
TEST(SendPayloadRecord, ProgressMovesForwardOnly) {
    SendPayload payload = sample_send();
    // The payload is still preparing here, so even an empty receipt is refused because of the
    // state.
    EXPECT_EQ(confirm_submission(payload, {}).error().text(), "Submission is not awaiting a receipt");
    ASSERT_TRUE(mark_submission_started(payload));
    EXPECT_EQ(mark_submission_started(payload).error().text(), "Submission attempt already began");
    // Message ids that must not be stored: 4097 bytes, one past the longest accepted below; the
    // control characters 0x01 and 0x7F; U+0085, a control character written in two bytes; a lone
    // continuation byte; and a two-byte sequence cut after its first byte.
    for (const std::string& bad : {std::string(4097, 'a'), std::string("a\x01"), std::string("a\x7F"),
                                   std::string("a\xC2\x85"), std::string("<a\x85@b>"), std::string("a\xC2")}) {
        auto refused = confirm_submission(payload, SendReceipt{bad, std::nullopt});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "Invalid submission receipt");
        // A refused receipt must leave the state as it was, or the good receipt after the loop
        // could no longer be recorded.
        EXPECT_EQ(payload.progress.state, SendProgressState::Submitting);
    }
    // 4092 letters and two characters of two bytes each make exactly 4096 bytes. The last one,
    // U+00A0, lies just above the control range that ends at U+009F, so the check must not reject
    // non-ASCII text as a whole.
    ASSERT_TRUE(confirm_submission(payload, SendReceipt{std::string(4092, 'a') + "\xC3\xA9\xC2\xA0", remote(1, "s")}));
    // A confirmed submission gives the same refusal as one still in progress, so a finished send
    // cannot be started again.
    EXPECT_EQ(mark_submission_started(payload).error().text(), "Submission attempt already began");
}

// The other flags keep their default of false, as the stored text below shows. The snapshot checks
// accept this combination for version 2 records.
Flags draft_flags() {
    Flags flags;
    flags.draft = true;
    return flags;
}

// The folder belongs to account 4, the account the validity tests pass to the check. Flags are
// optional because version 1 snapshots have none.
DraftPayload sample_draft(std::uint8_t version, std::uint32_t revision, std::optional<Flags> flags) {
    return DraftPayload{version, LocalId(9), revision, digest(2), remote(4, "drafts"), flags};
}

// Checks exact stored texts for draft snapshots, discards and flag changes, along with the older
// forms that must still be read.
TEST(DraftPayloads, StoredTexts) {
    const DraftPayload draft = sample_draft(2, 1, draft_flags());
    const std::string text = serialize_draft_payload(draft);
    EXPECT_EQ(text,
              R"({"version":2,"draft_id":"9","revision":1,"blob_ref":)" + digest_json(2) +
                  R"(,"folder":{"account_id":"4","remote_id":"drafts","remote_rev":null},"flags":{"seen":false,)"
                  R"("flagged":false,"answered":false,"forwarded":false,"draft":true,"deleted":false,"junk":false}})");
    EXPECT_EQ(deserialize_draft_payload(text).value(), draft);

    // The version 1 form has no flags and its folder lacks remote_rev. The flags must come back as
    // absent, not as all false, because the replay check tells these two apart.
    const std::string old = R"({"version":1,"draft_id":"9","revision":1,"blob_ref":)" + digest_json(2) +
                            R"(,"folder":{"account_id":"4","remote_id":"drafts"}})";
    auto old_read = deserialize_draft_payload(old);
    ASSERT_TRUE(old_read);
    EXPECT_FALSE(old_read->flags);

    EXPECT_EQ(serialize_draft_discard_payload({2, LocalId(9)}), R"({"version":2,"draft_id":"9"})");
    // A version 1 discard can still be read, although the replay check in the next test refuses
    // it.
    EXPECT_EQ(deserialize_draft_discard_payload(R"({"version":1,"draft_id":"9"})").value().version, 1);
    // A discard record tolerates no unknown key.
    EXPECT_FALSE(deserialize_draft_discard_payload(R"({"version":2,"draft_id":"9","x":1})"));

    FlagPayload flags{1, {}, {}, FlagsPatch{.seen = true}};
    add_flag_message(flags, remote(4, "m1"));
    const std::string flag_text = serialize_flag_payload(flags);
    // While no draft is targeted, the drafts key is left out. In the patch, null marks a flag that
    // is not to be changed, which differs from false.
    EXPECT_EQ(flag_text, R"({"version":1,"messages":[{"account_id":"4","remote_id":"m1","remote_rev":null}],)"
                         R"("patch":{"seen":true,"flagged":null,"answered":null,"forwarded":null,"draft":null,)"
                         R"("deleted":null,"junk":null}})");
    EXPECT_EQ(deserialize_flag_payload(flag_text).value(), flags);
    // Adding a draft raises the version from 1 to 2 by itself, so a caller does not set it. From
    // then on the drafts key is written, with the ids as strings.
    add_flag_draft(flags, LocalId(9));
    EXPECT_EQ(flags.version, 2);
    EXPECT_NE(serialize_flag_payload(flags).find(R"("drafts":["9"])"), std::string::npos);
    EXPECT_EQ(deserialize_flag_payload(serialize_flag_payload(flags)).value(), flags);
    // Draft ids must be quoted: the bare number 9 is refused. The empty patch is not the cause, as
    // the next line reads one successfully.
    EXPECT_FALSE(deserialize_flag_payload(R"({"version":2,"messages":[],"drafts":[9],"patch":{}})"));
    // Reads without the drafts key and with no messages. The replay check refuses such a payload
    // later for having no target.
    EXPECT_TRUE(deserialize_flag_payload(R"({"version":1,"messages":[],"patch":{}})"));
}

// The snapshot must agree with its own version, with the operation kind and with the claiming
// account.
TEST(DraftPayloads, DraftSnapshotValidity) {
    Flags not_draft;
    Flags deleted = draft_flags();
    deleted.deleted = true;
    struct Case {
        DraftPayload payload;
        LocalOpKind kind;
        bool accepted;
    };
    // Differs from an accepted snapshot only in its folder's account, 5 where the check is given
    // 4.
    DraftPayload foreign = sample_draft(2, 1, draft_flags());
    foreign.folder.account_id = LocalId(5);
    DraftPayload no_folder_id = sample_draft(2, 1, draft_flags());
    no_folder_id.folder.remote_id.clear();
    // Version 2 must carry flags with draft set and deleted clear, while version 1 must carry
    // none. A creation goes with revision 1, so revision 2 is refused for it; an update passes
    // with 2 and is refused with 1 or 0.
    const Case cases[] = {
        {sample_draft(2, 1, draft_flags()), LocalOpKind::CreateDraft, true},
        {sample_draft(2, 2, draft_flags()), LocalOpKind::UpdateDraft, true},
        {sample_draft(1, 1, std::nullopt), LocalOpKind::CreateDraft, true},
        {sample_draft(2, 1, std::nullopt), LocalOpKind::CreateDraft, false},
        {sample_draft(1, 1, draft_flags()), LocalOpKind::CreateDraft, false},
        {sample_draft(2, 1, not_draft), LocalOpKind::CreateDraft, false},
        {sample_draft(2, 1, deleted), LocalOpKind::CreateDraft, false},
        {sample_draft(2, 2, draft_flags()), LocalOpKind::CreateDraft, false},
        {sample_draft(2, 1, draft_flags()), LocalOpKind::UpdateDraft, false},
        {sample_draft(2, 0, draft_flags()), LocalOpKind::UpdateDraft, false},
        {sample_draft(3, 1, draft_flags()), LocalOpKind::CreateDraft, false},
        {foreign, LocalOpKind::CreateDraft, false},
        {no_folder_id, LocalOpKind::CreateDraft, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        auto checked = check_draft_payload_replayable(c.payload, c.kind, LocalId(4));
        // The position in the table is printed because all refusals share one text and the payload
        // itself is not shown.
        EXPECT_EQ(checked.has_value(), c.accepted) << "case " << index;
        if (!checked) {
            EXPECT_EQ(checked.error().text(), "Invalid queued draft snapshot");
        }
        ++index;
    }
    EXPECT_TRUE(check_draft_discard_replayable({2, LocalId(1)}));
    // The older version is refused here even though it can be read, so reading successfully must
    // not be taken as permission to replay.
    EXPECT_EQ(check_draft_discard_replayable({1, LocalId(1)}).error().text(), "Invalid queued draft discard");
}

// Tests the size limit, the match between version and drafts, and the flag changes that a draft
// may not receive.
TEST(DraftPayloads, FlagChangeValidity) {
    // Ids run from m0 upwards, so each message in a list is distinct. The account defaults to 4,
    // the one the check is called with.
    auto messages = [](std::size_t n, std::int64_t account = 4) {
        std::vector<contracts::RemoteRef> list;
        for (std::size_t i = 0; i < n; ++i) list.push_back(remote(account, "m" + std::to_string(i)));
        return list;
    };
    auto drafts = [](std::size_t n) { return std::vector<LocalId>(n, LocalId(9)); };
    struct Case {
        FlagPayload payload;
        bool accepted;
    };
    // Messages and drafts share a limit of 256: 255 messages and one draft pass, 256 and one do
    // not, and no target at all is refused. Version 1 goes with messages alone, and version 2
    // needs at least one draft. With a draft among the targets, the patch may neither clear draft
    // nor set deleted, but it may state the opposite values.
    const Case cases[] = {
        {{1, messages(1), {}, {}}, true},
        {{1, messages(256), {}, {}}, true},
        {{1, messages(257), {}, {}}, false},
        {{1, messages(0), {}, {}}, false},
        {{1, messages(1), drafts(1), {}}, false},
        {{2, messages(0), drafts(1), {}}, true},
        {{2, messages(255), drafts(1), {}}, true},
        {{2, messages(256), drafts(1), {}}, false},
        {{2, messages(1), {}, {}}, false},
        {{2, messages(0), drafts(1), FlagsPatch{.draft = false}}, false},
        {{2, messages(0), drafts(1), FlagsPatch{.draft = true, .deleted = false}}, true},
        {{2, messages(0), drafts(1), FlagsPatch{.deleted = true}}, false},
        {{1, messages(0, 4), {}, FlagsPatch{.draft = false}}, false},
        {{1, messages(1, 5), {}, {}}, false},
        {{1, {remote(4, "")}, {}, {}}, false},
        {{3, messages(1), drafts(1), {}}, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        auto checked = check_flag_payload_replayable(c.payload, LocalId(4));
        EXPECT_EQ(checked.has_value(), c.accepted) << "case " << index;
        if (!checked) {
            EXPECT_EQ(checked.error().text(), "Invalid outbound flag operation");
        }
        ++index;
    }
}

// Unlike the payload checks above, this one looks the drafts up in the database, since only their
// rows show whether a server copy exists and whose it is.
TEST(DraftPayloads, FlagChangeDraftsComparedWithTheirRows) {
    testing::StoredDatabase store;
    store.add_account(4);
    store.add_account(5);
    // Message 10 is a draft with a server copy, 11 has a NULL remote id, 12 belongs to account 5,
    // and 13 has an empty remote id. No row has id 99.
    store.exec(
        "INSERT INTO folders(id,account_id,name,full_path) VALUES(1,4,'Drafts','Drafts'),(2,5,'Drafts','Drafts');"
        "INSERT INTO messages(id,account_id,folder_id,remote_id,remote_rev,received_at,from_json) VALUES"
        "(10,4,1,'d10','r1',0,'[]'),(11,4,1,NULL,NULL,0,'[]'),(12,5,2,'d12',NULL,0,'[]'),(13,4,1,'',NULL,0,'[]')");
    struct Case {
        std::vector<LocalId> drafts;
        std::string refusal;  // empty when accepted
    };
    // A draft with no row is skipped without an error, so 10 and 99 give one server copy. A
    // foreign draft fails the whole call even when it follows a good one, and an empty remote id
    // counts as not uploaded, just like NULL.
    const Case cases[] = {
        {{LocalId(10), LocalId(99)}, ""},
        {{LocalId(10), LocalId(12)}, "Foreign draft flag target"},
        {{LocalId(11)}, "Draft upload must precede its flag changes"},
        {{LocalId(13)}, "Draft upload must precede its flag changes"},
    };
    for (const Case& c : cases) {
        auto copies = flag_draft_server_copies(store.db(), FlagPayload{2, {}, c.drafts, {}}, LocalId(4));
        if (c.refusal.empty()) {
            ASSERT_TRUE(copies) << testing::error_text(copies.error());
            // The revision r1 comes from the message row, as the payload holds nothing but local
            // draft ids.
            EXPECT_EQ(*copies, std::vector<contracts::RemoteRef>{remote(4, "d10", "r1")});
        } else {
            ASSERT_FALSE(copies);
            EXPECT_EQ(copies.error().text(), c.refusal);
        }
    }
    // The two refusals also differ in kind: a foreign target is Invalid, while a draft that is not
    // uploaded yet is a Conflict. Callers can tell them apart without comparing texts.
    auto foreign = flag_draft_server_copies(store.db(), FlagPayload{2, {}, {LocalId(12)}, {}}, LocalId(4));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().kind(), StoreErrorKind::Invalid);
    auto early = flag_draft_server_copies(store.db(), FlagPayload{2, {}, {LocalId(11)}, {}}, LocalId(4));
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().kind(), StoreErrorKind::Conflict);
}

// Each builder picks the version its fields need: 1 for a plain delete, 2 for a move to trash, 3
// for a rename into it. Fields at their default are not written, so a plain delete mentions
// neither of the other two.
TEST(TrashPayload, WrittenFormsLeaveDefaultsOut) {
    const auto folder = remote(4, "Work");
    EXPECT_EQ(serialize_trash_operation(delete_folder_operation(LocalId(3), folder)),
              R"({"version":1,"root":"3","folder":{"account_id":"4","remote_id":"Work","remote_rev":null},)"
              R"("delete_root":true})");
    EXPECT_EQ(serialize_trash_operation(move_folder_to_trash_operation(LocalId(3), folder)),
              R"({"version":2,"root":"3","folder":{"account_id":"4","remote_id":"Work","remote_rev":null},)"
              R"("delete_root":true,"move_to_trash":true})");
    EXPECT_EQ(serialize_trash_operation(rename_folder_into_trash_operation(LocalId(3), folder, "Work 2")),
              R"({"version":3,"root":"3","folder":{"account_id":"4","remote_id":"Work","remote_rev":null},)"
              R"("delete_root":true,"rename_to":"Work 2"})");
    // Covers the emptying operation too, whose text is not spelled out above. Equality after
    // reading shows that the omitted fields return as their defaults.
    for (const TrashOperation& op :
         {delete_folder_operation(LocalId(3), folder), move_folder_to_trash_operation(LocalId(3), folder),
          rename_folder_into_trash_operation(LocalId(3), folder, "x"), empty_trash_operation(LocalId(3), folder)}) {
        EXPECT_EQ(deserialize_trash_operation(serialize_trash_operation(op)).value(), op);
    }
    // An explicit null for rename_to means the same as leaving it out, and an absent delete_root
    // reads as false.
    auto null_rename = deserialize_trash_operation(
        R"({"version":1,"root":"3","folder":{"account_id":"4","remote_id":"W"},"rename_to":null})");
    ASSERT_TRUE(null_rename);
    EXPECT_FALSE(null_rename->rename_to);
    EXPECT_FALSE(null_rename->delete_root);
    // By position the three leading values are enough. In the named form the folder may still be
    // an array, so the next text is refused for its unknown key.
    EXPECT_TRUE(deserialize_trash_operation(R"([1,"3",["4","W",null]])"));
    EXPECT_FALSE(deserialize_trash_operation(R"({"version":1,"root":"3","folder":["4","W",null],"colour":1})"));
}

TEST(TrashPayload, ReplayValidity) {
    using contracts::AccountKind;
    const auto folder = remote(4, "Work");
    // Takes the operation by value, so each change applies to a copy and the row starts from what
    // the real builder produces.
    auto with = [&](TrashOperation op, auto change) {
        change(op);
        return op;
    };
    struct Case {
        TrashOperation op;
        LocalOpKind kind;
        AccountKind account_kind;
        bool current;
        bool accepted;
    };
    // A move to trash passes for Exchange but not for Gmail, and a rename into trash passes for
    // IMAP but not for Exchange, and only under the RenameFolder kind. Deleting and emptying
    // cannot stand in for each other. The edited rows contradict their version, such as a version
    // 3 record without a new name. The last two fail for a folder of account 5 and for `current`
    // being false.
    const Case cases[] = {
        {delete_folder_operation(LocalId(3), folder), LocalOpKind::DeleteFolder, AccountKind::Gmail, true, true},
        {move_folder_to_trash_operation(LocalId(3), folder), LocalOpKind::DeleteFolder, AccountKind::ExchangeEws, true,
         true},
        {move_folder_to_trash_operation(LocalId(3), folder), LocalOpKind::DeleteFolder, AccountKind::Gmail, true,
         false},
        {rename_folder_into_trash_operation(LocalId(3), folder, "x"), LocalOpKind::RenameFolder, AccountKind::Imap,
         true, true},
        {rename_folder_into_trash_operation(LocalId(3), folder, "x"), LocalOpKind::RenameFolder,
         AccountKind::ExchangeEws, true, false},
        {rename_folder_into_trash_operation(LocalId(3), folder, "x"), LocalOpKind::DeleteFolder, AccountKind::Imap,
         true, false},
        {empty_trash_operation(LocalId(3), folder), LocalOpKind::EmptyTrash, AccountKind::Imap, true, true},
        {delete_folder_operation(LocalId(3), folder), LocalOpKind::EmptyTrash, AccountKind::Imap, true, false},
        {empty_trash_operation(LocalId(3), folder), LocalOpKind::DeleteFolder, AccountKind::Imap, true, false},
        {with(move_folder_to_trash_operation(LocalId(3), folder), [](auto& op) { op.delete_root = false; }),
         LocalOpKind::DeleteFolder, AccountKind::Imap, true, false},
        {with(delete_folder_operation(LocalId(3), folder), [](auto& op) { op.move_to_trash = true; }),
         LocalOpKind::DeleteFolder, AccountKind::Imap, true, false},
        {with(rename_folder_into_trash_operation(LocalId(3), folder, "x"), [](auto& op) { op.rename_to.reset(); }),
         LocalOpKind::RenameFolder, AccountKind::Imap, true, false},
        {delete_folder_operation(LocalId(3), remote(5, "Work")), LocalOpKind::DeleteFolder, AccountKind::Imap, true,
         false},
        {delete_folder_operation(LocalId(3), folder), LocalOpKind::DeleteFolder, AccountKind::Imap, false, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        auto checked = check_trash_operation_replayable(c.op, c.kind, LocalId(4), c.account_kind, c.current);
        EXPECT_EQ(checked.has_value(), c.accepted) << "case " << index;
        if (!checked) {
            // The text speaks of emptying even when a delete or a rename is refused, so a caller
            // cannot use it to tell the operations apart.
            EXPECT_EQ(checked.error().text(), "Invalid trash emptying operation");
        }
        ++index;
    }
}

// With tasks and events both false, the change concerns a contact, and without a delete it is an
// upsert. The table below derives its other kinds by switching these flags.
CollaborationOperation contact_change() {
    return CollaborationOperation{1,     LocalId(12),       false,        false,    false,
                                  false, remote(4, "book"), std::nullopt, digest(3)};
}

// The keys are written in alphabetical order, with version last, unlike the other records here,
// which begin with it. The delete marker is stored as `delete` although the member has another
// name.
TEST(CollaborationPayload, StoredInNameOrder) {
    const std::string text = serialize_collaboration_operation(contact_change());
    EXPECT_EQ(text, R"({"blob":)" + digest_json(3) +
                        R"(,"collection":{"account_id":"4","remote_id":"book","remote_rev":null},"delete":false,)"
                        R"("events":false,"existing":null,"item":"12","send_scheduling_messages":false,)"
                        R"("tasks":false,"version":1})");
    EXPECT_EQ(deserialize_collaboration_operation(text).value(), contact_change());
    // Building a JSON value first must give byte for byte the same text as direct serialization.
    EXPECT_EQ(contracts::json::write_json(collaboration_operation_to_value(contact_change())), text);

    // Reading does not depend on key order, and the collection may be an array. The fields events,
    // existing and send_scheduling_messages are absent here and fall back to their defaults.
    const std::string without_events = R"({"version":1,"item":"12","tasks":true,"delete":false,)"
                                       R"("collection":["4","list",null],"blob":)" +
                                       digest_json(3) + "}";
    auto read = deserialize_collaboration_operation(without_events);
    ASSERT_TRUE(read) << testing::error_text(read.error());
    EXPECT_FALSE(read->events);
    EXPECT_FALSE(read->existing);
    // The kind is derived from the flags: tasks is set and delete is not, so the result is a task
    // upsert.
    EXPECT_EQ(collaboration_kind(*read), LocalOpKind::UpsertTask);

    std::string without_tasks = without_events;
    // 13 is the length of the text being removed, including its trailing comma, so the rest stays
    // valid JSON and the failure comes from the missing field alone.
    without_tasks.erase(without_tasks.find(R"("tasks":true,)"), 13);
    auto missing = deserialize_collaboration_operation(without_tasks);
    ASSERT_FALSE(missing);
    EXPECT_NE(testing::error_text(missing.error()).find("`tasks`"), std::string::npos);
    // The record as a whole cannot be given as an array, although its collection can.
    EXPECT_FALSE(deserialize_collaboration_operation(R"([1,"12",false,false,false,false,["4","b",null],null])"));
    // Version 2 is also the number with which scheduling messages are accepted in the replay table
    // below.
    EXPECT_EQ(collaboration_version(true), 2);
}

// Two refusals are told apart: the claimed kind does not match the flags, or the kind matches but
// the target or version is not acceptable.
TEST(CollaborationPayload, ReplayValidity) {
    // Starts each row from a fresh contact change, so the edits in one row cannot leak into
    // another.
    auto with = [](auto change) {
        CollaborationOperation op = contact_change();
        change(op);
        return op;
    };
    struct Case {
        CollaborationOperation op;
        LocalOpKind kind;
        std::string_view refusal;  // empty: accepted
    };
    // Each accepted row matches the kind derived from its flags. A refused row names the exact
    // text expected, which also shows which of the two checks rejected it.
    const Case cases[] = {
        {contact_change(), LocalOpKind::UpsertContact, ""},
        {with([](auto& op) {
             // An existing item must carry a revision. The same reference without one is refused
             // further down, even for an upsert.
             op.is_delete = true;
             op.existing = remote(4, "c", "r");
         }),
         LocalOpKind::DeleteContact, ""},
        {with([](auto& op) { op.events = true; }), LocalOpKind::UpsertEvent, ""},
        {with([](auto& op) {
             // These three settings belong together: scheduling messages are accepted for events
             // and with version 2. The rows below drop one condition at a time.
             op.events = true;
             op.send_scheduling_messages = true;
             op.version = 2;
         }),
         LocalOpKind::UpsertEvent, ""},
        {with([](auto& op) {
             // A delete may go without an existing reference, as this one does.
             op.tasks = true;
             op.is_delete = true;
         }),
         LocalOpKind::DeleteTask, ""},
        {contact_change(), LocalOpKind::UpsertEvent, "Collaboration kind mismatch"},
        {with([](auto& op) { op.tasks = true; }), LocalOpKind::UpsertContact, "Collaboration kind mismatch"},
        {contact_change(), LocalOpKind::DeleteContact, "Collaboration kind mismatch"},
        {with([](auto& op) {
             // The version stays at 1, so the event kind matches but the scheduling request makes
             // the target invalid.
             op.events = true;
             op.send_scheduling_messages = true;
         }),
         LocalOpKind::UpsertEvent, "Invalid collaboration replay target"},
        {with([](auto& op) {
             // The version is right this time, but the change is still a contact, for which
             // scheduling messages are refused.
             op.send_scheduling_messages = true;
             op.version = 2;
         }),
         LocalOpKind::UpsertContact, "Invalid collaboration replay target"},
        {with([](auto& op) { op.version = 3; }), LocalOpKind::UpsertContact, "Invalid collaboration replay target"},
        {with([](auto& op) { op.collection = remote(5, "book"); }), LocalOpKind::UpsertContact,
         "Invalid collaboration replay target"},
        {with([](auto& op) { op.collection.remote_id.clear(); }), LocalOpKind::UpsertContact,
         "Invalid collaboration replay target"},
        {with([](auto& op) { op.existing = remote(4, "c"); }), LocalOpKind::UpsertContact,
         "Invalid collaboration replay target"},
        {with([](auto& op) { op.existing = remote(5, "c", "r"); }), LocalOpKind::UpsertContact,
         "Invalid collaboration replay target"},
    };
    int index = 0;
    for (const Case& c : cases) {
        auto checked = check_collaboration_replayable(c.op, c.kind, LocalId(4));
        EXPECT_EQ(checked.has_value(), c.refusal.empty()) << "case " << index;
        if (!checked) {
            EXPECT_EQ(checked.error().text(), c.refusal) << "case " << index;
        }
        ++index;
    }
}

}  // namespace payloads_test
}  // namespace quillpost::store::records
