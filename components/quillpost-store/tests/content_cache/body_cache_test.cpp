#include "quillpost/store/content_cache/body_cache.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "../mail/totals_check.hpp"
#include "cache_support.hpp"
#include "connections.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/mail/mail_delta.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace body_cache_test {

using contracts::LocalId;

constexpr std::string_view kBody = "From: a@example.org\r\nSubject: Hi\r\n\r\nHello there";

class BodyCacheTest : public ContentCacheFixture {
  protected:
    BodyToCache request_for(std::int64_t id, std::string_view body = kBody) {
        return BodyToCache{
            .message_id = LocalId(id),
            .expected_remote = contracts::RemoteRef{LocalId(account_), "u" + std::to_string(serial_), std::nullopt},
            .body = bytes_of(body),
            .document = SearchDocument{"Hi", "a@example.org", "", "Hello there", ""}};
    }
    std::int64_t fts_hits(std::string_view word) {
        auto hits =
            query_value<std::int64_t>(db(), "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?1", {word});
        return hits.value_or(-1);
    }
};

TEST_F(BodyCacheTest, StoresOnceAndTheSameBodyAgainChangesNothing) {
    const auto id = add_uncached(kBody.size());
    auto changes = subscribe_store_changes(store());
    auto stored = cache_message_body(store(), request_for(id));
    ASSERT_TRUE(stored) << to_string(stored.error());
    EXPECT_TRUE(*stored);
    EXPECT_EQ(value("SELECT body_cached FROM messages WHERE id=" + std::to_string(id)), 1);
    EXPECT_EQ(value("SELECT count(*) FROM content_access WHERE message_id=" + std::to_string(id)), 1);
    EXPECT_EQ(value("SELECT os_index_state='stale' FROM messages WHERE id=" + std::to_string(id)), 1);
    EXPECT_EQ(fts_hits("Hello"), 1);
    EXPECT_EQ(references(), 1);
    EXPECT_EQ(staged_rows(), 0);
    auto published = changes.try_next();
    ASSERT_TRUE(published);
    const auto* change = std::get_if<StoreChange>(&*published);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->ids, std::vector<LocalId>{LocalId(id)});
    EXPECT_EQ(change->folder_id, LocalId(inbox_));
    EXPECT_EQ(change->action, ChangeAction::Saved);

    auto again = cache_message_body(store(), request_for(id));
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(references(), 1);
    EXPECT_EQ(staged_rows(), 0);
    EXPECT_EQ(fts_hits("Hello"), 1);
    EXPECT_TRUE(staging_lock_free());

    auto other = cache_message_body(store(), request_for(id, "From: b@example.org\r\nSubject: Hi\r\n\r\nHello there"));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), texts::kCanonicalMimeFixed);
    EXPECT_EQ(references(), 1);
    EXPECT_FALSE(changes.try_next());
}

TEST_F(BodyCacheTest, SizeMustMatchExceptWhereTheServerReportsItsOwn) {
    for (const char* kind : {"imap", "pop3", "ruzuvir", "gmail", "ews", "graph"}) {
        SCOPED_TRACE(kind);
        run("UPDATE accounts SET kind=?2 WHERE id=?1", {account_, kind});
        const auto id = add_uncached(kBody.size() + 7);
        auto stored = cache_message_body(store(), request_for(id));
        const bool lenient =
            std::string_view(kind) == "gmail" || std::string_view(kind) == "ews" || std::string_view(kind) == "graph";
        ASSERT_EQ(stored.has_value(), lenient);
        if (lenient) {
            EXPECT_EQ(value("SELECT size FROM messages WHERE id=" + std::to_string(id)),
                      static_cast<std::int64_t>(kBody.size()));
        } else {
            EXPECT_EQ(stored.error().text(), texts::kMessageChangedBeforeCaching);
        }
        run("DELETE FROM messages WHERE id=?1", {id});
        run("UPDATE blobs SET refcount=0");
    }
}

