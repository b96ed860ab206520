// Setting up an account from an address: discovery of the loopback test domain against the IMAP component's peers
// (Dovecot, submission, DNS and HTTPS, started by this program and stopped at exit), discovery with every probe dead
// (wall time and the most sockets open at once), set-up with the password kept in gnome-keyring, and reading 512
// shared configuration snapshots of 32 MiB in all (time and peak memory).

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/core/account_discovery.hpp"
#include "quillpost/core/account_setup.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/credential_vault.hpp"
#include "quillpost/core/shared_configuration_files.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"
#include "quillpost/testing/peer_state.hpp"

namespace {

using namespace quillpost;
namespace fs = std::filesystem;

// The script's standard output is dropped and its error stream kept, so a script that fails can
// still say why before the run aborts.
void run_script(const std::string& command) {
    if (std::system((command + " >/dev/null").c_str()) != 0) std::abort();
}

// The four peers and the keyring, for the whole run.
class Peers {
  public:
    // The order of the starts follows their arguments: the SMTP script is handed Dovecot's state
    // file, and the DNS and HTTPS scripts are handed those of both, so Dovecot comes first and
    // SMTP second. The values are read from the state files once the scripts have returned.
    Peers() {
        base_ = fs::temp_directory_path() / ("quillpost-bench-accounts-" + std::to_string(::getpid()));
        fs::create_directories(base_);
        const std::string dir = QUILLPOST_IMAP_PEER_DIR;
        run_script("bash " + dir + "/dovecot-peer.sh start " + state("dovecot"));
        run_script("bash " + dir + "/smtp-peer.sh start " + state("smtp") + " " + state("dovecot"));
        run_script("bash " + dir + "/dns-peer.sh start " + state("dns") + " " + state("dovecot") + " " + state("smtp"));
        run_script("bash " + dir + "/https-peer.sh start " + state("https") + " " + state("dovecot") + " " +
                   state("smtp"));
        // This process owns the keyring: it is stopped when the run ends, however it ends.
        run_script("QUILLPOST_PEER_OWNER=" + std::to_string(::getpid()) + " bash '" QUILLPOST_KEYRING_PEER "' start " +
                   state("keyring"));
        // The Secret Service is reached over the D-Bus session bus, so the address goes into this
        // process's environment. BenchRuntime::core() makes its vault before it calls peers()
        // itself, so a benchmark that needs the keyring has to call peers() first.
        for (const auto& [key, value] : values_of(state("keyring")))
            if (key == "BUS_ADDRESS") ::setenv("DBUS_SESSION_BUS_ADDRESS", value.c_str(), 1);
        auto dovecot = values_of(state("dovecot"));
        std::ifstream ca(dovecot["CA_PEM"]);
        dovecot_ca = std::string(std::istreambuf_iterator<char>(ca), {});
        auto https = values_of(state("https"));
        std::ifstream web_ca(https["HTTPS_CA_PEM"]);
        https_ca = std::string(std::istreambuf_iterator<char>(web_ca), {});
        https_port = https["HTTPS_PORT"];
        dns = "127.0.0.1:" + values_of(state("dns"))["DNS_PORT"];
    }
    // Stops run in the reverse of the start order. Their results are ignored so that one failed
    // stop does not keep the next from running, and the folder goes last because the stop scripts
    // are given the state files in it.
    ~Peers() {
        const std::string dir = QUILLPOST_IMAP_PEER_DIR;
        (void)std::system(("bash '" QUILLPOST_KEYRING_PEER "' stop " + state("keyring")).c_str());
        for (auto name : {"https", "dns", "smtp", "dovecot"})
            (void)std::system(("bash " + dir + "/" + name + "-peer.sh stop " + state(name)).c_str());
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    std::string state(const std::string& name) const { return (base_ / (name + ".env")).string(); }
    // A peer's NAME=value lines; none when its state file is missing.
    static std::map<std::string, std::string> values_of(const std::string& state_file) {
        return testing::read_peer_state(state_file).value_or(std::map<std::string, std::string>{});
    }

    core::AccountDiscovery discovery() const {
        core::AccountDiscovery out;
        out.network.dns_servers = dns;
        out.network.extra_trust_anchors_pem = {dovecot_ca, https_ca};
        out.network.autoconfig_connect_to = "127.0.0.1:" + https_port;
        out.probes.workspace = [](std::string_view, const contracts::CancelToken&) {
            return std::optional<contracts::ProbeResult>();
        };
        return out;
    }

    std::string dovecot_ca;
    std::string https_ca;
    std::string https_port;
    std::string dns;

  private:
    fs::path base_;
};

// The first call starts the peers and later calls share them. A benchmark that does not call this,
// such as the one with dead probes, starts none.
Peers& peers() {
    static Peers running;
    return running;
}

// A runtime of its own threads, and a Core on it once asked for.
class BenchRuntime {
  public:
    // The work guard keeps io_.run() from returning while nothing is queued; without it the thread
    // could end before the first coroutine is spawned. The guard is built from io_, so io_ has to
    // be declared ahead of it.
    BenchRuntime() : work_(boost::asio::make_work_guard(io_)), pool_(8) {
        thread_ = std::thread([this] { io_.run(); });
    }
    // The Core goes first, while both of its executors still work. Then the guard is released, the
    // loop stopped and its thread joined, and the pool is waited for before the folder is removed.
    // dir_ stays empty if core() was not called, and then nothing is deleted.
    ~BenchRuntime() {
        core_.reset();
        work_.reset();
        io_.stop();
        thread_.join();
        pool_.join();
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }
    template <class T>
    T run(contracts::runtime::Awaitable<T> awaitable) {
        // Blocks the calling thread until the coroutine on the loop thread has set the value. That
        // wait keeps done and awaitable alive while the coroutine refers to them. A call from the
        // loop thread itself would wait forever for work that only that thread can do.
        std::promise<T> done;
        auto result = done.get_future();
        boost::asio::co_spawn(
            io_, [&]() -> contracts::runtime::Awaitable<void> { done.set_value(co_await std::move(awaitable)); },
            boost::asio::detached);
        return result.get();
    }
    contracts::runtime::Executor pool() { return pool_.get_executor(); }
    const core::Core& core() {
        if (!core_) {
            // The name depends on the process alone, so two runtimes with a Core must not be alive
            // together. Repetitions run one after another, and the destructor has removed the
            // folder by the time the next one starts.
            dir_ = fs::temp_directory_path() / ("quillpost-bench-setup-" + std::to_string(::getpid()));
            fs::create_directories(dir_);
            core::CoreServices services;
            services.vault = core::secret_service_vault();
            sync::ProviderFactoryOptions providers;
            providers.imap.extra_trust_anchors_pem.push_back(peers().dovecot_ca);
            services.provider_factory = sync::make_provider_factory(std::move(providers));
            auto started = run(core::start_core_services(
                dir_, core::CoreRuntime{pool_.get_executor(), io_.get_executor(), nullptr, nullptr},
                std::move(services)));
            if (!started) std::abort();
            core_.emplace(std::move(*started));
        }
        return *core_;
    }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::thread_pool pool_;
    std::thread thread_;
    fs::path dir_;
    std::optional<core::Core> core_;
};

// Counts the descriptors whose link in /proc/self/fd reads like socket:[12345]. The directory
// stream's own descriptor links to a folder and is not counted, and an entry that closes during
// the walk makes readlink fail and is passed over. Without a readable /proc the result is 0.
int open_sockets() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            char target[64] = {};
            const auto path = std::string("/proc/self/fd/") + entry->d_name;
            const auto length = ::readlink(path.c_str(), target, sizeof target - 1);
            if (length > 0 && std::string_view(target, static_cast<std::size_t>(length)).starts_with("socket:"))
                ++count;
        }
        ::closedir(dir);
    }
    return count;
}

