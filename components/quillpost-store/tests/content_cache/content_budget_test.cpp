/*
 * Tests how cached message bodies are kept within a byte budget: which ones eviction drops, when
 * it refuses and what it leaves behind. Several tests cache bodies of known length, set a budget
 * directly in the policy table, run eviction and compare the messages whose body_cached became 0
 * with the expected ones. Others reach eviction through the calls around it, which set the budget,
 * turn on the desktop policy or make room for new content. The lengths of the test strings matter,
 * since budgets are chosen to the byte.
 */
#include "quillpost/store/content_cache/content_budget.hpp"

#include <functional>

#include "cache_support.hpp"
#include "quillpost/store/content_cache/body_cache.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace content_budget_test {

using contracts::LocalId;

class ContentBudgetTest : public ContentCacheFixture {
  protected:
    // Bodies of 10 bytes each, distinct contents.
    std::int64_t body(std::int64_t used_at) { return add_cached("body-" + std::to_string(1000 + serial_), used_at); }
    // The result follows the order of the ids passed in, not the order of eviction, so expected
    // lists must be written in that order too.
    std::vector<std::int64_t> evicted(const std::vector<std::int64_t>& ids) {
        std::vector<std::int64_t> gone;
        for (auto id : ids) {
            if (value("SELECT body_cached FROM messages WHERE id=" + std::to_string(id)) == 0) gone.push_back(id);
        }
        return gone;
    }
};

// Which bodies eviction drops to make the budget fit: oldest use first, ties by id, pinned ones and the kept
// message skipped.
TEST_F(ContentBudgetTest, EvictionOrder) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> used_at;  // one 9-byte body each
        std::int64_t budget;
        // Runs once the bodies exist and before the budget is set; a null function pins nothing.
        std::function<void(const std::vector<std::int64_t>&)> pin;
        std::optional<std::size_t> kept;
        std::vector<std::size_t> expected;  // positions in used_at
    };
    // Three bodies of 9 bytes use 27. A budget of 18 forces one out, and uses of 30, 10 and 20
    // make that position 1; a budget of 9 takes position 2 as well. In the pin cases position 0 is
    // the oldest, so an expected {1} shows that it was passed over.
    const std::vector<Case> cases = {
        {"oldest use first", {30, 10, 20}, 18, nullptr, std::nullopt, {1}},
        {"down to the budget", {30, 10, 20}, 9, nullptr, std::nullopt, {1, 2}},
        {"ties by id", {5, 5, 5}, 9, nullptr, std::nullopt, {0, 1}},
        {"flagged kept",
         {1, 2, 3},
         18,
         [&](const auto& ids) { run("UPDATE messages SET flagged=1 WHERE id=?1", {ids[0]}); },
         std::nullopt,
         {1}},
        {"draft kept",
         {1, 2, 3},
         18,
         [&](const auto& ids) { run("UPDATE messages SET draft=1 WHERE id=?1", {ids[0]}); },
         std::nullopt,
         {1}},
        {"category kept",
         {1, 2, 3},
         18,
         [&](const auto& ids) {
             run("INSERT OR IGNORE INTO categories(name,colour) VALUES('c','#000000')");
             run("INSERT INTO message_categories SELECT ?1,id FROM categories WHERE name='c'", {ids[0]});
         },
         std::nullopt,
         {1}},
        {"outbox membership kept",
         {1, 2, 3},
         18,
         [&](const auto& ids) {
             const auto outbox = add_folder(account_, "outbox", true);
             run("INSERT INTO message_folders VALUES(?1,?2)", {ids[0], outbox});
         },
         std::nullopt,
         {1}},
        {"no stored search terms kept",
         {1, 2, 3},
         18,
         [&](const auto& ids) { run("UPDATE messages SET sidecar_json='{}' WHERE id=?1", {ids[0]}); },
         std::nullopt,
         {1}},
        {"failed local work pins the account",
         {1, 2, 3},
         18,
         [&](const auto&) {
             // The failed operation names the account and no message, yet it protects all three
             // bodies. Eviction still succeeds with 27 bytes against a budget of 18, as no
             // headroom is asked for.
             run("INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) "
                 "VALUES(?1,'\"SetFlags\"','{}','failed',0)",
                 {account_});
         },
         std::nullopt,
         {}},
        {"kept message skipped", {1, 2, 3}, 18, nullptr, 0, {1}},
        {"message of an unfinished transfer kept", {1, 2, 3}, 18,
         [&](const auto& ids) {
             // The job has to be inserted first, because its item takes the key from
             // last_insert_rowid().
             run("INSERT INTO jobs(kind,source_json,target_json,state,created_at,updated_at) "
                 "VALUES('\"CopyMessages\"','{}','{}','running',0,0)");
             run("INSERT INTO job_items(job_id,seq,kind,local_id) VALUES(last_insert_rowid(),0,'message',?1)",
                 {ids[0]});
         },
         std::nullopt, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> ids;
        // The remainder keeps the suffix to one digit, so each body has 9 bytes. serial_ also
        // advances inside add_cached, so the digits step by two (1, 3, 5 in the first case) and
        // the three bodies of a case get distinct blobs.
        for (auto used : c.used_at) ids.push_back(add_cached("content-" + std::to_string(++serial_ % 10), used));
        if (c.pin) c.pin(ids);
        set_desktop_budget(c.budget);
        KeptMessage keep;
        if (c.kept) keep.message_id = LocalId(ids[*c.kept]);
        auto done = evict_cached_bodies(store(), 0, keep);
        ASSERT_TRUE(done) << to_string(done.error());
        std::vector<std::int64_t> expected;
        for (auto position : c.expected) expected.push_back(ids[position]);
        EXPECT_EQ(evicted(ids), expected);
        // A failed operation left behind would pin the account for the cases that follow.
        run("DELETE FROM local_ops");
        run("DELETE FROM jobs");
        run("DELETE FROM messages");
        run("DELETE FROM blobs");
        run("DELETE FROM desktop_content_policy");
    }
}

