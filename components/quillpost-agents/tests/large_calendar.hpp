#pragma once
// A calendar of many stored appointments for the agents' window tests and benchmark: singles spread over several
// years, one in ten a weekly series of eight, written straight into the store the way synchronisation leaves
// them (content blob and row). The number of occurrences a window holds is counted from the same plan, so a reader
// can check the listing against it.

#include <cstdint>
#include <ctime>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::agents::testing {

inline constexpr std::int64_t kLargeCalendarStart = 1'577'836'800;  // 2020-01-01T00:00:00Z
inline constexpr std::int64_t kLargeCalendarDays = 2'000;
inline constexpr std::int64_t kWeek = 7 * 86'400;
inline constexpr int kSeriesLength = 8;

struct PlannedAppointment {
    std::int64_t start = 0;  // Unix seconds, UTC
    bool weekly = false;     // a series of kSeriesLength weeks from `start`
};

// The n-th appointment: a day of the span by a fixed stride, an hour between 7 and 17.
inline PlannedAppointment planned_appointment(int n) {
    const std::int64_t day = (static_cast<std::int64_t>(n) * 7'919) % kLargeCalendarDays;
    const std::int64_t hour = 7 + n % 11;
    return {kLargeCalendarStart + day * 86'400 + hour * 3'600, n % 10 == 0};
}

// Occurrences of the first `count` appointments that start in [from, to) (each lasts an hour, no day is crossed).
inline std::size_t planned_occurrences(int count, std::int64_t from, std::int64_t to) {
    std::size_t found = 0;
    for (int n = 0; n < count; ++n) {
        const auto planned = planned_appointment(n);
        for (int k = 0; k < (planned.weekly ? kSeriesLength : 1); ++k) {
            const std::int64_t start = planned.start + k * kWeek;
            if (start + 3'600 > from && start < to) ++found;
        }
    }
    return found;
}

inline std::string ical_utc(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm civil{};
    gmtime_r(&t, &civil);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &civil);
    return text;
}

// Stores `count` appointments in the calendar; false when the store refused.
inline bool fill_large_calendar(store::Store& db_store, contracts::LocalId calendar, int count) {
    constexpr int kBatch = 2'000;
    for (int done = 0; done < count;) {
        const int batch = std::min(kBatch, count - done);
        std::vector<std::string> texts;
        texts.reserve(static_cast<std::size_t>(batch));
        for (int i = 0; i < batch; ++i) {
            const int n = done + i;
            const auto planned = planned_appointment(n);
            texts.push_back(
                "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillpost//Large calendar//EN\r\nBEGIN:VEVENT\r\n"
                "UID:large-" +
                std::to_string(n) +
                "@calendar.example\r\nDTSTAMP:20200101T000000Z\r\n"
                "DTSTART:" +
                ical_utc(planned.start) + "\r\nDTEND:" + ical_utc(planned.start + 3'600) + "\r\n" +
                (planned.weekly ? "RRULE:FREQ=WEEKLY;COUNT=" + std::to_string(kSeriesLength) + "\r\n" : "") +
                "SUMMARY:Appointment " + std::to_string(n) + "\r\nLOCATION:Room " + std::to_string(n % 40) +
                "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        }
        std::vector<std::span<const std::uint8_t>> contents;
        contents.reserve(texts.size());
        for (const auto& text : texts)
            contents.emplace_back(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        auto written = store::write_blob_files(db_store, contents);
        if (!written) return false;
        auto inserted = store::write_transaction(
            db_store, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
                for (int i = 0; i < batch; ++i) {
                    const auto index = static_cast<std::size_t>(i);
                    const int n = done + i;
                    const auto planned = planned_appointment(n);
                    const auto& body = written->addresses[index];
                    if (auto held = store::add_blob_reference(db, body, texts[index].size()); !held)
                        return std::unexpected(store::StoreError(held.error()));
                    const std::int64_t last = planned.start + (planned.weekly ? (kSeriesLength - 1) * kWeek : 0);
                    auto row = store::run_statement(
                        db,
                        "INSERT INTO events(calendar_id,uid,ical_blob_hash,title,start_utc,end_utc,rrule) "
                        "VALUES(?1,?2,?3,?4,?5,?6,?7)",
                        {calendar, "large-" + std::to_string(n) + "@calendar.example", body,
                         "Appointment " + std::to_string(n), planned.start, last + 3'600,
                         planned.weekly ? std::optional<std::string>("FREQ=WEEKLY;COUNT=8") : std::nullopt});
                    if (!row) return std::unexpected(store::StoreError(row.error()));
                }
                return {};
            });
        if (!inserted) return false;
        done += batch;
    }
    return true;
}

}  // namespace quillpost::agents::testing
