// First synchronisations beside the tools a user would run instead, on the same servers, in interleaved rounds
// (bench/peer_rounds.hpp prints each round's rates, ratio and peak memory):
//   JMAP: a Cyrus mailbox of QUILLPOST_BENCH_MESSAGES messages (default 10,000) synchronised by the engine's account
//         round with every body kept offline into a new store, beside mbsync fetching the same mailbox over IMAP
//         from the same Cyrus into a new maildir (its default fsync);
//   CalDAV: calendars of 1,000 and 5,000 events on Radicale and on Xandikos behind nginx synchronised by the
//         provider step after step as the engine takes them, beside vdirsyncer (discover and sync into a new
//         folder) on the same calendar.
// The program starts its own Cyrus, Radicale, Xandikos and nginx with the tests' peer scripts and stops them at exit.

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
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "quillpost/jmap/provider.hpp"
#include "quillpost/jmap/discovery.hpp"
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
            std::fprintf(stderr, "round failed: %s\n", sync::sync_store_error_text(out->error()).c_str());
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
    plan.prepare_ours = [&] { account = std::make_unique<JmapAccount>(); };
    plan.ours = [&] {
        const bool done = account->full_sync();
        account.reset();
        return done;
    };
    plan.prepare_peer = [&] {
        std::error_code ignored;
        if (!maildir.empty()) fs::remove_all(maildir.parent_path(), ignored);
        const auto dir = new_directory("quillpost-mbsync-bench");
        maildir = dir / "maildir";
        fs::create_directories(maildir);
        std::ofstream config(dir / "mbsyncrc");
        config << "IMAPAccount bench\nHost 127.0.0.1\nPort " << cyrus().peer().imap_port << "\nUser " << kJmapUser
               << "\nPass secret\nSSLType STARTTLS\nCertificateFile " << cyrus().ca_file()
               << "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " << maildir.string()
               << "/\nInbox " << (maildir / "INBOX").string()
               << "\n\nChannel bench\nFar :remote:INBOX\nNear :local:INBOX\nCreate Near\nSync Pull\nSyncState *\n";
    };
    plan.peer_command = [&] {
        const auto dir = maildir.parent_path();
        return "mbsync -q -c " + (dir / "mbsyncrc").string() + " bench >" + (dir / "log").string() + " 2>&1";
    };
    plan.peer_count = [&] { return files_in({maildir / "INBOX" / "new", maildir / "INBOX" / "cur"}); };
    bench::run_rounds(state, plan);
    std::error_code ignored;
    if (!maildir.empty()) fs::remove_all(maildir.parent_path(), ignored);
}
BENCHMARK(BM_JmapFirstSyncWithBodiesBesideMbsync)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// ---- CalDAV beside vdirsyncer ----

// Radicale and Xandikos (behind nginx), each with one calendar of 1,000 and one of 5,000 events.
class DavPeers {
  public:
    DavPeers() {
        run_command(std::string("bash ") + QUILLPOST_DAV_PEER_SCRIPT + " start " + QUILLPOST_DAV_PEER_STATE);
        values_ = read_state(QUILLPOST_DAV_PEER_STATE);
        ca_pem_ = read_text(values_.at("DAV_CA_PEM"));
        for (const int events : {1000, 5000}) {
            for (const bool radicale : {true, false}) {
                const std::string url = calendar_url(radicale, events);
                run_command("curl -sf -o /dev/null --cacert " + values_.at("DAV_CA_PEM") +
                            " -u alice:secret -X MKCALENDAR " + url);
                run_command("python3 " + std::string(QUILLPOST_BENCH_FILL_CALENDAR) + " " + url + " " +
                            values_.at("DAV_CA_PEM") + " " + std::to_string(events));
            }
        }
    }
    ~DavPeers() {
        (void)std::system(
            (std::string("bash ") + QUILLPOST_DAV_PEER_SCRIPT + " stop " + QUILLPOST_DAV_PEER_STATE).c_str());
    }

    std::string origin(bool radicale) const {
        return "https://127.0.0.1:" + values_.at(radicale ? "RADICALE_PORT" : "XANDIKOS_PORT");
    }
    std::string calendar_url(bool radicale, int events) const {
        return origin(radicale) + (radicale ? "/alice/bench-" : "/alice/calendars/bench-") + std::to_string(events) +
               "/";
    }
    const std::string& ca_file() const { return values_.at("DAV_CA_PEM"); }

