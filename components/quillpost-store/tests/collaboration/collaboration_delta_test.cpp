/*
 * Applies inbound contact and task deltas to a store and checks the rows, sync tokens and blob
 * references they leave. A test builds collections with books and resource, adjusts fields such as
 * kind, complete, removed or kept, and passes them to apply. An accepted delta stores its token,
 * and the next delta for that collection must name it as the previous one, so the applications
 * within a test depend on their order. Reference counts show whether replaced, deleted and refused
 * bodies were given back.
 */
#include "quillpost/store/collaboration/collaboration_delta.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "collab_support.hpp"
#include "quillpost/store/change_broadcast.hpp"

namespace quillpost::store::testing {
namespace collaboration_delta_test {

using collaboration::apply_collaboration_delta;
using collaboration::CollaborationCollection;
using collaboration::CollaborationResource;
using contracts::LocalId;
using contracts::RemoteRef;

class CollaborationDeltaTest : public CollaborationFixture {
  protected:
    void SetUp() override {
        CollaborationFixture::SetUp();
        account_ = add_account("caldav");
    }
    // Without a previous token the collection claims to be synchronized for the first time. A
    // follow-up passes the stored token and a new one, as in "t1", "t2". The kind is Contacts, so
    // task tests change it on the result.
    CollaborationCollection books(const std::string& remote_id, std::vector<CollaborationResource> resources,
                                   std::optional<std::string> previous = std::nullopt, const std::string& token = "t1") {
        return CollaborationCollection{.remote = RemoteRef{LocalId(account_), remote_id, std::nullopt},
                                       .kind = CollaborationKind::Contacts,
                                       .name = "Friends",
                                       .can_write = true,
                                       .sync_token = token,
                                       .previous_sync_token = std::move(previous),
                                       .resources = std::move(resources)};
    }
    CollaborationResource resource(const std::string& remote_id, std::string body, const std::string& etag = "e1") {
        return CollaborationResource{RemoteRef{LocalId(account_), remote_id, etag}, std::move(body)};
    }
    std::expected<void, StoreError> apply(std::vector<CollaborationCollection> delta,
                                          CollaborationKind kind = CollaborationKind::Contacts) {
        return apply_collaboration_delta(store(), LocalId(account_), std::move(delta), kind);
    }
    std::int64_t account_ = 0;
};

TEST_F(CollaborationDeltaTest, ContactsAreCreatedReplacedAndRemovedWithTheirReferences) {
    // Subscribed before the first delta, since a receiver gets nothing published earlier.
    auto receiver = subscribe_store_changes(store());
    const std::string ann = vcard_text("u-ann", "Ann", "EMAIL;TYPE=work:ann@example.org\r\nORG:Acme\r\n");
    const std::string bob = vcard_text("u-bob", "Bob");
    ASSERT_TRUE(apply({books("/ab/1/", {resource("/ab/1/ann.vcf", ann), resource("/ab/1/bob.vcf", bob)})}));
    EXPECT_EQ(value("SELECT count(*) FROM contacts"), 2);
    EXPECT_EQ(text("SELECT emails_json FROM contacts WHERE uid='u-ann'"),
              R"([{"label":"work","value":"ann@example.org"}])");
    EXPECT_EQ(text("SELECT org FROM contacts WHERE uid='u-ann'"), "Acme");
    EXPECT_EQ(text("SELECT sync_token FROM addressbooks"), "t1");
    auto saved = receiver.try_next();
    ASSERT_TRUE(saved);
    // Both contacts are reported in one change with two ids, not in one change each.
    EXPECT_EQ(std::get<StoreChange>(*saved).ids.size(), 2u);
    EXPECT_EQ(std::get<StoreChange>(*saved).kind, ChangeKind::Contacts);
    EXPECT_FALSE(receiver.try_next());  // nothing deleted, no second change

    // A contact never uploaded (no server identity) survives a complete listing.
    run("INSERT INTO contacts(addressbook_id,uid,display_name) SELECT id,'u-local','Local' FROM addressbooks");
    // The row ids are noted to tell a row updated in place, which keeps its id, from one deleted
    // and inserted again.
    const auto ann_id = value("SELECT id FROM contacts WHERE uid='u-ann'");
    const auto bob_id = value("SELECT id FROM contacts WHERE uid='u-bob'");
    auto second = books("/ab/1/", {resource("/ab/1/ann.vcf", ann, "e2"), resource("/ab/1/bob.vcf", bob, "e2")}, "t1",
                        "t2");
    second.removed = {"/ab/1/bob.vcf"};  // deleted and then created again under a new id
    // A complete listing turns absence into deletion; without this flag an unlisted item would
    // prove nothing about the local contact.
    second.complete = true;
    ASSERT_TRUE(apply({second}));
    EXPECT_EQ(refcount(ann), 1);  // unchanged body: one reference taken, one given back
    // The deleted row gave its reference up and the new row took one on the same body, so the
    // count is back at 1.
    EXPECT_EQ(refcount(bob), 1);
    EXPECT_EQ(value("SELECT id FROM contacts WHERE uid='u-ann'"), ann_id);
    EXPECT_NE(value("SELECT id FROM contacts WHERE uid='u-bob'"), bob_id);
    EXPECT_EQ(value("SELECT count(*) FROM contacts WHERE uid='u-local'"), 1);

    auto third = books("/ab/1/", {}, "t2", "t3");
    // An empty complete listing deletes Ann and Bob, which leaves the local contact as the single
    // row counted below.
    third.complete = true;
    ASSERT_TRUE(apply({third}));
    EXPECT_EQ(value("SELECT count(*) FROM contacts"), 1);
    EXPECT_EQ(refcount(ann), 0);
    EXPECT_EQ(refcount(bob), 0);
}

TEST_F(CollaborationDeltaTest, CheckpointsAndUidsMustHoldOrNothingIsApplied) {
    const std::string ann = vcard_text("u-ann", "Ann");
    ASSERT_TRUE(apply({books("/ab/1/", {resource("/ab/1/ann.vcf", ann)})}));
    // One stored card holds one reference here. Each refusal below must return to this number,
    // also when the delta brought a body of its own.
    const auto before = blob_references();
    struct Case {
        const char* name;
        CollaborationCollection collection;
        const char* text;
    };
    // The first three cases break the checkpoint in each direction: "t1" is stored and the delta
    // names "old", "t1" is stored and the delta names none, nothing is stored and the delta names
    // "t1". The last two name the right token, so they get as far as the checks on the item
    // itself.
    const Case cases[] = {
        {"stale checkpoint", books("/ab/1/", {}, "old"), "Collaboration checkpoint changed"},
        {"first sync expected", books("/ab/1/", {}), "Collaboration checkpoint changed"},
        {"unknown with a checkpoint", books("/ab/2/", {}, "t1"), "Collaboration checkpoint changed"},
        {"uid changed", books("/ab/1/", {resource("/ab/1/ann.vcf", vcard_text("u-other", "Ann"))}, "t1"),
         "Remote resource UID changed"},
        {"unreadable", books("/ab/1/", {resource("/ab/1/x.vcf", "not a card")}, "t1"), "Cannot parse remote vCard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = apply({c.collection});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), c.text);
        EXPECT_EQ(blob_references(), before);
        // A token that moved on in spite of the refusal would make the next synchronization skip
        // the refused items.
        EXPECT_EQ(text("SELECT sync_token FROM addressbooks"), "t1");
    }
    // A new item whose UID another item of the collection already has breaks the uniqueness of the collection.
    auto duplicate = apply({books("/ab/1/", {resource("/ab/1/copy.vcf", ann)}, "t1")});
    ASSERT_FALSE(duplicate);
    // Ann's row has a server identity with a revision, so the copy is not merged into it by UID as
    // in the lost-answer test below. The insert runs into the database constraint, which is why
    // the error kind is compared and not a message.
    EXPECT_EQ(duplicate.error().kind(), StoreErrorKind::Sql);
    EXPECT_EQ(blob_references(), before);
}

TEST_F(CollaborationDeltaTest, AnInvalidMemberRefusesTheDeltaBeforeAnythingIsStored) {
    const std::string big_prefix = "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:big\r\nFN:Big\r\nNOTE:";
    const std::string big_suffix = "\r\nEND:VCARD\r\n";
    // The filler is 4194304 less the lengths of prefix and suffix, so the body is exactly as large
    // as a resource may be. It is accepted at the end of this test, and refused in the first case
    // with one character more.
    std::string largest = big_prefix + std::string(4194304 - big_prefix.size() - big_suffix.size(), 'x') + big_suffix;
    ASSERT_EQ(largest.size(), 4194304u);
    auto without_etag = resource("/ab/1/a.vcf", vcard_text("a", "A"));
    without_etag.remote.remote_rev.reset();
    // The account and kind of each collection must equal those given to apply. These two
    // collections each differ in one of them and are otherwise like the accepted ones.
    auto foreign = books("/ab/9/", {});
    foreign.remote.account_id = LocalId(account_ + 1);
    auto tasks = books("/ab/8/", {});
    tasks.kind = CollaborationKind::Tasks;
    struct Case {
        const char* name;
        std::vector<CollaborationCollection> delta;
        const char* text;
    };
    std::vector<Case> cases;
    cases.push_back({"too large", {books("/ab/1/", {resource("/ab/1/big.vcf", largest + "x")})},
                     "Invalid collaboration resource"});
    cases.push_back({"no entity tag", {books("/ab/1/", {without_etag})}, "Invalid collaboration resource"});
    cases.push_back({"same item twice",
                     {books("/ab/1/", {resource("/ab/1/a.vcf", vcard_text("a", "A")),
                                       resource("/ab/1/a.vcf", vcard_text("b", "B"))})},
                     "Invalid collaboration resource"});
    cases.push_back({"same collection twice", {books("/ab/1/", {}), books("/ab/1/", {})},
                     "Invalid collaboration collection"});
    cases.push_back({"empty id", {books("", {})}, "Invalid collaboration collection"});
    cases.push_back({"other account", {foreign}, "Invalid collaboration collection"});
    cases.push_back({"other kind", {tasks}, "Invalid collaboration collection"});
    std::vector<CollaborationCollection> many;
    // One collection over the limit of 200; they are empty, so nothing but their number can be
    // refused.
    for (int i = 0; i < 201; ++i) many.push_back(books("/ab/" + std::to_string(i) + "/", {}));
    // The list is copied into the case because it is cut down and used again for the accepted
    // delta.
    cases.push_back({"201 collections", many, "Collaboration sync exceeds limits"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = apply(std::move(c.delta));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), c.text);
        // No blob row at all, not merely none with references: the whole delta is checked before
        // its first body is stored.
        EXPECT_EQ(value("SELECT count(*) FROM blobs"), 0);
    }
    // 198 empty collections and the two added below make 200, the most one delta may hold.
    many.resize(198);
    many.push_back(books("/big/", {resource("/big/item.vcf", largest)}));
    // The same item identifier in two collections is fine.
    many.push_back(books("/two/", {resource("/big/item.vcf", vcard_text("two", "Two"))}));
    ASSERT_EQ(many.size(), 200u);
    auto accepted = apply(std::move(many));
    ASSERT_TRUE(accepted) << to_string(accepted.error());
    EXPECT_EQ(refcount(largest), 1);
    // Every collection the next delta does not list becomes read-only, keeping its items.
    ASSERT_TRUE(apply({}));
    EXPECT_EQ(value("SELECT count(*) FROM addressbooks WHERE can_write=1"), 0);
    // The two contacts are those of "/big/" and "/two/", whose collections the empty delta did not
    // list.
    EXPECT_EQ(value("SELECT count(*) FROM contacts"), 2);
}

TEST_F(CollaborationDeltaTest, TasksAreStoredWithTheirStatusDueTextAndRecord) {
    // Three forms of due time: a plain date, a UTC instant and none. They become "2026-12-24", the
    // same instant written with "+00:00" in place of Z, and NULL.
    auto lists = books("list-1", {resource("t/1", vtodo_text("t1", "Pay", "DUE;VALUE=DATE:20261224\r\n")),
                                  resource("t/2", vtodo_text("t2", "Call", "DUE:20261224T093000Z\r\nSTATUS:IN-PROCESS\r\n")),
                                  resource("t/3", vtodo_text("t3", "Read"))});
    lists.kind = CollaborationKind::Tasks;
    ASSERT_TRUE(apply({lists}, CollaborationKind::Tasks));
    EXPECT_EQ(text("SELECT due_sort FROM tasks WHERE uid='t1'"), "2026-12-24");
    EXPECT_EQ(text("SELECT due_sort FROM tasks WHERE uid='t2'"),
              "2026-12-24T09:30:00+00:00");
    EXPECT_EQ(value("SELECT due_sort IS NULL FROM tasks WHERE uid='t3'"), 1);
    // The status column holds a JSON string, so the quotes are part of the stored value.
    EXPECT_EQ(text("SELECT status FROM tasks WHERE uid='t2'"), "\"InProgress\"");
    EXPECT_EQ(text("SELECT json_extract(data_json,'$.remote.remote_rev') FROM tasks WHERE "
                                             "uid='t2'"),
              "e1");
    // The JSON record repeats the row id as text. The two must agree, although the id is not known
    // before the row exists.
    EXPECT_EQ(value("SELECT json_extract(data_json,'$.id')=CAST(id AS TEXT) FROM tasks WHERE uid='t2'"), 1);

    auto complete = lists;
    complete.previous_sync_token = "t1";
    complete.sync_token = "t2";
    // With the resources cleared and the listing complete, all three tasks count as deleted on the
    // server.
    complete.resources.clear();
    complete.complete = true;
    ASSERT_TRUE(apply({complete}, CollaborationKind::Tasks));
    EXPECT_EQ(value("SELECT count(*) FROM tasks"), 0);
    EXPECT_EQ(blob_references(), 0);  // the deletion trigger gave every reference back
}

TEST_F(CollaborationDeltaTest, AFailedChangeDoesNotStopInboundSyncAndKeepsTheLocalItem) {
    const std::string pay = vtodo_text("t1", "Pay");
    auto lists = books("list-1", {resource("t/1", pay), resource("t/2", vtodo_text("t2", "Call"))});
    lists.kind = CollaborationKind::Tasks;
    ASSERT_TRUE(apply({lists}, CollaborationKind::Tasks));
    const auto task = value("SELECT id FROM tasks WHERE uid='t1'");
    // The change belongs to t/1 alone, yet while it is pending the whole task delta is refused,
    // including the update to t/2.
    const auto op = add_op(account_, "UpsertTask", task, "pending", true);

    auto next = lists;
    next.previous_sync_token = "t1";
    next.sync_token = "t2";
    next.resources = {resource("t/1", vtodo_text("t1", "Pay rent"), "e2"),
                      resource("t/2", vtodo_text("t2", "Call mum"), "e2")};
    auto waiting = apply({next}, CollaborationKind::Tasks);
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().text(), "Pending collaboration changes must finish before inbound synchronization");
    // The same change holds no contact delta back.
    EXPECT_TRUE(apply({books("/ab/1/", {})}));