// Each step of the adopting transaction fails in turn: the row keeps its state and the staging is undone.
TEST_F(BodyCacheTest, EveryFailingStepUndoesTheStaging) {
    struct Step {
        const char* name;
        std::function<void(std::int64_t, BodyToCache&)> arrange;
        StoreErrorKind kind;
    };
    const std::vector<Step> steps = {
        {"period of another account",
         [&](std::int64_t, BodyToCache& r) {
             r.period = DeviceMailPeriod{LocalId(account_ + 1), 30, 0};
         },
         StoreErrorKind::Invalid},
        {"period without device policy",
         [&](std::int64_t, BodyToCache& r) {
             r.period = DeviceMailPeriod{LocalId(account_), 30, 0};
         },
         StoreErrorKind::Conflict},
        {"message gone", [&](std::int64_t id, BodyToCache&) { run("DELETE FROM messages WHERE id=?1", {id}); },
         StoreErrorKind::NotFound},
        {"revision changed",
         [&](std::int64_t id, BodyToCache&) { run("UPDATE messages SET remote_rev='2' WHERE id=?1", {id}); },
         StoreErrorKind::Conflict},
        {"another body stored",
         [&](std::int64_t id, BodyToCache&) {
             run("INSERT INTO blobs(hash,size,stored_size,refcount,created_at) VALUES(x'01',1,1,1,0)");
             run("UPDATE messages SET body_cached=1,blob_hash=x'01' WHERE id=?1", {id});
         },
         StoreErrorKind::Conflict},
        {"no stored search terms",
         [&](std::int64_t id, BodyToCache&) { run("UPDATE messages SET sidecar_json='{}' WHERE id=?1", {id}); },
         StoreErrorKind::Conflict},
        {"consumption", [&](std::int64_t, BodyToCache&) { fail_on("DELETE", "cache_staging"); }, StoreErrorKind::Sql},
        {"row update", [&](std::int64_t, BodyToCache&) { fail_on("UPDATE OF body_cached", "messages"); },
         StoreErrorKind::Sql},
        {"last use", [&](std::int64_t, BodyToCache&) { fail_on("INSERT", "content_access"); }, StoreErrorKind::Sql},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto id = add_uncached(kBody.size());
        auto request = request_for(id);
        step.arrange(id, request);
        const auto before = references();
        const auto cached_before = value("SELECT coalesce(sum(body_cached),0) FROM messages");
        auto stored = cache_message_body(store(), request);
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().kind(), step.kind) << to_string(stored.error());
        // A database that refuses the release's own delete leaves the row for the reclaim at the next open.
        const bool release_refused = std::string_view(step.name) == "consumption";
        EXPECT_EQ(staged_rows(), release_refused ? 1 : 0);
        stop_failing();
        auto reclaimed = reclaim_cache_staging(db(), dir());
        ASSERT_TRUE(reclaimed);
        EXPECT_EQ(*reclaimed, release_refused ? 1u : 0u);
        EXPECT_EQ(references(), before);
        EXPECT_EQ(value("SELECT coalesce(sum(body_cached),0) FROM messages"), cached_before);
        EXPECT_EQ(value("SELECT count(*) FROM content_access"), 0);
        EXPECT_TRUE(staging_lock_free());
        run("DELETE FROM messages");
        run("DELETE FROM blobs");
    }
}

TEST_F(BodyCacheTest, PeriodGuardComparesDaysAndGeneration) {
    run("INSERT INTO mobile_device_policy VALUES(1,1000000)");
    const auto id = add_uncached(kBody.size());
    auto request = request_for(id);
    request.period = DeviceMailPeriod{LocalId(account_), 30, 0};
    ASSERT_TRUE(cache_message_body(store(), request));

    run("INSERT INTO mobile_account_policy(account_id,mail_days,generation) VALUES(?1,30,1)", {account_});
    const auto later = add_uncached(kBody.size());
    auto stale = request_for(later);
    stale.period = DeviceMailPeriod{LocalId(account_), 30, 0};
    auto refused = cache_message_body(store(), stale);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kDevicePeriodChanged);
    stale.period->generation = 1;
    EXPECT_TRUE(cache_message_body(store(), stale));
}