void BM_DiscoverTestDomain(benchmark::State& state) {
    auto& p = peers();
    BenchRuntime runtime;
    for (auto _ : state) {
        auto found = runtime.run(core::discover_account(runtime.pool(), "pat@live.test", p.discovery()));
        if (!found || found->kind != contracts::AccountKind::Imap) state.SkipWithError("not found");
    }
}
// Wall time is reported because the work happens on the loop and pool threads while the
// benchmark's own thread waits.
BENCHMARK(BM_DiscoverTestDomain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// No DNS server answers, no autoconfiguration, no Exchange and no mail server: the overall limit ends it.
void BM_DiscoverWithEveryProbeDead(benchmark::State& state) {
    BenchRuntime runtime;
    core::AccountDiscovery dead;
    dead.network.dns_servers = "127.0.0.1:9";  // discard: nothing answers
    dead.network.connect_to = {"autodiscover.dead.test:443:127.0.0.1:9"};
    dead.network.autoconfig_connect_to = "127.0.0.1:9";
    dead.probes.workspace = [](std::string_view, const contracts::CancelToken& cancel) {
        while (!cancel.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::optional<contracts::ProbeResult>();
    };
    // Sockets open already are subtracted, so the peak covers what is opened from here on. With 3
    // open before and samples of 9, 14 and 11, peak goes 6, 11, 11.
    const int before = open_sockets();
    std::atomic<bool> done{false};
    std::atomic<int> peak{0};
    // Samples are about 5 ms apart: a shorter burst can be missed, so the peak is a lower bound.
    // Only this thread writes peak, which is why a separate load and store suffice.
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), open_sockets() - before);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (auto _ : state) {
        auto found = runtime.run(core::discover_account(runtime.pool(), "ann@dead.test", dead));
        if (found) state.SkipWithError("found something");
    }
    done = true;
    sampler.join();
    state.counters["peak_sockets"] = peak.load();
}
BENCHMARK(BM_DiscoverWithEveryProbeDead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SetupAccountWithTheKeyring(benchmark::State& state) {
    auto& p = peers();
    BenchRuntime runtime;
    auto proposal = runtime.run(core::discover_account(runtime.pool(), "pat@live.test", p.discovery()));
    if (!proposal) {
        state.SkipWithError("discovery");
        return;
    }
    const auto& core = runtime.core();
    // The counter gives the requests of one repetition different last fields, bench-setup-0 to
    // bench-setup-2. The next repetition starts at 0 again, on a Core with a new folder.
    int n = 0;
    for (auto _ : state) {
        core::AccountSetupRequest request{proposal->settings, contracts::CredentialsPassword{"pat@live.test", "secret"},
                                          "bench-setup-" + std::to_string(n++)};
        auto saved = runtime.run(core::setup_account(core, std::move(request)));
        if (!saved) state.SkipWithError(saved.error().message.c_str());
    }
}
BENCHMARK(BM_SetupAccountWithTheKeyring)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_ReadSharedConfiguration512Files32MiB(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("quillpost-bench-snapshots-" + std::to_string(::getpid()));
    const fs::path folder = root / "Quillpost" / "Configuration-v1";
    fs::create_directories(folder);
    const std::string device = "11111111-1111-4111-8111-111111111111";
    // The 26 characters of JSON plus 65,000 to 65,511 blanks make files of 65,026 to 65,537 bytes,
    // 33,424,128 in total. The differing lengths also give differing fingerprints and so 512
    // separate names; equal texts would overwrite one file.
    for (int i = 0; i < 512; ++i) {
        // A small valid document padded with white space, each of another length: 512 files just under 32 MiB.
        const std::string text =
            R"({"records":{},"version":1})" + std::string(65000 + static_cast<std::size_t>(i), ' ');
        const auto name = device + "-" + contracts::fingerprint_to_hex(contracts::Fingerprint::of(text)) + ".json";
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    const std::vector<fs::path> roots{root};
    // Taken after the files are written, so making them is not part of the growth. The figure is
    // the highest since the process began: if an earlier benchmark peaked higher, growth below
    // that peak does not show.
    const long before = peak_kib();
    for (auto _ : state) {
        auto read = core::read_shared_configuration(roots);
        if (!read || read->configuration_folders[0].snapshots.size() != 512) {
            state.SkipWithError(read ? "count" : read.error().message.c_str());
            break;
        }
    }
    state.counters["peak_rss_mib"] = static_cast<double>(peak_kib()) / 1024.0;
    state.counters["peak_growth_mib"] = static_cast<double>(peak_kib() - before) / 1024.0;
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_ReadSharedConfiguration512Files32MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