TEST_F(ContentBudgetTest, HeadroomRules) {
    struct Case {
        std::int64_t budget;
        int bodies;  // 10 bytes each
        bool flag_all;
        std::uint64_t headroom;
        bool fits;
        int evicted;
    };
    // Five bodies use 50 bytes. Under a budget of 100, a headroom of 50 fits exactly, while 51
    // costs one body: 40 + 51 = 91. A headroom of 101 would not fit even in an empty cache, so it
    // is refused with nothing dropped. With everything flagged and a budget of 30, headroom 0
    // succeeds although 50 bytes stay, but headroom 1 is refused.
    const std::vector<Case> cases = {
        {100, 5, false, 0, true, 0},   {100, 5, false, 50, true, 0},   {100, 5, false, 51, true, 1},
        {100, 5, false, 100, true, 5}, {100, 5, false, 101, false, 0}, {30, 5, false, 0, true, 2},
        {30, 5, true, 0, true, 0},     {30, 5, true, 1, false, 0},     {30, 5, false, 30, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.budget << "/" << c.bodies << "/" << c.headroom);
        std::vector<std::int64_t> ids;
        for (int i = 0; i < c.bodies; ++i) ids.push_back(add_cached("ten bytes" + std::to_string(i), i));
        if (c.flag_all) run("UPDATE messages SET flagged=1");
        set_desktop_budget(c.budget);
        auto done = evict_cached_bodies(store(), c.headroom, {});
        EXPECT_EQ(done.has_value(), c.fits);
        if (!done) {
            ASSERT_EQ(done.error().kind(), StoreErrorKind::CacheLimit);
            EXPECT_EQ(done.error().get<store_error::CacheLimit>()->limit, static_cast<std::uint64_t>(c.budget));
        }
        EXPECT_EQ(static_cast<int>(evicted(ids).size()), c.evicted);
        // This also relies on the deletes below bringing the counter back to zero, or the next
        // case would start with usage left over.
        EXPECT_EQ(usage(), 10 * (c.bodies - c.evicted));
        run("DELETE FROM messages");
        run("DELETE FROM blobs");
        run("DELETE FROM desktop_content_policy");
    }
}

