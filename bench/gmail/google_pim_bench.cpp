// Google calendar and contacts conversions, with no server.
//
// SeriesObjects50k: one calendar listing of 50,000 event resources (40,000 series masters, half of them weekly series
// in Europe/Berlin with two reminders, and 10,000 changed or cancelled occurrences of 5,000 of those series) folded
// into series and converted to iCalendar, as a full sync does after the listing; counters: "events_per_second",
// "series" and "peak_growth_kib" (the largest rise, over the iterations, of the process's peak resident set above
// what it held before the listing was made: the listing, the built series and whatever the building held at once).
// PersonToVcard25k: 25,000 persons read from Google, each carrying its kept card in clientData, turned into their
// stored cards (the fresh card merged into the kept one); counters: "persons_per_second" and "peak_growth_kib" (the
// rise of the peak resident set above what the persons, made beforehand, hold: the cards and the merging).
// Before each measured stretch the heap's free pages go back to the system and the peak is reset, so that memory
// freed by earlier work does not hide what the stretch needs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "google_calendars.hpp"
#include "google_people.hpp"
#include "resident_memory.hpp"

namespace {

using quillpost::contracts::JsonValue;
using Object = JsonValue::Object;
using Array = JsonValue::Array;

std::string pim_bench_two(int value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

std::vector<JsonValue> pim_bench_listing() {
    std::vector<JsonValue> events;
    events.reserve(50000);
    for (int i = 0; i < 40000; ++i) {
        const std::string day = "2024-" + pim_bench_two(1 + i % 12) + "-" + pim_bench_two(1 + i % 28);
        Object event{{"id", "ev" + std::to_string(i)},
                     {"etag", "\"" + std::to_string(3000000 + i) + "\""},
                     {"status", "confirmed"},
                     {"iCalUID", "ev" + std::to_string(i) + "@google.com"},
                     {"summary", "Meeting number " + std::to_string(i)},
                     {"description", "Agenda: one, two; three\nand four"},
                     {"location", "Room " + std::to_string(i % 40)}};
        if (i % 2 == 0) {
            event["start"] = Object{{"dateTime", day + "T09:00:00+01:00"}, {"timeZone", "Europe/Berlin"}};
            event["end"] = Object{{"dateTime", day + "T10:00:00+01:00"}, {"timeZone", "Europe/Berlin"}};
            event["recurrence"] = Array{JsonValue("RRULE:FREQ=WEEKLY;COUNT=20")};
            event["reminders"] = Object{{"useDefault", false},
                                        {"overrides", Array{JsonValue(Object{{"method", "popup"}, {"minutes", 10}}),
                                                            JsonValue(Object{{"method", "email"}, {"minutes", 60}})}}};
        } else {
            event["start"] = Object{{"dateTime", day + "T12:00:00Z"}};
            event["end"] = Object{{"dateTime", day + "T13:00:00Z"}};
            event["reminders"] = Object{{"useDefault", true}};
        }
        events.emplace_back(std::move(event));
    }
    for (int i = 0; i < 10000; ++i) {
        const int master = (i % 5000) * 2;
        // The first occurrence for one exception of the series, the second (a week later) for the other.
        const std::chrono::sys_days first{std::chrono::year(2024) / (1 + master % 12) / (1 + master % 28)};
        const std::chrono::year_month_day at{first + std::chrono::days(i < 5000 ? 0 : 7)};
        const std::string day = std::to_string(static_cast<int>(at.year())) + "-" +
                                pim_bench_two(static_cast<int>(static_cast<unsigned>(at.month()))) + "-" +
                                pim_bench_two(static_cast<int>(static_cast<unsigned>(at.day())));
        const std::string original = day + "T09:00:00+01:00";
        Object exception{{"id", "ev" + std::to_string(master) + "_" + std::to_string(i)},
                         {"recurringEventId", "ev" + std::to_string(master)},
                         {"iCalUID", "ev" + std::to_string(master) + "@google.com"},
                         {"originalStartTime", Object{{"dateTime", original}, {"timeZone", "Europe/Berlin"}}}};
        if (i < 5000) {
            exception["status"] = "confirmed";
            exception["summary"] = "Moved meeting";
            exception["start"] = Object{{"dateTime", day + "T11:00:00+01:00"}, {"timeZone", "Europe/Berlin"}};
            exception["end"] = Object{{"dateTime", day + "T12:00:00+01:00"}, {"timeZone", "Europe/Berlin"}};
        } else {
            exception["status"] = "cancelled";
        }
        events.emplace_back(std::move(exception));
    }
    return events;
}

void SeriesObjects50k(benchmark::State& state) {
    const std::vector<JsonValue> defaults{JsonValue(Object{{"method", "popup"}, {"minutes", 10}})};
    long growth = 0;
    std::size_t series = 0;
    for (auto _ : state) {
        state.PauseTiming();
        quillpost::bench::reset_peak_resident();
        const long before = quillpost::bench::resident_kib();
        auto events = pim_bench_listing();
        state.ResumeTiming();
        auto built = quillpost::gmail::google_series_from_defaults(quillpost::contracts::LocalId(1), "primary", events,
                                                                   std::string("Europe/Berlin"), defaults);
        if (!built || !built->skipped.empty()) {
            const std::string why = built ? quillpost::contracts::provider_error_message(built->skipped[0].error) +
                                                " (" + built->skipped[0].remote_id + ")"
                                          : quillpost::contracts::provider_error_message(built.error());
            state.SkipWithError(("the listing did not convert: " + why).c_str());
            return;
        }
        series = built->series.size();
        growth = std::max(growth, quillpost::bench::peak_resident_kib() - before);
        benchmark::DoNotOptimize(built);
    }
    state.counters["events_per_second"] = benchmark::Counter(50000.0 * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["series"] = static_cast<double>(series);
    state.counters["peak_growth_kib"] = static_cast<double>(growth);
}
BENCHMARK(SeriesObjects50k)->Unit(benchmark::kMillisecond)->Iterations(3);

void PersonToVcard25k(benchmark::State& state) {
    std::vector<JsonValue> persons;
    persons.reserve(25000);
    for (int i = 0; i < 25000; ++i) {
        const std::string n = std::to_string(i);
        const std::string card =
            "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:person-" + n + "\r\nFN:Person " + n + "\r\nN:" + n +
            ";Person;;;\r\nEMAIL;TYPE=work:p" + n + "@example.com\r\nEMAIL;TYPE=home:home" + n +
            "@example.org\r\nTEL;TYPE=cell:+1-555-01" + n +
            "\r\nADR;TYPE=work:;;1 Main St;Springfield;;12345;USA\r\nX-CUSTOM:kept\r\nEND:VCARD\r\n";
        persons.emplace_back(Object{
            {"resourceName", "people/c" + n},
            {"etag", "%Eg" + n},
            {"names",
             Array{JsonValue(Object{{"displayName", "Person " + n}, {"givenName", "Person"}, {"familyName", n}})}},
            {"emailAddresses", Array{JsonValue(Object{{"value", "p" + n + "@example.com"}, {"type", "work"}}),
                                     JsonValue(Object{{"value", "new" + n + "@example.org"}, {"type", "home"}})}},
            {"phoneNumbers", Array{JsonValue(Object{{"value", "+1-555-01" + n}, {"type", "mobile"}})}},
            {"clientData", Array{JsonValue(Object{{"key", "quillpost.uid"}, {"value", "urn:uuid:person-" + n}}),
                                 JsonValue(Object{{"key", "quillpost.vcard"}, {"value", card}})}}});
    }
    long growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        quillpost::bench::reset_peak_resident();
        const long before = quillpost::bench::resident_kib();
        state.ResumeTiming();
        std::vector<std::string> cards;
        cards.reserve(persons.size());
        for (const auto& person : persons) {
            auto card = quillpost::gmail::person_to_vcard(person);
            if (!card) {
                state.SkipWithError("a person did not convert");
                return;
            }
            cards.push_back(std::move(*card));
        }
        growth = std::max(growth, quillpost::bench::peak_resident_kib() - before);
        benchmark::DoNotOptimize(cards);
    }
    state.counters["persons_per_second"] =
        benchmark::Counter(25000.0 * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_growth_kib"] = static_cast<double>(growth);
}
BENCHMARK(PersonToVcard25k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
