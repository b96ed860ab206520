#pragma once
// The one write frame of every operation on a calendar transfer job: the plan is read inside the transaction, the
// work may change it, and the job is announced after the commit when the work asks for it.

#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "quillpost/store/jobs/event_transfers.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/transfer_plans.hpp"

namespace quillpost::store {

// work(sqlite3&, JobKind, EventTransferPlan&) -> std::expected<bool, StoreError>: true announces the job.
template <class Work>
[[nodiscard]] std::expected<void, StoreError> event_transfer_frame(Store& store, contracts::LocalId job_id,
                                                                   Work&& work) {
    std::optional<records::EventTransferPlan> plan;
    auto written = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<bool, StoreError> {
        auto read = records::read_event_transfer_plan(db, job_id);
        if (!read) return std::unexpected(std::move(read.error()));
        auto announce = work(db, read->first, read->second);
        if (!announce) return announce;
        if (*announce) plan = std::move(read->second);
        return *announce;
    });
    if (!written) return std::unexpected(std::move(written.error()));
    if (plan) publish_event_transfer_change(store, job_id, *plan);
    return {};
}

}  // namespace quillpost::store
