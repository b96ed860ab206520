/*
 * Stores transfer jobs with their items and reads their plans back with checks. insert_job_row
 * writes the job with its plan as JSON, insert_event_job_item adds a row for an item, and
 * mirror_event_transfer_items later copies the progress of the items into those rows. Both plan
 * readers check the job's kind first, then the plan's version and number of sources. Message plans
 * also pass through a process-wide cache guarded by a mutex; calendar plans are decoded on each
 * read.
 */
#include "records/transfer_plans.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json_columns.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/texts.hpp"
#include "records/enum_columns.hpp"

namespace quillpost::store::records {
namespace {

bool sources_fit(std::size_t count) {
    return count >= 1 && count <= kMaxTransferSources;
}

// The plan column of a job of one of the two kinds given.
[[nodiscard]] std::expected<std::pair<JobKind, std::string>, StoreError> read_plan_column(sqlite3& db, LocalId job_id,
                                                                                          JobKind copy, JobKind move,
                                                                                          StaticText wrong_kind) {
    // Both texts are copied out inside the callback, while the statement still stands on the row.
    auto row = query_first_row(db, "SELECT kind,options_json FROM jobs WHERE id=?1", {job_id},
                               [](const Row& r) -> std::expected<std::pair<std::string, std::string>, SqlError> {
                                   auto kind = r.get<std::string>(0);
                                   if (!kind) return std::unexpected(std::move(kind.error()));
                                   auto options = r.get<std::string>(1);
                                   if (!options) return std::unexpected(std::move(options.error()));
                                   return std::pair{std::move(*kind), std::move(*options)};
                               });
    if (!row) return std::unexpected(StoreError(std::move(row.error())));
    auto kind = parse_quoted_column_text<JobKind>(row->first);
    if (!kind) return std::unexpected(StoreError::json(kind.error().message()));
    // The kind is tested before the caller decodes the plan, so a calendar job asked for as a
    // message transfer fails with the wrong-kind sentence and not with a JSON error.
    if (*kind != copy && *kind != move) return std::unexpected(StoreError::invalid(wrong_kind));
    return std::pair{*kind, std::move(row->second)};
}

// The plan of a job of one of the two kinds given, refused unless it has this version and a source count a job may
// carry.
template <class Plan>
[[nodiscard]] std::expected<std::pair<JobKind, Plan>, StoreError> read_plan(sqlite3& db, LocalId job_id, JobKind copy,
                                                                            JobKind move, StaticText wrong_kind,
                                                                            StaticText unsupported) {
    auto column = read_plan_column(db, job_id, copy, move, wrong_kind);
    if (!column) return std::unexpected(std::move(column.error()));
    auto plan = decode_json_column<Plan>(column->second);
    if (!plan) return std::unexpected(std::move(plan.error()));
    // Decoding only proves the shape. A plan of another version, without sources or with more than
    // kMaxTransferSources is refused here, all with the same sentence.
    if (plan->version != kTransferPlanVersion || !sources_fit(plan->sources.size())) {
        return std::unexpected(StoreError::invalid(unsupported));
    }
    return std::pair{column->first, std::move(*plan)};
}

}  // namespace

std::string serialize_scope(const Scope& scope) {
    return encode_json_column(scope);
}

std::expected<Scope, StoreError> deserialize_scope(std::string_view text) {
    return decode_json_column<Scope>(text);
}

std::string serialize_transfer_plan(const TransferPlan& plan) {
    return encode_json_column(plan);
}

std::string serialize_event_transfer_plan(const EventTransferPlan& plan) {
    return encode_json_column(plan);
}

std::string serialize_event_transfer_items(const std::vector<EventTransferItem>& items) {
    return encode_json_column(items);
}

std::expected<std::vector<EventTransferItem>, StoreError> deserialize_event_transfer_items(std::string_view text) {
    return decode_json_column<std::vector<EventTransferItem>>(text);
}

EventTransferItem new_event_transfer_item(Event source) {
    return EventTransferItem{std::move(source), TransferStep::Staged, std::nullopt, std::nullopt, 0};
}

std::expected<LocalId, StoreError> insert_job_row(sqlite3& db, JobKind kind, const Scope& source, const Scope& target,
                                                  std::string_view options_json, std::uint32_t total, bool running) {
    const std::string kind_text = serialize_job_kind(kind);
    const std::string source_text = serialize_scope(source);
    const std::string target_text = serialize_scope(target);
    const std::string_view state = running ? "running" : "queued";
    auto inserted = run_statement(db,
                                  "INSERT INTO jobs(kind,source_json,target_json,options_json,total,state,created_at,"
                                  "updated_at) VALUES(?1,?2,?3,?4,?5,?6,unixepoch(),unixepoch())",
                                  {kind_text, source_text, target_text, options_json, total, state});
    if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
    // last_insert_rowid() belongs to the connection, so this has to follow the insert directly;
    // another insert on db in between would give the id of the wrong row.
    auto id = query_value<std::int64_t>(db, "SELECT last_insert_rowid()", {});
    if (!id) return std::unexpected(StoreError(std::move(id.error())));
    // SQLite allows rowids of zero and below, but a LocalId has to be positive.
    if (*id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    return LocalId(*id);
}

std::expected<void, SqlError> insert_event_job_item(sqlite3& db, LocalId job_id, std::uint32_t seq,
                                                    const EventTransferItem& item) {
    // jobs.kind is read back in quoted form, while kind and state are written bare here, so a
    // query has to use the form of its table. The row starts as Staged whatever item.step holds.
    auto inserted =
        run_statement(db,
                      "INSERT INTO job_items(job_id,seq,kind,local_id,state,fingerprint) "
                      "VALUES(?1,?2,?3,?4,?5,?6)",
                      {job_id, seq, bare_column_text(contracts::ItemKind::Event), item.source.id,
                       std::string(contracts::json::enum_json_name(TransferStep::Staged)), item.source.ical_blob_ref});
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
}

namespace {

// The plans read last, by their text: a job's plan is frozen when it is stored, and every step of each of its up to
// 256 items reads it again, which parsed its whole text each time (most of the CPU of a move between two accounts).
// A plan whose text differs in any byte is parsed afresh.
class ParsedPlans {
  public:
    // Returns a copy made under the lock, so the caller's plan outlives an eviction by another
    // thread.
    std::optional<TransferPlan> find(const std::string& text) {
        contracts::MutexLock lock(mutex_);
        for (const auto& [kept, plan] : plans_)
            if (kept == text) return plan;
        return std::nullopt;
    }
    void keep(std::string text, const TransferPlan& plan) {
        contracts::MutexLock lock(mutex_);
        // The oldest entry makes room: with 16 kept, the next one removes the first. A hit in find
        // does not move an entry, so the order is that of keeping and not of use.
        if (plans_.size() >= kKept) plans_.erase(plans_.begin());
        plans_.emplace_back(std::move(text), plan);
    }

    static constexpr std::size_t kKept = 16;  // the jobs one server call places together, and a few more

  private:
    contracts::Mutex mutex_;
    std::vector<std::pair<std::string, TransferPlan>> plans_ QUILLPOST_GUARDED_BY(mutex_);
};

ParsedPlans& parsed_plans() {
    // One cache serves the whole process, whatever database a job comes from. That works because
    // the key is the full plan text and not the job id, which can repeat between databases.
    static ParsedPlans plans;
    return plans;
}

}  // namespace

void keep_stored_transfer_plans(std::vector<std::string> texts, const std::vector<TransferPlan>& plans) {
    // Going from the end to the start keeps the first plan last, so it is evicted last. With 20
    // pairs, at runs from 15 down to 0 and pairs 16 to 19 are left out; with an empty list the
    // loop does not run.
    for (std::size_t at = std::min({texts.size(), plans.size(), ParsedPlans::kKept}); at-- > 0;)
        parsed_plans().keep(std::move(texts[at]), plans[at]);
}

std::expected<std::pair<JobKind, TransferPlan>, StoreError> read_message_transfer_plan(sqlite3& db, LocalId job_id) {
    auto column = read_plan_column(db, job_id, JobKind::CopyMessages, JobKind::MoveMessages, texts::kNotMessageTransfer);
    if (!column) return std::unexpected(std::move(column.error()));
    // A hit skips the decoding and the checks below, so a kept plan must already satisfy them;
    // this function keeps one only after it has passed. The kind still comes from the row, because
    // the cache knows only the plan text.
    if (auto known = parsed_plans().find(column->second)) return std::pair{column->first, std::move(*known)};
    auto plan = decode_json_column<TransferPlan>(column->second);
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (plan->version != kTransferPlanVersion || !sources_fit(plan->sources.size())) {
        return std::unexpected(StoreError::invalid(texts::kUnsupportedTransferPlan));
    }
    // keep makes its own copy of the plan, which has to happen before the return moves it away.
    parsed_plans().keep(std::move(column->second), *plan);
    return std::pair{column->first, std::move(*plan)};
}

std::expected<std::pair<JobKind, EventTransferPlan>, StoreError> read_event_transfer_plan(sqlite3& db, LocalId job_id) {
    return read_plan<EventTransferPlan>(db, job_id, JobKind::CopyEvents, JobKind::MoveEvents,
                                        texts::kNotCalendarTransfer, texts::kUnsupportedCalendarTransfer);
}

std::string_view event_item_row_state(const EventTransferItem& item) noexcept {
    // An error hides the step: an item that failed part of the way shows only the failed state
    // here, while item.step still tells how far it got.
    if (item.error) return contracts::JobItemFailed::store_name;
    return contracts::json::enum_json_name(item.step);
}

std::expected<void, SqlError> mirror_event_transfer_items(sqlite3& db, LocalId job_id,
                                                          std::span<const EventTransferItem> items) {
    // seq is the item's index counted from 0, so the rows have to be inserted with the same
    // numbering and the list must keep its order.
    for (std::size_t seq = 0; seq < items.size(); ++seq) {
        const EventTransferItem& item = items[seq];
        std::optional<std::string_view> target_remote_id;
        if (item.target) target_remote_id = item.target->remote_id;
        auto updated = run_statement(db,
                                     "UPDATE job_items SET state=?3,target_remote_id=?4,attempts=?5,last_error=?6 "
                                     "WHERE job_id=?1 AND seq=?2",
                                     {job_id, static_cast<std::int64_t>(seq), event_item_row_state(item),
                                      target_remote_id, item.attempts, item.error});
        // The first failure ends the loop with the earlier rows already updated, so taking those
        // back is left to the caller's transaction.
        if (!updated) return std::unexpected(std::move(updated.error()));
    }
    return {};
}

std::expected<Scope, SqlError> read_scope_column(const Row& row, ColumnRef column) {
    return read_json_column<Scope>(row, column);
}

}  // namespace quillpost::store::records
