#include <algorithm>
#include <utility>

#include "jobs/event_transfer_frame.hpp"
#include "local_ids.hpp"
#include "lookups/blob_references.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "quillpost/store/jobs/event_transfers.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {
namespace {

using contracts::JobKind;
using contracts::LocalId;
using contracts::RemoteRef;
using records::EventTransferItem;
using records::EventTransferPlan;
using records::TransferStep;
bool same_bytes(const Bytes& stored, const contracts::Fingerprint& digest) {
    return stored.size() == digest.bytes.size() && std::equal(stored.begin(), stored.end(), digest.bytes.begin());
}

// Whether the pair is a checkpoint the job's kind allows.
bool allowed_checkpoint(TransferStep from, TransferStep to, JobKind kind) {
    using enum TransferStep;
    const bool move = kind == JobKind::MoveEvents;
    return (from == Staged && to == Imported) || (from == Imported && to == Imported) ||
           (from == Imported && to == Verified) || (from == Verified && to == SourceDeleted && move) ||
           (from == Verified && to == Done && !move) || (from == SourceDeleted && to == Done);
}

// After a move deleted the source on its server: its local row goes when it is still the appointment moved.
[[nodiscard]] std::expected<void, StoreError> remove_moved_source(sqlite3& db, const contracts::Event& source) {
    struct Row {
        std::optional<Bytes> hash;
        std::optional<std::string> remote_id;
    };
    auto row = query_optional_row(query_first_row(
        db, "SELECT ical_blob_hash,remote_id FROM events WHERE id=?1 AND calendar_id=?2",
        {source.id, source.calendar_id}, [](const store::Row& r) -> std::expected<Row, SqlError> {
            auto hash = r.get<std::optional<Bytes>>(0);
            if (!hash) return std::unexpected(std::move(hash.error()));
            auto remote = r.get<std::optional<std::string>>(1);
            if (!remote) return std::unexpected(std::move(remote.error()));
            return Row{std::move(*hash), std::move(*remote)};
        }));
    if (!row) return sql_failure(std::move(row.error()));
    if (!*row || !(*row)->hash) return {};
    if (!same_bytes(*(*row)->hash, source.ical_blob_ref) || (*row)->remote_id != source.remote.remote_id) {
        return std::unexpected(StoreError::conflict(texts::kSourceAppointmentChangedCleanup));
    }
    auto deleted = run_statement(db, "DELETE FROM events WHERE id=?1", {source.id});
    if (!deleted) return sql_failure(std::move(deleted.error()));
    auto released = release_blob_reference(db, source.ical_blob_ref);
    if (!released) return sql_failure(std::move(released.error()));
    return {};
}

}  // namespace

std::expected<void, StoreError> record_event_transfer_receipt(Store& store, LocalId job_id, std::uint32_t index,
                                                              TransferStep from, TransferStep to,
                                                              const std::optional<RemoteRef>& receipt) {
    return event_transfer_frame(store, job_id, [&](sqlite3& db, JobKind kind, EventTransferPlan& plan) -> std::expected<bool, StoreError> {
        if (!allowed_checkpoint(from, to, kind)) {
            return std::unexpected(StoreError::invalid(texts::kInvalidCalendarCheckpoint));
        }
        if (to == TransferStep::Imported && (!receipt || !check_remote_ref(*receipt, plan.target.account_id))) {
            return std::unexpected(StoreError::invalid(texts::kInvalidCalendarReceipt));
        }
        if (index >= plan.sources.size()) return std::unexpected(StoreError(store_error::NotFound{}));
        EventTransferItem& item = plan.sources[index];
        if (item.step != from || item.error)
            return std::unexpected(StoreError::conflict(texts::kCalendarTransferChanged));
        if (from == TransferStep::Imported && to == TransferStep::Imported) {
            if (!item.target || item.target->account_id != receipt->account_id ||
                item.target->remote_id != receipt->remote_id) {
                return std::unexpected(StoreError::invalid(texts::kCalendarRepairIdentity));
            }
            item.target = receipt;
        } else if (to == TransferStep::Imported) {
            item.target = receipt;
        } else if (receipt) {
            return std::unexpected(StoreError::invalid(texts::kCalendarReceiptImmutable));
        }
        if (to == TransferStep::Done) {
            if (from == TransferStep::SourceDeleted) {
                if (auto removed = remove_moved_source(db, item.source); !removed) return std::unexpected(removed.error());
            }
            if (auto released = release_event_item_source(db, job_id, index); !released) {
                return std::unexpected(released.error());
            }
        }
        item.step = to;
        if (auto saved = save_job_progress(db, job_id, plan); !saved) return std::unexpected(saved.error());
        return true;
    });
}

