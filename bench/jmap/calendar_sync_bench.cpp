// The calendar synchronisation step over a window of 10,000 events on the fake JMAP calendar server of the
// component's tests: the first step (50 query pages, 200 chunked reads of two requests each, every event
// converted to iCalendar) and the quiet step after it (one request). Wall time per step, and the process's peak
// resident memory (run alone, with --benchmark_filter=CalendarSync, for a peak of its own).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <stdexcept>

#include "fakes/fake_jmap_calendars.hpp"
#include "fakes/fake_jmap_server.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/jmap/jmap_provider.hpp"
#include "quillpost/jmap/discovery.hpp"

namespace {

using namespace quillpost;
using contracts::JsonValue;

// Times the provider's sync_events in its two situations, with no checkpoint and with a current
// one. Both benchmarks use the same lazily built peer, which holds the fake server, its events and
// a signed-in provider, so the costly setup happens once and outside the timed loops. The events,
// the calendar reference and the date window have to agree: an event outside the window or in
// another calendar would make the first step's count check fail.
const std::stop_token kNoCancel;
constexpr int kEvents = 10000;

// Linux reports ru_maxrss in KiB, hence the division for MiB. The figure covers the whole process,
// including the events built for the fake server.
double peak_rss_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A weekly meeting with two participants and an alert, spread over the year.
JsonValue event(int i) {
    auto value = contracts::json::parse_json_value(
        R"({"@type":"Event","title":"Planning","timeZone":"Europe/Berlin","duration":"PT1H",
            "calendarIds":{"cal1":true},"description":"Agenda in the shared folder.",
            "locations":{"l1":{"@type":"Location","name":"Room 101"}},
            "alerts":{"a1":{"@type":"Alert","trigger":{"@type":"OffsetTrigger","offset":"-PT10M"}}},
            "participants":{
              "p1":{"@type":"Participant","name":"Tom Tool","email":"tom@example.com",
                "sendTo":{"imip":"mailto:tom@example.com"},"participationStatus":"accepted","roles":{"attendee":true}},
              "p2":{"@type":"Participant","name":"Zoe Zelda","email":"zoe@example.com",
                "sendTo":{"imip":"mailto:zoe@example.com"},"participationStatus":"accepted",
                "roles":{"owner":true,"attendee":true}}}})");
    if (!value) throw std::runtime_error("bad benchmark event");
    // A reference into value, so the fields set below end up in the returned event. The pointer is
    // not null because the literal is an object.
    auto& object = *value->if_object();
    object["uid"] = JsonValue("bench-" + std::to_string(i) + "@example.com");
    // Days stay within 1 to 28 so that the date exists in February too. For i = 30 the day is 3,
    // the month 2 and the hour 8, giving "2026-02-03T08:00:00". The dates repeat after 336 events,
    // so 29 or 30 of them share each day.
    const int day = 1 + i % 28;
    const int month = 1 + (i / 28) % 12;
    char start[32];
    std::snprintf(start, sizeof start, "2026-%02d-%02dT%02d:00:00", month, day, 8 + i % 10);
    object["start"] = JsonValue(start);
    return *value;
}

// Member order matters: calendars is constructed with server and so must come after it, and
// provider, declared last, is destroyed first, while the server still exists.
struct Peer {
    jmap::testing::FakeJmapServer server;
    jmap::testing::FakeJmapCalendars calendars{server};
    std::shared_ptr<jmap::JmapProvider> provider;

    Peer() {
        std::vector<JsonValue> events;
        for (int i = 0; i < kEvents; ++i) events.push_back(event(i));
        calendars.put_events("A13824", std::move(events));
        jmap::JmapProviderOptions options;
        options.http.extra_trust_anchors_pem = {server.ca_pem()};
        provider = jmap::make_jmap_provider(contracts::LocalId{1}, options);
        auto settings = jmap::jmap_account_settings("john@example.com", {{"jmap_session_url", server.session_url()}});
        if (!provider->check_connection(contracts::CredentialsPassword{"alice", "secret"}, settings, kNoCancel)) {
            throw std::runtime_error("cannot sign in to the fake server");
        }
    }
};

// Built on first use and shared by both benchmarks. If the constructor throws, the static stays
// uninitialised and the next call tries again.
Peer& peer() {
    static Peer instance;
    return instance;
}

// Spans the whole of 2026, the year in which event() places its starts. Both literals are valid
// RFC 3339, so the results are dereferenced without a test.
const contracts::DateRange kYear{*contracts::parse_rfc3339("2026-01-01T00:00:00Z"),
                                 *contracts::parse_rfc3339("2027-01-01T00:00:00Z")};
// "cal1" is the calendar named in the calendarIds of each generated event.
const contracts::RemoteRef kCalendar{contracts::LocalId{1}, "cal1", std::nullopt};

void BM_CalendarSyncFirstStep10000(benchmark::State& state) {
    auto& fake = peer();
    for (auto _ : state) {
        // Without a checkpoint each iteration is a full first step, however often the loop runs.
        auto delta = fake.provider->sync_events(kCalendar, std::nullopt, kYear, kNoCancel);
        if (!delta || delta->created.size() != kEvents) {
            state.SkipWithError("the sync step failed");
            return;
        }
        benchmark::DoNotOptimize(delta);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_CalendarSyncFirstStep10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CalendarSyncQuietStep10000(benchmark::State& state) {
    auto& fake = peer();
    // An untimed first step, needed only for the checkpoint that the loop passes back.
    auto first = fake.provider->sync_events(kCalendar, std::nullopt, kYear, kNoCancel);
    if (!first) {
        state.SkipWithError("the first step failed");
        return;
    }
    for (auto _ : state) {
        auto delta = fake.provider->sync_events(kCalendar, first->checkpoint, kYear, kNoCancel);
        // An unchanged checkpoint shows that the step found nothing new. The loop reuses the first
        // one each time, so the iterations do the same work.
        if (!delta || delta->checkpoint != first->checkpoint) {
            state.SkipWithError("the quiet step failed");
            return;
        }
        benchmark::DoNotOptimize(delta);
    }
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_CalendarSyncQuietStep10000)->Unit(benchmark::kMillisecond);

}  // namespace
