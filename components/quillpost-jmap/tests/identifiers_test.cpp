/*
 * Checks the text form of remote ids, "j1:<length>:<account>:<object>", and the rules for using
 * them. qualified_jmap_id writes that form and parse_jmap_remote_id splits it again, giving a
 * plain id to a default account. On top of this, resolve_remote_item and remote_ids_for_account
 * also demand the right account. The tests keep two failures apart throughout: an id that cannot
 * be read is a protocol error, while a readable id of an account out of reach is PermissionDenied.
 */
#include "identifiers.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/jmap/session.hpp"
#include "texts.hpp"

namespace quillpost::jmap {
namespace identifiers_test {

using contracts::AuthReason;
using contracts::LocalId;
using contracts::ProviderError;
using contracts::RemoteRef;

const ProviderError kInvalid = contracts::protocol_error(texts::kInvalidRemoteId);
const ProviderError kDenied = ProviderError::Auth{AuthReason::PermissionDenied};

// The number counts the bytes of the account id, so that id may contain colons, and whatever
// follows the next colon is the object id, colons included.
TEST(JmapRemoteIds, QualifiedAndPlainIdsSplitIntoAccountAndObject) {
    struct Case {
        std::string id;
        std::optional<JmapObjectName> expected;  // none: invalid
    };
    // "j1:4:A1b:M7" fails because four bytes take "A1b:" and the next one is "M", not a colon. A
    // leading plus sign is accepted, but zero, a negative length or one too large for 64 bits is
    // not. Only the exact prefix "j1:" marks a qualified id: "J1:", "j2:" and a bare "j1" are
    // plain ids of the default account.
    const std::vector<Case> cases{
        {"j1:3:A1b:M7", JmapObjectName{"A1b", "M7"}},
        {"j1:3:A:b:M7", JmapObjectName{"A:b", "M7"}},
        {"j1:3:A1b:M7:x", JmapObjectName{"A1b", "M7:x"}},
        {"j1:+3:A1b:M7", JmapObjectName{"A1b", "M7"}},
        {"j1:4:A1b:M7", std::nullopt},
        {"j1:3:A1b:", std::nullopt},
        {"j1:3:A1b", std::nullopt},
        {"j1:0::M7", std::nullopt},
        {"j1:x:A:M7", std::nullopt},
        {"j1:+:A:M7", std::nullopt},
        {"j1:-1:A:M7", std::nullopt},
        {"j1::A:M7", std::nullopt},
        {"j1:3A1b", std::nullopt},
        {"j1:99999999999999999999:A:M7", std::nullopt},
        // A cut inside "é" (two bytes).
        {"j1:1:\xC3\xA9:M7", std::nullopt},
        {"j1:2:\xC3\xA9:M7", JmapObjectName{"\xC3\xA9", "M7"}},
        {"J1:3:A1b:M7", JmapObjectName{"default", "J1:3:A1b:M7"}},
        {"j2:3:A1b:M7", JmapObjectName{"default", "j2:3:A1b:M7"}},
        {"M7", JmapObjectName{"default", "M7"}},
        {"j1", JmapObjectName{"default", "j1"}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_jmap_remote_id(c.id, "default");
        if (c.expected) {
            ASSERT_TRUE(parsed) << c.id;
            EXPECT_EQ(*parsed, *c.expected) << c.id;
        } else {
            ASSERT_FALSE(parsed) << c.id;
            EXPECT_EQ(parsed.error(), kInvalid) << c.id;
        }
    }
}

TEST(JmapRemoteIds, QualifiedIdsRoundTripAccountIdsWithColons) {
    // The third account id has three characters but five bytes, and the fourth needs a length of
    // three digits.
    for (const auto& [account, object] : std::vector<std::pair<std::string, std::string>>{
             {"A1b", "M7"}, {"a:b:c", "x:y"}, {"\xC3\xA9t\xC3\xA9", "1"}, {std::string(300, 'q'), "m"}}) {
        auto id = qualified_jmap_id(account, object);
        // The fallback is "other", so a parser that ignored the account in the id would be
        // noticed.
        auto parsed = parse_jmap_remote_id(id, "other");
        ASSERT_TRUE(parsed) << id;
        EXPECT_EQ(parsed->account_id, account);
        EXPECT_EQ(parsed->object_id, object);
    }
    EXPECT_EQ(qualified_jmap_id("A1b", "M7"), "j1:3:A1b:M7");
    EXPECT_EQ(jmap_remote_ref(LocalId(7), "A1b", "M7"), (RemoteRef{LocalId(7), "j1:3:A1b:M7", std::nullopt}));
}

TEST(JmapRemoteIds, ItemIdRuleAndOwnership) {
    const LocalId mine(4);
    // The reference belongs to the caller's own account unless a test says otherwise, so only the
    // id rule is at work in most of these checks.
    auto check = [&](std::string id, LocalId account = LocalId(4)) {
        return check_remote_item_id(mine, RemoteRef{account, std::move(id), std::nullopt});
    };
    EXPECT_TRUE(check(std::string(1024, 'a')));
    EXPECT_TRUE(check("caf\xC3\xA9"));
    // This is a different text from kInvalid: it concerns the id as a whole, not the "j1" form.
    const ProviderError invalid = contracts::protocol_error(texts::kInvalidRemoteItemId);
    // Too long by one byte, empty, or holding a control character: tab, newline, U+0085 and DEL.
    // The literal with U+0085 is split because "b" is a hex digit and would otherwise join the
    // escape.
    for (std::string bad : {std::string(1025, 'a'), std::string(), std::string("a\tb"), std::string("a\nb"),
                            std::string("a\xC2\x85"
                                        "b"),
                            std::string("a\x7F")}) {
        auto result = check(bad);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), invalid);
    }
    // The id itself is fine; the reference names another local account, and that alone is refused.
    auto foreign = check("M7", LocalId(5));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), kDenied);
}