std::expected<void, StoreError> check_event_transfer_source(Store& store, LocalId job_id, std::uint32_t index) {
    auto plan = load_event_transfer_plan(store, job_id);
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (index >= plan->second.sources.size()) return std::unexpected(StoreError(store_error::NotFound{}));
    const contracts::Event& recorded = plan->second.sources[index].source;
    auto current = calendar::get_event_record(store, recorded.id);
    if (!current) return std::unexpected(std::move(current.error()));
    const bool unchanged = current->ical_blob_ref == recorded.ical_blob_ref &&
                           current->remote.account_id == recorded.remote.account_id &&
                           current->remote.remote_id == recorded.remote.remote_id &&
                           current->remote.remote_rev == recorded.remote.remote_rev &&
                           current->calendar_id == recorded.calendar_id;
    if (!unchanged) return std::unexpected(StoreError::conflict(texts::kSourceAppointmentChanged));
    return {};
}

std::expected<void, StoreError> import_transferred_event(Store& store, LocalId job_id, std::uint32_t index,
                                                         std::span<const std::uint8_t> content,
                                                         const calendar::EventRowContent& event) {
    auto held = store_blob(store, content);
    if (!held) return std::unexpected(std::move(held.error()));
    auto imported = event_transfer_frame(store, job_id, [&](sqlite3& db, JobKind, EventTransferPlan& plan) -> std::expected<bool, StoreError> {
        if (index >= plan.sources.size()) return std::unexpected(StoreError(store_error::NotFound{}));
        const EventTransferItem& item = plan.sources[index];
        if (item.step != TransferStep::Imported && item.step != TransferStep::Verified) {
            return std::unexpected(StoreError::conflict(texts::kDestinationNotImported));
        }
        if (!item.target) return std::unexpected(StoreError(store_error::NotFound{}));
        if (event.snapshot.uid != item.source.uid) {
            return std::unexpected(StoreError::conflict(texts::kDestinationUidChanged));
        }
        struct Existing {
            std::int64_t id = 0;
            std::optional<Bytes> hash;
        };
        auto existing = query_optional_row(query_first_row(
            db, "SELECT id,ical_blob_hash FROM events WHERE calendar_id=?1 AND remote_id=?2",
            {plan.target.id, item.target->remote_id}, [](const Row& r) -> std::expected<Existing, SqlError> {
                auto id = r.get<std::int64_t>(0);
                if (!id) return std::unexpected(std::move(id.error()));
                auto hash = r.get<std::optional<Bytes>>(1);
                if (!hash) return std::unexpected(std::move(hash.error()));
                return Existing{*id, std::move(*hash)};
            }));
        if (!existing) return sql_failure(std::move(existing.error()));
        LocalId row_id;
        if (*existing) {
            // A row without content is reused too: one destination copy never gets a second row.
            if ((*existing)->id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
            row_id = LocalId((*existing)->id);
            if (auto free = calendar::ensure_event_not_in_transfer(db, row_id); !free) {
                return std::unexpected(free.error());
            }
            if ((*existing)->hash) {
                auto released = release_blob_reference(db, std::span<const std::uint8_t>(*(*existing)->hash));
                if (!released) return sql_failure(std::move(released.error()));
            }
        } else {
            auto id = next_local_id(db, LocalIdKind::Event);
            if (!id) return std::unexpected(std::move(id.error()));
            row_id = *id;
            auto inserted = run_statement(db,
                                          "INSERT INTO events(id,calendar_id,uid,start_utc,end_utc) VALUES(?1,?2,?3,?4,?5)",
                                          {row_id, plan.target.id, event.snapshot.uid,
                                           event.snapshot.start.unix_seconds(), event.snapshot.end.unix_seconds()});
            if (!inserted) return sql_failure(std::move(inserted.error()));
        }
        if (auto written = calendar::update_event_row(db, row_id, *held, event); !written) {
            return std::unexpected(written.error());
        }
        auto identified = run_statement(db, "UPDATE events SET remote_id=?2,remote_rev=?3,recurrence_id=?4 WHERE id=?1",
                                        {row_id, item.target->remote_id, item.target->remote_rev,
                                         event.snapshot.recurrence_id});
        if (!identified) return sql_failure(std::move(identified.error()));
        return true;
    });
    if (!imported) {
        if (auto released = release_blob(store, *held); !released) return released;
        return imported;
    }
    return {};
}

}  // namespace quillpost::store