// A batch in one transaction: a body whose row changed or went is left out alone, the others are stored, and the
// files of the bodies left out do not stay behind.
TEST_F(BodyCacheTest, ABatchStoresEachBodyOnItsOwnMerits) {
    const std::vector<std::string> bodies{"From: a@example.org\r\nSubject: One\r\n\r\nfirst body",
                                          "From: a@example.org\r\nSubject: Two\r\n\r\nsecond body",
                                          "From: a@example.org\r\nSubject: Three\r\n\r\nthird body",
                                          "From: a@example.org\r\nSubject: Four\r\n\r\nfourth body",
                                          "From: a@example.org\r\nSubject: Five\r\n\r\nfifth body"};
    std::vector<BodyToCache> requests;
    std::vector<std::int64_t> ids;
    for (const auto& body : bodies) {
        ids.push_back(add_uncached(static_cast<std::int64_t>(body.size())));
        requests.push_back(request_for(ids.back(), body));
        requests.back().document.body = body.substr(body.rfind('\n') + 1);
    }
    run("UPDATE messages SET remote_rev='2' WHERE id=?1", {ids[1]});
    run("DELETE FROM messages WHERE id=?1", {ids[2]});
    // Found refused only once its row is read, after the bodies before it wrote theirs.
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.index',NULL) WHERE id=?1", {ids[4]});
    auto changes = subscribe_store_changes(store());

    auto stored = cache_message_bodies(store(), requests);
    ASSERT_TRUE(stored) << to_string(stored.error());
    ASSERT_EQ(stored->size(), 5U);
    ASSERT_TRUE((*stored)[0]);
    EXPECT_TRUE(*(*stored)[0]);
    ASSERT_FALSE((*stored)[1]);
    EXPECT_EQ((*stored)[1].error().text(), texts::kMessageChangedBeforeCaching);
    ASSERT_FALSE((*stored)[2]);
    EXPECT_EQ((*stored)[2].error().kind(), StoreErrorKind::NotFound);
    ASSERT_TRUE((*stored)[3]);
    EXPECT_TRUE(*(*stored)[3]);
    ASSERT_FALSE((*stored)[4]);
    EXPECT_EQ((*stored)[4].error().text(), texts::kSearchTermsNeedReconciliation);

    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE body_cached=1"), 2);
    EXPECT_EQ(value("SELECT count(*) FROM content_access"), 2);
    EXPECT_EQ(references(), 2);
    EXPECT_EQ(staged_rows(), 0);
    EXPECT_EQ(fts_hits("fourth"), 1);
    EXPECT_EQ(fts_hits("second"), 0);
    expect_totals_match_messages(db(), "a batch of bodies");
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const auto address = contracts::Fingerprint::of(bodies[i]);
        EXPECT_EQ(std::filesystem::exists(blob_file_path(store(), address)), i == 0 || i == 3) << i;
    }
    std::size_t saved = 0;
    while (auto published = changes.try_next()) {
        if (const auto* change = std::get_if<StoreChange>(&*published)) saved += change->ids.size();
    }
    EXPECT_EQ(saved, 2U);

    // The same batch again stores nothing new.
    auto again = cache_message_bodies(store(), std::span(requests).first(1));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1U);
    ASSERT_TRUE(again->front());
    EXPECT_FALSE(*again->front());
    EXPECT_EQ(references(), 2);
}

