// First synchronisations beside the tools a user would run instead, on the same servers, in interleaved rounds
// (bench/peer_rounds.hpp prints each round's rates, ratio and peak memory):
//   JMAP: a Cyrus mailbox of QUILLPOST_BENCH_MESSAGES messages (default 10,000) synchronised by the engine's account
//         round with every body kept offline into a new store, beside mbsync fetching the same mailbox over IMAP
//         from the same Cyrus into a new maildir (its default fsync);
// (CalDAV beside vdirsyncer is caldav_first_sync_bench.cpp.)
// The program starts its own Cyrus with the tests' peer script and stops it at exit.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "peer/cyrus.hpp"
#include "peer_rounds.hpp"
#include "quillpost/contracts/model/download_policy.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/jmap/discovery.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "quillpost/store/mail/download_policy.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/round.hpp"
#include "quillpost/sync/status.hpp"

namespace {

using namespace quillpost;
namespace rt = contracts::runtime;
namespace fs = std::filesystem;

void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

fs::path new_directory(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
}

std::size_t files_in(const std::vector<fs::path>& folders) {
    std::size_t count = 0;
    std::error_code ignored;
    for (const auto& folder : folders) {
        for (const auto& entry : fs::directory_iterator(folder, ignored)) count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> read_state(const std::string& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// ---- JMAP beside mbsync ----

constexpr const char* kJmapUser = "gina";

std::size_t jmap_messages() {
    const char* value = std::getenv("QUILLPOST_BENCH_MESSAGES");
    return value != nullptr && std::atoi(value) > 0 ? static_cast<std::size_t>(std::atoi(value)) : 10000;
}

// The Cyrus with kJmapUser's Inbox filled once.
class Cyrus {
  public:
    Cyrus() {
        run_command(std::string("bash ") + QUILLPOST_CYRUS_PEER_SCRIPT + " start " + QUILLPOST_CYRUS_PEER_STATE);
        peer_ = jmap::testing::read_cyrus_peer(QUILLPOST_CYRUS_PEER_STATE);
        run_command("python3 " + std::string(QUILLPOST_CYRUS_MAIL) + " " + std::to_string(peer_.imap_port) + " " +
                    kJmapUser + " bulk INBOX " + std::to_string(jmap_messages()) + " bench >/dev/null");
        const auto state = read_state(QUILLPOST_CYRUS_PEER_STATE);
        ca_file_ = state.at("CA_PEM");
    }
    ~Cyrus() { (void)std::system((std::string("bash ") + QUILLPOST_CYRUS_PEER_SCRIPT + " stop " +
                                  QUILLPOST_CYRUS_PEER_STATE).c_str()); }
    const jmap::testing::CyrusPeer& peer() const { return peer_; }
    const std::string& ca_file() const { return ca_file_; }

  private:
    jmap::testing::CyrusPeer peer_;
    std::string ca_file_;
};

Cyrus& cyrus() {
    static Cyrus instance;
    return instance;
}

// A new store with one JMAP account that keeps every body offline, and what a round borrows from its actor.
class JmapAccount {
  public:
    JmapAccount() : dir_(new_directory("quillpost-jmap-bench")) {
        auto opened = store::open_store(dir_);
        if (!opened) throw std::runtime_error("store");
        store_ = *opened;
        const std::string address = std::string(kJmapUser) + "@localhost";
        auto id = store::write_transaction(*store_, [&](sqlite3& db, std::vector<store::StoreChange>&)
                                                        -> std::expected<std::int64_t, store::StoreError> {
            auto inserted = store::run_statement(
                db,
                "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) VALUES('ruzuvir','J',"
                "?1,'#123456',?2,0)",
                {address, "{\"kind\":\"Ruzuvir\",\"email\":\"" + address +
                              "\",\"display_name\":\"J\",\"colour\":\"#123456\",\"sync_window\":\"All\","
                              "\"endpoints\":{}}"});
            if (!inserted) return std::unexpected(store::StoreError(inserted.error()));
            auto last = store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
            if (!last) return std::unexpected(store::StoreError(last.error()));
            return *last;
        });
        if (!id) throw std::runtime_error("account");
        account_ = contracts::LocalId(*id);
        contracts::MailDownloadPolicy policy;
        policy.download_on_open = false;
        policy.window = contracts::SyncWindowAll{};
        if (!store::save_mail_download_policy(*store_, account_, policy)) throw std::runtime_error("policy");
        worker_.emplace(store_, pool_.get_executor());
        jmap::JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {cyrus().peer().ca_pem};
        auto provider = jmap::make_jmap_provider(account_, options);
        auto settings = jmap::jmap_account_settings(address, {{"jmap_session_url", cyrus().peer().url("/jmap/")}});
        if (!provider->check_connection(contracts::CredentialsPassword{kJmapUser, "secret"}, settings, {})) {
            throw std::runtime_error("sign-in failed");
        }
        provider_ = provider;
        state_.mail_enabled = true;
    }
    ~JmapAccount() {
        worker_.reset();
        pool_.join();
        store_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Rounds back to back while the offline batch comes back full, as the actor runs them.
    bool full_sync() {
        state_.full_sync_due = true;
        for (;;) {
            auto outcome = round();
            if (!outcome) return false;
            if (outcome->downloaded < sync::kOfflineBatch) break;
        }
        return cached() == static_cast<std::int64_t>(jmap_messages());
    }

  private:
    std::optional<sync::RoundOutcome> round() {
        sync::RoundContext context{*worker_, provider_, account_, publisher_, state_,
                                   sync::ProviderCallScope{pool_.get_executor(), &rt::system_timers()}};
        std::optional<sync::SyncResult<sync::RoundOutcome>> out;
        auto task = rt::spawn_task(io_.get_executor(), [&]() -> rt::Awaitable<void> {
            auto outcome = co_await sync::account_sync_driver(context, steps_, *permits_, sync::kRoundLimit);
            out.emplace(std::move(outcome));
        });
        while (!out) {
            io_.restart();
            io_.run_for(std::chrono::milliseconds(5));
        }
        if (!*out) {
            std::fprintf(stderr, "round failed: %s\n", sync::sync_store_error_text(out->error()).english().c_str());
            return std::nullopt;
        }
        return **out;
    }
    std::int64_t cached() {
        auto n = store::read_with(*store_, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto v = store::query_value<std::int64_t>(db, "SELECT count(*) FROM messages WHERE body_cached=1", {});
            if (!v) return std::unexpected(store::StoreError(v.error()));
            return *v;
        });
        return n.value_or(-1);
    }

    fs::path dir_;
    std::shared_ptr<store::Store> store_;
    boost::asio::io_context io_;
    boost::asio::thread_pool pool_{4};
    std::optional<store::StorageWorker> worker_;
    contracts::LocalId account_;
    std::shared_ptr<contracts::AccountProvider> provider_;
    sync::StatusSender sender_{sync::plain_status(contracts::LocalId(1), "syncing")};
    sync::StatusPublisher publisher_{sender_};
    sync::RoundState state_;
    sync::RoundSteps steps_;
    std::shared_ptr<rt::FairSemaphore> permits_ = rt::FairSemaphore::create(4);
};

void BM_JmapFirstSyncWithBodiesBesideMbsync(benchmark::State& state) {
    if (std::system("command -v mbsync >/dev/null 2>&1") != 0) {
        state.SkipWithError("mbsync is not installed (Debian package isync)");
        return;
    }
    cyrus();
    std::unique_ptr<JmapAccount> account;
    fs::path maildir;
    bench::RoundPlan plan;
    plan.peer_name = "mbsync";
    plan.items = jmap_messages();
    // The previous round's store goes here, untimed, as the peer's maildir goes in its preparation.
    plan.prepare_ours = [&] {
        account.reset();
        account = std::make_unique<JmapAccount>();
    };
    plan.ours = [&] { return account->full_sync(); };
    plan.prepare_peer = [&] {
        std::error_code ignored;
        if (!maildir.empty()) fs::remove_all(maildir.parent_path(), ignored);
        const auto dir = new_directory("quillpost-mbsync-bench");
        maildir = dir / "maildir";
        fs::create_directories(maildir);
        std::ofstream config(dir / "mbsyncrc");
        config << "IMAPAccount bench\nHost localhost\nPort " << cyrus().peer().imap_port << "\nUser " << kJmapUser
               << "\nPass secret\nSSLType STARTTLS\nCertificateFile " << cyrus().ca_file()
               << "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " << maildir.string() << "/\nInbox "
               << (maildir / "INBOX").string()
               << "\n\nChannel bench\nFar :remote:INBOX\nNear :local:INBOX\nCreate Near\nSync Pull\nSyncState *\n";
    };
    plan.peer_command = [&] {
        const auto dir = maildir.parent_path();
        return "mbsync -q -c " + (dir / "mbsyncrc").string() + " bench >" + (dir / "log").string() + " 2>&1";
    };
    plan.peer_count = [&] {
        const std::size_t fetched = files_in({maildir / "INBOX" / "new", maildir / "INBOX" / "cur"});
        if (fetched != jmap_messages()) {
            std::fprintf(stderr, "mbsync: %zu messages\n%s", fetched, read_text(maildir.parent_path() / "log").c_str());
        }
        return fetched;
    };
    bench::run_rounds(state, plan);
    account.reset();
    std::error_code ignored;
    if (!maildir.empty()) fs::remove_all(maildir.parent_path(), ignored);
}
BENCHMARK(BM_JmapFirstSyncWithBodiesBesideMbsync)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
