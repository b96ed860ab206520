// Exchange: the first calendar synchronisation of 2,000 appointments (every tenth a weekly series) from the fake
// server through the provider's sync_events: four SyncFolderItems pages, then one GetItem with MimeContent per
// appointment, one after the other, as the calendar step reads them. Appointments per second, and how far the peak
// resident size rose (the fake runs in this process, so the rise bounds the provider's own from above).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#ifdef QUILLPOST_EWS_FAKE
#include "ews_provider.hpp"
#include "fakes/fake_ews_server.hpp"
#include "signed_in.hpp"
#endif

namespace {

using namespace quillpost;

#ifdef QUILLPOST_EWS_FAKE
long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_FirstCalendarSync2k(benchmark::State& state) {
    constexpr int kAppointments = 2'000;
    ews::testing::FakeEwsServer server(ews::testing::FakeAuth::Basic, "alice", "pw");
    const auto calendar = server.folder_id("calendar");
    for (int i = 0; i < kAppointments; ++i) {
        ews::testing::FakeAppointment appointment;
        appointment.uid = "appointment-" + std::to_string(i) + "@contoso.example";
        appointment.subject = "Appointment number " + std::to_string(i);
        const int day = 1 + i % 28;
        const std::string date = "2024-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
        appointment.start = date + "T09:00:00Z";
        appointment.end = date + "T10:00:00Z";
        if (i % 10 == 0) {
            appointment.pattern = "Weekly";
            appointment.days = {"Monday", "Thursday"};
            appointment.count = 20;
        }
        server.add_appointment(calendar, appointment);
    }
    auto signed_in = ews::bench::signed_in_provider(server, state);
    if (!signed_in) return;
    ews::EwsProvider& provider = *signed_in;
    const contracts::RemoteRef folder{contracts::LocalId{1}, calendar, std::nullopt};
    const long before = peak_rss_kib();
    std::size_t synced = 0;
    for (auto _ : state) {
        auto delta = provider.sync_events(folder, std::nullopt, {}, {});
        if (!delta || delta->created.size() != kAppointments) {
            state.SkipWithError("sync failed");
            return;
        }
        synced += delta->created.size();
    }
    state.counters["appointments_per_s"] = benchmark::Counter(static_cast<double>(synced), benchmark::Counter::kIsRate);
    state.counters["peak_rss_rise_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}
BENCHMARK(BM_FirstCalendarSync2k)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
#endif

}  // namespace