// Each body of a batch replaces its message's header-only entry under the same index row: the header's old terms
// go, the new ones are found through the message's row in the map, and the stored terms take the entry out again.
// Whatever the order of the batch (downloads come newest first), its entries reach the index as one segment: the
// index writes out what it holds whenever an entry comes under a lower row than the one before it, which left one
// segment per message of a batch taken newest first.
TEST_F(BodyCacheTest, ABatchReplacesEachEntryUnderItsMessagesIndexRow) {
    // Without merges, every write of what the index held stays a segment of its own.
    run("INSERT INTO messages_fts(messages_fts,rank) VALUES('automerge',0)");
    const auto segments = [&] { return value("SELECT count(DISTINCT segid) FROM messages_fts_idx"); };
    const std::vector<std::vector<std::string>> cases{{"alpha", "bravo", "charlie", "delta"},
                                                      {"echo", "foxtrot", "golf", "hotel"}};
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const bool newest_first = c == 1;
        SCOPED_TRACE(newest_first ? "newest first" : "oldest first");
        const auto& words = cases[c];
        const auto before = static_cast<std::int64_t>(c * (words.size() - 1));  // the earlier case left three
        std::vector<std::string> bodies;
        for (const auto& word : words) bodies.push_back("From: a@example.org\r\nSubject: Hi\r\n\r\n" + word);
        std::vector<BodyToCache> requests;
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            ids.push_back(add_uncached(static_cast<std::int64_t>(bodies[i].size())));
            requests.push_back(request_for(ids.back(), bodies[i]));
            requests.back().document.body = words[i];
        }
        if (newest_first) std::reverse(requests.begin(), requests.end());
        ASSERT_EQ(fts_hits("sender"), 4);
        const auto segments_before = segments();

        auto stored = cache_message_bodies(store(), requests);
        ASSERT_TRUE(stored) << to_string(stored.error());
        ASSERT_EQ(stored->size(), words.size());
        for (const auto& answer : *stored) ASSERT_TRUE(answer && *answer);

        EXPECT_EQ(segments(), segments_before + 1);
        EXPECT_EQ(fts_hits("sender"), 0);
        EXPECT_EQ(fts_hits("Subject"), 0);
        EXPECT_EQ(fts_hits("Hi"), before + 4);
        EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map"), before + 4);
        EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map WHERE fts_rowid=message_id"), before + 4);
        for (std::size_t i = 0; i < words.size(); ++i) {
            auto found = query_value<std::int64_t>(db(),
                                                   "SELECT m.message_id FROM messages_fts f JOIN messages_fts_map m ON "
                                                   "m.fts_rowid=f.rowid WHERE messages_fts MATCH ?1",
                                                   {words[i]});
            ASSERT_TRUE(found) << words[i];
            EXPECT_EQ(*found, ids[i]);
        }
        run("INSERT INTO messages_fts(messages_fts,rank) VALUES('integrity-check',1)");

        auto terms = read_cached_search_terms(store(), LocalId(ids[1]));
        ASSERT_TRUE(terms) << to_string(terms.error());
        EXPECT_EQ(terms->body, words[1]);
        ASSERT_TRUE(remove_search_document(db(), LocalId(ids[1]), *terms));
        EXPECT_EQ(fts_hits(words[1]), 0);
        EXPECT_EQ(fts_hits("Hi"), before + 3);
        run("INSERT INTO messages_fts(messages_fts,rank) VALUES('integrity-check',1)");
    }
}

