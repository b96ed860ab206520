#pragma once
// A mail transfer's journal as its runner resumes it: each item's plan source joined with its job_items row.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/mail_transfer.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

// The step a mail transfer item resumes from; for a failed or skipped item, the step it had reached.
enum class JournalStep : std::uint8_t { Pending, Staged, Imported, Verified, SourceDeleted, Done };

// One item of a mail transfer's journal, joined with its source from the plan.
struct TransferJournalEntry {
    contracts::TransferSource source;
    JournalStep step = JournalStep::Pending;
    bool skipped = false;
    bool failed = false;
    std::optional<contracts::Fingerprint> destination_digest;  // the staged content's digest
    std::optional<contracts::RemoteRef> destination;            // the destination receipt
    std::uint32_t attempts = 0;
    std::optional<std::string> last_error;
};

// Every item of a message transfer with its plan source, ascending by seq; Invalid when rows are missing.
[[nodiscard]] std::expected<std::vector<TransferJournalEntry>, StoreError> read_transfer_journal(
    Store& store, contracts::LocalId job_id);

// A message transfer's plan as it was stored: its version, the destination folder, one source a message, and the
// job's part of the user's selection.
struct StoredTransferPlan {
    std::uint8_t version = 0;
    contracts::RemoteRef target;
    std::vector<contracts::TransferSource> sources;
    std::optional<std::uint32_t> part;
};

// The plan of a message transfer, taken from the plans already parsed while its text is unchanged (a plan of 256
// messages is about 110 KB of JSON, which the job's record parsed whole into a tree before each run). Invalid for a
// job of another kind or a plan of another version; Json for one that does not read.
[[nodiscard]] std::expected<StoredTransferPlan, StoreError> read_stored_transfer_plan(Store& store,
                                                                                     contracts::LocalId job_id);

}  // namespace quillpost::store
