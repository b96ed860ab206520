// Mail store throughput: insert_message with its thread and full-text entry in batches, and 50-row pages of a
// folder, a unified view and a full-text search over a store of 100,000 messages. Set QUILLPOST_BENCH_MESSAGES
// (for example to 1000000) to page over a larger store, and QUILLPOST_BENCH_STORE to a folder to keep that store
// for later runs. A reopened store starts with a small heap that the allocator gives back after every call, which in
// a virtual machine costs each call a millisecond or more; GLIBC_TUNABLES=glibc.malloc.trim_threshold=536870912
// keeps it, as a running application's heap would.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_directory.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/mail/unified_counts.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace {

using namespace quillpost;
using namespace quillpost::store;
using quillpost::store::records::SearchDocument;

// A corpus of plausible mail: subjects, senders and bodies drawn from a fixed vocabulary with a skewed
// distribution, so that some words are common and most are rare, as in real text.
class Corpus {
  public:
    explicit Corpus(std::uint64_t seed) : random_(seed) {
        static constexpr std::array<std::string_view, 24> syllables{
            "ka", "lo",  "mi", "ner", "sto", "va",  "qui", "re", "dan", "po",  "lis", "ter",
            "gu", "fen", "ob", "ra",  "tel", "mon", "sa",  "vi", "ex",  "cor", "din", "pha"};
        for (std::size_t i = 0; i < 5000; ++i) {
            std::string word;
            std::size_t n = i;
            do {
                word += syllables[n % syllables.size()];
                n /= syllables.size();
            } while (n > 0);
            words_.push_back(word);
        }
        for (std::size_t i = 0; i < 400; ++i) {
            names_.push_back(capital(words_[i * 7 % words_.size()]) + " " + capital(words_[i * 13 % words_.size()]));
        }
    }

    struct Mail {
        MessageProjection projection;
        MessageEnvelope envelope;
        SearchDocument document;
    };

    Mail next(std::int64_t received) {
        Mail mail;
        const std::string& sender = names_[pick_name()];
        const std::string email = lower_dots(sender) + "@example.org";
        mail.envelope.from = {contracts::Address{sender, email}};
        mail.envelope.to = {contracts::Address{std::string("Reader"), "reader@example.org"}};
        mail.envelope.subject = sentence(3 + random_() % 6);
        std::string body;
        const std::size_t paragraphs = 1 + random_() % 4;
        for (std::size_t p = 0; p < paragraphs; ++p) body += sentence(20 + random_() % 60) + ".\n\n";
        mail.envelope.snippet = body.substr(0, 120);
        mail.envelope.message_id = "<" + std::to_string(received) + "." + std::to_string(random_()) + "@example.org>";
        mail.envelope.sent_at = contracts::DateTime::from_unix(received - 30);
        std::string raw = "From: " + sender + " <" + email +
                          ">\r\nTo: Reader <reader@example.org>\r\nSubject: " + mail.envelope.subject +
                          "\r\nMessage-ID: " + *mail.envelope.message_id +
                          "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
        mail.projection.received_at = contracts::DateTime::from_unix(received, 123'000'000);
        mail.projection.flags.seen = random_() % 3 != 0;
        mail.projection.flags.flagged = random_() % 20 == 0;
        mail.projection.fingerprint = contracts::Fingerprint::of(std::string_view(raw));
        mail.projection.raw.assign(raw.begin(), raw.end());
        mail.document =
            SearchDocument{mail.envelope.subject, sender + " " + email, "Reader reader@example.org", body, ""};
        return mail;
    }

    const std::string& word(std::size_t rank) const { return words_[rank]; }

  private:
    static std::string capital(std::string word) {
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        return word;
    }
    static std::string lower_dots(std::string name) {
        for (char& c : name) c = c == ' ' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }
    std::size_t pick_word() {
        // Roughly Zipf: the square of a uniform draw favours low ranks.
        const double u = std::uniform_real_distribution<double>(0, 1)(random_);
        return static_cast<std::size_t>(u * u * u * static_cast<double>(words_.size() - 1));
    }
    std::size_t pick_name() { return random_() % names_.size(); }
    std::string sentence(std::size_t length) {
        std::string out;
        for (std::size_t i = 0; i < length; ++i) {
            if (i) out += ' ';
            out += words_[pick_word()];
        }
        return out;
    }

    std::mt19937_64 random_;
    std::vector<std::string> words_;
    std::vector<std::string> names_;
};

struct BenchStore {
    quillpost::bench::BenchDirectory directory;
    std::shared_ptr<Store>& store = directory.store;
    std::int64_t account = 0;
    std::int64_t inbox = 0;
    std::int64_t archive = 0;
    bool reused = false;  // opened with its messages