// The repository's real message files (invitations, encoded words, nested parts, HTML only, Latin-1, a PDF), twice
// over so that a batch holds more rows than one statement adopts, stored in one batch and again one by one in
// messages of their own: every column the adoption writes, the use recorded and the search entry are the same for a
// message of either. Every other body replaces the row's attachments; a second body for a message of the batch is
// checked against what the first left (the same bytes are stored already, others refused), in both ways.
TEST_F(BodyCacheTest, ABatchStoresRealMessagesAsOneBodyAtATimeDoes) {
    const auto components = std::filesystem::path(QUILLPOST_STORE_FIXTURES).parent_path().parent_path().parent_path();
    std::vector<std::string> bodies;
    for (const auto* folder : {"quillpost-core/tests/fixtures/invitations", "quillpost-mime/tests/fixtures",
                               "quillpost-local/tests/fixtures"}) {
        for (const auto& entry : std::filesystem::directory_iterator(components / folder)) {
            if (entry.path().extension() != ".eml") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            bodies.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    ASSERT_GE(bodies.size(), 10U);
    const std::size_t files = bodies.size();
    for (std::size_t i = 0; i < files; ++i) bodies.push_back(bodies[i] + "\r\n-- \r\ncopy " + std::to_string(i));

    struct Stored {
        std::vector<std::int64_t> ids;
        std::vector<BodyToCache> requests;
    };
    auto prepare = [&] {
        Stored set;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            set.ids.push_back(add_uncached(static_cast<std::int64_t>(bodies[i].size())));
            BodyToCache request = request_for(set.ids.back(), bodies[i]);
            const auto text = bodies[i].find("\r\n\r\n");
            request.document.body = text == std::string::npos ? bodies[i] : bodies[i].substr(text + 4);
            request.document.subject = "message" + std::to_string(i);
            if (i % 2 == 1) {
                request.attachments = std::vector<contracts::AttachmentMeta>{};
                if (i % 4 == 1) {
                    request.attachments->push_back(contracts::AttachmentMeta{.part_id = "2",
                                                                             .filename = "part" + std::to_string(i),
                                                                             .mime_type = "application/pdf",
                                                                             .size = 100 + i});
                }
            }
            set.requests.push_back(std::move(request));
        }
        // The first message again with the same bytes, the second with other bytes of the same size.
        set.requests.push_back(set.requests[0]);
        set.requests.push_back(set.requests[1]);
        return std::pair(std::move(set), std::string(bodies[1].size(), 'x'));
    };
    auto [batch, batch_other] = prepare();
    auto [single, single_other] = prepare();
    single.requests.back().body = bytes_of(single_other);
    batch.requests.back().body = bytes_of(batch_other);

    const std::string attachments = "SELECT coalesce(attachments_json,'-')||has_attachments FROM messages WHERE id=?1";
    auto header_attachments = query_value<std::string>(db(), attachments, {batch.ids[0]});
    ASSERT_TRUE(header_attachments);

    auto stored = cache_message_bodies(store(), batch.requests);
    ASSERT_TRUE(stored) << to_string(stored.error());
    ASSERT_EQ(stored->size(), batch.requests.size());
    for (std::size_t i = 0; i < batch.requests.size(); ++i) {
        auto one = cache_message_body(store(), single.requests[i]);
        SCOPED_TRACE(i);
        ASSERT_EQ(one.has_value(), (*stored)[i].has_value());
        if (one) {
            EXPECT_EQ(*one, *(*stored)[i]);
        } else {
            EXPECT_EQ(one.error().text(), (*stored)[i].error().text());
        }
    }
    EXPECT_TRUE(*(*stored)[0]);
    EXPECT_FALSE(*(*stored)[bodies.size()]);
    ASSERT_FALSE((*stored)[bodies.size() + 1]);
    EXPECT_EQ((*stored)[bodies.size() + 1].error().text(), texts::kCanonicalMimeFixed);

    // Each message's entry term by term, with its column and position.
    run("CREATE VIRTUAL TABLE temp.entry_terms USING fts5vocab(main, messages_fts, instance)");
    const std::string row =
        "SELECT hex(blob_hash)||'|'||hex(fingerprint)||'|'||body_cached||'|'||sidecar_json||'|'||size||'|'||"
        "os_index_state||'|'||coalesce(os_index_at,'-')||'|'||coalesce(attachments_json,'-')||'|'||has_attachments||"
        "'|'||(SELECT count(*) FROM content_access WHERE message_id=m.id)||'|'||(SELECT group_concat(term||':'||col||"
        "':'||offset,' ') FROM (SELECT term,col,offset FROM temp.entry_terms WHERE doc=(SELECT fts_rowid FROM "
        "messages_fts_map WHERE message_id=m.id) ORDER BY col,offset,term)) FROM messages m WHERE id=?1";
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(i);
        auto from_batch = query_value<std::string>(db(), row, {batch.ids[i]});
        auto one_by_one = query_value<std::string>(db(), row, {single.ids[i]});
        ASSERT_TRUE(from_batch) << to_string(from_batch.error());
        ASSERT_TRUE(one_by_one) << to_string(one_by_one.error());
        EXPECT_EQ(*from_batch, *one_by_one);
        EXPECT_NE(from_batch->find("message" + std::to_string(i) + ":subject:0"), std::string::npos);
        EXPECT_EQ(fts_hits("message" + std::to_string(i)), 2);
        auto kept = query_value<std::string>(db(), attachments, {batch.ids[i]});
        ASSERT_TRUE(kept);
        if (i % 2 == 0) {
            EXPECT_EQ(*kept, *header_attachments);
        } else if (i % 4 == 3) {
            EXPECT_EQ(*kept, "[]0");
        } else {
            EXPECT_NE(kept->find("\"part" + std::to_string(i) + "\""), std::string::npos) << *kept;
            EXPECT_EQ(kept->back(), '1');
        }
    }
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE has_attachments=1"),
              2 * static_cast<std::int64_t>((bodies.size() + 2) / 4));
    expect_totals_match_messages(db(), "bodies stored in a batch and one by one");
    run("INSERT INTO messages_fts(messages_fts,rank) VALUES('integrity-check',1)");
}