    // A failed change no longer blocks the delta but still protects its item. The refused attempt
    // left the token at "t1", so the same delta can be applied again.
    run("UPDATE local_ops SET state='failed' WHERE id=?1", {op});
    next.complete = true;
    ASSERT_TRUE(apply({next}, CollaborationKind::Tasks));
    EXPECT_EQ(text("SELECT title FROM tasks WHERE uid='t1'"), "Pay");
    EXPECT_EQ(text("SELECT title FROM tasks WHERE uid='t2'"), "Call mum");
    // The checkpoint advances although the server's version of t/1 was passed over, so other items
    // keep synchronizing.
    EXPECT_EQ(text("SELECT sync_token FROM task_lists"), "t2");
    EXPECT_EQ(refcount(pay), 1);
    // The body that was passed over must not keep a reference.
    EXPECT_EQ(refcount(vtodo_text("t1", "Pay rent")), 0);

    // Even a complete listing without it leaves the item the user still acts on.
    auto empty = next;
    empty.previous_sync_token = "t2";
    empty.sync_token = "t3";
    empty.resources.clear();
    ASSERT_TRUE(apply({empty}, CollaborationKind::Tasks));
    // The task left is t/1 with its failed change; t/2 had no such change and went with the empty
    // listing.
    EXPECT_EQ(value("SELECT count(*) FROM tasks"), 1);
}

// A contact or task whose upload reached the server without its answer reaching the store meets the server's copy
// by its UID: the copy is written into it (the collection holds each UID once), instead of failing the delta. One
// whose upload the server refused keeps its own content, and the server's copy is passed over.
TEST_F(CollaborationDeltaTest, AnItemWhoseUploadLostItsAnswerIsAdoptedByItsUid) {
    // The scenario runs once for each kind. The table name, change kind and body builder are what
    // differ between contacts and tasks.
    struct Case {
        CollaborationKind kind;
        std::string table;
        std::string op;
        std::function<std::string(const std::string&, const std::string&)> body;
    };
    const Case cases[] = {
        {CollaborationKind::Contacts, "contacts", "UpsertContact",
         [](const std::string& uid, const std::string& name) { return vcard_text(uid, name); }},
        {CollaborationKind::Tasks, "tasks", "UpsertTask",
         [](const std::string& uid, const std::string& name) { return vtodo_text(uid, name); }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const std::string collection = "coll-" + std::to_string(++round);
        // Each delta here is a complete listing, so a row that survives does so because of its own
        // state and not because the listing was partial.
        const auto delta = [&](std::vector<CollaborationResource> resources, std::optional<std::string> previous,
                               const std::string& token) {
            auto out = books(collection, std::move(resources), std::move(previous), token);
            out.kind = c.kind;
            out.complete = true;
            return out;
        };
        // Stored as the uploads left them: rows of their own, without a server identity (or with the stand-in one
        // an item made here holds, its own id without a revision).
        ASSERT_TRUE(apply({delta({resource("i/1", c.body("mine", "Mine")), resource("i/2", c.body("refused", "No")),
                                  resource("i/3", c.body("only-here", "Here"))},
                                 std::nullopt, "t1")},
                          c.kind));
        // The identity is cut back by hand. "mine" and "only-here" get their own row id and no
        // revision, while "refused" gets no identity at all, so both forms of an item without a
        // server answer are covered.
        run("UPDATE " + c.table + " SET remote_id=CAST(id AS TEXT),remote_rev=NULL WHERE uid IN ('mine','only-here')");
        run("UPDATE " + c.table + " SET remote_id=NULL WHERE uid='refused'");
        const auto mine = value("SELECT id FROM " + c.table + " WHERE uid='mine'");
        const auto refused = value("SELECT id FROM " + c.table + " WHERE uid='refused'");
        // Leaves the failed change added next as the only unsettled one.
        run("UPDATE local_ops SET state='done'");
        add_op(account_, c.op, refused, "failed", c.kind == CollaborationKind::Tasks);

        const std::string server_copy = c.body("mine", "Mine, as the server keeps it");
        // The store knows neither srv/1 nor srv/2 as a remote id, so the UID is the only way to
        // match them with existing rows.
        ASSERT_TRUE(apply(
            {delta({resource("srv/1", server_copy, "e2"), resource("srv/2", c.body("refused", "Yes"))}, "t1", "t2")},
            c.kind));
        // The one the server does not list stays too: it never reached the server.
        EXPECT_EQ(value("SELECT count(*) FROM " + c.table), 3);
        EXPECT_EQ(value("SELECT count(*) FROM " + c.table + " WHERE uid='only-here'"), 1);
        // The same row id shows that the server's copy was written into the existing row, not
        // added beside it.
        EXPECT_EQ(value("SELECT id FROM " + c.table + " WHERE remote_id='srv/1'"), mine);
        EXPECT_EQ(text("SELECT remote_rev FROM " + c.table + " WHERE id=" + std::to_string(mine)), "e2");
        EXPECT_EQ(refcount(server_copy), 1);
        EXPECT_EQ(refcount(c.body("mine", "Mine")), 0);
        // The failed change keeps the row from being adopted: it still has no remote id, and the
        // server's "Yes" body is released.
        EXPECT_EQ(value("SELECT count(*) FROM " + c.table + " WHERE id=" + std::to_string(refused) +
                        " AND remote_id IS NULL"),
                  1);
        EXPECT_EQ(refcount(c.body("refused", "Yes")), 0);
        // A task keeps its server identity a second time inside its JSON record, which must follow
        // the column when the row is adopted.
        if (c.kind == CollaborationKind::Tasks) {
            EXPECT_EQ(
                text("SELECT json_extract(data_json,'$.remote.remote_id') FROM tasks WHERE id=" + std::to_string(mine)),
                "srv/1");
        }
        // Both rounds use the same account, so this round's failed change is removed before the
        // next kind is tried.
        run("DELETE FROM local_ops");
    }
}

// An item the server still lists but could not hand over stays through a complete listing.
TEST_F(CollaborationDeltaTest, AnItemTheServerListsButCannotHandOverSurvivesACompleteListing) {
    const std::string ann = vcard_text("u-ann", "Ann");
    ASSERT_TRUE(apply(
        {books("/ab/1/", {resource("/ab/1/ann.vcf", ann), resource("/ab/1/bob.vcf", vcard_text("u-bob", "Bob"))})}));
    auto unreadable = books("/ab/1/", {resource("/ab/1/ann.vcf", ann)}, "t1", "t2");
    // Names the item by remote id alone, without a body. Bob is absent from the resources, and the
    // complete listing would otherwise delete him.
    unreadable.kept = {"/ab/1/bob.vcf"};
    unreadable.complete = true;
    ASSERT_TRUE(apply({unreadable}));
    EXPECT_EQ(value("SELECT count(*) FROM contacts WHERE uid='u-bob'"), 1);
    EXPECT_EQ(refcount(vcard_text("u-bob", "Bob")), 1);
}

TEST_F(CollaborationDeltaTest, ALocalAccountIsRefusedAndTheStoredBodiesGiveTheirReferencesBack) {
    // The helpers read the account when they are called, so the whole delta belongs to the new
    // account and passes the ownership check. What refuses it is the kind of the account.
    account_ = add_account("local");
    auto refused = apply({books("/ab/1/", {resource("/ab/1/a.vcf", vcard_text("a", "A"))})});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StoreErrorKind::Forbidden);
    // The body counts as released whether its blob row stays at zero or is gone.
    EXPECT_EQ(refcount(vcard_text("a", "A")), 0);
}

}  // namespace collaboration_delta_test
}  // namespace quillpost::store::testing
