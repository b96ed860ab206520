#pragma once
// Job scopes and the plans of message and appointment transfers, kept in the `jobs` row; the appointment items'
// progress mirrored into `job_items`.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/calendar.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/mail_transfer.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/jobs/event_transfers.hpp"
#include "quillpost/store/query.hpp"
#include "row_mapping.hpp"

namespace quillpost::store::records {

using contracts::Calendar;
using contracts::Event;
using contracts::JobKind;
using contracts::LocalId;
using contracts::RemoteRef;
using contracts::Scope;
using contracts::TransferSource;

inline constexpr std::uint8_t kTransferPlanVersion = 1;
inline constexpr std::size_t kMaxTransferSources = 256;

// A message copy or move: the destination folder (no revision) and the messages, 1 to 256. A selection larger than
// one job takes is stored as several jobs in one transaction, each knowing its place among them (`part`, from 0),
// so that the Jobs window shows them as one action; a job made on its own has none.
struct TransferPlan {
    std::uint8_t version = kTransferPlanVersion;
    RemoteRef target;
    std::vector<TransferSource> sources;
    std::optional<std::uint32_t> part;
    friend bool operator==(const TransferPlan&, const TransferPlan&) = default;
};
QUILLPOST_RECORD(TransferPlan, (version, target, sources, part))

QUILLPOST_ENUM(TransferStep, Staged, Imported, Verified, SourceDeleted, Done, Skipped)

struct EventTransferItem {
    Event source;  // whole, as read when the job was created
    TransferStep step = TransferStep::Staged;
    std::optional<RemoteRef> target;   // the copy at the destination, once it exists
    std::optional<std::string> error;  // the last failure, for the user
    std::uint32_t attempts = 0;
    friend bool operator==(const EventTransferItem&, const EventTransferItem&) = default;
};
QUILLPOST_RECORD(EventTransferItem, (source, step, target, error, attempts))

// An appointment copy or move: the destination calendar, whole, and the appointments with their progress. Element
// i belongs to the job's `job_items` row of `seq` i.
struct EventTransferPlan {
    std::uint8_t version = kTransferPlanVersion;
    Calendar target;
    std::vector<EventTransferItem> sources;
    friend bool operator==(const EventTransferPlan&, const EventTransferPlan&) = default;
};
QUILLPOST_RECORD(EventTransferPlan, (version, target, sources))

std::string serialize_scope(const Scope& scope);
[[nodiscard]] std::expected<Scope, StoreError> deserialize_scope(std::string_view text);
std::string serialize_transfer_plan(const TransferPlan& plan);
std::string serialize_event_transfer_plan(const EventTransferPlan& plan);
std::string serialize_event_transfer_items(const std::vector<EventTransferItem>& items);
[[nodiscard]] std::expected<std::vector<EventTransferItem>, StoreError> deserialize_event_transfer_items(
    std::string_view text);

// A new item, as a transfer is created: staged, no target, no error, no attempts.
EventTransferItem new_event_transfer_item(Event source);

// Inserts a job row with its kind, scopes and options text; `total` is the number of plan elements. Queued, or
// running where `running` (a job begun by the write that stores it).
[[nodiscard]] std::expected<LocalId, StoreError> insert_job_row(sqlite3& db, JobKind kind, const Scope& source,
                                                                const Scope& target, std::string_view options_json,
                                                                std::uint32_t total, bool running = false);
// The `job_items` row of a new appointment item at `seq`.
[[nodiscard]] std::expected<void, SqlError> insert_event_job_item(sqlite3& db, LocalId job_id, std::uint32_t seq,
                                                                  const EventTransferItem& item);

// The plans of jobs just stored with these texts, kept as their reads would parse them: a job's first read then
// parses nothing (about 1 ms for a plan of 256 messages, before a move's first request). The first jobs, read first,
// are kept the longest.
void keep_stored_transfer_plans(std::vector<std::string> texts, const std::vector<TransferPlan>& plans);

// The plan of a transfer job, with its kind; refused unless the kind, version and number of sources fit.
[[nodiscard]] std::expected<std::pair<JobKind, TransferPlan>, StoreError> read_message_transfer_plan(sqlite3& db,
                                                                                                     LocalId job_id);
[[nodiscard]] std::expected<std::pair<JobKind, EventTransferPlan>, StoreError> read_event_transfer_plan(sqlite3& db,
                                                                                                        LocalId job_id);

// The `job_items` state of an item: its step name, or "failed" while it carries an error.
std::string_view event_item_row_state(const EventTransferItem& item) noexcept;
// Writes each item's progress into its `job_items` row (seq = position); the first failure ends the save.
[[nodiscard]] std::expected<void, SqlError> mirror_event_transfer_items(sqlite3& db, LocalId job_id,
                                                                        std::span<const EventTransferItem> items);

// Whether a source of this account kind, its body never downloaded here, may come with another size than its
// plan lists: the sizes these services list are not their MIME's (Microsoft 365 lists none at all).
[[nodiscard]] constexpr bool source_size_listed_loosely(std::string_view account_kind) noexcept {
    return account_kind == "gmail" || account_kind == "ews" || account_kind == "graph";
}

// A `source_json` or `target_json` column.
[[nodiscard]] std::expected<Scope, SqlError> read_scope_column(const Row& row, ColumnRef column);

}  // namespace quillpost::store::records

namespace quillpost::contracts::json {

template <>
struct RecordTraits<store::records::TransferPlan> {
    static constexpr std::array<std::string_view, 1> omitted_when_default{"part"};
};

template <>
struct EnumTraits<store::records::TransferStep> {
    static constexpr std::array<std::string_view, 6> json_names{"staged",         "imported", "verified",
                                                                "source_deleted", "done",     "skipped"};
};

}  // namespace quillpost::contracts::json
