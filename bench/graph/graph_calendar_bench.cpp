// The Graph provider's calendar work: a full listing of a calendar of 100,000 events over a window of eleven years
// (three slices of at most 1825 days, pages of 200 events, as the provider asks for) against the fake Graph server on
// loopback HTTPS, and graph_event_to_ical on its own.
//
// The fake runs in a child process forked before anything else starts, so that "peak_rss_kib" (the benchmark
// process's peak resident set after the runs) is the provider's. Counters: events per second of the listing (wall
// time) and conversions per second.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "events.hpp"
#include "fakes/fake_graph.hpp"
#include "fakes/fake_tokens.hpp"
#include "graph_provider.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace {

using namespace quillpost;
using graph::fakes::FakeEvent;
using graph::fakes::FakeGraph;

constexpr int kEvents = 100000;
const contracts::LocalId kAccount{1};

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void send_text(int fd, const std::string& text) {
    const std::uint64_t size = text.size();
    if (::write(fd, &size, sizeof size) != sizeof size ||
        ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(size)) {
        std::abort();
    }
}
std::string receive_text(int fd) {
    std::uint64_t size = 0;
    if (::read(fd, &size, sizeof size) != sizeof size) std::abort();
    std::string text(size, '\0');
    for (std::size_t done = 0; done < size;) {
        const auto got = ::read(fd, text.data() + done, size - done);
        if (got <= 0) std::abort();
        done += static_cast<std::size_t>(got);
    }
    return text;
}

// Two half-hour events an hour from 2020 on, some with attendees and an HTML body.
FakeEvent event_number(int i) {
    const long hours = static_cast<long>(i) / 2;
    const int minute = (i % 2) * 30;
    const auto day = static_cast<int>(hours / 24);
    // Days from 2020-01-01 as a date, on a 28-day month grid to keep the text simple and valid.
    char start[32];
    char end[32];
    const int year = 2020 + day / 336;
    const int month = 1 + (day % 336) / 28;
    const int mday = 1 + day % 28;
    const int hour = static_cast<int>(hours % 24);
    std::snprintf(start, sizeof start, "%04d-%02d-%02dT%02d:%02d:00", year, month, mday, hour, minute);
    std::snprintf(end, sizeof end, "%04d-%02d-%02dT%02d:%02d:59", year, month, mday, hour, minute + 29);
    FakeEvent e{.subject = "Benchmark appointment " + std::to_string(i), .start = start, .end = end};
    if (i % 4 == 0) {
        e.body_type = "html";
        e.body = "<html><body><p>Agenda item " + std::to_string(i) + "</p><ul><li>Figures</li></ul></body></html>";
    }
    if (i % 3 == 0) e.attendees = {{"Alex Wilber", "AlexW@contoso.test"}, {"Megan Bowen", "MeganB@contoso.test"}};
    return e;
}

void serve_calendar(int fd) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    FakeGraph fake("bench-user", "bench@contoso.test");
    fake.accept_token("token-1");
    fake.set_page_cap(200);
    fake.add_calendar("Calendar", true);
    const auto team = fake.add_calendar("Team");
    for (int i = 0; i < kEvents; ++i) fake.add_event(team, event_number(i));
    send_text(fd, fake.base_url());
    send_text(fd, fake.ca_pem());
    send_text(fd, team);
    for (;;) ::pause();
}

struct Calendar {
    Calendar() {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        if (::fork() == 0) {
            ::close(fds[0]);
            serve_calendar(fds[1]);
        }
        ::close(fds[1]);
        graph::GraphProviderOptions options;
        options.base_url = receive_text(fds[0]);
        options.extra_trust_anchors_pem = {receive_text(fds[0])};
        team = receive_text(fds[0]);
        ::close(fds[0]);
        provider = *graph::GraphProvider::make(
            graph::GraphSignIn{kAccount, "bench-user", std::make_shared<graph::fakes::FakeTokenSource>(), true},
            options);
    }
    std::string team;
    std::shared_ptr<graph::GraphProvider> provider;
};

Calendar& calendar() {
    static Calendar instance;
    return instance;
}

void BM_FullListingOf100000Events(benchmark::State& state) {
    auto& box = calendar();
    const contracts::RemoteRef team{kAccount, box.team, std::nullopt};
    const contracts::DateRange window{*contracts::DateTime::from_civil({2020, 1, 1, 0, 0, 0, 0}),
                                      *contracts::DateTime::from_civil({2031, 1, 1, 0, 0, 0, 0})};
    for (auto _ : state) {
        auto delta = box.provider->sync_events(team, std::nullopt, window, {});
        if (!delta || delta->created.size() != kEvents) {
            state.SkipWithError(delta ? "wrong event count" : contracts::provider_error_message(delta.error()).c_str());
            return;
        }
        benchmark::DoNotOptimize(delta);
    }
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kEvents, benchmark::Counter::kIsRate);
    state.counters["peak_rss_kib"] = static_cast<double>(peak_rss_kib());
}
BENCHMARK(BM_FullListingOf100000Events)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A meeting as Graph returns it, with attendees, a reminder and a Teams link.
const char* kMeeting = R"({
  "id": "AAMkAGIAAAoZDOFAAA=", "changeKey": "ZlnW4RIAV06KYYwlrfNZvQAAKGWwbw==",
  "iCalUId": "040000008200E00074C5B7101A82E00800000000D3A8A7D2",
  "subject": "Plan summer company picnic",
  "body": {"contentType": "text", "content": "Let's kick-start this event planning!"},
  "start": {"dateTime": "2026-07-30T11:00:00.0000000", "timeZone": "UTC"},
  "end": {"dateTime": "2026-07-30T12:00:00.0000000", "timeZone": "UTC"},
  "isAllDay": false, "showAs": "busy", "isCancelled": false, "sensitivity": "normal", "type": "singleInstance",
  "isReminderOn": true, "reminderMinutesBeforeStart": 15,
  "location": {"displayName": "Conf Room 3; Fourth Coffee; 4567 Main St"},
  "onlineMeeting": {"joinUrl": "https://teams.microsoft.com/l/meetup-join/19%3ameeting_abc%40thread.v2/0"},
  "organizer": {"emailAddress": {"name": "Adele Vance", "address": "AdeleV@contoso.onmicrosoft.com"}},
  "attendees": [
    {"type": "required", "status": {"response": "accepted"}, "emailAddress": {"name": "Alex Wilber", "address": "AlexW@contoso.onmicrosoft.com"}},
    {"type": "optional", "status": {"response": "none"}, "emailAddress": {"name": "Megan Bowen", "address": "MeganB@contoso.onmicrosoft.com"}}
  ]})";

void BM_GraphEventToIcal(benchmark::State& state) {
    const auto event = *contracts::json::parse_json_value(kMeeting);
    for (auto _ : state) {
        auto converted = graph::graph_event_to_ical(kAccount, event);
        if (!converted) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(converted);
    }
    state.counters["conversions_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GraphEventToIcal)->Unit(benchmark::kMicrosecond);

}  // namespace
