// Sync checkpoints behind "g1:" tokens, receipts and the mail checkpoint record.

#include <gtest/gtest.h>

#include "provider_state.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "support/test_tokens.hpp"

namespace quillpost::gmail {
namespace {

using contracts::JsonValue;
using contracts::ProviderError;

// The tests tell these two apart: "missing" means a well-formed token that finds no checkpoint in
// its scope, "invalid" means that the token itself is malformed.
const ProviderError kStateMissing = ProviderError::Protocol{"Google checkpoint is missing; resynchronize this account"};
const ProviderError kStateInvalid = ProviderError::Protocol{"Invalid Google checkpoint"};

// Unlike a checked parse, this takes the value directly, so the text must be valid JSON.
JsonValue state_json(std::string_view text) {
    return contracts::json::parse_json_value(text).value();
}

// The two checkpoints of a rescan of a large folder hold the ids found and those known before it: together they may
// pass the store's limit for one value, and then the previous one is kept under a key of its own.
TEST(GoogleCheckpoints, TwoCheckpointsTooLargeForOneValueAreBothKept) {
    // Builds a checkpoint with 100,000 current and 130,000 old ids. At 19 bytes each in JSON,
    // counting quotes and comma, that is about 4.37 MB. Only the history differs between calls,
    // which is enough to give each value its own digest and token.
    const auto large = [](std::string_view history) {
        Checkpoint checkpoint{.folder = "INBOX", .history = std::string(history), .scanning = true};
        for (unsigned i = 0; i < 130000; ++i) {
            // Sixteen hex digits and the terminating null.
            char id[17];
            std::snprintf(id, sizeof id, "%016llx", 0x18c0000000000000ULL + i * 7919ULL);
            if (i < 100000) checkpoint.ids.insert(id);
            checkpoint.old_ids.insert(id);
        }
        return checkpoint_to_json(checkpoint);
    };
    const auto a = large("1"), b = large("2"), c = large("3");
    // Guards the premise: if the limit were raised above the size of two checkpoints, the test
    // would no longer reach the path that keeps one aside.
    ASSERT_GT(2 * google_canonical_json(a).size(), kGoogleStateValueLimit);
    test_support::MemoryStateStore store;
    auto token_a = save_google_checkpoint(store, "mail:INBOX", std::nullopt, a);
    ASSERT_TRUE(token_a);
    // Saving from token_a makes a the previous checkpoint, and it must stay readable next to b.
    auto token_b = save_google_checkpoint(store, "mail:INBOX", *token_a, b);
    ASSERT_TRUE(token_b) << contracts::provider_error_message(token_b.error());
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", *token_a).value(), a);
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", *token_b).value(), b);

    auto token_c = save_google_checkpoint(store, "mail:INBOX", *token_b, c);
    ASSERT_TRUE(token_c);
    // Only the current and the previous checkpoint survive a save, so a drops out once c is saved
    // from b.
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", *token_a).error(), kStateMissing);
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", *token_b).value(), b);
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", *token_c).value(), c);

    // Once the two fit again they share the value, and what was kept aside is no longer found.
    auto token_d = save_google_checkpoint(store, "mail:INBOX", *token_c, JsonValue(4));
    ASSERT_TRUE(token_d);
    // The value for a scope is stored under "checkpoints:" and the digest of the scope name. It
    // again has two members, now that the small value 4 fits beside c.
    EXPECT_EQ(store.value("checkpoints:" + google_digest("mail:INBOX"))->if_object()->size(), 2u);
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", *token_b).error(), kStateMissing);
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", *token_c).value(), c);
}

// A collection's kept ids come from both of its checkpoints, also when the previous one is kept aside.
TEST(GoogleCheckpoints, TheIdsOfACheckpointKeptAsideAreStillHandedOn) {
    // Makes an array of consecutive, zero-padded ids; each is 5 letters and 19 digits, hence the
    // buffer of 25.
    const auto ids = [](unsigned first, unsigned count) {
        JsonValue::Array array;
        for (unsigned i = first; i < first + count; ++i) {
            char id[25];
            std::snprintf(id, sizeof id, "event%019u", i);
            array.emplace_back(std::string(id));
        }
        return JsonValue(std::move(array));
    };
    // The ranges are shifted by one: a covers 0 to 299999 and b covers 1 to 300000, so each has
    // exactly one id that the other lacks.
    const auto a = ids(0, 300000), b = ids(1, 300000);
    ASSERT_GT(2 * google_canonical_json(a).size(), kGoogleStateValueLimit);
    test_support::MemoryStateStore store;
    auto token_a = save_google_checkpoint(store, "events:work", std::nullopt, a);
    ASSERT_TRUE(token_a);
    ASSERT_TRUE(save_google_checkpoint(store, "events:work", *token_a, b));
    auto kept = load_google_checkpointed_ids(store, "events:work");
    ASSERT_TRUE(kept);
    // The 299,999 shared ids count once, plus the one only in a and the one only in b. Reading
    // just one checkpoint would give 300,000.
    EXPECT_EQ(kept->size(), 300001u);
    EXPECT_TRUE(kept->contains("event0000000000000000000"));
    EXPECT_TRUE(kept->contains("event0000000000000300000"));
}

TEST(GoogleCheckpoints, TokensNameTheCheckpointsOfTheirScopeOnly) {
    test_support::MemoryStateStore store;
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", std::nullopt).value(), std::nullopt);
    // Loading without a token is answered without reading the store; this is checked before any
    // save so that the counter is still at zero.
    EXPECT_EQ(store.loads(), 0);

    // The members are deliberately out of order: the digest is taken over the canonical form with
    // sorted keys, so the token doesn't depend on how the JSON was written.
    const JsonValue a = state_json(R"({"z":1,"a":[1,2]})");
    auto token_a = save_google_checkpoint(store, "mail:INBOX", std::nullopt, a);
    ASSERT_TRUE(token_a);
    EXPECT_EQ(*token_a, "g1:" + google_digest(R"({"a":[1,2],"z":1})"));
    EXPECT_EQ(*save_google_checkpoint(store, "mail:INBOX", token_a.value(), a), *token_a) << "same value, same token";
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", *token_a).value(), a);

    std::string upper = *token_a;
    // Skips the "g1:" prefix and changes the digest only. Upper case still passes as well formed,
    // but it matches no stored checkpoint, so the answer is "missing" and not "invalid".
    std::transform(upper.begin() + 3, upper.end(), upper.begin() + 3, ::toupper);
    // The malformed tokens are one character short, one too long, with another prefix, and of the
    // right length but ending in a letter that is no hex digit.
    const std::vector<std::pair<std::string, ProviderError>> refused = {
        {upper, kStateMissing},
        {token_a->substr(0, 66), kStateInvalid},
        {*token_a + "0", kStateInvalid},
        {"g2:" + token_a->substr(3), kStateInvalid},
        {token_a->substr(0, 66) + "g", kStateInvalid},
    };
    for (const auto& [token, error] : refused) {
        EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", token).error(), error) << token;
    }
    // A token is only looked up within its scope, so the same digest under another scope name
    // finds nothing.
    EXPECT_EQ(load_google_checkpoint(store, "mail-bounded:INBOX", *token_a).error(), kStateMissing);

    // A, then B from A, then C from B: only B and C stay readable.
    auto token_b = save_google_checkpoint(store, "mail:INBOX", *token_a, JsonValue(2));
    auto token_c = save_google_checkpoint(store, "mail:INBOX", *token_b, JsonValue(3));
    ASSERT_TRUE(token_c);
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", *token_a).error(), kStateMissing);
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", *token_b).value(), JsonValue(2));
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", *token_c).value(), JsonValue(3));
    EXPECT_EQ(store.value("checkpoints:" + google_digest("mail:INBOX"))->if_object()->size(), 2u);

    // A save from a token that is gone writes nothing.
    EXPECT_EQ(save_google_checkpoint(store, "mail:INBOX", *token_a, JsonValue(4)).error(), kStateMissing);
    // The refused save must leave the current checkpoint as it was.
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", *token_c).value(), JsonValue(3));
    store.fail_with(ProviderError::Network{"store down"});
    // A failing store is reported as its own error. Turning it into "missing" would tell the user
    // to resynchronize because of a passing outage.
    EXPECT_EQ(load_google_checkpoint(store, "mail:INBOX", *token_c).error(),
              ProviderError(ProviderError::Network{"store down"}));
}

TEST(GoogleReceipts, OnlyAStringAccountIdReadsAsAReceipt) {
    const auto ref = remote_ref_new(contracts::LocalId(42), "msg-1", "rev");
    // The account id is written as a string, and the reader below insists on that form.
    EXPECT_EQ(contracts::json::write_json(remote_ref_to_json(ref)),
              R"({"account_id":"42","remote_id":"msg-1","remote_rev":"rev"})");
    EXPECT_EQ(remote_ref_from_json(remote_ref_to_json(ref)), ref);
    const auto plain = remote_ref_new(contracts::LocalId(42), "msg-1");
    // An absent revision and a null one both read as no revision, and unknown members are ignored.
    EXPECT_EQ(remote_ref_from_json(state_json(R"({"account_id":"42","remote_id":"msg-1"})")), plain);
    EXPECT_EQ(remote_ref_from_json(state_json(R"({"account_id":"42","remote_id":"msg-1","remote_rev":null,"x":1})")),
              plain);
    // Refused in turn: a numeric account id, an object with neither id, a missing remote id, an
    // account id that is no number, and an array.
    for (const auto* text : {R"({"account_id":42,"remote_id":"msg-1"})", R"({"pending":true})",
                             R"({"account_id":"42"})", R"({"account_id":"x","remote_id":"m"})", R"(["42","m"])"}) {
        EXPECT_FALSE(remote_ref_from_json(state_json(text))) << text;
    }
    // A pending marker must not pass for a finished receipt.
    EXPECT_FALSE(remote_ref_from_json(google_pending_marker()));

    // d0 has no message and d1 has a numeric message id; both are skipped without an error. d2 and
    // d3 both match, and the first one wins.
    const auto drafts = state_json(R"([{"id":"d0"},{"id":"d1","message":{"id":5}},{"id":"d2","message":{"id":"m"}},
                                 {"id":"d3","message":{"id":"m"}}])");
    const auto* found = find_draft_by_message_id(*drafts.if_array(), "m");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found->find("id"), JsonValue("d2"));
    EXPECT_EQ(find_draft_by_message_id(*drafts.if_array(), "n"), nullptr);
}

