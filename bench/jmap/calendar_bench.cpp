// JSCalendar events to iCalendar and back, per second: a weekly meeting in a zone with two participants, an
// alert, a location and two changed occurrences, as the calendar sync converts every event it reads.

#include <benchmark/benchmark.h>

#include <stdexcept>

#include "jscalendar.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace {

using namespace quillpost;

// Times the two directions of the calendar conversion separately on one fixed event. This function
// parses the event from JSON, and both benchmarks start from it: one converts it to iCalendar in
// its loop, the other converts it once beforehand and times only the way back. The two overrides
// take different forms, a patch addressed by a path into one participant and an occurrence that is
// excluded, so both are part of the measured work. A failed conversion ends the benchmark with an
// error instead of a figure.
contracts::JsonValue meeting() {
    auto value = contracts::json::parse_json_value(
        R"js({"@type":"Event","uid":"dbe4c6a9-07be-47b6-a4c2-1e6d37f7a5a1","updated":"2020-01-09T14:32:01Z",
         "title":"FooBar team meeting","description":"Agenda in the shared folder.","start":"2020-01-08T09:00:00",
         "timeZone":"Africa/Johannesburg","duration":"PT1H",
         "recurrenceRules":[{"@type":"RecurrenceRule","frequency":"weekly","byDay":[{"@type":"NDay","day":"we"}]}],
         "replyTo":{"imip":"mailto:zoe@foobar.example.com"},
         "locations":{"l1":{"@type":"Location","name":"Room 101"}},
         "alerts":{"a1":{"@type":"Alert","trigger":{"@type":"OffsetTrigger","offset":"-PT10M"}}},
         "participants":{
           "p1":{"@type":"Participant","name":"Tom Tool","email":"tom@foobar.example.com",
             "sendTo":{"imip":"mailto:tom@foobar.example.com"},"participationStatus":"accepted","roles":{"attendee":true}},
           "p2":{"@type":"Participant","name":"Zoe Zelda","email":"zoe@foobar.example.com",
             "sendTo":{"imip":"mailto:zoe@foobar.example.com"},"participationStatus":"accepted",
             "roles":{"owner":true,"attendee":true,"chair":true}}},
         "recurrenceOverrides":{"2020-03-04T09:00:00":{"participants/p1/participationStatus":"declined"},
                                "2020-04-01T09:00:00":{"excluded":true}}})js");
    // Reached only when the literal above is no longer valid JSON, for example after an edit.
    if (!value) throw std::runtime_error("bad benchmark event");
    return *value;
}

void BM_JsCalendarToICalendar(benchmark::State& state) {
    const auto event = meeting();
    for (auto _ : state) {
        auto ical = jmap::jscalendar_to_icalendar(event);
        if (!ical) {
            state.SkipWithError("conversion failed");
            return;
        }
        // Keeps the compiler from dropping a conversion whose result nobody reads.
        benchmark::DoNotOptimize(ical);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsCalendarToICalendar);

void BM_ICalendarToJsCalendar(benchmark::State& state) {
    // Done outside the loop so that the forward conversion does not count. It also makes the input
    // whatever the forward converter writes, so a change there changes what this benchmark reads.
    const auto ical = jmap::jscalendar_to_icalendar(meeting());
    if (!ical) {
        state.SkipWithError("conversion failed");
        return;
    }
    for (auto _ : state) {
        auto event = jmap::icalendar_to_jscalendar(*ical);
        if (!event) {
            state.SkipWithError("conversion failed");
            return;
        }
        benchmark::DoNotOptimize(event);
    }
    // One item is one event, so the reported rate is events per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ICalendarToJsCalendar);

}  // namespace