// Two messages of a batch with the same bytes share one file: the one left out does not take it from the one stored.
TEST_F(BodyCacheTest, AFileSharedByABodyLeftOutAndOneStoredStays) {
    const std::string body = "From: a@example.org\r\nSubject: Twice\r\n\r\nthe same body";
    const auto changed = add_uncached(static_cast<std::int64_t>(body.size()));
    const auto kept = add_uncached(static_cast<std::int64_t>(body.size()));
    const std::vector<BodyToCache> requests{request_for(changed, body), request_for(kept, body)};
    run("UPDATE messages SET remote_rev='2' WHERE id=?1", {changed});
    auto stored = cache_message_bodies(store(), requests);
    ASSERT_TRUE(stored) << to_string(stored.error());
    ASSERT_EQ(stored->size(), 2U);
    EXPECT_FALSE((*stored)[0]);
    EXPECT_TRUE((*stored)[1] && *(*stored)[1]);
    auto read = read_blob(store(), contracts::Fingerprint::of(body));
    ASSERT_TRUE(read) << to_string(read.error());
    EXPECT_EQ(std::string(read->begin(), read->end()), body);
    EXPECT_EQ(references(), 1);
}

// A power cut between a batch's renames and its flush can leave a file under its final name without its bytes and
// without a row. The next batch with that content replaces it, and the body reads back whole.
TEST_F(BodyCacheTest, ABatchReplacesAFileLeftCutUnderItsFinalName) {
    const std::string body = "From: a@example.org\r\nSubject: Cut\r\n\r\nthe whole body";
    const auto address = contracts::Fingerprint::of(body);
    const auto path = blob_file_path(store(), address);
    std::filesystem::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::binary) << body.substr(0, 10); }

    const auto id = add_uncached(static_cast<std::int64_t>(body.size()));
    const std::vector<BodyToCache> requests{request_for(id, body)};
    auto stored = cache_message_bodies(store(), requests);
    ASSERT_TRUE(stored) << to_string(stored.error());
    ASSERT_TRUE(stored->front() && *stored->front());
    auto read = read_blob(store(), address);
    ASSERT_TRUE(read) << to_string(read.error());
    EXPECT_EQ(std::string(read->begin(), read->end()), body);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE body_cached=1"), 1);
}

