// The CalDAV provider's costs: reading a 4 MiB multistatus answer, writing and reading a checkpoint of 10,000
// tags, and a calendar of 10,000 events on a Radicale on loopback synchronised first in full (one REPORT and
// 10,000 GETs, in steps) and then with nothing changed (the REPORT alone). The program starts its own Radicale and stops it
// when it exits.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "caldav_transport.hpp"
#include "checkpoint.hpp"
#include "quillpost/contracts/provider/calendar_provider.hpp"
#include "quillpost/dav/caldav_provider.hpp"
#include "quillpost/dav/multistatus.hpp"
#include "requests.hpp"
#include "sync_plan.hpp"

namespace {

using namespace quillpost;

// The calendar of the Radicale runs: 10,000 events, or QUILLPOST_DAV_BENCH_EVENTS for a shorter run (Radicale
// answers one GET at a time on a new TLS connection, so 10,000 take long).
int calendar_events() {
    // atoi gives 0 for text that is no number, so an unset, non-numeric, zero or negative setting
    // falls back to 10000, while "500" gives 500. The setting is read anew at each call, and the
    // store, the checks and the counters must agree on it, so it has to stay the same while the
    // program runs.
    const char* value = std::getenv("QUILLPOST_DAV_BENCH_EVENTS");
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : 10000;
}
// The size of the checkpoint benchmark, which the environment setting does not change.
constexpr int kEvents = 10000;
const contracts::Url kBase = *contracts::Url::parse("https://dav.example/calendars/alice/work/");

// One response per event with its tag, padded with a display name until the body is 4 MiB.
std::string four_mebibyte_answer() {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\">\n";
    const std::string padding(300, 'n');
    // A response takes about 540 bytes (300 of them padding), so one begun just under the limit,
    // and the closing tag after it, still fit in the 600 bytes held back. The body ends a little
    // below 4,194,304 bytes, with some 7,700 responses.
    for (int i = 0; body.size() < 4194304 - 600; ++i) {
        body += " <d:response>\n  <d:href>/calendars/alice/work/event-" + std::to_string(i) +
                ".ics</d:href>\n  <d:propstat>\n   <d:prop><d:getetag>\"" + std::to_string(i * 7919) +
                "\"</d:getetag><d:displayname>" + padding +
                "</d:displayname></d:prop>\n   <d:status>HTTP/1.1 200 OK</d:status>\n  </d:propstat>\n </d:response>\n";
    }
    return body + "</d:multistatus>\n";
}

void BM_MultistatusParse4MiB(benchmark::State& state) {
    const auto body = four_mebibyte_answer();
    std::size_t responses = 0;
    for (auto _ : state) {
        auto parsed = dav::caldav_parse_multistatus(kBase, body);
        if (!parsed) state.SkipWithError("parse failed");
        // SkipWithError does not leave the loop body, so a failed parse still gets here and must
        // not be dereferenced.
        responses = parsed ? parsed->size() : 0;
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["responses"] = static_cast<double>(responses);
    state.SetBytesProcessed(static_cast<std::int64_t>(body.size()) * state.iterations());
}
BENCHMARK(BM_MultistatusParse4MiB)->Unit(benchmark::kMillisecond);

void BM_MultistatusParse100000Elements(benchmark::State& state) {
    std::string body = "<d:multistatus xmlns:d=\"DAV:\">";
    // The count starts at 1 because the root is an element too: 99,999 children and the root make
    // 100,000. At six bytes a child the body is just about 600 kB, so the time shows the cost of
    // many elements rather than of much text.
    for (int i = 1; i < 100000; ++i) body += "<d:x/>";
    body += "</d:multistatus>";
    for (auto _ : state) {
        auto parsed = dav::caldav_parse_multistatus(kBase, body);
        if (!parsed) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_MultistatusParse100000Elements)->Unit(benchmark::kMillisecond);

void BM_CheckpointWriteAndRead10000(benchmark::State& state) {
    dav::Checkpoint checkpoint{kBase.href(), {}};
    for (int i = 0; i < kEvents; ++i) {
        // The number in the name keeps the keys distinct, which the size check below relies on.
        // Event 2 gets a key ending in event-2.ics and the tag "15838-abcdef", quotes included.
        checkpoint.etags.emplace(kBase.href() + "event-" + std::to_string(i) + ".ics",
                                 "\"" + std::to_string(i * 7919) + "-abcdef\"");
    }
    for (auto _ : state) {
        auto text = dav::write_checkpoint(checkpoint);
        auto read = dav::read_checkpoint(text);
        if (!read || read->etags.size() != kEvents) state.SkipWithError("checkpoint lost");
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_CheckpointWriteAndRead10000)->Unit(benchmark::kMillisecond);

// Radicale with calendar_events() events written straight into its store, made once for the program.
class Radicale {
  public:
    Radicale() {
        // run waits for the script and throws if it fails, so the state file is read after a
        // successful start.
        run(std::string("bash ") + QUILLPOST_DAV_PEER_SCRIPT + " start " + QUILLPOST_DAV_PEER_STATE);
        std::ifstream file(QUILLPOST_DAV_PEER_STATE);
        std::string line;
        while (std::getline(file, line)) {
            // Splits at the first equals sign, so a value may hold more of them: A=b=c gives the
            // key A and the value b=c. Lines without one are skipped, and a repeated key keeps its
            // last value.
            auto equals = line.find('=');
            if (equals != std::string::npos) values_[line.substr(0, equals)] = line.substr(equals + 1);
        }
        std::ifstream ca(values_["DAV_CA_PEM"]);
        std::stringstream pem;
        pem << ca.rdbuf();
        ca_pem_ = pem.str();
        const std::filesystem::path work = values_["RADICALE_STORE"] + "/alice/work";
        for (int i = 0; i < calendar_events(); ++i) {
            // Opening a file does not create its directory, so the collection must exist by now.
            // Binary mode keeps the CRLF line ends as written, and each stream closes at the end
            // of its turn, so the files are complete before the first REPORT.
            std::ofstream event(work / ("event-" + std::to_string(i) + ".ics"), std::ios::binary);
            event << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Bench//EN\r\nBEGIN:VEVENT\r\nUID:bench-"
                  << i << "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20270105T100000Z\r\nDTEND:20270105T110000Z\r\n"
                  << "SUMMARY:Event " << i << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        }
    }
    // Radicale reads and parses every file of a collection on its first REPORT, which takes longer than the
    // provider's idle limit for 10,000 events: one untimed REPORT with a long limit warms it first.
    void warm_up() {
        // With -f curl exits non-zero on an HTTP error status, which run turns into an exception;
        // without it a refused REPORT would pass for a warm-up. The XML holds double quotes, so
        // the shell gets it in single ones.
        run("curl -sf -o /dev/null --max-time 600 --cacert " + values_["DAV_CA_PEM"] +
            " -u alice:secret -X REPORT -H 'Depth: 1' -H 'Content-Type: application/xml' --data-binary "
            "'<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:getetag/>"
            "</d:prop></c:calendar-query>' " +
            url("/alice/work/"));
    }
    // The instance is a function's static, so this runs at program exit, and not at all when no
    // Radicale benchmark was chosen.
    ~Radicale() { run(std::string("bash ") + QUILLPOST_DAV_PEER_SCRIPT + " stop " + QUILLPOST_DAV_PEER_STATE); }

    std::shared_ptr<contracts::AccountProvider> provider() {
        dav::CalDavProviderOptions options;
        options.extra_ca_pem = ca_pem_;
        auto provider = dav::make_caldav_provider(contracts::LocalId{1}, options);
        contracts::AccountSettings settings;
        settings.kind = contracts::AccountKind::CalDav;
        settings.endpoints[std::string(contracts::endpoint_key::kCaldavUrl)] = url("/");
        auto check = provider->check_connection(
            contracts::Credentials{contracts::CredentialsPassword{"alice", "secret"}}, settings, {});
        if (!check) throw std::runtime_error("sign-in failed");
        return provider;
    }
    // The checkpoint a first sync would leave, read from one REPORT without fetching the events.
    std::string checkpoint_of_everything() {
        auto client_options = contracts::http::HttpClientOptions{};
        client_options.extra_ca_pem = ca_pem_;
        dav::CalDavSession session{*contracts::Url::parse(url("/")), "alice", "secret", dav::CalDavTimeLimits{},
                                   std::make_shared<contracts::http::HttpClient>(std::move(client_options))};
        const auto calendar = *contracts::Url::parse(url("/alice/work/"));
        auto response = dav::caldav_send(session, "REPORT", calendar,
                                         {{"Depth", "1"}, {"Content-Type", std::string(dav::kCalDavXmlMediaType)}},
                                         dav::kCalDavEtagReportBody, {});
        if (!response) throw std::runtime_error("REPORT failed");
        auto body = dav::caldav_read_body(std::move(*response));
        // Each step works on the result before it or hands its error on, so the one check on plan
        // covers the body, the parse and the plan.
        auto responses = body ? dav::caldav_parse_multistatus(session.base_url, *body) : std::unexpected(body.error());
        auto plan = responses ? dav::plan_event_sync(calendar.href(), std::nullopt, *responses)
                              : std::unexpected(responses.error());
        if (!plan) throw std::runtime_error("REPORT unreadable");
        return dav::write_checkpoint(dav::Checkpoint{calendar.href(), std::move(plan->etags)});
    }
    std::string url(std::string_view path) {
        return "https://127.0.0.1:" + values_["RADICALE_PORT"] + std::string(path);
    }

  private:
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
    std::map<std::string, std::string> values_;
    std::string ca_pem_;
};

Radicale& radicale() {
    // The order of the two statics matters: the server is started and its store filled before the
    // REPORT warms it. Both are initialised once, on the first call, so later calls, even inside a
    // timed loop, just return the instance. The comma operator gives the static a value, as
    // warm_up returns none.
    static Radicale instance;
    static const bool warm = (instance.warm_up(), true);
    (void)warm;
    return instance;
}

contracts::RemoteRef work_calendar() {
    return contracts::RemoteRef{contracts::LocalId{1}, radicale().url("/alice/work/"), std::nullopt};
}

void BM_RadicaleFirstSync10000(benchmark::State& state) {
    auto provider = radicale().provider();
    for (auto _ : state) {
        // Step after step from each one's checkpoint, as the sync engine takes them.
        std::size_t events = 0;
        // Empty again in each iteration, so that an iteration is a whole first sync and not a
        // continuation of the one before.
        std::optional<std::string> checkpoint;
        for (bool more = true; more;) {
            auto delta = provider->calendar()->sync_events(work_calendar(), checkpoint, {}, {});
            if (!delta) {
                state.SkipWithError(("sync failed: " + contracts::provider_error_message(delta.error())).c_str());
                return;
            }
            events += delta->created.size();
            checkpoint = std::move(delta->checkpoint);
            more = delta->more;
            benchmark::DoNotOptimize(delta);
        }
        // The steps' counts are added up, so a sync that stops asking for more too early is
        // reported instead of passing for a fast one.
        if (events != static_cast<std::size_t>(calendar_events())) {
            state.SkipWithError(("only " + std::to_string(events) + " events").c_str());
        }
    }
    state.counters["events"] = calendar_events();
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(calendar_events()) * state.iterations(), benchmark::Counter::kIsRate);
}
// Wall-clock time, because much of the work is done in Radicale's process, which this process's
// CPU time would leave out.
BENCHMARK(BM_RadicaleFirstSync10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_RadicaleNoChangeSync10000(benchmark::State& state) {
    auto provider = radicale().provider();
    // Made once, before the timing starts. The checkpoint a sync returns is not carried on, so the
    // five iterations do the same work.
    const auto checkpoint = radicale().checkpoint_of_everything();
    for (auto _ : state) {
        auto delta = provider->calendar()->sync_events(work_calendar(), checkpoint, {}, {});
        // An event reported as new or changed means that the checkpoint does not match the store,
        // and the time would then cover more than an unchanged calendar.
        if (!delta || !delta->created.empty() || !delta->updated.empty()) state.SkipWithError("sync failed");
        benchmark::DoNotOptimize(delta);
    }
    state.counters["events"] = calendar_events();
}
BENCHMARK(BM_RadicaleNoChangeSync10000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