    std::shared_ptr<contracts::AccountProvider> provider(bool radicale) const {
        dav::CalDavProviderOptions options;
        options.extra_ca_pem = ca_pem_;
        auto provider = dav::make_caldav_provider(contracts::LocalId{1}, options);
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::CalDav;
        settings.endpoints[std::string(contracts::endpoint_key::kCaldavUrl)] = origin(radicale) + "/";
        auto check = provider->check_connection(
            contracts::Credentials{contracts::CredentialsPassword{"alice", "secret"}}, settings, {});
        if (!check) throw std::runtime_error("sign-in failed");
        return provider;
    }

  private:
    std::map<std::string, std::string> values_;
    std::string ca_pem_;
};

DavPeers& dav_peers() {
    static DavPeers instance;
    return instance;
}

void caldav_beside_vdirsyncer(benchmark::State& state, bool radicale, int events) {
    if (std::system("command -v vdirsyncer >/dev/null 2>&1") != 0) {
        state.SkipWithError("vdirsyncer is not installed (Debian package vdirsyncer)");
        return;
    }
    auto& peers = dav_peers();
    const std::string url = peers.calendar_url(radicale, events);
    const contracts::RemoteRef calendar{contracts::LocalId{1}, url, std::nullopt};
    fs::path dir;
    bench::RoundPlan plan;
    plan.peer_name = "vdirsyncer";
    plan.items = static_cast<std::size_t>(events);
    plan.ours = [&] {
        auto provider = peers.provider(radicale);
        std::size_t brought = 0;
        std::optional<std::string> checkpoint;
        for (bool more = true; more;) {
            auto delta = provider->calendar()->sync_events(calendar, checkpoint, {}, {});
            if (!delta) {
                std::fprintf(stderr, "sync failed: %s\n", contracts::provider_error_message(delta.error()).c_str());
                return false;
            }
            brought += delta->created.size();
            checkpoint = std::move(delta->checkpoint);
            more = delta->more;
        }
        return brought == static_cast<std::size_t>(events);
    };
    plan.prepare_peer = [&] {
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
        dir = new_directory("quillpost-vdirsyncer-bench");
        fs::create_directories(dir / "local");
        std::ofstream config(dir / "config");
        config << "[general]\nstatus_path = \"" << (dir / "status").string() << "/\"\n\n[pair bench]\na = \"local\"\n"
               << "b = \"remote\"\ncollections = null\nconflict_resolution = \"b wins\"\n\n[storage local]\n"
               << "type = \"filesystem\"\npath = \"" << (dir / "local").string() << "/\"\nfileext = \".ics\"\n\n"
               << "[storage remote]\ntype = \"caldav\"\nurl = \"" << url << "\"\nusername = \"alice\"\n"
               << "password = \"secret\"\nverify = \"" << peers.ca_file() << "\"\n";
    };
    plan.peer_count = [&] { return files_in({dir / "local"}); };
    plan.peer_command = [&] {
        const std::string config = (dir / "config").string();
        return "vdirsyncer -c " + config + " discover >/dev/null 2>&1 </dev/null && vdirsyncer -c " + config +
               " sync >" + (dir / "log").string() + " 2>&1";
    };
    bench::run_rounds(state, plan);
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
}

void BM_CalDavRadicale1000BesideVdirsyncer(benchmark::State& state) { caldav_beside_vdirsyncer(state, true, 1000); }
void BM_CalDavRadicale5000BesideVdirsyncer(benchmark::State& state) { caldav_beside_vdirsyncer(state, true, 5000); }
void BM_CalDavXandikos1000BesideVdirsyncer(benchmark::State& state) { caldav_beside_vdirsyncer(state, false, 1000); }
void BM_CalDavXandikos5000BesideVdirsyncer(benchmark::State& state) { caldav_beside_vdirsyncer(state, false, 5000); }
BENCHMARK(BM_CalDavRadicale1000BesideVdirsyncer)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CalDavXandikos1000BesideVdirsyncer)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CalDavRadicale5000BesideVdirsyncer)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CalDavXandikos5000BesideVdirsyncer)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
