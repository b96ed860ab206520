// The credential vault and the credential locks: save, load and delete through gnome-keyring (a private bus and
// keyring started for the run by the vault tests' peer script), adding an account without a profile selection end
// to end with that vault, and the credential-lock registry's lookups with 1,000 live locks and over accounts that
// come and go. Read the medians of the repetitions. The keyring benchmarks count wall time: their work happens in
// the keyring's process, so this process's CPU time would make the library run thousands of iterations.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "resident_memory.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/credential_vault.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"

namespace {

using namespace quillpost;

// The private Secret Service for the whole run.
class Keyring {
  public:
    Keyring() {
        state_ = (std::filesystem::temp_directory_path() / ("quillpost-bench-keyring-" + std::to_string(::getpid())))
                     .string();
        // This process owns the peer: it is stopped when the run ends, however it ends.
        if (std::system(("QUILLPOST_PEER_OWNER=" + std::to_string(::getpid()) +
                         " bash '" QUILLPOST_KEYRING_PEER "' start '" + state_ + "' >/dev/null")
                            .c_str()) != 0)
            std::abort();
        std::ifstream file(state_);
        std::string line;
        while (std::getline(file, line))
            if (line.rfind("BUS_ADDRESS=", 0) == 0) ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str() + 12, 1);
    }
    ~Keyring() { (void)std::system(("bash '" QUILLPOST_KEYRING_PEER "' stop '" + state_ + "'").c_str()); }

  private:
    std::string state_;
};

Keyring& keyring() {
    static Keyring running;
    return running;
}

constexpr std::string_view kRecord = R"({"version":1,"username":"bench@example.org","password":"correct horse"})";

void BM_VaultSave(benchmark::State& state) {
    keyring();
    auto vault = core::secret_service_vault();
    int n = 0;
    for (auto _ : state) {
        if (!vault->store("quillpost/bench/save-" + std::to_string(n++ % 16), kRecord)) state.SkipWithError("save");
    }
}
BENCHMARK(BM_VaultSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_VaultLoad(benchmark::State& state) {
    keyring();
    auto vault = core::secret_service_vault();
    if (!vault->store("quillpost/bench/load", kRecord)) state.SkipWithError("save");
    for (auto _ : state) {
        auto loaded = vault->load("quillpost/bench/load");
        if (!loaded || !*loaded) state.SkipWithError("load");
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_VaultLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_VaultDelete(benchmark::State& state) {
    keyring();
    auto vault = core::secret_service_vault();
    for (auto _ : state) {
        state.PauseTiming();
        if (!vault->store("quillpost/bench/delete", kRecord)) state.SkipWithError("save");
        state.ResumeTiming();
        if (!vault->remove("quillpost/bench/delete")) state.SkipWithError("delete");
    }
}
BENCHMARK(BM_VaultDelete)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// A Core on a fresh folder with the keyring as its vault, on a runtime of its own threads.
class BenchCore {
  public:
    BenchCore() : work_(boost::asio::make_work_guard(io_)), pool_(4) {
        dir_ = std::filesystem::temp_directory_path() / ("quillpost-bench-vault-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        thread_ = std::thread([this] { io_.run(); });
        core::CoreServices services;
        services.vault = vault_;
        auto started = run(core::start_core_services(
            dir_, core::CoreRuntime{pool_.get_executor(), io_.get_executor(), nullptr, nullptr}, std::move(services)));
        if (!started) std::abort();
        core_.emplace(std::move(*started));
    }
    ~BenchCore() {
        core_.reset();
        work_.reset();
        io_.stop();
        thread_.join();
        pool_.join();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    template <class T>
    T run(contracts::runtime::Awaitable<T> awaitable) {
        std::promise<T> done;
        auto result = done.get_future();
        boost::asio::co_spawn(
            io_, [&]() -> contracts::runtime::Awaitable<void> { done.set_value(co_await std::move(awaitable)); },
            boost::asio::detached);
        return result.get();
    }
    const core::Core& core() const { return *core_; }
    contracts::CredentialStore& vault() const { return *vault_; }

  private:
    std::filesystem::path dir_;
    std::shared_ptr<contracts::CredentialStore> vault_ = core::secret_service_vault();
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool pool_;
    std::thread thread_;
    std::optional<core::Core> core_;
};

void BM_AddAccountWithTheKeyring(benchmark::State& state) {
    keyring();
    BenchCore bench;
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Imap;
    settings.display_name = "Bench";
    settings.colour = "#0078d4";
    settings.endpoints = {{"imap_url", "imaps://mail.example.org"}, {"smtp_url", "smtps://mail.example.org"}};
    int n = 0;
    for (auto _ : state) {
        settings.email = "bench" + std::to_string(n++) + "@example.org";
        auto added = bench.run(core::add_account(bench.core(), settings,
                                                 contracts::CredentialsPassword{"bench", "correct horse"}));
        state.PauseTiming();
        if (!added) {
            state.SkipWithError(added.error().message.c_str());
            break;
        }
        // gnome-keyring rewrites its whole file on every save, so a keyring that grew by one entry per iteration
        // would measure the keyring's size rather than adding an account to a user's few.
        if (!bench.vault().remove(added->credential_ref.value_or(""))) state.SkipWithError("delete");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddAccountWithTheKeyring)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One lookup (the registry walks its whole map) while 1,000 accounts hold their locks.
void BM_CredentialLockLookup1000Live(benchmark::State& state) {
    sync::CredentialLockRegistry registry;
    std::vector<std::shared_ptr<sync::CredentialLockRegistry::Lock>> held;
    for (std::int64_t id = 1; id <= 1000; ++id) held.push_back(*registry.account_credential_lock(contracts::LocalId(id)));
    std::mt19937_64 random(3);
    for (auto _ : state) {
        auto lock = registry.account_credential_lock(contracts::LocalId(1 + std::int64_t(random() % 1000)));
        benchmark::DoNotOptimize(lock);
    }
}
BENCHMARK(BM_CredentialLockLookup1000Live)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// 100,000 lookups of accounts that come and go (each handle dropped at once) beside 1,000 live ones: the registry
// stays at the live locks, and the process's resident memory does not grow with the lookups.
void BM_CredentialLockChurn100k(benchmark::State& state) {
    for (auto _ : state) {
        sync::CredentialLockRegistry registry;
        std::vector<std::shared_ptr<sync::CredentialLockRegistry::Lock>> held;
        for (std::int64_t id = 1; id <= 1000; ++id)
            held.push_back(*registry.account_credential_lock(contracts::LocalId(id)));
        const long before = bench::resident_kib();
        std::size_t largest = 0;
        for (std::int64_t id = 0; id < 100'000; ++id) {
            (void)registry.account_credential_lock(contracts::LocalId(10'000 + id));
            largest = std::max(largest, registry.size());
        }
        state.counters["registry_entries_max"] = static_cast<double>(largest);
        state.counters["resident_growth_kib"] = static_cast<double>(bench::resident_kib() - std::min(before, bench::resident_kib()));
    }
}
BENCHMARK(BM_CredentialLockChurn100k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
