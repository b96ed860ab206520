// The application's side of the Local Folders end-to-end test: a real Core whose Local Folders account has, besides
// its own calendar, a calendar shared by its owner "boss@example.org" and a calendar of 20,000 stored appointments,
// and the agent server with the real tools. Grant "collections" may use calendars, contacts and tasks.
// The ready line names the large calendar's window and how many occurrences it holds.
//
// Usage: agents_e2e_core_host_local <agent directory> <data folder> (QUILLPOST_E2E_TOKEN set)

#include "core_host.hpp"
#include "large_calendar.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace {

using namespace quillpost;
using namespace quillpost::agents::e2e;
using contracts::JsonValue;

constexpr int kLargeCalendarEvents = 20'000;
constexpr std::int64_t kWindowFrom = 1'709'251'200;  // 2024-03-01T00:00:00Z
constexpr std::int64_t kWindowTo = kWindowFrom + 31 * 86'400;

// A calendar of the Local Folders account; answers its id.
LocalId add_calendar(store::Store& db_store, LocalId account, std::string_view name, std::optional<std::string> owner) {
    std::optional<LocalId> made;
    auto done = store::write_transaction(
        db_store, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
            auto row = store::run_statement(db,
                                            "INSERT INTO calendars(account_id,name,colour,remote_id,is_shared,owner) "
                                            "VALUES(?1,?2,'#2e7d32',?2,?3,?4)",
                                            {account, std::string(name), owner.has_value(), owner});
            if (!row) return std::unexpected(store::StoreError(row.error()));
            auto id = store::query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
            if (!id) return std::unexpected(store::StoreError(id.error()));
            made = LocalId(*id);
            return {};
        });
    if (!done || !made) fail("the calendar was not stored");
    return *made;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: agents_e2e_core_host_local <agent directory> <data folder>");
    CoreHost host(argv[2]);
    store::Store& db = *host.core().store();
    const LocalId local = host.core().local_account_id();
    add_calendar(db, local, "Team", "boss@example.org");
    const LocalId large = add_calendar(db, local, "Archive", std::nullopt);
    if (!agents::testing::fill_large_calendar(db, large, kLargeCalendarEvents))
        fail("the large calendar was not filled");

    const agents::Permissions collections{false, false, false, false, false, true, true, true};
    const agents::Permissions all{true, true, true, true, true, true, true, true};
    host.serve(argv[1], {{host_grant("collections", collections), grant_token("collections")},
                         {host_grant("all", all), grant_token("all")}});
    CoreHost::ready_until_input_ends(contracts::json::write_json(JsonValue(JsonValue::Object{
        {"local_account_id", JsonValue(local.to_string())},
        {"large_calendar",
         JsonValue(JsonValue::Object{
             {"events", JsonValue(kLargeCalendarEvents)},
             {"from", JsonValue(contracts::format_rfc3339(contracts::DateTime::from_unix(kWindowFrom)))},
             {"to", JsonValue(contracts::format_rfc3339(contracts::DateTime::from_unix(kWindowTo)))},
             {"occurrences", JsonValue(static_cast<std::uint64_t>(agents::testing::planned_occurrences(
                                 kLargeCalendarEvents, kWindowFrom, kWindowTo)))}})}})));
    return 0;
}
