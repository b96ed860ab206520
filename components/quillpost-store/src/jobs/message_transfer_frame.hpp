#pragma once
// The one write frame of the operations that steer a message transfer from outside its items' checkpoints: the
// plan is read inside the transaction before the work, and the job and its messages are announced after the
// commit.

#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "change_announcements.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/transfer_plans.hpp"

namespace quillpost::store {

// work(sqlite3&, const records::TransferPlan&) -> std::expected<void, StoreError>.
template <class Work>
[[nodiscard]] std::expected<void, StoreError> message_transfer_frame(Store& store, contracts::LocalId job_id,
                                                                     Work&& work) {
    std::optional<records::TransferPlan> plan;
    auto written = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        auto read = records::read_message_transfer_plan(db, job_id);
        if (!read) return std::unexpected(std::move(read.error()));
        if (auto done = work(db, read->second); !done) return done;
        plan = std::move(read->second);
        return {};
    });
    if (!written) return written;
    publish_folder_and_message_changes(store, job_id, *plan);
    return {};
}

}  // namespace quillpost::store