    explicit BenchStore(std::string_view name) : directory(name) { make_accounts(); }
    // A kept store: one filled by an earlier run is taken as it stands.
    struct Kept {};
    BenchStore(Kept, std::filesystem::path folder) : directory(std::move(folder), true) {
        Store& kept = *store;
        auto found = read_with(kept, [&](sqlite3& db) -> std::expected<void, StoreError> {
            auto last = query_value<std::optional<std::int64_t>>(db, "SELECT max(account_id) FROM messages", {});
            if (!last) return std::unexpected(StoreError(last.error()));
            if (!*last) return {};
            account = **last;
            reused = true;
            inbox = *query_value<std::int64_t>(db, "SELECT id FROM folders WHERE account_id=?1 AND role='inbox'",
                                               {account});
            archive = *query_value<std::int64_t>(db, "SELECT id FROM folders WHERE account_id=?1 AND role='archive'",
                                                 {account});
            return {};
        });
        if (!found) std::abort();
        if (!reused) make_accounts();
    }

    void make_accounts() {
        auto made =
            write_transaction(*store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
                for (std::string_view kind : {"imap", "ews"}) {
                    account = bench::add_bench_account(db, kind);
                    inbox = bench::add_bench_folder(db, account, "Inbox", "inbox", "INBOX");
                    archive = bench::add_bench_folder(db, account, "Archive", "archive", "ARCHIVE");
                }
                return {};
            });
        if (!made) std::abort();
    }

    // Inserts `count` messages in write transactions of `batch`; the two folders of the second account share them.
    void fill(Corpus& corpus, std::int64_t count, std::int64_t batch, std::int64_t& clock) {
        for (std::int64_t done = 0; done < count;) {
            const std::int64_t n = std::min(batch, count - done);
            std::vector<Corpus::Mail> mails;
            mails.reserve(static_cast<std::size_t>(n));
            for (std::int64_t i = 0; i < n; ++i) mails.push_back(corpus.next(clock++));
            insert_batch(mails, done);
            done += n;
        }
    }

    void insert_batch(const std::vector<Corpus::Mail>& mails, std::int64_t offset) {
        auto inserted =
            write_transaction(*store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
                std::int64_t i = offset;
                for (const auto& mail : mails) {
                    // The blob row stands in for store_blob, whose file writes are not what this measures.
                    if (auto held = add_blob_reference(db, mail.projection.fingerprint, mail.projection.raw.size());
                        !held) {
                        return std::unexpected(StoreError(held.error()));
                    }
                    const std::int64_t folder = i++ % 4 == 0 ? archive : inbox;
                    auto id = insert_message(db, contracts::LocalId(folder), contracts::LocalId(account),
                                             mail.projection, mail.envelope, mail.document);
                    if (!id) return std::unexpected(id.error());
                }
                return {};
            });
        if (!inserted) {
            std::fprintf(stderr, "insert failed: %s\n", to_string(inserted.error()).c_str());
            std::abort();
        }
    }
};

std::int64_t paged_store_size() {
    if (const char* text = std::getenv("QUILLPOST_BENCH_MESSAGES"))
        return std::max<std::int64_t>(1000, std::atoll(text));
    return 100'000;
}

void BM_InsertMessages(benchmark::State& state) {
    BenchStore bench("insert");
    Corpus corpus(7);
    std::int64_t clock = 1'600'000'000;
    const std::int64_t batch = state.range(0);
    std::int64_t inserted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Corpus::Mail> mails;
        for (std::int64_t i = 0; i < batch; ++i) mails.push_back(corpus.next(clock++));
        state.ResumeTiming();
        bench.insert_batch(mails, inserted);
        inserted += batch;
    }
    state.SetItemsProcessed(inserted);
    state.counters["messages_per_second"] =
        benchmark::Counter(static_cast<double>(inserted), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InsertMessages)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

BenchStore& paged_store() {
    static std::unique_ptr<BenchStore> bench = [] {
        // QUILLPOST_BENCH_STORE names a folder that keeps the paged store between runs (a store of a million
        // messages takes long to fill): filled by the first run, opened by the next ones.
        const char* folder = std::getenv("QUILLPOST_BENCH_STORE");
        auto made = folder ? std::make_unique<BenchStore>(BenchStore::Kept{}, std::filesystem::path(folder))
                           : std::make_unique<BenchStore>("pages");
        if (made->reused) return made;
        Corpus corpus(11);
        std::int64_t clock = 1'500'000'000;
        made->fill(corpus, paged_store_size(), 2000, clock);
        (void)write_transaction(*made->store,
                                [](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
                                    (void)execute_batch(db, "ANALYZE");
                                    return {};
                                });
        return made;
    }();
    return *bench;
}

