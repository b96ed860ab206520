// CalDAV first synchronisations as the program runs them, beside vdirsyncer on the same calendars in interleaved
// rounds (bench/peer_rounds.hpp prints each round's rates, user CPU per event of each side, ratio and peak memory):
// calendars of 1,000 and 5,000 events on Radicale (HTTP/1.0: a new connection for every request) and on Xandikos
// behind nginx. Our side is the program's own path (bench/program_first_sync.hpp): the Core's services with the
// scheduler, the account set up as the window's set-up does it, its first synchronisation over when its status
// settles; vdirsyncer discovers and synchronises into a new folder (its one request's limit raised from five minutes
// to an hour: vdirsyncer_waiting.py says why). Each round also prints this process's CPU time
// (user and system) per event and the TLS handshakes our side made, full and resumed, and for each side the CPU time
// per event of the server's processes (Radicale; Xandikos and nginx's), read from /proc: where a side waits on the
// server, that is what it waits for. (Radicale checks each path it serves against a scan of the folder that holds
// it, which stops at the path's entry: every GET of one event scans the calendar's folder twice, and each of
// vdirsyncer's two listings (PROPFIND, depth 1) scans it once for every event, so both sides pay the same scans,
// which grow with the calendar; vdirsyncer's multiget reads the folder once. What our side pays beside them is
// Radicale's work for each request and connection, in Python, one thread at a time.) With
// QUILLPOST_BENCH_CURL_REFERENCE=1 each round also fetches every event with curl's own GETs, two in flight (curl_gets
// says why). The program starts its own Radicale, Xandikos and nginx with the tests' peer script and stops them at
// exit.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer_rounds.hpp"
#include "program_first_sync.hpp"
#include "quillpost/contracts/tls/curl_trust.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/testing/peer_state.hpp"

namespace {

using namespace quillpost;
namespace fs = std::filesystem;

void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

fs::path new_directory(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
}

std::size_t files_in(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) count += entry.is_regular_file() ? 1 : 0;
    return count;
}