TEST(GmailCheckpointRecord, ReadsBackWhatItWritesAndRefusesWrongShapes) {
    // Sets every member that the expected JSON lists, so a member lost in either direction breaks
    // the round trip.
    Checkpoint checkpoint;
    checkpoint.folder = "INBOX";
    // Given out of order to show that the ids are written sorted.
    checkpoint.ids = {"b", "a"};
    checkpoint.history = "99";
    checkpoint.window = 30;
    checkpoint.page = "p2";
    checkpoint.scanning = true;
    checkpoint.old_ids = {"c"};
    checkpoint.after = -5;
    // The second argument is in nanoseconds: 500,000,000 shows up as ".500" in the cutoff.
    checkpoint.cutoff = contracts::DateTime::from_unix(1'700'000'000, 500'000'000);
    const auto json = checkpoint_to_json(checkpoint);
    EXPECT_EQ(contracts::json::write_json(json),
              R"({"after":-5,"cutoff":"2023-11-14T22:13:20.500Z","folder":"INBOX","history":"99","ids":["a","b"],)"
              R"("old_ids":["c"],"page":"p2","scanning":true,"window":30})");
    EXPECT_EQ(checkpoint_from_json(json), checkpoint);

    // Folder, ids and history are enough; the rest falls back to defaults, and unknown members
    // don't matter.
    auto minimal = checkpoint_from_json(state_json(R"({"folder":"F","ids":[],"history":"1","other":true})"));
    ASSERT_TRUE(minimal);
    EXPECT_FALSE(minimal->scanning);
    EXPECT_FALSE(minimal->window);
    EXPECT_TRUE(minimal->old_ids.empty());
    // An offset is converted to UTC: 01:00 at +01:00 is midnight, 1704067200.
    EXPECT_EQ(checkpoint_from_json(
                  state_json(R"({"folder":"F","ids":[],"history":"1","cutoff":"2024-01-01T01:00:00+01:00"})"))
                  ->cutoff,
              contracts::DateTime::from_unix(1'704'067'200));
    // An optional member may be absent, but one that is present with a wrong type or an
    // unacceptable value, such as a window of 70000, refuses the whole record instead of falling
    // back to the default.
    for (const auto* text :
         {R"({"ids":[],"history":"1"})", R"({"folder":"F","ids":[1],"history":"1"})",
          R"({"folder":"F","ids":[],"history":1})", R"({"folder":"F","ids":[],"history":"1","window":70000})",
          R"({"folder":"F","ids":[],"history":"1","scanning":"yes"})",
          R"({"folder":"F","ids":[],"history":"1","cutoff":"yesterday"})"}) {
        EXPECT_FALSE(checkpoint_from_json(state_json(text))) << text;
    }

    // Folder and window must both be equal. The checkpoint has a window of 30, so asking without a
    // window is a mismatch, not a wildcard.
    EXPECT_TRUE(retain_matching_checkpoint(checkpoint, "INBOX", 30));
    EXPECT_FALSE(retain_matching_checkpoint(checkpoint, "INBOX", std::nullopt));
    EXPECT_FALSE(retain_matching_checkpoint(checkpoint, "INBOX", 31));
    EXPECT_FALSE(retain_matching_checkpoint(checkpoint, "SENT", 30));
}

}  // namespace
}  // namespace quillpost::gmail