TEST_F(ContentBudgetTest, EvictionKeepsHeadersSearchableAndDropsImages) {
    const auto id = add_cached("the whole body", 1);
    const auto image = contracts::Fingerprint::of(std::string_view("image"));
    // The image has its own blob, whose one reference stands for the message_images row, and it is
    // tracked for the budget like a body. Evicting the message must drop it too, or usage would
    // stay at 4.
    run("INSERT INTO blobs(hash,size,stored_size,refcount,created_at) VALUES(?1,4,4,1,0)", {image});
    run("INSERT INTO mobile_cache_blobs VALUES(?1)", {image});
    run("INSERT INTO message_images SELECT id,zeroblob(32),blob_hash,?2,'image/png',0 FROM messages WHERE id=?1",
        {id, image});
    set_desktop_budget(1);
    // The subscription has to exist before the eviction for its change to be received.
    auto changes = subscribe_store_changes(store());
    auto done = evict_cached_bodies(store(), 0, {});
    ASSERT_TRUE(done) << to_string(done.error());
    EXPECT_EQ(usage(), 0);
    EXPECT_EQ(value("SELECT count(*) FROM blobs"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM message_images"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'Subject'"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'body'"), 0);
    // The use record outlives the body, as the message row itself stays.
    EXPECT_EQ(value("SELECT count(*) FROM content_access"), 1);
    auto change = changes.try_next();
    ASSERT_TRUE(change);
    EXPECT_EQ(std::get<StoreChange>(*change).ids, std::vector<LocalId>{LocalId(id)});
    EXPECT_EQ(std::get<StoreChange>(*change).action, ChangeAction::ContentEvicted);
}

// A body read lately is not evicted first although its use is still held in memory: eviction writes the held uses
// before it reads the order.
TEST_F(ContentBudgetTest, EvictionCountsTheUsesNotYetWritten) {
    const auto read_lately = add_cached("read lately", 1);
    const auto untouched = add_cached("not read ", 2);
    ASSERT_TRUE(touch_content_access(store(), LocalId(read_lately)));
    // The bodies have 11 and 9 bytes. By the stored uses, 1 and 2, read_lately would go first; its
    // touch makes it the newer one, so the 9 bytes go and the remaining 11 meet the budget
    // exactly.
    set_desktop_budget(11);
    ASSERT_TRUE(evict_cached_bodies(store(), 0, {}));
    EXPECT_EQ(evicted({read_lately, untouched}), (std::vector<std::int64_t>{untouched}));
}

TEST_F(ContentBudgetTest, ASharedBlobIsNotCountedAsFreed) {
    const auto first = add_cached("shared content", 1);
    const auto second = add_cached("shared content", 2);
    const auto third = add_cached("other content!", 3);
    // first and second share one 14-byte blob, so usage with the third is 28. Evicting first frees
    // nothing while second still refers to the blob; usage falls to 14 once both are gone.
    // Counting bytes as freed for first would stop eviction too early.
    set_desktop_budget(14);
    ASSERT_TRUE(evict_cached_bodies(store(), 0, {}));
    EXPECT_EQ(evicted({first, second, third}), (std::vector<std::int64_t>{first, second}));
    EXPECT_EQ(usage(), 14);
}

TEST_F(ContentBudgetTest, BudgetReadAndSet) {
    // Without a policy the read succeeds with an empty optional, setting a budget is refused, and
    // eviction succeeds whatever headroom is asked for here.
    auto none = read_content_budget(store());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto unsupported = set_content_budget(store(), 100);
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().text(), texts::kDeviceContentBudget);
    ASSERT_TRUE(evict_cached_bodies(store(), 1'000'000, {}));

    for (int i = 0; i < 4; ++i) add_cached("ten bytes" + std::to_string(i), i);
    ASSERT_TRUE(enable_desktop_content_policy(store()));
    auto status = read_content_budget(store());
    ASSERT_TRUE(status && *status);
    EXPECT_EQ(**status, (contracts::ContentCacheStatus{kDesktopContentBudget, 40, kDesktopMaxContentBudget, false}));
    // These values lie just outside the two ends of the accepted range.
    for (std::uint64_t refused : {std::uint64_t{0}, kDesktopMaxContentBudget + 1}) {
        auto invalid = set_content_budget(store(), refused);
        ASSERT_FALSE(invalid);
        EXPECT_EQ(invalid.error().text(), texts::kInvalidContentBudget);
    }
    run("UPDATE messages SET flagged=1 WHERE id=(SELECT min(id) FROM messages)");
    // Setting a budget evicts at once. Three bodies go and the flagged one stays, leaving 10 bytes
    // over a budget of 5; the call still succeeds, and the last status field turns true.
    ASSERT_TRUE(set_content_budget(store(), 5));
    status = read_content_budget(store());
    EXPECT_EQ(**status, (contracts::ContentCacheStatus{5, 10, kDesktopMaxContentBudget, true}));

    // The desktop row with its 5 is still there, but the mobile policy takes precedence and brings
    // its own maximum. Usage of 10 is within 1000, so the last field is false again.
    run("INSERT INTO mobile_device_policy VALUES(1,1000)");
    status = read_content_budget(store());
    EXPECT_EQ(**status, (contracts::ContentCacheStatus{1000, 10, kMobileMaxContentBudget, false}));
}

TEST_F(ContentBudgetTest, FirstDesktopStartCountsEarlierBodiesAsOldest) {
    const auto local = add_account("local");
    const auto local_folder = add_folder(local, "inbox");
    // Both messages bypass add_cached, so no use is recorded and no blob is tracked before the
    // policy is turned on.
    TestMessage remote_message{.raw = "earlier body", .remote_id = "e1"};
    auto earlier = insert_test_message(db(), account_, inbox_, remote_message);
    TestMessage local_message{.raw = "local body"};
    auto kept = insert_test_message(db(), local, local_folder, local_message);
    ASSERT_TRUE(earlier && kept);
    ASSERT_TRUE(enable_desktop_content_policy(store()));
    EXPECT_EQ(value("SELECT used_at FROM content_access WHERE message_id=" + std::to_string(earlier->value())), 0);
    EXPECT_EQ(value("SELECT count(*) FROM content_access WHERE message_id=" + std::to_string(kept->value())), 0);
    // 12 is the length of "earlier body"; the 10 bytes in the local account are not counted.
    EXPECT_EQ(usage(), 12);

    // Turning the policy on again must keep the stored budget of 1 and apply it, which evicts the
    // 12-byte remote body and leaves the local one.
    run("UPDATE desktop_content_policy SET mail_cache_bytes=1");
    ASSERT_TRUE(enable_desktop_content_policy(store()));
    EXPECT_EQ(value("SELECT mail_cache_bytes FROM desktop_content_policy"), 1);
    EXPECT_EQ(value("SELECT body_cached FROM messages WHERE id=" + std::to_string(earlier->value())), 0);
    EXPECT_EQ(value("SELECT body_cached FROM messages WHERE id=" + std::to_string(kept->value())), 1);
}

TEST_F(ContentBudgetTest, MakingRoom) {
    const auto old = add_cached("ten bytes0", 1);
    const auto newer = add_cached("ten bytes1", 2);
    set_desktop_budget(25);
    // This content is already cached, so it needs no room, although 20 + 10 would exceed 25.
    ASSERT_TRUE(make_cache_room(store(), bytes_of("ten bytes1"), {}));
    EXPECT_EQ(evicted({old, newer}), std::vector<std::int64_t>{});
    // 20 + 15 is 10 over the budget, so one body must go. old has the earlier use but is the kept
    // message, so newer is dropped and 10 + 15 meets the budget.
    ASSERT_TRUE(make_cache_room(store(), bytes_of("fifteen bytes!!"), KeptMessage{LocalId(old)}));
    EXPECT_EQ(evicted({old, newer}), std::vector<std::int64_t>{newer});
    // These 27 bytes exceed the whole budget of 25, so no eviction could make them fit.
    auto too_big = make_cache_room(store(), bytes_of("twenty-six bytes of content"), {});
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().kind(), StoreErrorKind::CacheLimit);
}

}  // namespace content_budget_test
}  // namespace quillpost::store::testing