// The cache fills during a batch: the bodies before stay stored, the one that does not fit answers CacheLimit and
// the rest are not tried. A failure of the database stores nothing and leaves no file.
TEST_F(BodyCacheTest, ABatchStopsAtAFullCacheAndFailsWhole) {
    const std::string small = "From: a@example.org\r\nSubject: S\r\n\r\nsmall";
    const std::string large = "From: a@example.org\r\nSubject: L\r\n\r\n" + std::string(400, 'x');
    const std::string last = "From: a@example.org\r\nSubject: Z\r\n\r\nlast";
    set_desktop_budget(static_cast<std::int64_t>(small.size() + last.size() + 10));
    std::vector<BodyToCache> requests;
    for (const auto* body : {&small, &large, &last}) {
        const auto id = add_uncached(static_cast<std::int64_t>(body->size()));
        requests.push_back(request_for(id, *body));
    }
    auto stored = cache_message_bodies(store(), requests);
    ASSERT_TRUE(stored) << to_string(stored.error());
    ASSERT_EQ(stored->size(), 2U);
    EXPECT_TRUE((*stored)[0] && *(*stored)[0]);
    ASSERT_FALSE((*stored)[1]);
    EXPECT_EQ((*stored)[1].error().kind(), StoreErrorKind::CacheLimit);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE body_cached=1"), 1);
    EXPECT_FALSE(std::filesystem::exists(blob_file_path(store(), contracts::Fingerprint::of(large))));
    EXPECT_FALSE(std::filesystem::exists(blob_file_path(store(), contracts::Fingerprint::of(last))));

    fail_on("INSERT", "content_access");
    auto failed = cache_message_bodies(store(), std::span(requests).last(1));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), StoreErrorKind::Sql);
    stop_failing();
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE body_cached=1"), 1);
    EXPECT_EQ(references(), 1);
    EXPECT_FALSE(std::filesystem::exists(blob_file_path(store(), contracts::Fingerprint::of(last))));
}

// A batch counts each body it admits against the room it saw, so content counted already (stored before, or twice in
// the batch) leaves it thinking the cache fuller than it is: a body that does not fit that count is judged on the
// store's own, and is admitted when the store has room. The usage stays that of the contents counted, within budget.
TEST_F(BodyCacheTest, ABatchAdmitsWhatTheStoresCountHasRoomFor) {
    const std::string shared = "From: a@example.org\r\nSubject: Shared\r\n\r\n" + std::string(300, 's');
    const std::string fresh = "From: a@example.org\r\nSubject: Fresh\r\n\r\n" + std::string(100, 'f');
    const std::string over = "From: a@example.org\r\nSubject: Over\r\n\r\nx";
    const auto budget = static_cast<std::int64_t>(shared.size() + fresh.size() + 20);
    set_desktop_budget(budget);
    const auto first = add_uncached(static_cast<std::int64_t>(shared.size()));
    auto before = cache_message_bodies(store(), std::vector<BodyToCache>{request_for(first, shared)});
    ASSERT_TRUE(before && before->front() && *before->front());
    ASSERT_EQ(usage(), static_cast<std::int64_t>(shared.size()));

    std::vector<BodyToCache> requests;
    for (const auto* body : {&shared, &shared, &fresh, &over}) {
        requests.push_back(request_for(add_uncached(static_cast<std::int64_t>(body->size())), *body));
    }
    auto stored = cache_message_bodies(store(), requests);
    ASSERT_TRUE(stored) << to_string(stored.error());
    ASSERT_EQ(stored->size(), 4U);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE((*stored)[i] && *(*stored)[i]) << i;
    ASSERT_FALSE((*stored)[3]);
    EXPECT_EQ((*stored)[3].error().kind(), StoreErrorKind::CacheLimit);
    EXPECT_EQ(usage(), static_cast<std::int64_t>(shared.size() + fresh.size()));
    EXPECT_EQ(usage(), value("SELECT sum(b.stored_size) FROM mobile_cache_blobs c JOIN blobs b ON b.hash=c.hash"));
    auto shared_references =
        query_value<std::int64_t>(db(), "SELECT refcount FROM blobs WHERE hash=?1", {contracts::Fingerprint::of(shared)});
    EXPECT_EQ(shared_references.value_or(-1), 3);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE body_cached=1"), 4);
    EXPECT_EQ(references(), 4);
    expect_totals_match_messages(db(), "a batch admitted on the store's count");
}