// Besides the mean, the slowest call of the run (`slowest_ms`): a list waits for every call, not the typical one.
void run_pages(benchmark::State& state, MessagePageQuery query) {
    Store& store = *paged_store().store;
    const bool by_cursor = state.range(0) == 1;
    std::size_t rows = 0;
    double slowest = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        auto page = by_cursor ? page_messages_by_cursor(store, query, std::nullopt)
                              : page_messages(store, query, true, true, std::nullopt);
        slowest = std::max(
            slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        if (!page) {
            state.SkipWithError(to_string(page.error()).c_str());
            return;
        }
        rows = page->rows.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["slowest_ms"] = slowest;
    state.counters["store_messages"] = static_cast<double>(paged_store_size());
}

void BM_FolderPage(benchmark::State& state) {
    MessagePageQuery query;
    query.folder_id = contracts::LocalId(paged_store().inbox);
    query.limit = 50;
    run_pages(state, query);
}
void BM_UnifiedInboxPage(benchmark::State& state) {
    MessagePageQuery query;
    query.virtual_view = "unified_inbox";
    query.limit = 50;
    run_pages(state, query);
}
void BM_AllMailPage(benchmark::State& state) {
    MessagePageQuery query;
    query.limit = 50;
    run_pages(state, query);
}
void BM_SearchPage(benchmark::State& state) {
    Corpus corpus(11);
    MessagePageQuery query;
    query.search = corpus.word(static_cast<std::size_t>(state.range(1)));
    query.limit = 50;
    run_pages(state, query);
}
// A search narrowed to a folder: its total is counted match by match against the folder's messages.
void BM_SearchInFolderPage(benchmark::State& state) {
    Corpus corpus(11);
    MessagePageQuery query;
    query.folder_id = contracts::LocalId(paged_store().inbox);
    query.search = corpus.word(static_cast<std::size_t>(state.range(1)));
    query.limit = 50;
    run_pages(state, query);
}
// A search of the unified inbox: its total is counted against the messages of every inbox.
void BM_SearchUnifiedInboxPage(benchmark::State& state) {
    Corpus corpus(11);
    MessagePageQuery query;
    query.virtual_view = "unified_inbox";
    query.search = corpus.word(static_cast<std::size_t>(state.range(1)));
    query.limit = 50;
    run_pages(state, query);
}
// A page of 100 of the folder of 75,000 (range(2) 0) or of all 100,000 messages (range(2) 1) as a scrolled list reads
// it: at the top, the middle and the end (range(1): the offset in thousandths of the view). range(0): 0 list use with
// total, 1 the rows alone, as a cursor page reads them (the limit plus one).
void BM_DeepPage(benchmark::State& state) {
    Store& store = *paged_store().store;
    MessagePageQuery query;
    if (state.range(2) == 0) query.folder_id = contracts::LocalId(paged_store().inbox);
    query.limit = 100;
    auto total = count_page_total(store, query);
    if (!total) {
        state.SkipWithError(to_string(total.error()).c_str());
        return;
    }
    const auto last = static_cast<std::int64_t>(*total) - query.limit;
    query.offset = static_cast<std::uint32_t>(std::clamp<std::int64_t>(last * state.range(1) / 1000, 0, last));
    const bool with_total = state.range(0) == 0;
    std::size_t rows = 0;
    for (auto _ : state) {
        auto page = page_messages(store, query, true, with_total, std::nullopt);
        if (!page) {
            state.SkipWithError(to_string(page.error()).c_str());
            return;
        }
        rows = page->rows.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["offset"] = static_cast<double>(query.offset);
}
BENCHMARK(BM_DeepPage)->ArgsProduct({{0, 1}, {0, 500, 1000}, {0, 1}})->Unit(benchmark::kMillisecond);

// The counts a folder list and the unified views show: a folder's total, and the unified inbox's unread count with
// the totals of the unified drafts, sent and trash views.
void BM_FolderCount(benchmark::State& state) {
    Store& store = *paged_store().store;
    MessagePageQuery query;
    query.folder_id = contracts::LocalId(paged_store().inbox);
    query.limit = 50;
    std::uint32_t total = 0;
    for (auto _ : state) {
        auto counted = count_page_total(store, query);
        if (!counted) {
            state.SkipWithError(to_string(counted.error()).c_str());
            return;
        }
        total = *counted;
    }
    state.counters["total"] = total;
    state.counters["store_messages"] = static_cast<double>(paged_store_size());
}
void BM_UnifiedCounts(benchmark::State& state) {
    Store& store = *paged_store().store;
    std::int64_t unread = 0;
    for (auto _ : state) {
        auto counted = count_unified_folders(store, std::nullopt);
        if (!counted) {
            state.SkipWithError(to_string(counted.error()).c_str());
            return;
        }
        unread = counted->inbox;
    }
    state.counters["inbox_unread"] = static_cast<double>(unread);
    state.counters["store_messages"] = static_cast<double>(paged_store_size());
}
BENCHMARK(BM_FolderCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnifiedCounts)->Unit(benchmark::kMillisecond);

// range(0): 0 list use with total, 1 first cursor page.
BENCHMARK(BM_FolderPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnifiedInboxPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllMailPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// range(1): the vocabulary rank of the searched word (low ranks are common words).
BENCHMARK(BM_SearchPage)->Args({0, 3})->Args({1, 3})->Args({0, 2500})->Args({1, 2500})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchUnifiedInboxPage)
    ->Args({0, 3})
    ->Args({1, 3})
    ->Args({0, 2500})
    ->Args({1, 2500})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchInFolderPage)
    ->Args({0, 3})
    ->Args({1, 3})
    ->Args({0, 2500})
    ->Args({1, 2500})
    ->Unit(benchmark::kMillisecond);

}  // namespace