// The name of the calendar's i-th event, its file in the server's folder and the last segment of its URL.
std::string event_name(int i) {
    return "event-" + std::to_string(i) + ".ics";
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Radicale and Xandikos (behind nginx). Each benchmark makes its calendar before its rounds and removes it after:
// on Radicale under bob, who has no other calendar; on Xandikos beside alice's empty default calendar.
class DavPeers {
  public:
    DavPeers() {
        run_command(std::string("bash ") + QUILLPOST_DAV_PEER_SCRIPT + " start " + QUILLPOST_DAV_PEER_STATE);
        values_ = quillpost::testing::read_peer_state(QUILLPOST_DAV_PEER_STATE).value();
        ca_pem_ = read_text(values_.at("DAV_CA_PEM"));
    }
    ~DavPeers() {
        (void)std::system(
            (std::string("bash ") + QUILLPOST_DAV_PEER_SCRIPT + " stop " + QUILLPOST_DAV_PEER_STATE).c_str());
    }

    static const char* user(bool radicale) { return radicale ? "bob" : "alice"; }
    std::string origin(bool radicale) const {
        return "https://127.0.0.1:" + values_.at(radicale ? "RADICALE_PORT" : "XANDIKOS_PORT");
    }
    std::string calendar_url(bool radicale, int events) const {
        return origin(radicale) + (radicale ? "/bob/bench-" : "/alice/calendars/bench-") + std::to_string(events) + "/";
    }
    const std::string& ca_file() const { return values_.at("DAV_CA_PEM"); }

    // The CPU time (user and system) the server's processes have spent so far: Radicale's, or Xandikos's and
    // nginx's (its master and workers).
    double server_cpu_seconds(bool radicale) const {
        const fs::path dir = values_.at("DAV_DIR");
        std::vector<long> pids;
        auto pid_in = [&](const char* file) {
            long pid = 0;
            std::ifstream(dir / file) >> pid;
            if (pid > 0) pids.push_back(pid);
        };
        if (radicale) {
            pid_in("radicale.pid");
        } else {
            pid_in("xandikos.pid");
            pid_in("nginx.pid");
            if (pids.size() == 2) {
                std::error_code ignored;
                for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
                    const long pid = std::atol(entry.path().filename().c_str());
                    if (pid > 0 && parent_of(pid) == pids[1]) pids.push_back(pid);
                }
            }
        }
        double seconds = 0;
        for (long pid : pids) seconds += process_cpu_of(pid);
        return seconds;
    }
    const std::string& ca_pem() const { return ca_pem_; }

    void make_calendar(bool radicale, int events) const {
        const std::string url = calendar_url(radicale, events);
        run_command("curl -sf -o /dev/null --cacert " + ca_file() + " -u " + user(radicale) + ":secret -X MKCALENDAR " +
                    url);
        if (radicale) {
            write_radicale_events(events);
            warm_radicale_cache(url);
        } else {
            write_xandikos_events(events);
        }
    }
    void remove_calendar(bool radicale, int events) const {
        (void)std::system(("curl -sf -o /dev/null --cacert " + ca_file() + " -u " + user(radicale) +
                           ":secret -X DELETE " + calendar_url(radicale, events))
                              .c_str());
    }

  private:
    // Into Radicale's own folder, as its storage keeps them: it checks every PUT against the whole calendar, so
    // filling 5,000 events one PUT at a time takes far longer than synchronising them.
    void write_radicale_events(int events) const {
        write_events(fs::path(values_.at("RADICALE_STORE")) / "bob" / ("bench-" + std::to_string(events)), events);
    }

    // Xandikos keeps a calendar as a Git repository whose tree holds one file per resource, and reads the index of
    // that repository at every request: the events go in as files added and committed at once. (Its PUT rereads
    // and commits the whole index, so 5,000 PUTs take most of half an hour.)
    void write_xandikos_events(int events) const {
        const fs::path folder =
            fs::path(values_.at("XANDIKOS_STORE")) / "alice" / "calendars" / ("bench-" + std::to_string(events));
        write_events(folder, events);
        const std::string git = "git -C " + folder.string() +
                                " -c core.autocrlf=false -c gc.auto=0 -c user.name=Bench -c user.email=bench@example.test";
        run_command(git + " add -A . && " + git + " commit -q -m 'Add the benchmark events'");
    }

    static void write_events(const fs::path& folder, int events) {
        for (int i = 0; i < events; ++i) {
            const fs::path file = folder / event_name(i);
            std::ofstream event(file, std::ios::binary);
            event << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Bench//EN\r\nBEGIN:VEVENT\r\nUID:bench-"
                  << i << "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\n"
                  << "SUMMARY:Event " << i << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
            if (!event) throw std::runtime_error("cannot write " + file.string());
        }
    }

    // Radicale keeps a cache of what it read of each stored event, which its own PUT makes and the events written
    // into its folder lack: one listing of the calendar's entity tags makes it, so that the round's first side does
    // not pay for it alone.
    void warm_radicale_cache(const std::string& url) const {
        run_command("curl -sf -o /dev/null --cacert " + ca_file() + " -u bob:secret -X REPORT -H 'Depth: 1' "
                    "-H 'Content-Type: application/xml; charset=utf-8' --data '<?xml version=\"1.0\"?>"
                    "<C:calendar-query xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop><D:getetag/>"
                    "</D:prop><C:filter><C:comp-filter name=\"VCALENDAR\"><C:comp-filter name=\"VEVENT\"/>"
                    "</C:comp-filter></C:filter></C:calendar-query>' " +
                    url);
    }

    // Fields of /proc/PID/stat after the command's closing parenthesis, from the state on (the third field).
    static std::vector<std::string> stat_fields(long pid) {
        const std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
        const auto close = text.rfind(')');
        std::vector<std::string> fields;
        if (close == std::string::npos) return fields;
        std::istringstream rest(text.substr(close + 1));
        for (std::string field; rest >> field;) fields.push_back(field);
        return fields;
    }
    static long parent_of(long pid) {
        const auto fields = stat_fields(pid);
        return fields.size() > 1 ? std::atol(fields[1].c_str()) : 0;
    }
    static double process_cpu_of(long pid) {
        const auto fields = stat_fields(pid);  // utime and stime are the 14th and 15th fields
        if (fields.size() < 13) return 0;
        return static_cast<double>(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) /
               static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    std::map<std::string, std::string> values_;
    std::string ca_pem_;
};

DavPeers& dav_peers() {
    static DavPeers instance;
    return instance;
}

double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::int64_t stored_events(bench::ProgramServices& program, contracts::LocalId account) {
    auto n = store::read_with(*program.core().store(), [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto v = store::query_value<std::int64_t>(
            db, "SELECT count(*) FROM events e JOIN calendars c ON c.id=e.calendar_id WHERE c.account_id=?1",
            {account.value()});
        if (!v) return std::unexpected(store::StoreError(v.error()));
        return *v;
    });
    return n.value_or(-1);
}

// The reference for a client that fetches each event with a GET of its own, as ours does: curl's own parallel
// transfers (one process, its TLS sessions reused, X25519 offered first) over the calendar's events, two in flight
// as ours, untimed by the rounds, after vdirsyncer's side; printed with its rate and the server's CPU per event.
// Where the server bounds both, curl's rate is about the most that a GET per event can have of it.
void curl_gets(const DavPeers& peers, bool radicale, int events, const fs::path& dir) {
    const fs::path urls = dir / "curl-urls";
    {
        const std::string calendar = peers.calendar_url(radicale, events);
        std::ofstream config(urls);
        for (int i = 0; i < events; ++i) {
            config << "url = \"" << calendar << event_name(i) << "\"\noutput = \"/dev/null\"\n";
        }
    }
    const fs::path codes = dir / "curl-codes";
    const std::string command = "curl -s --no-progress-meter --curves X25519 --cacert " + peers.ca_file() + " -u " +
                                DavPeers::user(radicale) +
                                ":secret --parallel --parallel-immediate --parallel-max 2 -K " + urls.string() +
                                " -w '%{http_code}\\n' >" + codes.string();
    const double server_before = peers.server_cpu_seconds(radicale);
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double server = peers.server_cpu_seconds(radicale) - server_before;
    std::size_t answered = 0;
    std::ifstream in(codes);
    for (std::string line; std::getline(in, line);) answered += line == "200" ? 1 : 0;
    std::printf(
        "  curl, a GET per event, 2 in flight: %s%.0f/s, the server's CPU %.3f ms per event (%zu of %d "
        "answered)\n",
        status == 0 ? "" : "(failed) ", events / seconds, server * 1000.0 / events, answered, events);
}

void caldav_beside_vdirsyncer(benchmark::State& state, bool radicale, int events) {
    if (std::system("command -v vdirsyncer >/dev/null 2>&1") != 0) {
        state.SkipWithError("vdirsyncer is not installed (Debian package vdirsyncer)");
        return;
    }
    const char* reference = std::getenv("QUILLPOST_BENCH_CURL_REFERENCE");
    const bool curl_reference = reference != nullptr && std::string(reference) == "1";
    auto& peers = dav_peers();
    peers.make_calendar(radicale, events);
    const std::string url = peers.calendar_url(radicale, events);
    std::unique_ptr<bench::ProgramServices> program;
    fs::path dir;
    double cpu_seconds = 0;
    double peer_server_before = 0;
    bench::RoundPlan plan;
    plan.peer_name = "vdirsyncer";
    plan.items = static_cast<std::size_t>(events);
    // The previous round's Core stops and its folder goes here, untimed, as the peer's folder goes in its preparation.
    plan.prepare_ours = [&] {
        program.reset();
        program = std::make_unique<bench::ProgramServices>(core::ProviderNetwork{{peers.ca_pem()}, {}, {}});
    };
    plan.ours = [&] {
        contracts::AccountSettings settings{contracts::AccountKind::CalDav, std::string(DavPeers::user(radicale)) +
                                            "@example.test", "Bench", "#3584e4", contracts::SyncWindowAll{},
                                            {{"caldav_url", peers.origin(radicale) + "/"}}};
        const auto handshakes = contracts::tls::process_tls_handshakes();
        const double server_before = peers.server_cpu_seconds(radicale);
        const double cpu_before = process_cpu_seconds();
        auto account = program->first_sync(std::move(settings),
                                           contracts::CredentialsPassword{DavPeers::user(radicale), "secret"});
        const double cpu = process_cpu_seconds() - cpu_before;
        const double server = peers.server_cpu_seconds(radicale) - server_before;
        cpu_seconds += cpu;
        const auto made = contracts::tls::process_tls_handshakes();
        if (!account) {
            std::fprintf(stderr, "first synchronisation failed: %s\n", account.error().c_str());
            return false;
        }
        const auto stored = stored_events(*program, *account);
        std::printf("  quillpost: CPU (user and system) %.3f ms per event, the server's %.3f ms, TLS handshakes %llu "
                    "full (%llu offering no session), %llu resumed\n",
                    cpu * 1000.0 / events, server * 1000.0 / events,
                    static_cast<unsigned long long>(made.full - handshakes.full),
                    static_cast<unsigned long long>(made.without_session - handshakes.without_session),
                    static_cast<unsigned long long>(made.resumed - handshakes.resumed));
        if (stored != events)
            std::fprintf(stderr, "stored %lld of %d events\n", static_cast<long long>(stored), events);
        return stored == events;
    };
    plan.prepare_peer = [&] {
        // Our Core stops first: its scheduler's next round would otherwise ask the server for the calendar again
        // while the peer waits for it (Xandikos answers one request at a time).
        program.reset();
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
        dir = new_directory("quillpost-vdirsyncer-bench");
        fs::create_directories(dir / "local");
        std::ofstream config(dir / "config");
        config << "[general]\nstatus_path = \"" << (dir / "status").string() << "/\"\n\n[pair bench]\na = \"local\"\n"
               << "b = \"remote\"\ncollections = null\nconflict_resolution = \"b wins\"\n\n[storage local]\n"
               << "type = \"filesystem\"\npath = \"" << (dir / "local").string() << "/\"\nfileext = \".ics\"\n\n"
               << "[storage remote]\ntype = \"caldav\"\nurl = \"" << url << "\"\nusername = \""
               << DavPeers::user(radicale) << "\"\npassword = \"secret\"\nverify = \"" << peers.ca_file() << "\"\n";
        peer_server_before = peers.server_cpu_seconds(radicale);
    };
    plan.peer_count = [&] {
        std::printf("  vdirsyncer: the server's CPU (user and system) %.3f ms per event\n",
                    (peers.server_cpu_seconds(radicale) - peer_server_before) * 1000.0 / events);
        const std::size_t fetched = files_in(dir / "local");
        if (curl_reference) curl_gets(peers, radicale, events, dir);
        return fetched;
    };
    plan.peer_command = [&] {
        const std::string config = (dir / "config").string();
        const std::string vdirsyncer = std::string("/usr/bin/python3 ") + QUILLPOST_BENCH_VDIRSYNCER;
        return vdirsyncer + " -c " + config + " discover >/dev/null 2>&1 </dev/null && " + vdirsyncer + " -c " + config +
               " sync >" + (dir / "log").string() + " 2>&1";
    };
    const int rounds = bench::planned_rounds(plan);
    bench::run_rounds(state, plan);
    program.reset();
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
    peers.remove_calendar(radicale, events);
    // This process's CPU time per event over the rounds: the provider's requests, its TLS and the storing.
    state.counters["cpu_ms_per_event"] = cpu_seconds * 1000.0 / (static_cast<double>(events) * rounds);
    std::printf("quillpost CPU per event: %.2f ms\n", cpu_seconds * 1000.0 / (static_cast<double>(events) * rounds));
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