// A use is held in memory, so that reading a message writes nothing, and goes in with the next flush; a body evicted
// meanwhile gets no time, and a flush never makes a recorded time earlier.
TEST_F(BodyCacheTest, TouchRecordsUseOfCachedBodiesOnly) {
    const auto uncached = add_uncached(10);
    const auto cached = add_cached("cached body", 5);
    const auto evicted = add_cached("evicted body", 6);
    const auto later = add_cached("later body", 7);
    const std::string used_at = "SELECT used_at FROM content_access WHERE message_id=";
    for (const auto id : {uncached, cached, evicted, later}) ASSERT_TRUE(touch_content_access(store(), LocalId(id)));
    EXPECT_EQ(value(used_at + std::to_string(cached)), 5) << "not written before the flush";
    run("UPDATE messages SET body_cached=0 WHERE id=?1", {evicted});
    run("UPDATE content_access SET used_at=unixepoch()+3600 WHERE message_id=?1", {later});
    ASSERT_TRUE(flush_content_access(store()));
    EXPECT_EQ(value("SELECT count(*) FROM content_access WHERE message_id=" + std::to_string(uncached)), 0);
    EXPECT_GT(value(used_at + std::to_string(cached)), 5);
    EXPECT_EQ(value(used_at + std::to_string(evicted)), 6);
    EXPECT_GT(value(used_at + std::to_string(later) + " AND used_at>unixepoch()+3000"), 0);
    // Nothing is held after a flush, and a failed write holds the uses again for the next one.
    run("UPDATE content_access SET used_at=5 WHERE message_id=?1", {cached});
    ASSERT_TRUE(flush_content_access(store()));
    EXPECT_EQ(value(used_at + std::to_string(cached)), 5);
    ASSERT_TRUE(touch_content_access(store(), LocalId(cached)));
    fail_on("INSERT", "content_access");
    EXPECT_FALSE(flush_content_access(store()));
    stop_failing();
    ASSERT_TRUE(flush_content_access(store()));
    EXPECT_GT(value(used_at + std::to_string(cached)), 5);
}

// The time of a use is the store's clock's, never the system's.
TEST_F(BodyCacheTest, TouchTakesTheTimeOfTheStoresClock) {
    const auto cached = add_cached("cached body", 5);
    contracts::ManualClock clock(std::chrono::system_clock::from_time_t(1'893'456'000));
    StoreOptions options;
    options.clock = &clock;
    auto clocked = Store::open_pools(dir(), std::make_shared<WriterQueue>(), options);
    ASSERT_TRUE(clocked) << to_string(clocked.error());
    ASSERT_TRUE(touch_content_access(**clocked, LocalId(cached)));
    ASSERT_TRUE(flush_content_access(**clocked));
    EXPECT_EQ(value("SELECT used_at FROM content_access WHERE message_id=" + std::to_string(cached)), 1'893'456'000);
}

// A body read again soon keeps the time of its first read; one read long ago gets the time of this one.
TEST_F(BodyCacheTest, TouchLeavesARecentUseAsItIs) {
    const auto cached = add_cached("cached body", 5);
    const std::string used_at = "SELECT unixepoch()-used_at FROM content_access WHERE message_id=" +
                                std::to_string(cached);
    struct Case {
        std::int64_t age;
        bool renewed;
    };
    for (const auto& c : {Case{60, false}, Case{kContentAccessGranularitySeconds - 30, false},
                          Case{kContentAccessGranularitySeconds + 30, true}, Case{86400, true}}) {
        run("UPDATE content_access SET used_at=unixepoch()-?2 WHERE message_id=?1", {cached, c.age});
        ASSERT_TRUE(touch_content_access(store(), LocalId(cached)));
        // A second read soon after finds the use held and records nothing more.
        ASSERT_TRUE(touch_content_access(store(), LocalId(cached)));
        ASSERT_TRUE(flush_content_access(store()));
        if (c.renewed) {
            EXPECT_LT(value(used_at), 5) << c.age;
        } else {
            EXPECT_GE(value(used_at), c.age) << c.age;
        }
    }
    // The writer connection flushes its other commits in full again.
    auto writer = open_write_connection(store());
    ASSERT_TRUE(writer);
    EXPECT_EQ(query_value<std::int64_t>(**writer, "PRAGMA synchronous", {}).value(), 2);
}

}  // namespace body_cache_test
}  // namespace quillpost::store::testing