TEST(JmapRemoteIds, ResolvingNeedsAnAccountTheSessionLists) {
    JmapSession session;
    // This is the account that plain ids such as "M1" fall to.
    session.account_id = "A1";
    session.accounts = {JmapSessionAccount{"A1", "Me", true, false, false},
                        JmapSessionAccount{"S:2", "Team", false, false, false}};
    const LocalId mine(1);
    // The answer points into the reference, which the caller keeps.
    std::deque<RemoteRef> refs;
    auto resolve = [&](std::string id) {
        // emplace_back on a deque leaves earlier elements where they are, so earlier answers stay
        // valid. A vector could move them when it grows.
        return resolve_remote_item(mine, session, refs.emplace_back(RemoteRef{mine, std::move(id), std::nullopt}));
    };
    auto plain = resolve("M1");
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, (JmapObjectName{"A1", "M1"}));
    auto shared = resolve(qualified_jmap_id("S:2", "M2"));
    ASSERT_TRUE(shared);
    EXPECT_EQ(*shared, (JmapObjectName{"S:2", "M2"}));
    // The id is well formed, but the session does not list "Gone", so access is denied and the id
    // is not called invalid.
    auto gone = resolve(qualified_jmap_id("Gone", "M3"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), kDenied);
    // Nine bytes are announced and only the four of "A1:M" follow.
    auto bad = resolve("j1:9:A1:M");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), kInvalid);
}

// Plain ids and ids qualified with the wanted account come back as bare object ids in the order
// given. One id of another account, or one that cannot be read, fails the whole list.
TEST(JmapRemoteIds, IdsForOneAccount) {
    auto ids = remote_ids_for_account({"M1", "j1:2:A1:M2"}, "A1", "A1");
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<std::string>{"M1", "M2"}));
    auto other = remote_ids_for_account({"M1", "j1:2:B1:M2"}, "A1", "A1");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), kDenied);
    auto broken = remote_ids_for_account({"j1:x"}, "A1", "A1");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), kInvalid);
}

// Only the leading "#" decides: it is cut off and the rest is the creation id, even when nothing
// is left. Without it the text is an ordinary id, and an empty text is still no creation
// reference.
TEST(JmapRemoteIds, CreationReferences) {
    EXPECT_EQ(parse_jmap_reference("#k1"), JmapReference(CreationReference{"k1"}));
    EXPECT_EQ(parse_jmap_reference("#"), JmapReference(CreationReference{""}));
    EXPECT_EQ(parse_jmap_reference("k1"), JmapReference(std::string_view("k1")));
    EXPECT_EQ(parse_jmap_reference(""), JmapReference(std::string_view("")));
}

}  // namespace identifiers_test
}  // namespace quillpost::jmap
